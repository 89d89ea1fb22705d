// Host actions: the actions the core performs itself on a copied item beside
// the engine's text actions. Each is a provider object behind one interface;
// the registry keeps them in a fixed order, which is also the catalogue's
// order and the order in which the offer considers them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/actions/action_dto.h"
#include "core/src/actions/local_time.h"
#include "core/src/history/dto.h"
#include "core/src/util/host_error.h"
#include "engine/src/core/types.h"

namespace tervo::actions {

// Category codes of the catalogue: 0 format, 1 privacy, 2 text, 3 data, 4 export.
inline constexpr std::uint8_t kCategoryFormat = 0;
inline constexpr std::uint8_t kCategoryExport = 4;

// The source_bom value of a text that was not read from a file.
inline constexpr std::uint8_t kNoSourceFile = 2;

// The capability codes and the category code the host actions test.
inline constexpr engine::ContentKind kPlainTextCapability = engine::ContentKind::PlainText;  // 3
inline constexpr engine::ContentKind kFilesCapability = engine::ContentKind::Files;          // 8

// Everything one call of a host action sees; borrows from the caller.
struct HostActionContext {
  std::optional<std::string_view> text;  // the running text, or the offer's text
  const dto::RawWindowInfo* target_window = nullptr;
  const engine::AppContext* target = nullptr;    // the resolved target
  const engine::Detection* detection = nullptr;  // of `text`; only its formats are read
  const dto::ClipboardItemDto& item;
  std::uint32_t source_mode = 0;
  std::uint8_t source_bom = kNoSourceFile;  // 0 or 1: the source file's mark; 2: no source file
  bool text_changed = false;
  dto::Surface surface = dto::Surface::History;

  bool target_has(engine::ContentKind capability) const;
};

// What the label of an action button depends on.
struct LabelContext {
  std::optional<std::string> extension;  // of the first detected format that has one
  std::optional<std::string> file_name;  // the file the item came from
  dto::ItemKind item_kind = dto::ItemKind::Text;
};

struct HostActionOutput {
  std::optional<dto::ApplyArtifact> artifact;
  std::vector<std::string> warnings;
  std::optional<std::string> text;  // replaces the running text when present
};

using HostResult = std::expected<HostActionOutput, HostError>;

class HostActionProvider {
 public:
  enum class Kind : std::uint8_t { Transform = 0, Modify = 1, Export = 2 };

  virtual ~HostActionProvider() = default;

  virtual std::string_view id() const = 0;
  virtual std::string_view catalog_label() const = 0;
  virtual std::string_view description() const = 0;
  virtual std::uint8_t category() const { return kCategoryExport; }
  virtual std::vector<engine::ActionExample> examples() const { return {}; }
  virtual Kind kind() const = 0;
  virtual bool reads_row() const = 0;
  virtual std::span<const dto::ItemKind> applies_to() const = 0;
  virtual std::string label(const LabelContext& context) const = 0;
  virtual std::int32_t priority(const HostActionContext& context) const = 0;
  // None: an export action serves History only, any other both surfaces.
  virtual std::optional<std::span<const dto::Surface>> surfaces() const { return std::nullopt; }
  virtual bool is_available(const HostActionContext& context) const = 0;
  virtual bool pastes() const { return false; }
  virtual bool solo() const { return false; }
  virtual std::optional<std::vector<std::string>> warnings_for(const HostActionContext&) const { return std::nullopt; }
  virtual bool runs_in_preview() const { return true; }
  virtual std::optional<HostActionOutput> preview_synth(const HostActionContext&) const { return std::nullopt; }
  virtual HostResult execute(const HostActionContext& context) const = 0;

  bool applies_to_kind(dto::ItemKind kind) const;
  // The surfaces, with the default for an absent list applied.
  bool serves(dto::Surface surface) const;
};

// The ordered providers. Lookup by id takes the first match.
class HostRegistry {
 public:
  // Fails with "duplicate host action id: <id>" when two providers share an id.
  static std::expected<HostRegistry, std::string> create(std::vector<std::unique_ptr<HostActionProvider>> providers);

  HostRegistry() = default;
  std::span<const std::unique_ptr<HostActionProvider>> providers() const { return providers_; }
  const HostActionProvider* find(std::string_view id) const;

 private:
  std::vector<std::unique_ptr<HostActionProvider>> providers_;
};

// The last component of a files item's one path when it is a plain name;
// none for other items and other path counts.
std::optional<std::string> single_file_name(const dto::ClipboardItemDto& item);
// The file an item came from: a text item's source file name, else single_file_name.
std::optional<std::string> source_file_name_of(const dto::ClipboardItemDto& item);

// ---- The services start-up hands to the providers ----

struct SaveFileRequest {
  std::string default_name;
  std::string filter_name;
  std::vector<std::string> extensions;  // without dots; empty: no filter
};

using ImagePathLookup = std::function<std::optional<std::string>(std::string_view item_id)>;
using SaveFileDialog = std::function<std::optional<std::filesystem::path>(const SaveFileRequest&)>;
using OpenPath = std::function<std::expected<void, HostError>(const std::filesystem::path&)>;
using RevealItem = std::function<std::expected<void, HostError>(const std::filesystem::path&)>;
using TranscodePngToJpeg =
    std::function<std::expected<std::vector<std::uint8_t>, HostError>(std::span<const std::uint8_t> png, int quality)>;
// Dismisses the surface's window, writes the files to the clipboard and
// posts the paste keystroke.
using PasteFiles = std::function<std::expected<void, HostError>(dto::Surface surface,
                                                                const std::vector<std::filesystem::path>& paths)>;
using AccessibilityProbe = std::function<bool()>;
using LocalClockSource = std::function<LocalClock()>;

struct HostProviderDeps {
  std::filesystem::path data_dir;
  ImagePathLookup image_path_lookup;
  SaveFileDialog save_file_dialog;
  OpenPath open_path;
  RevealItem reveal_item;
  TranscodePngToJpeg transcode_png_to_jpeg;
  PasteFiles paste_with_dismiss_handshake;
  AccessibilityProbe accessibility_probe;
  LocalClockSource local_clock;
};

// The 18 host actions in registration order.
HostRegistry build_host_registry(const HostProviderDeps& deps);

}  // namespace tervo::actions
