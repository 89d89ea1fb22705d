/*
 * Pins down which JSON values each settings key accepts and the exact wording of each refusal.
 * Table rows of key, JSON text and message are parsed and run through the check of the spec that
 * spec_for finds for the key. Values from set() meet this full check; rows already stored meet the
 * looser accepts_at_load, which drops the size limits of lists but keeps types and number ranges.
 * Keys without a spec are not settings at all.
 */
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/src/settings/settings_keys.h"

namespace tervo::settings {
namespace {

// Repeats a whole string, not a byte, so it also works for letters that take two bytes in UTF-8.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Builds a JSON array of n equal strings: n = 2 with x gives ["x","x"]. The element is pasted in
// unescaped, so it must not contain quotes or backslashes.
std::string string_array(int n, std::string_view element) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += fmt::format("{}\"{}\"", i ? "," : "", element);
  return out + "]";
}

struct Case {
  std::string key;
  // Kept as text so that 30.0 and 3e1 reach the parser exactly as written; as C++ numbers they
  // would lose the form being tested.
  std::string value;    // JSON text
  std::string message;  // empty: accepted
};

TEST(SettingsRules, EveryRuleAndItsMessage) {
  // One character over the limit of 256 for a field of a blocklist entry.
  const std::string long_label = repeat("é", 257);
  // Limits are tried on both sides: 64 and 65 characters, 128 and 129, 36500 and 36501. 64 copies
  // of ö are 128 bytes and still pass, so the length counts characters and not bytes. 30.0 and 3e1
  // are refused although both are whole numbers. 9223372036854775807 is the largest signed 64-bit
  // value, and one more gets the ordinary range message. The 1025 elements of 200 characters break
  // two limits, and the array length is the one reported.
  const Case cases[] = {
      // Spec::Bool
      {"debug.verboseLogs", "true", ""},
      {"debug.verboseLogs", "1", "debug.verboseLogs: expected a boolean"},
      {"ui.animateTransforms", "null", "ui.animateTransforms: expected a boolean"},
      // Spec::OneOf
      {"popup.placement", R"("screen")", ""},
      {"popup.placement", R"("Window")", "popup.placement: expected one of window | screen"},
      {"theme.mode", "null", "theme.mode: expected one of light | dark | system"},
      {"pasteStack.separator", "3",
       "pasteStack.separator: expected one of newline | blankLine | space | commaSpace | tab"},
      // Spec::OptionalString
      {"shortcuts.pauseToggle", "null", ""},
      {"shortcuts.pauseToggle", R"("")", ""},
      {"shortcuts.pauseToggle", '"' + repeat("a", 64) + '"', ""},
      {"shortcuts.pauseToggle", '"' + repeat("ö", 64) + '"', ""},
      {"shortcuts.pauseToggle", '"' + repeat("a", 65) + '"', "shortcuts.pauseToggle: string exceeds 64 chars"},
      {"shortcuts.smartPaste", "false", "shortcuts.smartPaste: expected a string or null"},
      // Spec::OptionalInt
      {"privacy.autoPurgeDays", "1", ""},
      {"privacy.autoPurgeDays", "36500", ""},
      {"privacy.autoPurgeDays", "null", ""},
      {"privacy.autoPurgeDays", "0", "privacy.autoPurgeDays: expected an integer in 1..=36500, or null"},
      {"privacy.autoPurgeDays", "36501", "privacy.autoPurgeDays: expected an integer in 1..=36500, or null"},
      {"privacy.autoPurgeDays", "30.0", "privacy.autoPurgeDays: expected an integer in 1..=36500, or null"},
      {"privacy.autoPurgeDays", "3e1", "privacy.autoPurgeDays: expected an integer in 1..=36500, or null"},
      {"privacy.autoPurgeDays", R"("30")", "privacy.autoPurgeDays: expected an integer in 1..=36500, or null"},
      {"privacy.autoPurgeDays", "true", "privacy.autoPurgeDays: expected an integer in 1..=36500, or null"},
      {"onboarding.completedAt", "0", ""},
      {"onboarding.completedAt", "9223372036854775807", ""},
      {"onboarding.completedAt", "9223372036854775808",
       "onboarding.completedAt: expected an integer in 0..=9223372036854775807, or null"},
      {"onboarding.completedAt", "-1",
       "onboarding.completedAt: expected an integer in 0..=9223372036854775807, or null"},
      // Spec::StringList
      {"actions.disabled", string_array(1024, "x"), ""},
      {"actions.disabled", string_array(1025, repeat("x", 200)), "actions.disabled: array exceeds 1024 items"},
      {"actions.disabled", string_array(1, repeat("x", 128)), ""},
      {"actions.disabled", string_array(1, repeat("x", 129)), "actions.disabled: element exceeds 128 chars"},
      {"actions.disabled", "[1]", "actions.disabled: expected an array of strings"},
      {"actions.disabled", R"("a")", "actions.disabled: expected an array of strings"},
      {"privacy.seededAppKeys", string_array(1, repeat("x", 257)), "privacy.seededAppKeys: element exceeds 256 chars"},
      {"notice.dismissedIds", R"(["a", null])", "notice.dismissedIds: expected an array of strings"},
      // Spec::BlocklistEntries
      {"privacy.blocklist", R"([{"match":"appKey","value":"com.x"}])", ""},
      {"privacy.blocklist", R"([{"match":"appName","value":"X","label":null,"other":[1]}])", ""},
      {"privacy.blocklist", R"({"match":"appKey","value":"x"})",
       "privacy.blocklist: expected an array of blocklist entries"},
      {"privacy.blocklist", R"([{"match":"bundle","value":"x"}])", "privacy.blocklist: malformed entry"},
      {"privacy.blocklist", R"([{"value":"x"}])", "privacy.blocklist: malformed entry"},
      {"privacy.blocklist", R"([{"match":"appKey","value":1}])", "privacy.blocklist: malformed entry"},
      {"privacy.blocklist", R"([{"match":"appKey","value":"x","label":5}])", "privacy.blocklist: malformed entry"},
      {"privacy.blocklist", R"([{"match":"appKey","value":"x","label":")" + long_label + R"("}])",
       "privacy.blocklist: entry field exceeds 256 chars"},
      {"privacy.blocklist", R"([{"match":"appKey","value":")" + repeat("v", 257) + R"("}])",
       "privacy.blocklist: entry field exceeds 256 chars"},
  };
  for (const auto& c : cases) {
    const auto spec = spec_for(c.key);
    // A missing spec or a value that does not parse ends the whole test, because the lines below
    // dereference both. A wrongly refused value only marks a failure and the loop goes on.
    ASSERT_TRUE(spec) << c.key;
    const auto value = json::parse(c.value);
    ASSERT_TRUE(value) << c.value;
    // The key is passed along because the messages begin with it.
    const auto checked = spec->check(c.key, *value);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.key << " " << c.value << ": " << checked.error().message();
    } else {
      ASSERT_FALSE(checked) << c.key << " " << c.value;
      // Comparing the whole error checks its kind as well as its text. The value is cut to 80
      // characters since the longest one runs to about 208,000.
      EXPECT_EQ(checked.error(), HostError::invalid_argument(c.message)) << c.value.substr(0, 80);
    }
  }
}

