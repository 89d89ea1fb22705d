// The services start-up hands to the host actions, built over the shell's
// dialogs and opener, the database, the clipboard writer and the image
// codecs.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/src/actions/host_provider.h"
#include "core/src/database/db.h"
#include "shell/include/app.h"

namespace tervo::actions {

// PNG bytes to a baseline JFIF JPEG at `quality` (clamped to 1..100); the
// alpha channel is dropped. action-failed "decode png: ..." or "encode jpeg: ...".
std::expected<std::vector<std::uint8_t>, HostError> transcode_png_to_jpeg(std::span<const std::uint8_t> png,
                                                                          int quality);

// The stored image path of an item on reader 2; every failure is none.
ImagePathLookup image_path_lookup(db::ConnectionRef reader_2);
SaveFileDialog save_file_dialog(std::weak_ptr<shell::App> app);
// action-failed "open path: ..." when the desktop cannot open it.
OpenPath open_path_service(std::weak_ptr<shell::App> app);
// action-failed "reveal item: ..." for a path that does not resolve or that
// the file manager refuses.
RevealItem reveal_item_service(std::weak_ptr<shell::App> app);

// The paste of files into the target application: the paste tail
// (paste::run_tail) with the files write, dismissing the action's surface
// first.
PasteFiles paste_with_dismiss_handshake(std::weak_ptr<shell::App> app);

}  // namespace tervo::actions
