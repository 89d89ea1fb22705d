// The line, character, markup and conversion actions as the assembled engine
// offers and applies them.
#include <algorithm>

#include <gtest/gtest.h>

#include "engine/src/create.h"
#include "engine/tests/actions/text_action_support.h"

namespace tervo::engine::actions {
namespace {

using namespace testing;

// Keeps the order in which the engine returns its offers, so a caller can compare ranking as well
// as presence.
std::vector<std::string> offered_ids(const TervoEngine& engine, std::string_view text, const Detection& d) {
  std::vector<std::string> ids;
  for (const Action& a : engine.suggest(text, d)) ids.push_back(a.action_id);
  return ids;
}

TEST(Actions2Engine, RankedOfferThroughTheEngine) {
  const TervoEngine engine = create_tervo_engine();
  // One text that gives all four actions work: wrapped lines to join, curly quotes to make plain,
  // em dashes to replace, and a third line that repeats the second.
  const std::string text =
      "the quick brown fox\njumps \u2014 over the \u201Clazy\u201D dog\njumps \u2014 over the \u201Clazy\u201D dog";
  Detection d = detection();
  d.text_length = text.size();
  // reflow 52, clean-formatting 51, replace-em-dashes 49, deduplicate-lines 15.
  const std::vector<std::string> ids = offered_ids(engine, text, d);
  const std::vector<std::string> mine{"reflow-text", "clean-formatting", "replace-em-dashes", "deduplicate-lines"};
  std::vector<std::string> seen;
  // Offers of other actions are dropped, so the test pins only how these four stand relative to
  // each other, whatever else is ranked between them.
  for (const auto& id : ids) {
    if (std::find(mine.begin(), mine.end(), id) != mine.end()) seen.push_back(id);
  }
  EXPECT_EQ(seen, mine);
  for (const Action& a : engine.suggest(text, d)) {
    if (a.action_id == "clean-formatting") {
      EXPECT_EQ(a.provider_id, "clean-formatting");
      EXPECT_TRUE(a.modifies);
      EXPECT_EQ(a.output_destroys, OutputDestroys::none());
    }
  }
}

TEST(Actions2Engine, ReflowNeedsProseInTheTarget) {
  const TervoEngine engine = create_tervo_engine();
  const std::string text = "the quick brown fox\njumps over the dog";
  AppContext no_prose;
  no_prose.capabilities = {ContentKind::PlainText, ContentKind::Markdown};
  AppContext prose;
  prose.capabilities = {ContentKind::Prose};
  // The detection has no signals or entities and only the target varies between the calls, so a
  // change in the offer comes from the target alone.
  const auto has_reflow = [&](std::optional<AppContext> target) {
    Detection d = detection({}, {}, std::move(target));
    d.text_length = text.size();
    const auto ids = offered_ids(engine, text, d);
    return std::find(ids.begin(), ids.end(), "reflow-text") != ids.end();
  };
  // Without a target the capability requirement does not hold the action back; a target whose
  // capabilities leave out Prose does.
  EXPECT_TRUE(has_reflow(std::nullopt));
  EXPECT_TRUE(has_reflow(prose));
  EXPECT_FALSE(has_reflow(no_prose));
}

TEST(Actions2Engine, TimestampsAsTheDetectorSeesThem) {
  const TervoEngine engine = create_tervo_engine();
  // Gives the offers of the two timestamp providers as "action id: label", in offer order. The
  // detection comes from the engine itself, so the detector and the providers are tested together.
  const auto labels = [&](std::string_view text) {
    const Detection d = engine.detect(RawInput{.text = std::string(text)});
    std::vector<std::string> out;
    for (const Action& a : engine.suggest(text, d)) {
      if (a.provider_id == "normalize-timestamp" || a.provider_id == "to-unix-timestamp") {
        out.push_back(a.action_id + ": " + a.label);
      }
    }
    return out;
  };
  using L = std::vector<std::string>;
  // Without a zone the instant is not fixed: the one offer is to read the time as UTC, and no Unix
  // timestamp is offered.
  EXPECT_EQ(labels("2026-11-23T18:30"), (L{"normalize-timestamp: Treat as UTC"}));
  // An offset fixes the instant, so both conversions are offered; the space before and the newline
  // after do not prevent it.
  EXPECT_EQ(labels(" 2026-11-23T18:30:00+02:00\n"),
            (L{"normalize-timestamp: Convert to ISO 8601 UTC", "to-unix-timestamp: Convert to Unix timestamp"}));
  // Already in UTC, so only the Unix conversion is left.
  EXPECT_EQ(labels("2026-11-23T18:30:00Z"), (L{"to-unix-timestamp: Convert to Unix timestamp"}));
  // 1795451400 is 2026-11-23T16:30:00Z, the same instant as 18:30 at +02:00 above. A Unix
  // timestamp is offered only the way back to ISO.
  EXPECT_EQ(labels("1795451400"), (L{"normalize-timestamp: Convert to ISO 8601 UTC"}));
  EXPECT_EQ(labels("2026-11-23"), L{});
  // 2026 is not a leap year, so 29 February does not exist and nothing is offered.
  EXPECT_EQ(labels("2026-02-29T10:00"), L{});
  EXPECT_EQ(labels("2026-11-23T18:30\n2026-11-23T18:30"), L{});

  const auto out = engine.apply_action(RawInput{.text = "2026-11-23T18:30:00-05:30"}, "normalize-timestamp");
  ASSERT_TRUE(out.has_value());
  // Local time at -05:30 is behind UTC, so the offset is added: 18:30 plus 5:30 is 24:00, which
  // rolls over to midnight of the 24th.
  EXPECT_EQ(out->text, "2026-11-24T00:00:00.000Z");
}

TEST(Actions2Engine, NumbersAndUnitsAsTheEngineSeesThem) {
  const TervoEngine engine = create_tervo_engine();
  const auto apply = [&](std::string_view text, std::string_view action) {
    return engine.apply_action(RawInput{.text = std::string(text)}, action);
  };
  const auto sum = apply("12\n7\n31\n4", "summarize-numbers");
  ASSERT_TRUE(sum.has_value());
  // The sum 54 over 4 numbers gives the mean 13.5. Sorted, they are 4, 7, 12, 31; with an even
  // count the median is halfway between 7 and 12, so 9.5.
  EXPECT_EQ(sum->text, "Count:  4\nSum:    54\nMin:    4\nMax:    31\nMean:   13.5\nMedian: 9.5");
  const auto metric = apply("Preheat to 400°F and add 1 lb butter.", "to-metric");
  ASSERT_TRUE(metric.has_value());
  // (400 - 32) * 5 / 9 is 204.44, written with one decimal; 1 lb is about 0.4536 kg, written with
  // two.
  EXPECT_EQ(metric->text, "Preheat to 204.4°C and add 0.45 kg butter.");
  EXPECT_EQ(metric->messages, std::vector<std::string>{"convert-units: converted 2 measurements to metric"});
  // The only measurement is imperial already, so there is nothing to convert and the call returns
  // an error.
  EXPECT_FALSE(apply("Preheat to 400°F.", "to-imperial").has_value());
}

TEST(Actions2Engine, ApplyAndCatalogue) {
  const TervoEngine engine = create_tervo_engine();
  Detection d = detection();
  const std::string text = "\x1b[31mred\x1b[0m";
  d.text_length = text.size();
  const auto out = engine.apply_action(RawInput{.text = text}, "strip-ansi", &d);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->text, "red");
  EXPECT_EQ(out->messages, std::vector<std::string>{"Removed 2 ANSI escape sequences"});
  EXPECT_FALSE(out->code_block.has_value());