TEST(SettingsRules, BlocklistOfTooManyEntriesIsRefusedBeforeTheEntriesAreRead) {
  std::string many = "[";
  // None of the 1025 entries is an object, so reading them first would give "malformed entry".
  // Getting the length message shows that the count is checked before that work is done.
  for (int i = 0; i < 1025; ++i) many += i ? ",1" : "1";
  many += "]";
  const auto checked = spec_for("privacy.blocklist")->check("privacy.blocklist", *json::parse(many));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "privacy.blocklist: array exceeds 1024 items");
}

TEST(SettingsRules, TheLoadFormChecksListsOnlyForTheirElementTypes) {
  const auto lists = spec_for("actions.disabled");
  // 2000 items of 300 characters break both list limits, 1024 and 128, and still load; a single
  // number in the list does not.
  EXPECT_TRUE(lists->accepts_at_load("actions.disabled", *json::parse(string_array(2000, repeat("x", 300)))));
  EXPECT_FALSE(lists->accepts_at_load("actions.disabled", *json::parse("[1]")));
  const auto entries = spec_for("privacy.blocklist");
  // A value of 300 characters is over the 256 limit and loads, but the match kind must still be a
  // known one.
  EXPECT_TRUE(entries->accepts_at_load("privacy.blocklist",
                                       *json::parse(R"([{"match":"appKey","value":")" + repeat("v", 300) + R"("}])")));
  EXPECT_FALSE(entries->accepts_at_load("privacy.blocklist", *json::parse(R"([{"match":"x","value":"v"}])")));
  // Number ranges do hold at load: 0 is below the minimum of 1.
  EXPECT_FALSE(spec_for("privacy.autoPurgeDays")->accepts_at_load("privacy.autoPurgeDays", *json::parse("0")));
}

TEST(SettingsRules, OnlyTheTwentyFourKeysHaveRules) {
  // A key that is listed but has no rule would fail here. The cursor shares the table without
  // being a setting, and Theme.mode shows that lookup is case sensitive.
  for (const auto key : keys()) EXPECT_TRUE(spec_for(key)) << key;
  EXPECT_FALSE(spec_for("internal.clipboardCursor"));
  EXPECT_FALSE(spec_for("Theme.mode"));
}

}  // namespace
}  // namespace tervo::settings
