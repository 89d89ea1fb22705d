/*
 * Runs the detection pipeline on scripted plug-ins, so that each expected result follows from the
 * ids, priorities, confidences and languages given in the test itself. The tests follow a text
 * through the stages of detect: detectors run by priority, suppressed formats are removed, a
 * language is chosen for code, extensions are set, and the formats are ordered by confidence. Call
 * logs show which plug-ins were asked and in what order. The last test covers the registries,
 * which share one set of ids. Engines are built per test or per case, so registrations don't carry
 * over.
 */
#include <gtest/gtest.h>

#include "engine/src/engine.h"
#include "engine/tests/core/fakes.h"

namespace tervo::engine {
namespace {

using namespace testing;
using C = FormatCategory;

// The source app is the same for all inputs made here, so the source category depends only on the
// rules a test registers.
RawInput input(std::string text) { return RawInput{.text = std::move(text), .source = {.app_name = "App"}}; }

// Keeps the order of the result, so comparing with this list checks both which formats survived
// and how they were sorted.
std::vector<std::string> formats_of(const Detection& d) {
  std::vector<std::string> out;
  for (const auto& s : d.formats) out.push_back(s.format);
  return out;
}

TEST(DetectPipeline, DetectorsRunByPriorityThenRegistrationOrder) {
  auto log = make_log();
  TervoEngine engine;
  // Registration order differs from priority order on purpose. With url at 5 it must run before
  // json at 10, while json and timestamp tie at 10 and keep the order in which they were
  // registered.
  const std::pair<const char*, int> table[] = {{"json", 10}, {"url", 5},       {"timestamp", 10}, {"yaml", 15},
                                               {"csv", 20},  {"markdown", 22}, {"markup", 25},    {"code", 100}};
  for (auto [id, priority] : table) {
    // The empty Fn makes each fake answer nullopt, so only the log shows that it ran and the
    // detection stays without formats.
    ASSERT_TRUE(engine.register_format_detector(
        std::make_unique<FakeDetector>(id, priority, FakeDetector::Fn{}, std::vector<std::string>{}, log)));
  }
  const auto d = engine.detect(input("hello"));
  EXPECT_EQ(*log, (std::vector<std::string>{"url", "json", "timestamp", "yaml", "csv", "markdown", "markup", "code"}));
  EXPECT_TRUE(d.formats.empty());
  EXPECT_TRUE(d.entities.empty());
  EXPECT_FALSE(d.target.has_value());
}

TEST(DetectPipeline, DetectorsSeeTheTextAndBothContexts) {
  TervoEngine engine;
  std::string seen_text, seen_source;
  std::optional<std::string> seen_target;
  // Captures by reference, which works because the locals are declared in the test and detect
  // calls the probe before it returns. seen_target stays empty unless a target reaches the
  // detector, so the later check also fails if the target is not passed on.
  engine.register_format_detector(std::make_unique<FakeDetector>("probe", 1, [&](const DetectInput& in) {
    seen_text = std::string(in.text);
    seen_source = in.source.app_name;
    if (in.target) seen_target = in.target->app_name;
    return std::optional<FormatSignal>();
  }));
  RawInput in = input("some text");
  in.target = RawWindowInfo{.app_name = "Target", .window_title = "t"};
  const auto d = engine.detect(in);
  EXPECT_EQ(seen_text, "some text");
  EXPECT_EQ(seen_source, "App");
  EXPECT_EQ(seen_target, "Target");
  ASSERT_TRUE(d.target.has_value());
  EXPECT_EQ(d.target->app_name, "Target");
  EXPECT_EQ(d.target->window_title, "t");
  EXPECT_EQ(d.source.app_name, "App");
  EXPECT_EQ(d.source.category, AppCategory::Other);  // no rules
}

// Suppression depends on which hits survive, not on which ran. In the second case a removes b, so
// b's claim on c no longer counts and c stays. In the third case late has the higher priority
// number and runs second, yet it still removes early, so a hit cannot be treated as final as soon
// as its detector has answered.
TEST(DetectPipeline, SurvivingFormatsSuppressOthers) {
  struct Case {
    const char* name;
    std::vector<std::tuple<std::string, int, std::vector<std::string>>> detectors;  // id, priority, suppresses
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"markdown drops json and code",
       {{"json", 10, {}}, {"markdown", 22, {"json", "code"}}, {"code", 100, {}}, {"csv", 20, {}}},
       {"csv", "markdown"}},
      {"a suppressed hit suppresses nothing", {{"a", 1, {"b"}}, {"b", 2, {"c"}}, {"c", 3, {}}}, {"a", "c"}},
      {"suppression works backwards in run order too", {{"early", 1, {}}, {"late", 2, {"early"}}}, {"late"}},
  };
  for (const auto& c : cases) {
    TervoEngine engine;
    for (const auto& [id, priority, suppresses] : c.detectors) {
      // Equal confidences keep the survivors in run order. That is why the first case expects csv
      // (priority 20) before markdown (22), although markdown is registered first.
      engine.register_format_detector(answering(id, priority, signal(id, C::Text, 0.5), suppresses));
    }
    EXPECT_EQ(formats_of(engine.detect(input("x"))), c.expected) << c.name;
  }
}

// Entities are neither sorted by position nor merged on overlap: e1 starts at 5 and still comes
// before e2 at 0, and e3 covers the same range as e2 and is kept.
TEST(DetectPipeline, EntitiesAreConcatenatedInRegistrationOrder) {
  TervoEngine engine;
  const Entity e1{.type = EntityType::Url, .value = "b", .position = {5, 6}};
  const Entity e2{.type = EntityType::Url, .value = "a", .position = {0, 1}};
  const Entity e3{.type = EntityType::Email, .value = "a", .position = {0, 1}};  // overlaps e2
  engine.register_entity_extractor(std::make_unique<FakeExtractor>("first", std::vector{e1, e2}));
  engine.register_entity_extractor(std::make_unique<FakeExtractor>("empty", std::vector<Entity>{}));
  engine.register_entity_extractor(std::make_unique<FakeExtractor>("second", std::vector{e3}));
  EXPECT_EQ(engine.detect(input("a    b")).entities, (std::vector{e1, e2, e3}));
}

// One row of the language table. The detector tuples hold id, uses_file_name and the guess, in
// registration order. The asked list holds the expected log entries in the form id:format, and
// Unset as source category means that no context rule is registered.
struct LanguageCase {
  const char* name;
  AppCategory source_category;
  std::vector<std::tuple<std::string, bool, std::optional<LanguageGuess>>> detectors;
  std::optional<std::string> language;
  std::vector<std::string> asked;
};

// The best guess wins, provided it reaches 0.3. A later guess must be strictly higher to replace
// an earlier one: 0.61 beats 0.6, while a second 0.6 does not. Detectors that use the file name
// are consulted only when the source is a code or text editor, and there they compete on
// confidence like the others, so go at 0.9 beats rust at 0.75.
TEST(DetectPipeline, LanguageChoice) {
  const LanguageCase cases[] = {
      {"below 0.3 keeps no language",
       AppCategory::Other,
       {{"heuristic", false, LanguageGuess{"python", 0.25}}},
       std::nullopt,
       {"heuristic:code"}},
      {"0.3 is enough",
       AppCategory::Other,
       {{"heuristic", false, LanguageGuess{"python", 0.3}}},
       "python",
       {"heuristic:code"}},
      {"equal confidence: the first wins",
       AppCategory::Other,
       {{"one", false, LanguageGuess{"ruby", 0.6}}, {"two", false, LanguageGuess{"perl", 0.6}}},
       "ruby",
       {"one:code", "two:code"}},
      {"strictly greater replaces",
       AppCategory::Other,
       {{"one", false, LanguageGuess{"ruby", 0.6}},
        {"none", false, std::nullopt},
        {"two", false, LanguageGuess{"perl", 0.61}}},
       "perl",
       {"one:code", "none:code", "two:code"}},
      {"file-name detectors are asked in code editors",
       AppCategory::CodeEditor,
       {{"extension", true, LanguageGuess{"rust", 0.75}}, {"heuristic", false, LanguageGuess{"go", 0.5}}},
       "rust",
       {"extension:code", "heuristic:code"}},
      {"and in text editors",
       AppCategory::TextEditor,
       {{"extension", true, LanguageGuess{"rust", 0.75}}, {"heuristic", false, LanguageGuess{"go", 0.9}}},
       "go",
       {"extension:code", "heuristic:code"}},
      {"but never elsewhere",
       AppCategory::Terminal,
       {{"extension", true, LanguageGuess{"rust", 0.75}}, {"heuristic", false, LanguageGuess{"go", 0.5}}},
       "go",
       {"heuristic:code"}},
      {"nor without a category",
       AppCategory::Unset,
       {{"extension", true, LanguageGuess{"rust", 0.75}}},
       std::nullopt,
       {}},
  };
  for (const auto& c : cases) {
    auto log = make_log();
    TervoEngine engine;
    if (c.source_category != AppCategory::Unset) engine.register_context_rule(everywhere("rule", c.source_category));
    // At 0.4 code stays under the 0.5 at which it would remove data formats once it has a
    // language. So json survives in each row, and with its 0.9 it sorts to index 0 and leaves code
    // at index 1.
    engine.register_format_detector(answering("code", 100, signal("code", C::Code, 0.4)));
    engine.register_format_detector(answering("json", 10, signal("json", C::Data, 0.9)));
    for (const auto& [id, uses_file_name, guess] : c.detectors) {
      engine.register_language_detector(std::make_unique<FakeLanguage>(id, uses_file_name, guess, log));
    }
    const auto d = engine.detect(input("fn main() {}"));
    // Fatal because both elements are indexed below.
    ASSERT_EQ(d.formats.size(), 2u) << c.name;
    EXPECT_EQ(d.formats[1].format, "code") << c.name;
    EXPECT_EQ(d.formats[1].language, c.language) << c.name;
    // The confidence of the chosen guess is used for the choice only and does not overwrite that
    // of the format.
    EXPECT_EQ(d.formats[1].confidence, 0.4) << c.name;  // unchanged
    EXPECT_EQ(d.formats[0].language, std::nullopt) << c.name;
    // Covers the detectors that must not be asked too: a skipped file-name detector or a question
    // about json would change the log.
    EXPECT_EQ(*log, c.asked) << c.name;
  }
}

TEST(DetectPipeline, LanguageGivenByTheDetectorIsKept) {
  auto log = make_log();
  TervoEngine engine;
  auto s = signal("code", C::Code, 0.8);
  s.language = "python";
  engine.register_format_detector(answering("code", 100, s));
  engine.register_language_detector(std::make_unique<FakeLanguage>("h", false, LanguageGuess{"go", 0.9}, log));
  const auto d = engine.detect(input("x"));
  EXPECT_EQ(d.formats[0].language, "python");
  EXPECT_EQ(d.formats[0].extension, "py");
  EXPECT_TRUE(log->empty());
}

// For code the extension comes from the language, and stays unset if there is no language or, as
// with makefile, none is known for it. For other formats it comes from the format name together
// with the category: csv as Data gives csv, but csv as Text gives nothing.
TEST(DetectPipeline, ExtensionsComeFromFormatOrLanguage) {
  struct Case {
    std::string format;
    FormatCategory category;
    std::optional<std::string> language;
    std::optional<std::string> extension;
  };
  const Case cases[] = {
      {"code", C::Code, "python", "py"},
      {"code", C::Code, "typescript", "ts"},
      {"code", C::Code, "cpp", "cpp"},
      {"code", C::Code, "perl", "pl"},
      {"code", C::Code, "makefile", std::nullopt},
      {"code", C::Code, std::nullopt, std::nullopt},
      {"markdown", C::Markup, std::nullopt, "md"},
      {"csv", C::Data, std::nullopt, "csv"},
      {"json", C::Data, std::nullopt, "json"},
      {"yaml", C::Data, std::nullopt, "yaml"},
      {"html", C::Markup, std::nullopt, std::nullopt},
      {"xml", C::Markup, std::nullopt, std::nullopt},
      {"url", C::Text, std::nullopt, std::nullopt},
      {"timestamp", C::Text, std::nullopt, std::nullopt},
      {"csv", C::Text, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    TervoEngine engine;
    FormatSignal s = signal(c.format, c.category, 0.4);  // below the code preference
    s.language = c.language;
    s.extension = "stale";  // always replaced
    engine.register_format_detector(answering(c.format, 1, s));
    const auto d = engine.detect(input("x"));
    ASSERT_EQ(d.formats.size(), 1u);
    EXPECT_EQ(d.formats[0].extension, c.extension) << c.format << " " << c.language.value_or("-");
  }
}

// Code with a language and a confidence of at least 0.5 removes Data and Markup formats, even
// those with a higher confidence. At 0.5 json, csv and html go, while url stays because it is
// Text. At 0.49 nothing is removed, and csv precedes html at an equal 0.9 because its detector ran
// earlier (20 before 25).
TEST(DetectPipeline, CertainCodeDropsDataAndMarkup) {
  for (double code_confidence : {0.5, 0.49}) {
    TervoEngine engine;
    auto code = signal("code", C::Code, code_confidence);
    code.language = "rust";
    engine.register_format_detector(answering("json", 10, signal("json", C::Data, 0.95)));
    engine.register_format_detector(answering("url", 5, signal("url", C::Text, 0.2)));
    engine.register_format_detector(answering("csv", 20, signal("csv", C::Data, 0.9)));
    engine.register_format_detector(answering("markup", 25, signal("html", C::Markup, 0.9)));
    engine.register_format_detector(answering("code", 100, code));
    const auto d = engine.detect(input("x"));
    if (code_confidence >= 0.5) {
      EXPECT_EQ(formats_of(d), (std::vector<std::string>{"code", "url"}));
    } else {
      EXPECT_EQ(formats_of(d), (std::vector<std::string>{"json", "csv", "html", "code", "url"}));
    }
  }
  // Without a language, code stays uncertain.
  TervoEngine engine;
  // Code at 0.9 is well above the threshold, but with no language given and no language detector
  // registered, json has to stay.
  engine.register_format_detector(answering("json", 10, signal("json", C::Data, 0.6)));
  engine.register_format_detector(answering("code", 100, signal("code", C::Code, 0.9)));
  EXPECT_EQ(formats_of(engine.detect(input("x"))), (std::vector<std::string>{"code", "json"}));
}

// Sorts by falling confidence, with ties left in run order. The three formats at 0.7 come out as
// url (priority 5), json and timestamp (both 10, json registered first), after yaml at 0.8.
TEST(DetectPipeline, FormatsOrderedByConfidenceStably) {
  TervoEngine engine;
  engine.register_format_detector(answering("json", 10, signal("json", C::Data, 0.7)));
  engine.register_format_detector(answering("url", 5, signal("url", C::Text, 0.7)));
  engine.register_format_detector(answering("timestamp", 10, signal("timestamp", C::Text, 0.7)));
  engine.register_format_detector(answering("yaml", 15, signal("yaml", C::Data, 0.8)));
  // Negative zero must rank below positive zero. A plain less-than treats the two as equal, which
  // would leave csv (priority 20) ahead of low (30), the reverse of the expected order.
  engine.register_format_detector(answering("csv", 20, signal("csv", C::Data, -0.0)));
  engine.register_format_detector(answering("low", 30, signal("low", C::Data, 0.0)));
  EXPECT_EQ(formats_of(engine.detect(input("x"))),
            (std::vector<std::string>{"yaml", "url", "json", "timestamp", "low", "csv"}));
}

// One character of four UTF-8 bytes counts as 4, not as 1 character or 2 UTF-16 units. Callers
// that need UTF-16 lengths have to convert the detection afterwards.
TEST(DetectPipeline, TextLengthInBytes) {
  TervoEngine engine;
  EXPECT_EQ(engine.detect(input("\xF0\x9F\x98\x80")).text_length, 4u);
  EXPECT_EQ(engine.detect(input("")).text_length, 0u);
}

// Fills each of the five registries with one id, then tries ids already taken, both in another
// registry and in the same one. Registration reports a duplicate by returning false and leaves the
// registries as they were.
TEST(EngineRegistries, OneIdNamespaceAndDuplicatesDropped) {
  TervoEngine engine;
  // An empty result means that the id is free. For a taken id the function returns that id, as the
  // checks after the registrations show.
  EXPECT_EQ(engine.ensure_unique_id("json"), std::nullopt);
  EXPECT_TRUE(engine.register_context_rule(everywhere("slack", AppCategory::Chat)));
  EXPECT_TRUE(engine.register_format_detector(answering("json", 10, signal("json", C::Data, 0.9))));
  EXPECT_TRUE(engine.register_entity_extractor(std::make_unique<FakeExtractor>("email", std::vector<Entity>{})));
  EXPECT_TRUE(engine.register_language_detector(std::make_unique<FakeLanguage>("heuristic", false, std::nullopt)));
  EXPECT_TRUE(engine.register_action_provider(std::make_unique<FakeProvider>("mask", FakeProvider::Script{})));

  EXPECT_EQ(engine.ensure_unique_id("json"), "json");
  EXPECT_EQ(engine.ensure_unique_id("slack"), "slack");
  EXPECT_EQ(engine.ensure_unique_id("mask"), "mask");

  // Any registry's id blocks every other registry.
  EXPECT_FALSE(engine.register_format_detector(answering("slack", 1, signal("slack", C::Text, 1.0))));
  EXPECT_FALSE(engine.register_action_provider(std::make_unique<FakeProvider>("json", FakeProvider::Script{})));
  EXPECT_FALSE(engine.register_context_rule(everywhere("email", AppCategory::Email)));
  EXPECT_FALSE(engine.register_entity_extractor(std::make_unique<FakeExtractor>("heuristic", std::vector<Entity>{})));
  EXPECT_FALSE(engine.register_language_detector(std::make_unique<FakeLanguage>("mask", false, std::nullopt)));
  EXPECT_FALSE(engine.register_format_detector(answering("json", 1, signal("dup", C::Text, 1.0))));

  // The sizes prove that the refused components were not stored in spite of their false result.
  EXPECT_EQ(engine.format_detectors().size(), 1u);
  EXPECT_EQ(engine.entity_extractors().size(), 1u);
  EXPECT_EQ(engine.language_detectors().size(), 1u);
  EXPECT_EQ(engine.action_providers().size(), 1u);
  ASSERT_EQ(engine.context_rules().size(), 1u);
  // The dropped email rule did not take part: the first rule decides.
  EXPECT_EQ(engine.detect(input("x")).source.category, AppCategory::Chat);
  // Had the refused detectors been kept, slack and dup would appear here ahead of json, as both
  // carry a confidence of 1.0.
  EXPECT_EQ(formats_of(engine.detect(input("x"))), (std::vector<std::string>{"json"}));
}

}  // namespace
}  // namespace tervo::engine
