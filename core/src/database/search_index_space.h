// Room for the history: the index's build stops when the file system of the
// data folder runs short, so the history's own writes never lack the room
// the index took.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

namespace tervo::search_index {

// A build stops, and the index is off for the run (searches scan), when the
// file system of the data folder has less than this left.
inline constexpr std::uint64_t MIN_FREE_BYTES = std::uint64_t{256} << 20;

// The bytes free for the program in the file system of a folder; nothing
// when that cannot be read.
using FreeSpace = std::function<std::optional<std::uint64_t>(const std::filesystem::path& folder)>;

// The free space of the folder's file system (statvfs, or what a test set).
std::optional<std::uint64_t> free_space(const std::filesystem::path& folder);

// Replaces how the free space is read, for tests; an empty function puts
// statvfs back.
void set_free_space(FreeSpace probe);

}  // namespace tervo::search_index
