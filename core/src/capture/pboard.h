// The pasteboard-bundle sidecar "<item id>.pboard" in blobs.noindex: every
// kept flavour of an object capture, so the paste side can put the very same
// flavours back. Little-endian: a u32 flavour count, then per flavour a u32
// type length, the type (UTF-8), a u64 data length and the data. No magic,
// version or checksum; bytes after the last flavour are never read.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/src/util/host_error.h"
#include "platform/include/pasteboard.h"

namespace tervo::pboard {

// Readers refuse a longer type name.
inline constexpr std::uint32_t kMaxUtiBytes = 1024;

// The file name of an item's sidecar: "<id>.pboard".
std::string pboard_file_name(std::string_view id);

// The file's bytes, sized up front. Type lengths are written as u32 and not
// checked against the readers' limit (the watcher never keeps longer ones).
std::vector<std::uint8_t> serialize(std::span<const platform::Flavour> flavours);

// The flavours of a sidecar's bytes, in file order; internal
// "pboard bundle is truncated", "pboard uti length out of range" or
// "pboard uti is not utf-8". Never a partial list.
std::expected<std::vector<platform::Flavour>, HostError> parse(std::span<const std::uint8_t> bytes);

// Reads and parses a sidecar; not-found "pboard bundle unreadable: <error>"
// when the file cannot be read.
std::expected<std::vector<platform::Flavour>, HostError> read_pboard_blob(const std::filesystem::path& path);

}  // namespace tervo::pboard
