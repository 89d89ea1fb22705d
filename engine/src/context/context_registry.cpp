/*
 * Turns a window report into an application context in one pass over the rules, keeping no state
 * between calls. Matching rules offer their values to four independent slots, so one rule may
 * supply the category and another the app id. The winning category then picks the default lists
 * for whichever list no rule supplied. File name adjustment comes last, because it edits the
 * finished lists and depends on the category.
 */
#include "engine/src/context/context_registry.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "engine/src/context/window_title.h"

namespace tervo::engine::context {
namespace {

using K = ContentKind;

// The spans point into the constexpr arrays below, which have static storage, so they stay valid
// for the whole run. A value-initialised object holds two empty spans.
struct CategoryDefaults {
  std::span<const ContentKind> preferences;
  std::span<const ContentKind> capabilities;
};

// A preference need not appear among the same category's capabilities: browsers prefer Link and
// RichText but list neither as a capability. Order counts, since these lists are copied as they
// stand into the context.
constexpr std::array kCodeEditorPrefs = {K::Code, K::Table, K::PlainText};
constexpr std::array kCodeEditorCaps = {K::Code, K::Table, K::PlainText, K::Files, K::Images};
constexpr std::array kTerminalPrefs = {K::Code, K::PlainText};
constexpr std::array kTerminalCaps = {K::Code, K::PlainText};
constexpr std::array kBrowserPrefs = {K::Link, K::PlainText, K::RichText};
constexpr std::array kBrowserCaps = {K::PlainText, K::Files, K::Images, K::Prose};
constexpr std::array kChatPrefs = {K::PlainText, K::Code, K::Prose};
constexpr std::array kChatCaps = {K::PlainText, K::Markdown, K::RenderedMarkdown, K::Files, K::Images, K::Prose};
constexpr std::array kEmailPrefs = {K::PlainText, K::RichText, K::Prose};
constexpr std::array kEmailCaps = {K::PlainText, K::RichText, K::Files, K::Images, K::Prose};
constexpr std::array kTextEditorPrefs = {K::PlainText, K::Prose};
constexpr std::array kTextEditorCaps = {K::PlainText, K::Prose};
constexpr std::array kSpreadsheetPrefs = {K::Table, K::PlainText};
constexpr std::array kSpreadsheetCaps = {K::Table, K::PlainText};
constexpr std::array kCodeHostPrefs = {K::Code, K::Markup, K::Markdown, K::PlainText};
constexpr std::array kCodeHostCaps = {K::Markdown, K::RenderedMarkdown, K::Code, K::PlainText};
constexpr std::array kIssueTrackerPrefs = {K::PlainText, K::RichText, K::Prose};
constexpr std::array kIssueTrackerCaps = {K::RichText, K::Markdown, K::PlainText, K::Files, K::Images, K::Prose};
constexpr std::array kNotesPrefs = {K::PlainText, K::RichText, K::Code, K::Prose};
constexpr std::array kNotesCaps = {K::PlainText, K::RichText, K::Markdown, K::RenderedMarkdown,
                                   K::Code,      K::Files,    K::Images,   K::Prose};
constexpr std::array kDesignPrefs = {K::PlainText};
constexpr std::array kDesignCaps = {K::PlainText, K::Images, K::Prose};
constexpr std::array kDocumentPrefs = {K::PlainText, K::RichText, K::Prose};
constexpr std::array kDocumentCaps = {K::PlainText, K::RichText, K::Images, K::Prose};
constexpr std::array kDatabasePrefs = {K::Code, K::Table, K::PlainText};
constexpr std::array kDatabaseCaps = {K::Code, K::PlainText};
constexpr std::array kApiClientPrefs = {K::Code, K::Table, K::PlainText};
constexpr std::array kApiClientCaps = {K::Code, K::Table, K::PlainText};
constexpr std::array kSocialPrefs = {K::PlainText, K::Link, K::Prose};
constexpr std::array kSocialCaps = {K::PlainText, K::Markdown, K::Prose};

// Indexed by category code 0 to 14.
constexpr std::array<CategoryDefaults, 15> kDefaults = {{
    {kCodeEditorPrefs, kCodeEditorCaps},
    {kTerminalPrefs, kTerminalCaps},
    {kBrowserPrefs, kBrowserCaps},
    {kChatPrefs, kChatCaps},
    {kEmailPrefs, kEmailCaps},
    {kTextEditorPrefs, kTextEditorCaps},
    {kSpreadsheetPrefs, kSpreadsheetCaps},
    {kCodeHostPrefs, kCodeHostCaps},
    {kIssueTrackerPrefs, kIssueTrackerCaps},
    {kNotesPrefs, kNotesCaps},
    {kDesignPrefs, kDesignCaps},
    {kDocumentPrefs, kDocumentCaps},
    {kDatabasePrefs, kDatabaseCaps},
    {kApiClientPrefs, kApiClientCaps},
    {kSocialPrefs, kSocialCaps},
}};

// The enum's numeric value is the table index, so reordering the categories or the table rows
// would hand out the wrong lists. A code of 15 or more gets two empty spans instead of reading
// past the table.
CategoryDefaults defaults_for(AppCategory category) {
  const auto code = static_cast<std::size_t>(category);
  if (code < kDefaults.size()) return kDefaults[code];
  return {};
}

// An absent expression makes no demand, so a rule without expressions matches each window it is
// tested against.
bool field_matches(const std::optional<Regex>& expression, const std::optional<std::string>& field) {
  if (!expression) return true;
  return field && expression->is_match(*field);
}

// Existing entries keep their place and duplicates are skipped. Adding Prose to {PlainText, Prose}
// changes nothing.
void append_missing(std::vector<ContentKind>& list, std::initializer_list<ContentKind> kinds) {
  for (const ContentKind kind : kinds) {
    if (std::find(list.begin(), list.end(), kind) == list.end()) list.push_back(kind);
  }
}

// Editors showing a Markdown, text or data file prefer content of that kind.
void apply_file_name(std::string_view title, std::vector<ContentKind>& preferences,
                     std::vector<ContentKind>& capabilities) {
  // A title with this sign leaves both lists untouched, whatever extension it shows.
  constexpr std::string_view kMultiplicationSign = "\u00D7";  // image dimensions, "800×600"
  if (title.empty() || title.find(kMultiplicationSign) != std::string_view::npos) return;

  // The result may be a mere best guess such as "notes"; having no dot, it ends the adjustment
  // below.
  const std::string name = extract_filename(title);
  const auto dot = name.rfind('.');
  if (dot == std::string::npos) return;
  // Taking the text after the last dot and lower-casing it makes "README.MD" count as "md". A name
  // ending in a dot yields an empty extension and is left alone.
  const std::string extension = text_detail::to_lower(std::string_view(name).substr(dot + 1));
  if (extension.empty()) return;

  // Preferences are replaced outright, even when a rule set them, while capabilities only grow. A
  // text editor with the default {PlainText, Prose} ends up with {PlainText, Prose, Markdown,
  // RenderedMarkdown}.
  if (extension == "md" || extension == "mdx" || extension == "markdown") {
    append_missing(capabilities, {K::Markdown, K::RenderedMarkdown, K::Prose});
    preferences = {K::PlainText, K::Markdown, K::Prose};
  } else if (extension == "txt") {
    append_missing(capabilities, {K::Prose});
    preferences = {K::PlainText, K::Prose};
  } else if (extension == "csv" || extension == "tsv") {
    // Data files change what is preferred, not what the editor can take, so capabilities stay as
    // they were.
    preferences = {K::PlainText, K::Table};
  } else if (extension == "json" || extension == "yaml" || extension == "yml") {
    preferences = {K::PlainText, K::Table, K::Code};
  }
}

// One output's best choice so far: the rule's value and its priority.
template <typename T>
struct Choice {
  // Points into the caller's rule list rather than owning a copy, so the rules must outlive the
  // choice. Null means no matching rule has set this output.
  const T* value = nullptr;
  std::int32_t priority = 0;

