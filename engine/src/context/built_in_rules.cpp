/*
 * Turns a table of application names, web addresses and window titles into the rules that give a
 * context its app id, category and capabilities. Each entry goes through a builder that compiles
 * its patterns and returns nothing when one fails; the host builders assemble their pattern from
 * shared pieces and pass it to url_rule, while app_rule takes a pattern whole. build_rules lists
 * the entries in a fixed order, keep_built drops the failed ones, and RULES builds the list on its
 * first call and hands out the same one afterwards.
 */
#include "engine/src/context/built_in_rules.h"

#include <algorithm>
#include <string>
#include <utility>

#include "engine/src/context/context_registry.h"

namespace tervo::engine::context {
namespace {

using C = AppCategory;
using K = ContentKind;

constexpr std::string_view kHostPrefix = R"((?i)^(?:https?://)?(?:[a-z0-9-]+\.)*(?:)";
// Closes the host group, allows a port and then demands a slash, a question mark, a hash or the
// end of the address. Without that demand github\.com would also accept "github.community", whose
// beginning it matches.
constexpr std::string_view kHostEnd = R"()(?::\d+)?(?:[/?#]|$))";
// Closes the host group and allows a port but checks no boundary, since a path has to follow right
// there. host_path_rule makes up for this by accepting only paths that start with a slash.
constexpr std::string_view kHostPathEnd = R"()(?::\d+)?)";
// Personal OneDrive accounts; business OneDrive lives on per-tenant SharePoint hosts.
constexpr std::string_view kOneDrivePersonalHosts = R"(onedrive\.live\.com)";

std::string host_pattern(std::string_view hosts) {
  std::string pattern(kHostPrefix);
  pattern.append(hosts).append(kHostEnd);
  return pattern;
}

// An empty result means the pattern gave no regex. The builders test for it before they fill in a
// rule, so a bad pattern costs the whole entry and no rule goes out with one of its conditions
// missing.
std::optional<Regex> compile(std::string_view pattern) { return Regex::compile(pattern); }

// A set with an app id ("" for none) and a category.
ContextRuleSet sets(std::string_view app_id, AppCategory category) {
  ContextRuleSet set;
  // An empty id leaves the field as it starts out instead of storing an empty string. The
  // jetbrains-ide entry uses this: one pattern covers many editors, so it states only the
  // category.
  if (!app_id.empty()) set.app_id = std::string(app_id);
  set.category = category;
  return set;
}

// Builds on the shorter overload, so an empty id is handled the same way, and adds an explicit
// capability list. The list is not checked against the category; a caller that derives it with
// category_renders_without has to name the same category in both places.
ContextRuleSet sets(std::string_view app_id, AppCategory category, std::vector<ContentKind> capabilities) {
  ContextRuleSet set = sets(app_id, category);
  set.capabilities = std::move(capabilities);
  return set;
}

// Chat services that show Markdown as typed but do not render it.
std::vector<ContentKind> chat_without_rendering() { return category_renders_without(C::Chat, {K::RenderedMarkdown}); }
// Chat services that take plain text only.
std::vector<ContentKind> chat_plain() { return category_renders_without(C::Chat, {K::Markdown, K::RenderedMarkdown}); }
// Messages and Signal.
std::vector<ContentKind> messaging_plain() { return {K::PlainText, K::Prose, K::Images}; }
// Note services with rich text but neither Markdown nor code.
std::vector<ContentKind> notes_rich_text() {
  // Working from the Notes defaults means that a kind added to them later also reaches these
  // services unless it is excluded here. The list belongs with C::Notes, as in the table.
  return category_renders_without(C::Notes, {K::Markdown, K::RenderedMarkdown, K::Code});
}
// File managers take files only and say nothing about their category.
ContextRuleSet file_manager() {
  ContextRuleSet set;
  set.capabilities = std::vector<ContentKind>{K::Files};
  return set;
}

// Does not go through app_rule, which has room for an application pattern only: the name
// "LibreOffice" does not tell a spreadsheet from a text document, but the title does. No priority
// is set, so the rule keeps the default one.
std::optional<ContextRule> libreoffice_calc() {
  auto app = compile(R"(^LibreOffice$)");
  // Two endings count: a separator followed by "LibreOffice Calc", or a spreadsheet extension that
  // closes the title. "budget.ods — LibreOffice Calc" fits the first and a bare "budget.xls" the
  // second, as the last x of xlsx is optional; "letter.odt — LibreOffice Writer" fits neither.
  // There is no start anchor, so the pattern has to be searched for within the title.
  auto title = compile(R"((?i)(?:[-–—|] LibreOffice Calc\s*$|\.(?:ods|fods|ots|csv|tsv|xlsx?|xlsm)\s*$))");
  if (!app || !title) return std::nullopt;
  ContextRule rule;
  rule.id = "libreoffice-calc";
  rule.set = sets("libreoffice-calc", C::Spreadsheet);
  rule.when.app = std::move(app);
  rule.when.title = std::move(title);
  return rule;
}

// Keeps the rules that were built, in table order.
template <std::size_t N>
std::vector<ContextRule> keep_built(std::optional<ContextRule> (&&built)[N]) {
  // The compiler deduces N from the braced list, so adding or removing an entry without changing
  // kBuiltInRuleCount stops the build. An entry whose pattern fails at run time still counts,
  // because an empty optional is an element like any other.
  static_assert(N == kBuiltInRuleCount, "the built-in table lists every rule exactly once");
  std::vector<ContextRule> rules;
  rules.reserve(N);
  for (auto& rule : built) {
    // Later entries close the gap left by a dropped one: if the first failed, vscode-web would sit
    // at position 0. The numbers in the table's comments therefore equal positions in the result
    // only when nothing was dropped. The explicit move is needed because the loop variable is an
    // lvalue and the rule would otherwise be copied.
    if (rule) rules.push_back(std::move(*rule));
  }
  return rules;
}

// Web pages come first, then desktop applications, then browsers. Entries for one service share an
// app id but not a rule id: slack-web and slack-desktop both set "slack", icloud-mail and
// apple-mail both set "apple-mail". Application patterns carry both anchors, which keeps ^Mail$
// from taking "Mailspring"; a new entry must bring them itself, since app_rule adds none.
std::vector<ContextRule> build_rules() {
  // These two name the flag that app_rule takes. Only browsers use kLow: while a web page is in
  // front, the browser's own rule and the rule for the page can both match, and the browser's must
  // rank below.
  constexpr bool kLow = true;
  constexpr bool kNormal = false;
  // For a path rule on a host that a plain host entry also covers.
  // "docs.google.com/spreadsheets/d/1" matches google-docs as well as google-sheets, so the
  // narrower rule needs a priority of its own. The same goes for google-slides, for
  // google-chat-gmail against gmail-web and for confluence-web against jira-web.
  constexpr std::int32_t kOverride = kWebOverrideRulePriority;
  // Enough for a path rule where no plain host entry competes: icloud.com is listed only with the
  // paths for numbers, mail and notes, which exclude one another.
  constexpr std::int32_t kWeb = kWebRulePriority;
  // A braced list evaluates its elements in order, so the table is built in order.
  return keep_built({
      // 0: web apps
      host_rule("slack-web", R"(app\.slack\.com)", sets("slack", C::Chat, chat_without_rendering())),
      url_rule("vscode-web", kWeb, R"((?i)^(?:https?://)?(?:vscode\.dev|github\.dev)(?::\d+)?(?:[/?#]|$))",
               sets("vscode", C::CodeEditor)),
      url_rule(
          "stackblitz-web", kWeb,
          R"((?i)^(?:https?://)?stackblitz\.com(?::\d+)?/(?:edit/[^/?#\s]+|(?:github(?:\.com)?|~/github\.com)/[^/?#\s]+/[^/?#\s]+)(?:[/?#]|$))",
          sets("stackblitz", C::CodeEditor)),
      url_rule(
          "codesandbox-web", kWeb,
          R"((?i)^(?:https?://)?codesandbox\.io(?::\d+)?/(?:p/(?:sandbox|devbox)/[^/?#\s]+|p/github/[^/?#\s]+/[^/?#\s]+|s/[^/?#\s]+)(?:[/?#]|$))",
          sets("codesandbox", C::CodeEditor)),
      host_rule("github-web", R"(github\.com)", sets("github", C::CodeHost)),
      host_rule("gitlab-web", R"(gitlab\.com)", sets("gitlab", C::CodeHost)),
      host_rule("gmail-web", R"(mail\.google\.com|gmail\.com)", sets("gmail", C::Email)),
      host_rule("outlook-web",
                R"(outlook\.live\.com|outlook\.office\.com|outlook\.office365\.com|outlook\.cloud\.microsoft)",
                sets("outlook", C::Email)),
      host_rule("google-docs", R"(docs\.google\.com)", sets("google-docs", C::Document)),
      host_path_rule("google-sheets", kOverride, R"(docs\.google\.com|sheets\.google\.com)", R"(/spreadsheets\b)",
                     sets("google-sheets", C::Spreadsheet)),
      // 10
      host_path_rule("google-slides", kOverride, R"(docs\.google\.com|slides\.google\.com)", R"(/presentation\b)",
                     sets("google-slides", C::Document)),
      host_rule("excel-web", R"(excel\.cloud\.microsoft)", sets("excel", C::Spreadsheet)),
      host_rule("word-web", R"(word\.cloud\.microsoft)", sets("word", C::Document)),
      host_rule("powerpoint-web", R"(powerpoint\.cloud\.microsoft)", sets("powerpoint", C::Document)),
      host_title_rule("onedrive-excel", R"((?i)\.(?:xlsx|xlsm|xlsb|xls)(?:\s*$|\s+[-–—|]\s))",
                      sets("excel", C::Spreadsheet)),
      host_title_rule("onedrive-word", R"((?i)\.(?:docx|docm|doc)(?:\s*$|\s+[-–—|]\s))", sets("word", C::Document)),
      host_title_rule("onedrive-powerpoint", R"((?i)\.(?:pptx|pptm|ppt)(?:\s*$|\s+[-–—|]\s))",
                      sets("powerpoint", C::Document)),
      host_path_rule("icloud-numbers", kWeb, R"(icloud\.com)", R"(/numbers\b)", sets("numbers", C::Spreadsheet)),
      host_rule("airtable-web", R"(airtable\.com)", sets("airtable", C::Spreadsheet)),
      host_rule("superhuman-web", R"(mail\.superhuman\.com)", sets("superhuman", C::Email)),
      // 20
      host_rule("missive-web", R"(mail\.missiveapp\.com)", sets("missive", C::Email)),
      host_rule("proton-mail-web", R"(mail\.proton\.me|mail\.protonmail\.com)", sets("proton-mail", C::Email)),
      host_rule("fastmail-web", R"(app\.fastmail\.com)", sets("fastmail", C::Email)),
      host_rule("hey-web", R"(app\.hey\.com)", sets("hey", C::Email)),
      host_path_rule("icloud-mail", kWeb, R"(icloud\.com)", R"(/mail\b)", sets("apple-mail", C::Email)),
      host_rule("yahoo-mail-web", R"(mail\.yahoo\.com)", sets("yahoo-mail", C::Email)),
      host_rule("zoho-mail-web", R"(mail\.zoho\.com|mail\.zoho\.eu)", sets("zoho-mail", C::Email)),
      host_rule("zulip-web", R"(zulipchat\.com|chat\.zulip\.org)", sets("zulip", C::Chat)),
      host_rule("element-web", R"(app\.element\.io)", sets("element", C::Chat)),
      host_rule("stoat-web", R"(stoat\.chat|revolt\.chat)", sets("stoat", C::Chat)),
      // 30
      host_rule("telegram-web", R"(web\.telegram\.org)", sets("telegram", C::Chat)),
      host_rule("google-chat-web", R"(chat\.google\.com)", sets("google-chat", C::Chat, chat_without_rendering())),
      host_path_rule("google-chat-gmail", kOverride, R"(mail\.google\.com)", R"(/mail/[^#]*#chat\b)",
                     sets("google-chat", C::Chat, chat_without_rendering())),
      host_rule("messenger-web", R"(messenger\.com)", sets("messenger", C::Chat, chat_plain())),
      host_path_rule("messenger-facebook", kWeb, R"(facebook\.com)", R"(/messages\b)",
                     sets("messenger", C::Chat, chat_plain())),
      host_rule("perplexity-web", R"(perplexity\.ai)", sets("perplexity", C::Chat)),
      host_rule("copilot-web", R"(copilot\.microsoft\.com)", sets("copilot", C::Chat)),
      host_rule("deepseek-web", R"(chat\.deepseek\.com)", sets("deepseek", C::Chat)),
      host_rule("mistral-web", R"(chat\.mistral\.ai)", sets("mistral", C::Chat)),
      host_rule("poe-web", R"(poe\.com)", sets("poe", C::Chat)),
      // 40
      host_rule("grok-web", R"(grok\.com)", sets("grok", C::Chat)),
      host_rule("whatsapp-web", R"(web\.whatsapp\.com)", sets("whatsapp", C::Chat, chat_without_rendering())),
      host_rule("bitbucket-web", R"(bitbucket\.org)", sets("bitbucket", C::CodeHost)),
      host_rule("notion-web", R"(notion\.so|notion\.com)", sets("notion", C::Notes)),
      host_rule("craft-web", R"(craft\.do)", sets("craft", C::Notes)),
      host_rule("capacities-web", R"(app\.capacities\.io)", sets("capacities", C::Notes)),
      host_rule("reflect-web", R"(reflect\.app)", sets("reflect", C::Notes)),
      host_rule("tana-web", R"(app\.tana\.inc)", sets("tana", C::Notes)),
      host_rule("heptabase-web", R"(app\.heptabase\.com)", sets("heptabase", C::Notes)),
      host_rule("supernotes-web", R"(my\.supernotes\.app)", sets("supernotes", C::Notes)),
      // 50
      host_rule("notesnook-web", R"(app\.notesnook\.com)", sets("notesnook", C::Notes)),
      host_rule("amplenote-web", R"(amplenote\.com)", sets("amplenote", C::Notes)),
      host_rule("simplenote-web", R"(app\.simplenote\.com)", sets("simplenote", C::Notes)),
      host_rule("standard-notes-web", R"(app\.standardnotes\.com)", sets("standard-notes", C::Notes)),
      host_path_rule("icloud-notes", kWeb, R"(icloud\.com)", R"(/notes\b)",
                     sets("apple-notes", C::Notes, notes_rich_text())),
      host_rule("evernote-web", R"(evernote\.com)", sets("evernote", C::Notes, notes_rich_text())),
      host_rule("onenote-web", R"(onenote\.com|onenote\.cloud\.microsoft)",
                sets("onenote", C::Notes, notes_rich_text())),
      host_rule("google-keep-web", R"(keep\.google\.com)", sets("google-keep", C::Notes, notes_rich_text())),
      host_path_rule("confluence-web", kOverride, R"(atlassian\.net)", R"(/wiki\b)", sets("confluence", C::Document)),
      host_rule("jira-web", R"(atlassian\.net)", sets("jira", C::IssueTracker)),
      // 60
      host_rule("linear-web", R"(linear\.app)", sets("linear", C::IssueTracker)),
      host_rule("trello-web", R"(trello\.com)", sets("trello", C::IssueTracker)),
      host_rule("asana-web", R"(app\.asana\.com)", sets("asana", C::IssueTracker)),
      host_rule("figma-web", R"(figma\.com)", sets("figma", C::Design)),
      host_rule("discord-web", R"(discord\.com)", sets("discord", C::Chat)),
      host_rule("claude-web", R"(claude\.ai)", sets("claude", C::Chat)),
      host_rule("chatgpt-web", R"(chatgpt\.com|chat\.openai\.com)", sets("chatgpt", C::Chat)),
      host_rule("gemini-web", R"(gemini\.google\.com)", sets("gemini", C::Chat)),
      host_rule("teams-web", R"(teams\.microsoft\.com|teams\.live\.com|teams\.cloud\.microsoft)",
                sets("teams", C::Chat, chat_without_rendering())),
      host_rule("twitter-web", R"(x\.com|twitter\.com)", sets("twitter", C::Social)),
      // 70
      host_rule("mastodon-web", R"(mastodon\.[a-z]+|mstdn\.social|fosstodon\.org|hachyderm\.io)",
                sets("mastodon", C::Social)),
      host_rule("roam-web", R"(roamresearch\.com)", sets("roam", C::Notes)),

      // 72: chat applications
      app_rule("slack-desktop", kNormal, R"((?i)^Slack$)", sets("slack", C::Chat, chat_without_rendering())),
      app_rule("claude-desktop", kNormal, R"(^Claude$)", sets("claude", C::Chat)),
      app_rule("chatgpt-desktop", kNormal, R"(^ChatGPT$)", sets("chatgpt", C::Chat)),
      app_rule("gemini-desktop", kNormal, R"(^Gemini$)", sets("gemini", C::Chat)),
      app_rule("imessage", kNormal, R"(^Messages$)", sets("imessage", C::Chat, messaging_plain())),

      // 77: code editors
      app_rule("vscode", kNormal, R"(^(Code|Visual Studio Code)$)", sets("vscode", C::CodeEditor)),
      app_rule(
          "jetbrains-ide", kNormal,
          R"(^(IntelliJ IDEA( CE)?|WebStorm|PyCharm( CE| Community Edition)?|GoLand|Rider|CLion|RubyMine|PhpStorm|AppCode|Fleet|Android Studio|RustRover|DataSpell|Aqua)$)",
          sets("", C::CodeEditor)),
      app_rule("writerside", kNormal, R"(^Writerside( [\d.]+( EAP)?)?$)", sets("", C::Document)),
      // 80
      app_rule("xcode", kNormal, R"(^Xcode$)", sets("", C::CodeEditor)),
      app_rule("zed", kNormal, R"(^Zed$)", sets("", C::CodeEditor)),
      app_rule("cursor", kNormal, R"(^Cursor$)", sets("", C::CodeEditor)),
      app_rule("windsurf", kNormal, R"(^Windsurf$)", sets("", C::CodeEditor)),
      app_rule("sublime-text", kNormal, R"(^Sublime Text$)", sets("", C::CodeEditor)),
      app_rule("nova", kNormal, R"(^Nova$)", sets("", C::CodeEditor)),
      app_rule("vscodium", kNormal, R"(^VSCodium$)", sets("", C::CodeEditor)),

      // 87: terminals
      app_rule("iterm2", kNormal, R"(^iTerm2?$)", sets("", C::Terminal)),
      app_rule("terminal-app", kNormal, R"(^Terminal$)", sets("", C::Terminal)),
      app_rule("wezterm", kNormal, R"(^WezTerm$)", sets("", C::Terminal)),
      // 90
      app_rule("windows-terminal", kNormal, R"(^WindowsTerminal$)", sets("", C::Terminal)),
      app_rule("alacritty", kNormal, R"(^Alacritty$)", sets("", C::Terminal)),
      app_rule("kitty", kNormal, R"(^kitty$)", sets("", C::Terminal)),
      app_rule("ghostty", kNormal, R"(^Ghostty$)", sets("", C::Terminal)),
      app_rule("warp", kNormal, R"(^Warp$)", sets("", C::Terminal)),
      app_rule("hyper", kNormal, R"(^Hyper$)", sets("", C::Terminal)),

      // 96: more chat applications and assistants
      app_rule("discord-desktop", kNormal, R"(^Discord( Canary| PTB)?$)", sets("discord", C::Chat)),
      app_rule("teams-desktop", kNormal, R"(^(Microsoft Teams|Teams)$)",
               sets("teams", C::Chat, chat_without_rendering())),
      app_rule("telegram", kNormal, R"(^Telegram( Desktop| Lite)?$)", sets("telegram", C::Chat)),
      app_rule("whatsapp", kNormal, R"(^WhatsApp$)", sets("whatsapp", C::Chat, chat_without_rendering())),
      // 100
      app_rule("signal", kNormal, R"(^Signal$)", sets("", C::Chat, messaging_plain())),
      app_rule("zulip", kNormal, R"(^Zulip$)", sets("zulip", C::Chat)),
      app_rule("element", kNormal, R"(^Element$)", sets("element", C::Chat)),
      app_rule("rocket-chat", kNormal, R"(^Rocket\.Chat$)", sets("rocket-chat", C::Chat)),
      app_rule("stoat", kNormal, R"(^(Stoat|Revolt)$)", sets("stoat", C::Chat)),
      app_rule("google-chat", kNormal, R"(^(Google )?Chat$)", sets("google-chat", C::Chat, chat_without_rendering())),
      app_rule("keybase", kNormal, R"(^Keybase$)", sets("keybase", C::Chat, chat_without_rendering())),
      app_rule("beeper", kNormal, R"(^Beeper( Desktop)?$)", sets("beeper", C::Chat, chat_without_rendering())),
      app_rule("messenger", kNormal, R"(^Messenger$)", sets("messenger", C::Chat, chat_plain())),
      app_rule("threema", kNormal, R"(^Threema( Desktop)?$)", sets("threema", C::Chat, chat_plain())),
      // 110
      app_rule("viber", kNormal, R"(^Viber$)", sets("viber", C::Chat, chat_plain())),
      app_rule("line", kNormal, R"(^LINE$)", sets("line", C::Chat, chat_plain())),
      app_rule("wechat", kNormal, R"(^WeChat$)", sets("wechat", C::Chat, chat_plain())),
      app_rule("kakaotalk", kNormal, R"(^KakaoTalk$)", sets("kakaotalk", C::Chat, chat_plain())),
      // macOS reports the Zoom client as "zoom.us".
      app_rule("zoom", kNormal, R"(^(Zoom|zoom\.us)$)", sets("zoom", C::Chat, chat_plain())),
      app_rule("perplexity-desktop", kNormal, R"(^Perplexity$)", sets("perplexity", C::Chat)),
      app_rule("copilot-desktop", kNormal, R"(^Copilot$)", sets("copilot", C::Chat)),
      app_rule("deepseek-desktop", kNormal, R"(^DeepSeek$)", sets("deepseek", C::Chat)),
      app_rule("poe-desktop", kNormal, R"(^Poe$)", sets("poe", C::Chat)),
      app_rule("grok-desktop", kNormal, R"(^Grok$)", sets("grok", C::Chat)),
      // 120
      app_rule("lm-studio", kNormal, R"(^LM Studio$)", sets("lm-studio", C::Chat)),
      app_rule("ollama", kNormal, R"(^Ollama$)", sets("ollama", C::Chat)),
      app_rule("mattermost", kNormal, R"(^Mattermost$)", sets("mattermost", C::Chat)),

      // 123: text editors
      app_rule("textedit", kNormal, R"(^TextEdit$)", sets("", C::TextEditor)),
      app_rule("bbedit", kNormal, R"(^BBEdit$)", sets("", C::TextEditor)),
      app_rule("macvim", kNormal, R"(^MacVim$)", sets("", C::TextEditor)),
      app_rule("textmate", kNormal, R"(^TextMate$)", sets("", C::TextEditor)),
      app_rule("notepad-plus-plus", kNormal, R"(^Notepad\+\+$)", sets("", C::TextEditor)),
      app_rule("ia-writer", kNormal, R"(^iA Writer$)", markdown_first_editor()),
      app_rule("ulysses", kNormal, R"(^Ulysses$)", markdown_first_editor()),
      // 130
      app_rule("zettlr", kNormal, R"(^Zettlr$)", markdown_first_editor()),
      app_rule("mark-text", kNormal, R"(^Mark ?Text$)", markdown_first_editor()),
      app_rule("macdown", kNormal, R"(^MacDown$)", markdown_first_editor()),
      app_rule("byword", kNormal, R"(^Byword$)", markdown_first_editor()),
      app_rule("mweb", kNormal, R"(^MWeb( Pro)?$)", markdown_first_editor()),
      app_rule("scrivener", kNormal, R"(^Scrivener$)", sets("", C::Document)),

      // 136: notes
      app_rule("obsidian", kNormal, R"(^Obsidian$)", sets("", C::Notes)),
      app_rule("notion-desktop", kNormal, R"(^Notion$)", sets("notion", C::Notes)),
      app_rule("bear", kNormal, R"(^Bear$)", sets("", C::Notes)),
      app_rule("typora", kNormal, R"(^Typora$)", sets("", C::Notes)),
      // 140
      app_rule("upnote", kNormal, R"(^UpNote$)", sets("", C::Notes)),
      app_rule("logseq", kNormal, R"(^Logseq$)", sets("", C::Notes)),
      app_rule("joplin", kNormal, R"(^Joplin$)", sets("", C::Notes)),
      app_rule("craft", kNormal, R"(^Craft$)", sets("craft", C::Notes)),
      app_rule("anytype", kNormal, R"(^Anytype$)", sets("", C::Notes)),
      app_rule("noteplan", kNormal, R"(^NotePlan$)", sets("", C::Notes)),
      app_rule("drafts", kNormal, R"(^Drafts$)", sets("", C::Notes)),
      app_rule("simplenote", kNormal, R"(^Simplenote$)", sets("simplenote", C::Notes)),
      app_rule("standard-notes", kNormal, R"(^Standard Notes$)", sets("standard-notes", C::Notes)),
      app_rule("capacities", kNormal, R"(^Capacities$)", sets("capacities", C::Notes)),
      // 150
      app_rule("reflect", kNormal, R"(^Reflect$)", sets("reflect", C::Notes)),
      app_rule("tana", kNormal, R"(^Tana( Outliner)?$)", sets("tana", C::Notes)),
      app_rule("heptabase", kNormal, R"(^Heptabase$)", sets("heptabase", C::Notes)),
      app_rule("supernotes", kNormal, R"(^Supernotes$)", sets("supernotes", C::Notes)),
      app_rule("notesnook", kNormal, R"(^Notesnook$)", sets("notesnook", C::Notes)),
      app_rule("amplenote", kNormal, R"(^Amplenote$)", sets("amplenote", C::Notes)),
      app_rule("roam-desktop", kNormal, R"(^Roam Research$)", sets("roam", C::Notes)),
      app_rule("google-keep", kNormal, R"(^Google Keep$)", sets("google-keep", C::Notes, notes_rich_text())),
      app_rule("apple-notes", kNormal, R"(^Notes$)", sets("apple-notes", C::Notes, notes_rich_text())),
      app_rule("evernote", kNormal, R"(^Evernote$)", sets("evernote", C::Notes, notes_rich_text())),
      // 160
      app_rule("onenote", kNormal, R"(^(Microsoft )?OneNote$)", sets("onenote", C::Notes, notes_rich_text())),

      // 161: office
      app_rule("word", kNormal, R"(^(Microsoft )?Word$)", sets("word", C::Document)),
      app_rule("pages", kNormal, R"(^Pages( Creator Studio)?$)", sets("", C::Document)),
      app_rule("keynote", kNormal, R"(^Keynote( Creator Studio)?$)", sets("", C::Document)),
      app_rule("numbers", kNormal, R"(^Numbers( Creator Studio)?$)", sets("numbers", C::Spreadsheet)),
      app_rule("excel", kNormal, R"(^(Microsoft )?Excel$)", sets("excel", C::Spreadsheet)),
      libreoffice_calc(),

      // 167: design
      app_rule("figma-desktop", kNormal, R"(^Figma$)", sets("figma", C::Design)),
      app_rule("sketch", kNormal, R"(^Sketch$)", sets("", C::Design)),

      // 169: mail
      app_rule("outlook-desktop", kNormal, R"(^(Microsoft )?Outlook$)", sets("outlook", C::Email)),
      // 170
      app_rule("apple-mail", kNormal, R"(^Mail$)", sets("apple-mail", C::Email)),
      app_rule("superhuman", kNormal, R"(^Superhuman$)", sets("superhuman", C::Email)),
      app_rule("missive", kNormal, R"(^Missive$)", sets("missive", C::Email)),
      app_rule("proton-mail", kNormal, R"(^Proton ?Mail$)", sets("proton-mail", C::Email)),
      app_rule("hey", kNormal, R"(^HEY$)", sets("hey", C::Email)),
      app_rule("fastmail", kNormal, R"(^Fastmail$)", sets("fastmail", C::Email)),
      app_rule("spark", kNormal, R"(^Spark( Mail| Desktop)?$)", sets("", C::Email)),
      app_rule("thunderbird", kNormal, R"(^Thunderbird$)", sets("", C::Email)),
      app_rule("canary-mail", kNormal, R"(^Canary Mail$)", sets("", C::Email)),
      app_rule("airmail", kNormal, R"(^Airmail$)", sets("", C::Email)),
      // 180
      app_rule("mimestream", kNormal, R"(^Mimestream$)", sets("", C::Email)),
      app_rule("mailspring", kNormal, R"(^Mailspring$)", sets("", C::Email)),
      app_rule("em-client", kNormal, R"(^eM Client$)", sets("", C::Email)),

      // 183: file managers
      app_rule("finder", kNormal, R"(^Finder$)", file_manager()),
      app_rule("files-app", kNormal, R"(^Files$)", file_manager()),
      app_rule("marta", kNormal, R"(^Marta$)", file_manager()),
      app_rule("commander-one", kNormal, R"(^Commander One$)", file_manager()),
      app_rule("double-commander", kNormal, R"(^Double Commander$)", file_manager()),
      app_rule("forklift", kNormal, R"(^ForkLift$)", file_manager()),
      app_rule("path-finder", kNormal, R"(^Path Finder$)", file_manager()),
      // 190
      app_rule("qspace-pro", kNormal, R"(^QSpace Pro$)", file_manager()),
      app_rule("nimble-commander", kNormal, R"(^Nimble Commander$)", file_manager()),
      app_rule("mucommander", kNormal, R"(^muCommander$)", file_manager()),

      // 193: API and database clients
      app_rule("postman", kNormal, R"(^Postman$)", sets("postman", C::ApiClient)),
      app_rule("insomnia", kNormal, R"(^Insomnia$)", sets("", C::ApiClient)),
      app_rule("tableplus", kNormal, R"(^TablePlus$)", sets("", C::Database)),
      app_rule("datagrip", kNormal, R"(^DataGrip$)", sets("", C::Database)),
      app_rule("sequel-ace", kNormal, R"(^Sequel (Ace|Pro)$)", sets("", C::Database)),
      app_rule("dbeaver", kNormal, R"(^DBeaver$)", sets("", C::Database)),

      // 199: Mastodon clients
      app_rule("ivory", kNormal, R"(^Ivory$)", sets("mastodon", C::Social)),
      // 200
      app_rule("mona-mastodon", kNormal, R"(^Mona( for Mastodon)?$)", sets("mastodon", C::Social)),

      // 201: browsers, below every web-app rule
      app_rule("chrome", kLow, R"(^(Google Chrome|Chrome)( Canary| Beta| Dev| for Testing)?$)",
               sets("chrome", C::Browser)),
      app_rule("firefox", kLow, R"(^(Firefox|firefox)( Nightly| Developer Edition)?$)", sets("firefox", C::Browser)),
      app_rule("safari", kLow, R"(^Safari( Technology Preview)?$)", sets("safari", C::Browser)),
      app_rule("edge", kLow, R"(^Microsoft Edge( Beta| Dev| Canary)?$)", sets("edge", C::Browser)),
      app_rule("arc", kLow, R"(^Arc$)", sets("arc", C::Browser)),
      app_rule("brave", kLow, R"(^Brave Browser( Beta| Nightly)?$|^Brave (Beta|Nightly)$)", sets("brave", C::Browser)),
      app_rule("chromium", kLow, R"(^Chromium$)", sets("chromium", C::Browser)),
      app_rule("vivaldi", kLow, R"(^Vivaldi( Snapshot)?$)", sets("vivaldi", C::Browser)),
      app_rule("opera", kLow, R"(^Opera( .+)?$)", sets("opera", C::Browser)),
      // 210
      app_rule("orion", kLow, R"(^Orion$)", sets("orion", C::Browser)),
      app_rule("duckduckgo", kLow, R"(^DuckDuckGo$)", sets("duckduckgo", C::Browser)),
      app_rule("yandex", kLow, R"(^Yandex$)", sets("yandex", C::Browser)),
      app_rule("whale", kLow, R"(^(Naver )?Whale$)", sets("whale", C::Browser)),
      app_rule("sidekick", kLow, R"(^Sidekick$)", sets("sidekick", C::Browser)),
      app_rule("wavebox", kLow, R"(^Wavebox$)", sets("wavebox", C::Browser)),
      app_rule("dia", kLow, R"(^Dia$)", sets("dia", C::Browser)),
      app_rule("comet", kLow, R"(^Comet$)", sets("comet", C::Browser)),
      app_rule("helium", kLow, R"(^Helium$)", sets("helium", C::Browser)),
      app_rule("zen", kLow, R"(^Zen( Browser)?$)", sets("zen", C::Browser)),
      // 220
      app_rule("librewolf", kLow, R"(^LibreWolf$)", sets("librewolf", C::Browser)),
      app_rule("floorp", kLow, R"(^Floorp$)", sets("floorp", C::Browser)),
      app_rule("tor-browser", kLow, R"(^Tor Browser$)", sets("tor", C::Browser)),
      app_rule("sigmaos", kLow, R"(^SigmaOS$)", sets("sigmaos", C::Browser)),
  });
}

}  // namespace

// Makes a rule that looks only at the application name. The pattern is compiled as given, with no
// case flag added, so an entry has to bring its own: slack-desktop carries (?i), while the firefox
// entry spells out both "Firefox" and "firefox". The id names the rule itself; the app id it
// reports sits in the set and may be absent.
std::optional<ContextRule> app_rule(std::string_view id, bool low_priority, std::string_view pattern,
                                    ContextRuleSet set) {
  auto app = compile(pattern);
  if (!app) return std::nullopt;
  ContextRule rule;
  rule.id = std::string(id);
  rule.set = std::move(set);
  // With the flag off, priority is not written at all and stays at the default of ContextRule, so
  // changing that default moves the other application entries together.
  if (low_priority) rule.priority = kBrowserRulePriority;
  rule.when.app = std::move(app);
  return rule;
}

// The web builders all end here, after preparing their pattern. It is called directly where the
// shared host pieces do not fit, as for StackBlitz: "stackblitz.com/edit/abc" counts as a code
// editor, the bare "stackblitz.com/" does not. A direct caller must write the scheme, the port and
// the closing boundary itself.
std::optional<ContextRule> url_rule(std::string_view id, std::int32_t priority, std::string_view pattern,
                                    ContextRuleSet set) {
  auto url = compile(pattern);
  if (!url) return std::nullopt;
  ContextRule rule;
  rule.id = std::string(id);
  rule.set = std::move(set);
  rule.priority = priority;
  rule.when.url = std::move(url);
  return rule;
}

std::optional<ContextRule> host_rule(std::string_view id, std::string_view hosts, ContextRuleSet set) {
  // host_pattern returns a temporary string and url_rule takes a view of it. The temporary lives
  // until this full expression ends, so the view holds for the whole call; keeping the view in a
  // variable first would leave it dangling.
  return url_rule(id, kWebRulePriority, host_pattern(hosts), std::move(set));
}

// Narrows a rule to one part of a site. Nothing is appended after the path, so it must bring its
// own boundary: /mail\b takes "icloud.com/mail/inbox" but not "icloud.com/mailbox". The case flag
// in kHostPrefix reaches the path too. The path is added without a group, so a "|" at its top
// level would split the entire pattern in two; alternatives need a group of their own.
std::optional<ContextRule> host_path_rule(std::string_view id, std::int32_t priority, std::string_view hosts,
                                          std::string_view path, ContextRuleSet set) {
  // Refuses an empty path too. As kHostPathEnd checks no boundary, an empty path would let
  // icloud\.com accept "icloud.community". To keep_built the refusal looks like a failed compile,
  // so the entry drops out without a message.
  if (!path.starts_with('/')) return std::nullopt;
  std::string pattern(kHostPrefix);
  pattern.append(hosts).append(kHostPathEnd).append(path);
  return url_rule(id, priority, pattern, std::move(set));
}

// The OneDrive entries share one address pattern, so the title has to tell them apart by its file
// extension. "Budget.xlsx" and "Budget.xlsx - OneDrive" fit the Excel entry; "Budget.xlsx.zip"
// does not, because only the end of the title or a spaced separator may follow the extension. The
// host is no parameter: each caller gets kOneDrivePersonalHosts.
std::optional<ContextRule> host_title_rule(std::string_view id, std::string_view title_pattern, ContextRuleSet set) {
  auto title = compile(title_pattern);
  if (!title) return std::nullopt;
  auto rule = url_rule(id, kWebRulePriority, host_pattern(kOneDrivePersonalHosts), std::move(set));
  // url_rule knows only the address, so the title condition is added to the finished rule, if
  // there is one. Without it the Excel, Word and PowerPoint entries would all match the same
  // pages.
  if (rule) rule->when.title = std::move(title);
  return rule;
}

// Writes its lists out instead of taking them from default_capabilities, so a change to the
// TextEditor defaults does not reach these editors. RenderedMarkdown is in neither list: for a
// target with these capabilities CodeBlockAction still uses its higher score but leaves the
// language off the fence. The app id stays unset.
ContextRuleSet markdown_first_editor() {
  ContextRuleSet set;
  // Holds the same kinds as capabilities in another order, with Markdown ahead of Prose, so the
  // two lists are not interchangeable.
  set.preferences = std::vector<ContentKind>{K::PlainText, K::Markdown, K::Prose};
  set.capabilities = std::vector<ContentKind>{K::PlainText, K::Prose, K::Markdown};
  set.category = C::TextEditor;
  return set;
}

// Subtracts from the category's defaults, so the result keeps their order. If the defaults were
// PlainText, Markdown and Images, excluding Markdown would leave PlainText and Images. An excluded
// kind that the defaults lack changes nothing, and an empty exclusion returns them whole.
std::vector<ContentKind> category_renders_without(AppCategory category, std::initializer_list<ContentKind> excluded) {
  std::vector<ContentKind> kept;
  for (const ContentKind kind : default_capabilities(category)) {
    if (std::find(excluded.begin(), excluded.end(), kind) == excluded.end()) kept.push_back(kind);
  }
  return kept;
}

const std::vector<ContextRule>& RULES() {
  // The first call pays for compiling the patterns; later calls only return the reference, which
  // stays valid until static objects are destroyed at exit. The language guarantees a single
  // initialization even when several threads arrive at once, and the others wait for it. If
  // building throws, the next call tries again, but an entry dropped in a completed build stays
  // absent for the rest of the run.
  static const std::vector<ContextRule> rules = build_rules();
  return rules;
}

}  // namespace tervo::engine::context
