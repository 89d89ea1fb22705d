/*
 * Defines the known settings in one table, each with its default as JSON text and the rule its
 * values must meet. Lookups, the key list and the defaults record are derived from that table, so
 * they agree on names and order. Spec::check applies the full rule to a new value; accepts_at_load
 * applies a looser one to lists read from storage.
 */
#include "core/src/settings/settings_keys.h"

#include <array>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "core/src/settings/privacy.h"
#include "core/src/util/utf8.h"

namespace tervo::settings {
namespace {

using Kind = Spec::Kind;

// one_of keeps a span over these arrays, not a copy, so they need static storage.
constexpr std::array<std::string_view, 2> kPlacements = {"window", "screen"};
constexpr std::array<std::string_view, 5> kSeparators = {"newline", "blankLine", "space", "commaSpace", "tab"};
constexpr std::array<std::string_view, 3> kThemes = {"light", "dark", "system"};

// The helpers fill Spec by position: allowed texts, item limit, character limit, then the integer
// bounds. Skipped places get an empty or zero value, so a reordering of Spec's members has to be
// carried over here.
constexpr Spec boolean() { return Spec{Kind::Bool}; }
constexpr Spec one_of(std::span<const std::string_view> allowed) { return Spec{Kind::OneOf, allowed}; }
constexpr Spec optional_string(std::size_t chars) { return Spec{Kind::OptionalString, {}, 0, chars}; }
constexpr Spec optional_int(std::int64_t min, std::int64_t max) { return Spec{Kind::OptionalInt, {}, 0, 0, min, max}; }
constexpr Spec string_list(std::size_t items, std::size_t chars) { return Spec{Kind::StringList, {}, items, chars}; }
constexpr Spec blocklist(std::size_t items, std::size_t chars) {
  return Spec{Kind::BlocklistEntries, {}, items, chars};
}

// default_json is JSON, not plain text: a string default carries its own quotes, as in "window",
// while null and [] stand bare.
struct KeyRow {
  std::string_view key;
  std::string_view default_json;
  Spec spec;
};

// The keys in the order of the defaults record, of the settings map and of
// `settings_get_all`.
constexpr std::array<KeyRow, 24> kTable = {{
    {"shortcuts.smartPaste", R"("CommandOrControl+Shift+V")", optional_string(64)},
    {"shortcuts.openHistory", R"("CommandOrControl+Shift+H")", optional_string(64)},
    {"shortcuts.pauseToggle", "null", optional_string(64)},
    {"shortcuts.pasteStack", R"("Control+CommandOrControl+C")", optional_string(64)},
    {"shortcuts.pasteNext", R"("Control+CommandOrControl+V")", optional_string(64)},
    {"popup.placement", R"("window")", one_of(kPlacements)},
    {"pasteStack.separator", R"("newline")", one_of(kSeparators)},
    {"privacy.blocklist", "[]", blocklist(1024, 256)},
    {"privacy.seededAppKeys", "[]", string_list(1024, 256)},
    {"privacy.autoPurgeDays", "null", optional_int(1, 36500)},
    {"privacy.purgeSensitiveOnQuit", "false", boolean()},
    {"privacy.skipConfidential", "true", boolean()},
    {"privacy.skipTransient", "true", boolean()},
    {"startup.runAtLogin", "false", boolean()},
    {"tray.showCopiedIndicator", "true", boolean()},
    {"updates.checkEnabled", "true", boolean()},
    {"updates.autoInstall", "true", boolean()},
    {"notice.dismissedIds", "[]", string_list(1024, 128)},
    {"onboarding.completedAt", "null", optional_int(0, std::numeric_limits<std::int64_t>::max())},
    {"debug.verboseLogs", "false", boolean()},
    {"theme.mode", R"("system")", one_of(kThemes)},
    {"actions.disabled", R"(["engine:escape-json-string","engine:unescape-json-string","engine:convert-case"])",
     string_list(1024, 128)},
    {"ui.animateTransforms", "true", boolean()},
    {"ui.pasteAppNoticeDismissed", "false", boolean()},
}};

// Built from kTable at compile time. A table grown past 24 rows without this size would write out
// of range, which a constant expression does not allow, so the build stops.
constexpr std::array<std::string_view, 24> kKeys = [] {
  std::array<std::string_view, 24> out{};
  for (std::size_t i = 0; i < kTable.size(); ++i) out[i] = kTable[i].key;
  return out;
}();

HostError fail(std::string_view key, std::string_view detail) {
  return HostError::invalid_argument(fmt::format("{}: {}", key, detail));
}

bool all_strings(const json::Array& values) {
  for (const auto& v : values) {
    if (!v.is_string()) return false;
  }
  return true;
}

}  // namespace

std::optional<Spec> spec_for(std::string_view key) {
  for (const auto& row : kTable) {
    if (row.key == key) return row.spec;
  }
  return std::nullopt;
}

std::span<const std::string_view> keys() { return kKeys; }

const json::Object& defaults() {
  // Built once, on the first call, and shared from then on; initialization of a local static is
  // thread-safe. SettingsStore::create overlays the stored rows on a copy, not on this record.
  static const json::Object record = [] {
    json::Object out;
    for (const auto& row : kTable) {
      auto value = json::parse(row.default_json);
      if (!value) std::abort();  // the table's own text
      out.set(std::string(row.key), std::move(*value));
    }
    return out;
  }();
  return record;
}

std::expected<void, HostError> Spec::check(std::string_view key, const json::Value& value) const {
  switch (kind) {
    case Kind::Bool:
      if (value.is_bool()) return {};
      return std::unexpected(fail(key, "expected a boolean"));
    case Kind::OneOf: {
      if (value.is_string()) {
        for (const auto allowed_text : allowed) {
          if (allowed_text == value.as_string()) return {};
        }
      }
      return std::unexpected(fail(key, fmt::format("expected one of {}", fmt::join(allowed, " | "))));
    }
    case Kind::OptionalString:
      if (value.is_null()) return {};
      if (!value.is_string()) return std::unexpected(fail(key, "expected a string or null"));
      // The limit itself is allowed: a shortcut of 64 characters passes, one of 65 is refused.
      if (utf8::longer_than(value.as_string(), max_chars)) {
        return std::unexpected(fail(key, fmt::format("string exceeds {} chars", max_chars)));
      }
      return {};
    case Kind::OptionalInt:
      if (value.is_null()) return {};
      // Both ends count: privacy.autoPurgeDays takes 1 and 36500 but not 0. The type test comes
      // first, so as_int is only asked of an integer.
      if (value.is_int() && value.as_int() >= min && value.as_int() <= max) return {};
      return std::unexpected(fail(key, fmt::format("expected an integer in {}..={}, or null", min, max)));
    case Kind::StringList: {
      if (!value.is_array()) return std::unexpected(fail(key, "expected an array of strings"));
      const auto& items = value.as_array();
      if (items.size() > max_items) return std::unexpected(fail(key, fmt::format("array exceeds {} items", max_items)));
      for (const auto& item : items) {
        if (!item.is_string()) return std::unexpected(fail(key, "expected an array of strings"));
        if (utf8::longer_than(item.as_string(), max_chars)) {
          return std::unexpected(fail(key, fmt::format("element exceeds {} chars", max_chars)));
        }
      }
      return {};
    }
    case Kind::BlocklistEntries: {
      if (!value.is_array()) return std::unexpected(fail(key, "expected an array of blocklist entries"));
      if (value.as_array().size() > max_items) {
        return std::unexpected(fail(key, fmt::format("array exceeds {} items", max_items)));
      }
      // The decoder's reason is dropped for a fixed text. Lengths are checked afterwards, since
      // reading an entry tests its shape and not its size.
      auto entries = privacy::blocklist_from_json(value);
      if (!entries) return std::unexpected(HostError::invalid_argument(fmt::format("{}: malformed entry", key)));
      for (const auto& entry : *entries) {
        const bool long_label = entry.label && utf8::longer_than(*entry.label, max_chars);
        if (utf8::longer_than(entry.value, max_chars) || long_label) {
          return std::unexpected(fail(key, fmt::format("entry field exceeds {} chars", max_chars)));
        }
      }
      return {};
    }
  }
  // Each case above returns, so control gets here just for a kind without a case.
  return std::unexpected(fail(key, "unknown rule"));
}

bool Spec::accepts_at_load(std::string_view key, const json::Value& value) const {
  switch (kind) {
    // Size limits are left out for stored lists: SettingsStore::create deletes a row refused here,
    // so a stored list of 1025 strings would be lost at load, though set refuses the same list as
    // a new value.
    case Kind::StringList:
      return value.is_array() && all_strings(value.as_array());
    case Kind::BlocklistEntries:
      return privacy::blocklist_from_json(value).has_value();
    // The other kinds get the full check, so a stored shortcut of 65 characters is refused and its
    // row deleted.
    default:
      return check(key, value).has_value();
  }
}

}  // namespace tervo::settings