  void offer(const T& candidate, std::int32_t p) {
    // The null test lets the first candidate win at whatever priority, even zero or below. The
    // strict comparison makes ties keep the earlier rule: offers at 100, 100 and 210 select the
    // first, keep it, then move to the third.
    if (value == nullptr || p > priority) {
      value = &candidate;
      priority = p;
    }
  }
};

}  // namespace

std::span<const ContentKind> default_preferences(AppCategory category) { return defaults_for(category).preferences; }

std::span<const ContentKind> default_capabilities(AppCategory category) { return defaults_for(category).capabilities; }

bool rule_matches(const ContextRule& rule, const RawWindowInfo& window) {
  // The application name is a plain string, not an optional one, so it needs no check for a
  // missing field.
  if (rule.when.app && !rule.when.app->is_match(window.app_name)) return false;
  return field_matches(rule.when.title, window.window_title) && field_matches(rule.when.url, window.url);
}

AppContext resolve_app_context(std::span<const ContextRule> rules, const RawWindowInfo& window) {
  Choice<AppCategory> category;
  Choice<std::string> app_id;
  Choice<std::vector<ContentKind>> preferences;
  Choice<std::vector<ContentKind>> capabilities;

  for (const ContextRule& rule : rules) {
    if (!rule_matches(rule, window)) continue;
    // With a browser rule at 10 and a web rule at 200 both matching, the web rule's category wins,
    // yet the browser rule's app id survives if the web rule sets none.
    const std::int32_t p = rule.priority.value_or(kDefaultRulePriority);
    // Unset means the rule leaves the category open; offering it could displace a real category
    // from a rule with lower priority.
    if (rule.set.category != AppCategory::Unset) category.offer(rule.set.category, p);
    if (rule.set.app_id) app_id.offer(*rule.set.app_id, p);
    if (rule.set.preferences) preferences.offer(*rule.set.preferences, p);
    if (rule.set.capabilities) capabilities.offer(*rule.set.capabilities, p);
  }

  const AppCategory resolved = category.value ? *category.value : AppCategory::Unset;
  const CategoryDefaults defaults = defaults_for(resolved);

  AppContext context;
  context.app_name = window.app_name;
  context.window_title = window.window_title;
  context.url = window.url;
  if (app_id.value) context.app_id = *app_id.value;
  // The test is on the pointer, not on the list's length, so an empty list chosen from a rule
  // still replaces the defaults.
  context.preferences = preferences.value
                            ? *preferences.value
                            : std::vector<ContentKind>(defaults.preferences.begin(), defaults.preferences.end());
  context.capabilities = capabilities.value
                             ? *capabilities.value
                             : std::vector<ContentKind>(defaults.capabilities.begin(), defaults.capabilities.end());
  // Must follow the filling of both lists, since it rewrites them in place, including lists that
  // came from rules.
  if ((resolved == AppCategory::CodeEditor || resolved == AppCategory::TextEditor) && window.window_title) {
    apply_file_name(*window.window_title, context.preferences, context.capabilities);
  }
  // Unset serves here as "no rule decided"; callers receive Other in its place.
  context.category = resolved == AppCategory::Unset ? AppCategory::Other : resolved;
  return context;
}

}  // namespace tervo::engine::context
