/*
 * Deletes editor copies by what their names say, not by file times. Both public removal calls hand
 * a predicate to one shared routine, which opens the folder once, lists it and removes the picked
 * entries relative to that descriptor. A folder that cannot be opened or listed counts as nothing
 * removed, and a failed entry is logged and passed over.
 */
#include "core/src/files/editor_copies.h"

#include <cerrno>
#include <charconv>
#include <functional>
#include <optional>
#include <unordered_set>

#include "base/log.h"
#include "core/src/files/no_follow.h"
#include "core/src/util/utf8.h"

namespace tervo::editor_copies {
namespace {

constexpr const char* kEditorCopiesLog = "tervo_lib::editor_copies";

struct Parsed {
  std::string_view id;
  std::int64_t made_ms = 0;
};

// "<id>-<milliseconds>-<sequence>"; nothing for any other name.
std::optional<Parsed> parse(std::string_view name) {
  // Splits from the right, since an id may hold dashes itself: "a-b-1700-2" gives the id "a-b" and
  // the stamp 1700. The sequence is not checked.
  const auto last = name.rfind('-');
  if (last == std::string_view::npos || last == 0) return std::nullopt;
  const auto middle = name.rfind('-', last - 1);
  if (middle == std::string_view::npos || middle == 0) return std::nullopt;
  Parsed parsed{name.substr(0, middle)};
  const auto stamp = name.substr(middle + 1, last - middle - 1);
  const auto [end, ec] = std::from_chars(stamp.data(), stamp.data() + stamp.size(), parsed.made_ms);
  // from_chars stops at the first character that is no digit, so the end is compared too: "17x"
  // yields 17 but is refused.
  if (ec != std::errc() || end != stamp.data() + stamp.size() || stamp.empty()) return std::nullopt;
  return parsed;
}

// Removes the entries of the folder that `doomed` picks; the number removed.
std::size_t remove_where(const std::filesystem::path& data_dir, const std::function<bool(std::string_view)>& doomed) {
  const auto dir = data_dir / FOLDER;
  if (no_follow::drop_linked_folder(dir)) return 0;
  auto opened = no_follow::open_dir(dir);
  if (!opened) return 0;
  auto names = no_follow::entry_names(*opened);
  if (!names) return 0;
  std::size_t removed = 0;
  for (const auto& name : *names) {
    if (!doomed(name)) continue;
    if (auto done = no_follow::remove_at(*opened, name); !done) {
      LOG_WARN(kEditorCopiesLog, "privacy.edits-remove-failed name={} err={}", log::quote_value(utf8::lossy(name)),
               log::quote_value(done.error().message));
    } else {
      ++removed;
    }
  }
  return removed;
}

}  // namespace

std::string folder_id(std::string_view item_id) {
  std::string id(item_id);
  for (auto& c : id) {
    if (c == '/' || c == '\0' || c == '.') c = '_';
  }
  return id;
}

std::size_t remove_for(const std::filesystem::path& data_dir, std::span<const std::string> item_ids) {
  if (item_ids.empty()) return 0;
  std::unordered_set<std::string> ids;
  // The ids take the same mapping as the folder names, or "a.b" would not match its copy
  // "a_b-1700-2".
  for (const auto& id : item_ids) ids.insert(folder_id(id));
  return remove_where(data_dir, [&ids](std::string_view name) {
    const auto parsed = parse(name);
    return parsed && ids.contains(std::string(parsed->id));
  });
}

std::size_t sweep_old(const std::filesystem::path& data_dir, std::int64_t now_ms) {
  const std::size_t removed = remove_where(data_dir, [now_ms](std::string_view name) {
    const auto parsed = parse(name);
    // The limit is strict: at 100,000,000 it is 13,600,000, so a copy stamped exactly that stays
    // and one stamped 13,599,999 goes.
    return !parsed || parsed->made_ms < now_ms - MAX_AGE_MS;
  });
  if (removed > 0) LOG_INFO(kEditorCopiesLog, "privacy.edits-swept entries={}", removed);
  return removed;
}

}  // namespace tervo::editor_copies
