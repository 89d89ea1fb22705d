// The copies that "Open in editor" leaves in edits.noindex, one folder per
// copy named "<item id>-<milliseconds>-<sequence>". The user may still be
// editing a copy, so the temporary sweep leaves them alone; they go with
// their item, and at start-up once they are a day old.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace tervo::editor_copies {

inline constexpr std::string_view FOLDER = "edits.noindex";
inline constexpr std::int64_t MAX_AGE_MS = 24LL * 60 * 60 * 1000;

// The id part of a copy's folder name as the stager writes it ('/', NUL and
// '.' become '_').
std::string folder_id(std::string_view item_id);

// Removes every copy of these items; the number of copies removed.
std::size_t remove_for(const std::filesystem::path& data_dir, std::span<const std::string> item_ids);

// Removes the copies made more than a day before `now_ms` (by the time in
// the folder's name; an entry without one goes too); logs
// "privacy.edits-swept entries={}" when anything went.
std::size_t sweep_old(const std::filesystem::path& data_dir, std::int64_t now_ms);

}  // namespace tervo::editor_copies
