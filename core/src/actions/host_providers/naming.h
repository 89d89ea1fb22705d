// File names for what the host actions save, stage and paste, and the
// private staging folders under tmp.noindex.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/actions/host_provider.h"

namespace tervo::actions::host_providers {

// The longest prefix of `text` within `limit` UTF-16 code units, cut between
// grapheme clusters, or between characters when the first cluster alone is
// too long.
std::string utf16_prefix(std::string_view text, std::size_t limit);

// "tervo-<app key>-<stamp>.<ext>" or "tervo-<stamp>.<ext>"; the stamp is the
// local time "%Y-%m-%d-%H-%M-%S".
std::string default_save_filename(const dto::ClipboardItemDto& item, std::string_view extension);
std::string txt_export_name(const dto::ClipboardItemDto& item, bool text_changed, std::string_view name);
std::string export_name(const HostActionContext& context, std::string_view name);
std::optional<std::string> export_extension(const engine::Detection* detection, bool text_changed);
std::string remade_name(const dto::ClipboardItemDto& item, std::string_view name, std::string_view extension);
// The extension of the first detected format that has one.
std::optional<std::string> first_extension(const engine::Detection* detection);
// The text after the last "." of a name's last component when that "." is
// not its first character; none for "..", an empty component or no dot.
std::optional<std::string> extension_of(std::string_view name);

// The next value of the process-wide staging counter.
std::uint64_t next_stage_seq();

// A new private (0700) folder "<item id>-<ms>-<seq>" under `base` and the
// path of `name` inside it (the file is not created). A name that could
// leave the folder ("/", NUL, "." or "..") is made safe first.
std::expected<std::filesystem::path, HostError> stage_named_temp_file(const std::filesystem::path& base,
                                                                      const dto::ClipboardItemDto& item,
                                                                      std::string_view name);
std::expected<std::filesystem::path, HostError> stage_temp_file(const std::filesystem::path& base,
                                                                const dto::ClipboardItemDto& item,
                                                                std::string_view extension);
// Removes a staged file's folder with everything in it; errors ignored.
void discard_staged(const std::filesystem::path& path);

// data_dir/tmp.noindex: staged files the sweep removes at start-up and quit.
std::filesystem::path staging_base(const std::filesystem::path& data_dir);
// data_dir/edits.noindex: files opened in an editor, which the user may
// still be editing; the temporary sweep leaves them alone.
std::filesystem::path editor_base(const std::filesystem::path& data_dir);

}  // namespace tervo::actions::host_providers
