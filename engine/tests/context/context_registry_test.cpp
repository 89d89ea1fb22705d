/*
 * Checks how a list of context rules and a raw window description become one resolved context. The
 * small helpers build rules and windows, and most tests pass them to resolve_app_context and
 * compare the category, app id, preferences and capabilities that come back. Rules compete
 * separately for each of these outputs, category defaults fill the lists that no rule supplied,
 * and for editor categories a step driven by the file name in the title then adjusts both lists.
 * The last test sends realistic windows through the built-in table, so it depends on that table's
 * contents as well as on the resolver.
 */
#include "engine/src/context/context_registry.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/context/built_in_rules.h"

namespace tervo::engine::context {
namespace {

using C = AppCategory;
using K = ContentKind;
using Kinds = std::vector<ContentKind>;

// Builds a rule whose only condition is the app name. A priority left out stays nullopt, so the
// resolver applies its own default, which the tie test below shows to be 100.
ContextRule app_named(std::string id, std::string pattern, ContextRuleSet set,
                      std::optional<std::int32_t> priority = std::nullopt) {
  ContextRule rule;
  rule.id = std::move(id);
  rule.set = std::move(set);
  rule.priority = priority;
  rule.when.app = Regex::compile(pattern);
  // Reports a pattern that does not compile at the place where the rule is built, with the pattern
  // text in the message. EXPECT does not stop the test, so the rule is still returned.
  EXPECT_TRUE(rule.when.app) << pattern;
  return rule;
}

// Leaves app_id and both lists unset, so whatever lists a test sees with this set come from the
// category defaults or from the file name step.
ContextRuleSet category_only(AppCategory category) {
  ContextRuleSet set;
  set.category = category;
  return set;
}

// An omitted title or URL is nullopt, which is not the same as an empty string: a rule with a
// title or URL expression fails on the first but can match the second.
RawWindowInfo registry_window(std::string app, std::optional<std::string> title = std::nullopt,
                              std::optional<std::string> url = std::nullopt) {
  return RawWindowInfo{std::move(app), std::move(title), std::move(url)};
}

// The default lists are returned as spans, so they are copied into vectors to be compared by
// value, order included.
Kinds to_vector(std::span<const ContentKind> kinds) { return Kinds(kinds.begin(), kinds.end()); }

// With no rule to match, the category falls back to Other, whose default lists are empty. The
// window's own name, title and URL still reach the result unchanged.
TEST(ResolveAppContext, EmptyRuleListGivesOtherWithEmptyLists) {
  const auto context = resolve_app_context({}, registry_window("Code", "README.md — demo", "https://x.org"));
  EXPECT_EQ(context.category, C::Other);
  EXPECT_TRUE(context.preferences.empty());
  EXPECT_TRUE(context.capabilities.empty());
  EXPECT_FALSE(context.app_id);
  EXPECT_EQ(context.app_name, "Code");
  EXPECT_EQ(context.window_title, "README.md — demo");
  EXPECT_EQ(context.url, "https://x.org");
}

// Each output is won on its own, so one result can combine fields from several rules. A rule
// competes only for the fields it sets.
TEST(ResolveAppContext, EachOutputGoesToItsHighestPriorityRule) {
  ContextRuleSet low;
  low.app_id = "low";
  low.category = C::Browser;
  low.preferences = Kinds{K::Link};
  ContextRuleSet high_category = category_only(C::Spreadsheet);
  ContextRuleSet mid_caps;
  mid_caps.capabilities = Kinds{K::Files};
  mid_caps.app_id = "mid";
  const std::vector<ContextRule> rules = {
      app_named("low", "^A", low, 10),
      app_named("high", "pp$", high_category, 300),
      app_named("mid", "^App$", mid_caps),  // priority 100
      app_named("other", "^B$", category_only(C::Chat), 1000),
  };
  // Three rules match "App", at 10, 300 and 100; the fourth has priority 1000 but its pattern
  // fails, so it has no say. The category goes to 300. The app id goes to 100, because the rule at
  // 300 sets none. The preferences come from the rule at 10, the only one with that list, and they
  // displace the defaults of the winning Spreadsheet category.
  const auto context = resolve_app_context(rules, registry_window("App"));
  EXPECT_EQ(context.category, C::Spreadsheet);
  EXPECT_EQ(context.app_id, "mid");
  EXPECT_EQ(context.preferences, Kinds{K::Link});
  EXPECT_EQ(context.capabilities, Kinds{K::Files});
}

TEST(ResolveAppContext, EqualPriorityKeepsTheEarlierRule) {
  ContextRuleSet first = category_only(C::Terminal);
  first.app_id = "first";
  ContextRuleSet second = category_only(C::Chat);
  second.app_id = "second";
  // The first rule omits its priority and the second states 100, so this is a tie only while the
  // default is 100. On a tie, list order decides for every field.
  const std::vector<ContextRule> rules = {app_named("a", "^X$", first), app_named("b", "^X$", second, 100)};
  const auto context = resolve_app_context(rules, registry_window("X"));
  EXPECT_EQ(context.category, C::Terminal);
  EXPECT_EQ(context.app_id, "first");
  // A later rule with a strictly higher priority replaces it.
  const std::vector<ContextRule> raised = {app_named("a", "^X$", first), app_named("b", "^X$", second, 101)};
  // One point more, 101 against 100, is enough for the later rule to win.
  EXPECT_EQ(resolve_app_context(raised, registry_window("X")).category, C::Chat);
}

// A rule may set lists without naming a category. Its Unset value must not compete, or a high
// priority rule of this kind would erase the category found by a lower one.
TEST(ResolveAppContext, UnsetCategoryNeverWinsAndResolvesToOther) {
  ContextRuleSet files;
  files.capabilities = Kinds{K::Files};  // category left Unset
  const std::vector<ContextRule> rules = {app_named("files", "^F$", files, 500),
                                          app_named("cat", "^F$", category_only(C::Notes), 1)};
  const auto context = resolve_app_context(rules, registry_window("F"));
  // The rule at 500 has no category to offer, so the one at 1 supplies Notes. The capabilities
  // stay as the 500 rule gave them, while the preferences, set by neither rule, come from the
  // Notes defaults.
  EXPECT_EQ(context.category, C::Notes);
  EXPECT_EQ(context.capabilities, Kinds{K::Files});
  EXPECT_EQ(context.preferences, to_vector(default_preferences(C::Notes)));

  // With no other rule to name a category, Unset becomes Other in the result. Other has no default
  // preferences, and the rule's own capabilities survive.
  const std::vector<ContextRule> alone = {app_named("files", "^F$", files)};
  const auto other = resolve_app_context(alone, registry_window("F"));
  EXPECT_EQ(other.category, C::Other);
  EXPECT_TRUE(other.preferences.empty());
  EXPECT_EQ(other.capabilities, Kinds{K::Files});
}

// An expression on an absent field counts as a failed match, not as a condition to skip. Neither
// rule here has an app expression, so the app name plays no part.
TEST(ResolveAppContext, TitleAndUrlExpressionsFailWithoutTheirField) {
  ContextRule titled;
  titled.id = "titled";
  titled.set = category_only(C::Design);
  titled.when.title = Regex::compile("x");
  ContextRule linked;
  linked.id = "linked";
  linked.set = category_only(C::Social);
  linked.when.url = Regex::compile("");  // would match any URL, even an empty one
  const std::vector<ContextRule> rules = {titled, linked};

  EXPECT_EQ(resolve_app_context(rules, registry_window("")).category, C::Other);
  EXPECT_EQ(resolve_app_context(rules, registry_window("", "a x b")).category, C::Design);
  // The URL is present but empty. The empty pattern matches it, whereas the two windows above have
  // no URL at all and so never reach this rule's category.
  EXPECT_EQ(resolve_app_context(rules, registry_window("", std::nullopt, "")).category, C::Social);
  // Unanchored search anywhere in the field.
  EXPECT_FALSE(rule_matches(titled, registry_window("", "abc")));
  EXPECT_TRUE(rule_matches(titled, registry_window("", "abcx")));
}

// The expressions of a rule are joined by a logical and. The failing windows break one condition
// at a time: wrong title, absent title, then wrong app.
TEST(ResolveAppContext, EveryExpressionOfARuleMustMatch) {
  ContextRule rule = app_named("both", "^LibreOffice$", category_only(C::Spreadsheet));
  rule.when.title = Regex::compile(R"(\.ods$)");
  EXPECT_TRUE(rule_matches(rule, registry_window("LibreOffice", "a.ods")));
  EXPECT_FALSE(rule_matches(rule, registry_window("LibreOffice", "a.odt")));
  EXPECT_FALSE(rule_matches(rule, registry_window("LibreOffice")));
  EXPECT_FALSE(rule_matches(rule, registry_window("Calc", "a.ods")));
}

// Pins the default lists of each category. The comparison is ordered, so moving an entry in the
// table fails here even if the same kinds remain.
TEST(CategoryDefaults, ListsInTableOrder) {
  struct Case {
    AppCategory category;
    Kinds preferences;
    Kinds capabilities;
  };
  const Case cases[] = {
      {C::CodeEditor, {K::Code, K::Table, K::PlainText}, {K::Code, K::Table, K::PlainText, K::Files, K::Images}},
      {C::Terminal, {K::Code, K::PlainText}, {K::Code, K::PlainText}},
      {C::Browser, {K::Link, K::PlainText, K::RichText}, {K::PlainText, K::Files, K::Images, K::Prose}},
      {C::Chat,
       {K::PlainText, K::Code, K::Prose},
       {K::PlainText, K::Markdown, K::RenderedMarkdown, K::Files, K::Images, K::Prose}},
      {C::Email, {K::PlainText, K::RichText, K::Prose}, {K::PlainText, K::RichText, K::Files, K::Images, K::Prose}},
      {C::TextEditor, {K::PlainText, K::Prose}, {K::PlainText, K::Prose}},
      {C::Spreadsheet, {K::Table, K::PlainText}, {K::Table, K::PlainText}},
      {C::CodeHost,
       {K::Code, K::Markup, K::Markdown, K::PlainText},
       {K::Markdown, K::RenderedMarkdown, K::Code, K::PlainText}},
      {C::IssueTracker,
       {K::PlainText, K::RichText, K::Prose},
       {K::RichText, K::Markdown, K::PlainText, K::Files, K::Images, K::Prose}},
      {C::Notes,
       {K::PlainText, K::RichText, K::Code, K::Prose},
       {K::PlainText, K::RichText, K::Markdown, K::RenderedMarkdown, K::Code, K::Files, K::Images, K::Prose}},
      {C::Design, {K::PlainText}, {K::PlainText, K::Images, K::Prose}},
      {C::Document, {K::PlainText, K::RichText, K::Prose}, {K::PlainText, K::RichText, K::Images, K::Prose}},
      {C::Database, {K::Code, K::Table, K::PlainText}, {K::Code, K::PlainText}},
      {C::ApiClient, {K::Code, K::Table, K::PlainText}, {K::Code, K::Table, K::PlainText}},
      {C::Social, {K::PlainText, K::Link, K::Prose}, {K::PlainText, K::Markdown, K::Prose}},
      {C::Other, {}, {}},
      {C::Unset, {}, {}},
  };
  for (const auto& c : cases) {
    // The numeric value of the category goes into the failure message to tell which row failed.
    const auto code = static_cast<int>(c.category);
    EXPECT_EQ(to_vector(default_preferences(c.category)), c.preferences) << code;
    EXPECT_EQ(to_vector(default_capabilities(c.category)), c.capabilities) << code;
    // A rule that only sets the category gets exactly these lists.
    if (c.category == C::CodeEditor || c.category == C::TextEditor) continue;
    // The two editor categories were skipped above because the title "data.json" would start the
    // file name step and change their lists. For the others the same title must have no effect.
    const std::vector<ContextRule> rules = {app_named("r", "^R$", category_only(c.category))};
    const auto context = resolve_app_context(rules, registry_window("R", "data.json"));
    EXPECT_EQ(context.preferences, c.preferences) << code;
    EXPECT_EQ(context.capabilities, c.capabilities) << code;
    // Unset is accepted as input to the default lookups, but a resolved context reports Other in
    // its place.
    EXPECT_EQ(context.category, c.category == C::Unset ? C::Other : c.category) << code;
  }
}

// One run of the file name step: the category that a rule assigns, the window title, and the final
// lists expected. A title of nullopt means the window has none.
struct FileNameCase {
  AppCategory category;
  std::optional<std::string> title;
  Kinds preferences;
  Kinds capabilities;
};

// The extension, compared without regard to case, picks a replacement for the preferences, while
// the capabilities only ever grow at the end. For "notes.markdown" the text editor starts with
// PlainText and Prose; Markdown and RenderedMarkdown are appended, and Prose is not repeated.
TEST(FileNameStep, AdjustsEditorListsByExtension) {
  // The untouched defaults serve as the expected value wherever a title names no file or an
  // extension without an adjustment, so these rows follow the table if it changes.
  const Kinds code_prefs = to_vector(default_preferences(C::CodeEditor));
  const Kinds code_caps = to_vector(default_capabilities(C::CodeEditor));
  const Kinds text_caps = to_vector(default_capabilities(C::TextEditor));
  const FileNameCase cases[] = {
      {C::CodeEditor,
       "README.md — demo",
       {K::PlainText, K::Markdown, K::Prose},
       {K::Code, K::Table, K::PlainText, K::Files, K::Images, K::Markdown, K::RenderedMarkdown, K::Prose}},
      {C::CodeEditor,
       "post.MDX",
       {K::PlainText, K::Markdown, K::Prose},
       {K::Code, K::Table, K::PlainText, K::Files, K::Images, K::Markdown, K::RenderedMarkdown, K::Prose}},
      {C::TextEditor,
       "notes.markdown",
       {K::PlainText, K::Markdown, K::Prose},
       {K::PlainText, K::Prose, K::Markdown, K::RenderedMarkdown}},
      {C::CodeEditor,
       "todo.txt",
       {K::PlainText, K::Prose},
       {K::Code, K::Table, K::PlainText, K::Files, K::Images, K::Prose}},
      {C::TextEditor, "todo.TXT", {K::PlainText, K::Prose}, text_caps},
      {C::TextEditor, "data.csv", {K::PlainText, K::Table}, text_caps},
      {C::CodeEditor, "dump.tsv - x", {K::PlainText, K::Table}, code_caps},
      {C::CodeEditor, "● package.json:3 — web", {K::PlainText, K::Table, K::Code}, code_caps},
      {C::CodeEditor, "ci.yml", {K::PlainText, K::Table, K::Code}, code_caps},
      {C::CodeEditor, "a.yaml", {K::PlainText, K::Table, K::Code}, code_caps},
      // No change.
      {C::CodeEditor, "● main.py:42 — demo", code_prefs, code_caps},
      {C::CodeEditor, "Makefile — demo", code_prefs, code_caps},
      {C::CodeEditor, "project - Visual Studio Code", code_prefs, code_caps},
      {C::CodeEditor, "src/", code_prefs, code_caps},
      {C::CodeEditor, "", code_prefs, code_caps},
      {C::CodeEditor, std::nullopt, code_prefs, code_caps},
      {C::TextEditor, "photo.png (800×600)", to_vector(default_preferences(C::TextEditor)), text_caps},
      {C::TextEditor, "table.csv (800×600)", to_vector(default_preferences(C::TextEditor)), text_caps},
      // Other categories never run the step.
      {C::Chat, "README.md", to_vector(default_preferences(C::Chat)), to_vector(default_capabilities(C::Chat))},
      {C::Notes, "data.csv", to_vector(default_preferences(C::Notes)), to_vector(default_capabilities(C::Notes))},
  };
  for (const auto& c : cases) {
    const std::vector<ContextRule> rules = {app_named("r", "^R$", category_only(c.category))};
    const auto context = resolve_app_context(rules, registry_window("R", c.title));
    // A missing title gets a visible label, since an empty string is a case of its own in the
    // table.
    const std::string label = c.title.value_or("<none>");
    EXPECT_EQ(context.preferences, c.preferences) << label;
    EXPECT_EQ(context.capabilities, c.capabilities) << label;
  }
}

// The step treats lists set by a rule just like defaults: the rule's Images preference is replaced
// outright, but its capabilities are kept in order and extended.
TEST(FileNameStep, ChangesListsThatCameFromARule) {
  ContextRuleSet set = category_only(C::TextEditor);
  set.preferences = Kinds{K::Images};
  set.capabilities = Kinds{K::Markdown, K::Files};
  const std::vector<ContextRule> rules = {app_named("r", "^R$", set)};
  const auto context = resolve_app_context(rules, registry_window("R", "a.md"));
  EXPECT_EQ(context.preferences, (Kinds{K::PlainText, K::Markdown, K::Prose}));
  // Markdown is already there and is not added twice.
  EXPECT_EQ(context.capabilities, (Kinds{K::Markdown, K::Files, K::RenderedMarkdown, K::Prose}));
}

// The documented scenarios, through the built-in table.
TEST(ResolveWithBuiltInRules, DocumentedScenarios) {
  // These expectations hold only for the built-in rules as a whole. A new or reprioritized rule
  // that also matches one of these windows can change a result here.
  const auto& rules = RULES();

  const auto slack = resolve_app_context(rules, registry_window("Slack"));
  EXPECT_EQ(slack.category, C::Chat);
  EXPECT_EQ(slack.app_id, "slack");
  // The chat defaults also contain RenderedMarkdown, so this shorter list must come from a rule.
  // The preferences equal the chat defaults.
  EXPECT_EQ(slack.capabilities, (Kinds{K::PlainText, K::Markdown, K::Files, K::Images, K::Prose}));
  EXPECT_EQ(slack.preferences, (Kinds{K::PlainText, K::Code, K::Prose}));

  // The app name is the same as in the plain browser case that follows. The title and URL are what
  // move the result from Browser to Spreadsheet, so the more specific rule has to win over the
  // browser's.
  const auto sheets =
      resolve_app_context(rules, registry_window("Google Chrome", "Budget - Google Sheets",
                                                 "https://docs.google.com/spreadsheets/d/1abc/edit#gid=0"));
  EXPECT_EQ(sheets.category, C::Spreadsheet);
  EXPECT_EQ(sheets.app_id, "google-sheets");
  EXPECT_EQ(sheets.preferences, (Kinds{K::Table, K::PlainText}));
  EXPECT_EQ(sheets.capabilities, (Kinds{K::Table, K::PlainText}));

  const auto chrome = resolve_app_context(rules, registry_window("Google Chrome"));
  EXPECT_EQ(chrome.category, C::Browser);
  EXPECT_EQ(chrome.app_id, "chrome");
  EXPECT_EQ(chrome.preferences, (Kinds{K::Link, K::PlainText, K::RichText}));
  EXPECT_EQ(chrome.capabilities, (Kinds{K::PlainText, K::Files, K::Images, K::Prose}));

  const auto finder = resolve_app_context(rules, registry_window("Finder"));
  EXPECT_EQ(finder.category, C::Other);
  // Files comes from a rule that names no category: the category stays Other, and its defaults
  // would have left this list empty.
  EXPECT_EQ(finder.capabilities, Kinds{K::Files});
  EXPECT_TRUE(finder.preferences.empty());
  EXPECT_FALSE(finder.app_id);

  const auto readme = resolve_app_context(rules, registry_window("Code", "README.md — demo"));
  EXPECT_EQ(readme.category, C::CodeEditor);
  EXPECT_EQ(readme.capabilities,
            (Kinds{K::Code, K::Table, K::PlainText, K::Files, K::Images, K::Markdown, K::RenderedMarkdown, K::Prose}));
  EXPECT_EQ(readme.preferences, (Kinds{K::PlainText, K::Markdown, K::Prose}));

  const auto csv = resolve_app_context(rules, registry_window("TextEdit", "data.csv"));
  EXPECT_EQ(csv.capabilities, (Kinds{K::PlainText, K::Prose}));
  EXPECT_EQ(csv.preferences, (Kinds{K::PlainText, K::Table}));

  const auto photo = resolve_app_context(rules, registry_window("TextEdit", "photo.png (800×600)"));
  EXPECT_EQ(photo.preferences, (Kinds{K::PlainText, K::Prose}));

  // The app name alone cannot tell the parts of this office suite apart, so the title decides. The
  // spreadsheet window gets a category, while the text document window ends as Other with empty
  // lists.
  EXPECT_EQ(resolve_app_context(rules, registry_window("LibreOffice", "budget.ods - LibreOffice Calc")).category,
            C::Spreadsheet);
  const auto writer = resolve_app_context(rules, registry_window("LibreOffice", "letter.odt - LibreOffice Writer"));
  EXPECT_EQ(writer.category, C::Other);
  EXPECT_TRUE(writer.preferences.empty());
  EXPECT_TRUE(writer.capabilities.empty());

  const auto ia_writer = resolve_app_context(rules, registry_window("iA Writer", "draft.txt"));
  EXPECT_EQ(ia_writer.category, C::TextEditor);
  EXPECT_EQ(ia_writer.preferences, (Kinds{K::PlainText, K::Prose}));
  // Markdown is not in the text editor defaults, so a rule supplies this list. The .txt step
  // appends Prose only when it is missing; here Prose stands before Markdown, so it was already in
  // the list.
  EXPECT_EQ(ia_writer.capabilities, (Kinds{K::PlainText, K::Prose, K::Markdown}));
}

}  // namespace
}  // namespace tervo::engine::context