  // The id belongs to convert-case, but being in the catalogue is not enough: an action that is
  // not offered for this text is refused with an error.
  const auto missing = engine.apply_action(RawInput{.text = text}, "to-snake-case", &d);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "action 'to-snake-case' is not available for current content");

  std::vector<std::string> ids;
  for (const ActionManifestEntry& e : engine.list_actions()) ids.push_back(e.id);
  for (std::string_view id :
       {"normalize-timestamp", "deduplicate-lines", "strip-ansi", "convert-case", "convert-units", "to-unix-timestamp",
        "strip-html-tags", "strip-markdown", "summarize-numbers", "reflow-text", "clean-formatting",
        "replace-em-dashes", "unindent", "strip-quote-prefix"}) {
    // Checks presence only; the exact list and its order are pinned in catalogue_test.cpp.
    EXPECT_NE(std::find(ids.begin(), ids.end(), id), ids.end()) << id;
  }
  for (const ActionManifestEntry& e : engine.list_actions()) {
    EXPECT_FALSE(e.examples.empty()) << e.id;
    if (e.id == "convert-case") {
      EXPECT_EQ(e.action_ids.size(), 5u);
    }
    if (e.id == "convert-units") {
      EXPECT_EQ(e.action_ids, (std::vector<std::string>{"to-metric", "to-imperial"}));
    }
  }
}

}  // namespace
}  // namespace tervo::engine::actions
