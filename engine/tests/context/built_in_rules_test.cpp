/*
 * Checks the built-in context rules from two sides: the table itself, and what a window resolves
 * to when run through it. The table tests pin ids, positions, shapes and priorities, so adding or
 * moving a rule means updating counts and anchors here. The resolving tests build a window from an
 * application name, a title and a URL, pass it with RULES() to resolve_app_context, and compare
 * category, app id or lists of kinds. The last tests call the functions that build rules and kind
 * lists directly, where a refused pattern shows up as an empty result.
 */
#include "engine/src/context/built_in_rules.h"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/src/context/context_registry.h"

namespace tervo::engine::context {
namespace {

using C = AppCategory;
using K = ContentKind;
using Kinds = std::vector<ContentKind>;

// Title and URL default to missing rather than to empty text, as for a plain desktop window.
// Browser cases pass std::nullopt for the title to reach the URL.
RawWindowInfo window(std::string app, std::optional<std::string> title = std::nullopt,
                     std::optional<std::string> url = std::nullopt) {
  return RawWindowInfo{std::move(app), std::move(title), std::move(url)};
}

// Copies the category's default kinds into a vector, so that == can compare them with a resolved
// list, order included. Expectations built this way follow the defaults when those change, unlike
// the lists written out in the tests.
Kinds to_vector_caps(AppCategory category) {
  const auto kinds = default_capabilities(category);
  return Kinds(kinds.begin(), kinds.end());
}

TEST(BuiltInRules, TableHoldsAll224RulesInOrder) {
  // Bound by reference because the last check of this test compares its address. A copy would have
  // an address of its own and fail there.
  const auto& rules = RULES();
  // Stops the test on a wrong size, since the fixed indexes below, up to 222, could otherwise read
  // past the end of a shorter table.
  ASSERT_EQ(rules.size(), 224u);
  EXPECT_EQ(rules.front().id, "slack-web");
  EXPECT_EQ(rules.back().id, "sigmaos");
  EXPECT_EQ(rules[165].id, "excel");
  EXPECT_EQ(rules[166].id, "libreoffice-calc");
  EXPECT_EQ(rules[167].id, "figma-desktop");
  // Spot checks along the table, at the start of each group.
  const std::pair<std::size_t, std::string> anchors[] = {
      {1, "vscode-web"},
      {14, "onedrive-excel"},
      {32, "google-chat-gmail"},
      {58, "confluence-web"},
      {71, "roam-web"},
      {72, "slack-desktop"},
      {80, "xcode"},
      {87, "iterm2"},
      {114, "zoom"},
      {128, "ia-writer"},
      {136, "obsidian"},
      {161, "word"},
      {169, "outlook-desktop"},
      {183, "finder"},
      {193, "postman"},
      {199, "ivory"},
      {201, "chrome"},
      {222, "tor-browser"},
  };
  for (const auto& [index, id] : anchors) EXPECT_EQ(rules[index].id, id) << index;

  std::set<std::string> ids;
  // insert returns false in .second when the id is already in the set, so the failure names the
  // later of two rules that share an id.
  for (const auto& rule : rules) EXPECT_TRUE(ids.insert(rule.id).second) << rule.id;
  // Built once: every access sees the same list.
  EXPECT_EQ(&RULES(), &rules);
}

TEST(BuiltInRules, KindsAndPrioritiesOfTheTable) {
  // The branches below exclude one another, so a rule is counted under one shape at most. Browsers
  // are a part of app_rules and overrides a part of url_rules, so neither adds to the total.
  int app_rules = 0, browsers = 0, app_title = 0, url_rules = 0, url_title = 0, overrides = 0;
  for (const auto& rule : RULES()) {
    const auto& when = rule.when;
    if (when.app && !when.title && !when.url) {
      ++app_rules;
      // Among the rules that look at the application name alone, only browsers carry a priority,
      // and it is 10. The web rules have 200 or 210, which is what lets the page win over the
      // browser that shows it.
      if (rule.priority) {
        EXPECT_EQ(*rule.priority, 10) << rule.id;
        EXPECT_EQ(rule.set.category, C::Browser) << rule.id;
        ++browsers;
      }
      // Application patterns are anchored at both ends.
      EXPECT_NE(when.app->pattern().find('^'), std::string::npos) << rule.id;
      // The closing anchor has to be the last character, while the opening one may stand anywhere,
      // which leaves room for a flag such as (?i) before it. Without both, a longer name that
      // merely contains a known one would match.
      EXPECT_EQ(when.app->pattern().back(), '$') << rule.id;
    } else if (when.app && when.title && !when.url) {
      // The resolving test shows this shape at work: LibreOffice becomes a spreadsheet only when
      // the title points to one.
      ++app_title;
      EXPECT_FALSE(rule.priority) << rule.id;
    } else if (!when.app && !when.title && when.url) {
      ++url_rules;
      // Must stop the test here, because the next line reads the priority. The counts at the end
      // are then not checked.
      ASSERT_TRUE(rule.priority) << rule.id;
      EXPECT_TRUE(*rule.priority == 200 || *rule.priority == 210) << rule.id;
      // The higher value is for rules that have to beat another web rule on the same host, such as
      // Google Chat inside Gmail.
      if (*rule.priority == 210) ++overrides;
    } else if (!when.app && when.title && when.url) {
      ++url_title;
      // Comparing the optional itself with 200 also fails when no priority is set, so no separate
      // check is needed first.
      EXPECT_EQ(rule.priority, 200) << rule.id;
    } else {
      // Reports a rule with any other combination of patterns, or with none. A new shape needs a
      // branch and a count of its own.
      ADD_FAILURE() << "unexpected rule shape: " << rule.id;
    }
    // Only the markdown-first editors set preferences.
    if (rule.set.preferences) {
      // The order is part of the expectation, and markdown_first_editor is expected to return the
      // same list in the last test.
      EXPECT_EQ(*rule.set.preferences, (Kinds{K::PlainText, K::Markdown, K::Prose})) << rule.id;
    }
  }
  // The shapes add up to the whole table: 151 + 1 + 69 + 3 = 224. A new rule changes one of these
  // numbers as well as the size checked in the test before.
  EXPECT_EQ(app_rules, 151);
  EXPECT_EQ(browsers, 23);
  EXPECT_EQ(app_title, 1);
  EXPECT_EQ(url_rules, 58 + 8 + 3);
  EXPECT_EQ(overrides, 4);
  EXPECT_EQ(url_title, 3);
}

// One window and what it should resolve to. A missing app_id is an expectation too: the context
// must carry no id. That holds for a known application such as Xcode, which has a category but no
// id, and for a window that falls to Other.
struct Real {
  std::string app;
  std::optional<std::string> title;
  std::optional<std::string> url;
  AppCategory category;
  std::optional<std::string> app_id;
};

// Real applications, web pages and titles through the whole table.
TEST(BuiltInRules, RealWindowsResolve) {
  // Stands for a missing title, a missing URL or an expected absence of an app id in the rows
  // below.
  const std::optional<std::string> none;
  // Many rows come in pairs that mark the edge of a rule. On an Atlassian host /wiki gives
  // confluence but /wikis gives jira, so the path has to end at a word boundary. A StackBlitz
  // project path gives a code editor, while /pricing falls back to Arc, the browser showing it.
  // The same Facebook host is a chat under /messages and plain browsing under /marketplace. When
  // adding a web rule, add a near miss beside it.
  const Real cases[] = {
      // Desktop applications.
      {"Slack", none, none, C::Chat, "slack"},
      {"slack", none, none, C::Chat, "slack"},
      {"Visual Studio Code", "main.rs — tervo", none, C::CodeEditor, "vscode"},
      {"IntelliJ IDEA CE", none, none, C::CodeEditor, none},
      {"PyCharm Community Edition", none, none, C::CodeEditor, none},
      {"RustRover", none, none, C::CodeEditor, none},
      {"Writerside 2024.3 EAP", none, none, C::Document, none},
      {"Writerside", none, none, C::Document, none},
      {"Xcode", none, none, C::CodeEditor, none},
      {"Sublime Text", none, none, C::CodeEditor, none},
      {"iTerm2", none, none, C::Terminal, none},
      {"iTerm", none, none, C::Terminal, none},
      {"Terminal", none, none, C::Terminal, none},
      {"kitty", none, none, C::Terminal, none},
      {"Ghostty", none, none, C::Terminal, none},
      {"Discord PTB", none, none, C::Chat, "discord"},
      {"Microsoft Teams", none, none, C::Chat, "teams"},
      {"Telegram Desktop", none, none, C::Chat, "telegram"},
      {"Signal", none, none, C::Chat, none},
      {"Messages", none, none, C::Chat, "imessage"},
      {"Rocket.Chat", none, none, C::Chat, "rocket-chat"},
      {"Revolt", none, none, C::Chat, "stoat"},
      {"Google Chat", none, none, C::Chat, "google-chat"},
      {"Chat", none, none, C::Chat, "google-chat"},
      {"zoom.us", none, none, C::Chat, "zoom"},
      {"Zoom", none, none, C::Chat, "zoom"},
      {"LM Studio", none, none, C::Chat, "lm-studio"},
      {"Notepad++", none, none, C::TextEditor, none},
      {"MarkText", none, none, C::TextEditor, none},
      {"Mark Text", none, none, C::TextEditor, none},
      {"MWeb Pro", none, none, C::TextEditor, none},
      {"Scrivener", none, none, C::Document, none},
      {"Obsidian", none, none, C::Notes, none},
      {"Notion", none, none, C::Notes, "notion"},
      {"Tana Outliner", none, none, C::Notes, "tana"},
      {"Roam Research", none, none, C::Notes, "roam"},
      {"Notes", none, none, C::Notes, "apple-notes"},
      {"Microsoft OneNote", none, none, C::Notes, "onenote"},
      {"Microsoft Word", none, none, C::Document, "word"},
      {"Pages Creator Studio", none, none, C::Document, none},
      {"Numbers", none, none, C::Spreadsheet, "numbers"},
      {"Excel", none, none, C::Spreadsheet, "excel"},
      {"LibreOffice", "report.xlsx", none, C::Spreadsheet, "libreoffice-calc"},
      {"LibreOffice", "Untitled 1 — LibreOffice Calc", none, C::Spreadsheet, "libreoffice-calc"},
      {"LibreOffice", none, none, C::Other, none},
      {"Figma", none, none, C::Design, "figma"},
      {"Sketch", none, none, C::Design, none},
      {"Microsoft Outlook", none, none, C::Email, "outlook"},
      {"Mail", none, none, C::Email, "apple-mail"},
      {"ProtonMail", none, none, C::Email, "proton-mail"},
      {"Spark Desktop", none, none, C::Email, none},
      {"Thunderbird", none, none, C::Email, none},
      {"eM Client", none, none, C::Email, none},
      {"ForkLift", none, none, C::Other, none},
      {"Postman", none, none, C::ApiClient, "postman"},
      {"Insomnia", none, none, C::ApiClient, none},
      {"Sequel Pro", none, none, C::Database, none},
      {"DBeaver", none, none, C::Database, none},
      {"Ivory", none, none, C::Social, "mastodon"},
      {"Mona for Mastodon", none, none, C::Social, "mastodon"},
      // Browsers on their own.
      {"Google Chrome Canary", none, none, C::Browser, "chrome"},
      {"Chrome for Testing", none, none, C::Browser, "chrome"},
      {"firefox", none, none, C::Browser, "firefox"},
      {"Firefox Developer Edition", none, none, C::Browser, "firefox"},
      {"Safari Technology Preview", none, none, C::Browser, "safari"},
      {"Microsoft Edge Dev", none, none, C::Browser, "edge"},
      {"Brave Browser", none, none, C::Browser, "brave"},
      {"Brave Nightly", none, none, C::Browser, "brave"},
      {"Opera GX", none, none, C::Browser, "opera"},
      {"Naver Whale", none, none, C::Browser, "whale"},
      {"Zen Browser", none, none, C::Browser, "zen"},
      {"Tor Browser", none, none, C::Browser, "tor"},
      {"Firefox", none, "https://example.org/page", C::Browser, "firefox"},
      // Web apps in a browser: the web rule wins category and app id.
      {"Firefox", none, "https://app.slack.com/client/T123/C456", C::Chat, "slack"},
      {"Safari", none, "https://vscode.dev/github/owner/repo", C::CodeEditor, "vscode"},
      {"Safari", none, "https://github.dev/owner/repo", C::CodeEditor, "vscode"},
      {"Arc", none, "https://stackblitz.com/edit/react-ts-abc", C::CodeEditor, "stackblitz"},
      {"Arc", none, "https://stackblitz.com/github/owner/repo", C::CodeEditor, "stackblitz"},
      {"Arc", none, "https://stackblitz.com/github.com/owner/repo/tree/main", C::CodeEditor, "stackblitz"},
      {"Arc", none, "https://stackblitz.com/~/github.com/owner/repo", C::CodeEditor, "stackblitz"},
      {"Arc", none, "https://stackblitz.com/pricing", C::Browser, "arc"},
      {"Arc", none, "https://codesandbox.io/p/sandbox/x7k2", C::CodeEditor, "codesandbox"},
      {"Arc", none, "https://codesandbox.io/p/github/owner/repo", C::CodeEditor, "codesandbox"},
      {"Arc", none, "https://codesandbox.io/s/old-sandbox?file=/src/App.js", C::CodeEditor, "codesandbox"},
      {"Arc", none, "https://codesandbox.io/docs", C::Browser, "arc"},
      {"Google Chrome", none, "https://github.com/rust-lang/rust/issues/1", C::CodeHost, "github"},
      {"Google Chrome", none, "https://gist.github.com/u/abc", C::CodeHost, "github"},
      {"Google Chrome", none, "https://gitlab.com/group/project", C::CodeHost, "gitlab"},
      {"Google Chrome", none, "https://bitbucket.org/team/repo", C::CodeHost, "bitbucket"},
      {"Google Chrome", none, "https://mail.google.com/mail/u/0/#inbox", C::Email, "gmail"},
      {"Google Chrome", none, "https://mail.google.com/mail/u/0/#chat/space/AAA", C::Chat, "google-chat"},
      {"Google Chrome", none, "https://chat.google.com/room/AAA", C::Chat, "google-chat"},
      {"Microsoft Edge", none, "https://outlook.office.com/mail/", C::Email, "outlook"},
      {"Microsoft Edge", none, "https://outlook.live.com/mail/0/", C::Email, "outlook"},
      {"Google Chrome", none, "https://docs.google.com/document/d/1/edit", C::Document, "google-docs"},
      {"Google Chrome", none, "https://docs.google.com/presentation/d/1/edit", C::Document, "google-slides"},
      {"Microsoft Edge", none, "https://excel.cloud.microsoft/open/onedrive/?docId=1", C::Spreadsheet, "excel"},
      {"Microsoft Edge", none, "https://word.cloud.microsoft/", C::Document, "word"},
      {"Microsoft Edge", "Deck.pptx - PowerPoint", "https://onedrive.live.com/edit?id=1", C::Document, "powerpoint"},
      {"Safari", none, "https://www.icloud.com/numbers/0abc", C::Spreadsheet, "numbers"},
      {"Safari", none, "https://www.icloud.com/mail/", C::Email, "apple-mail"},
      {"Safari", none, "https://www.icloud.com/notes/", C::Notes, "apple-notes"},
      {"Safari", none, "https://www.icloud.com/", C::Browser, "safari"},
      {"Safari", none, "https://airtable.com/appXYZ/tbl1", C::Spreadsheet, "airtable"},
      {"Safari", none, "https://mail.superhuman.com/", C::Email, "superhuman"},
      {"Safari", none, "https://mail.proton.me/u/0/inbox", C::Email, "proton-mail"},
      {"Safari", none, "https://mail.protonmail.com/inbox", C::Email, "proton-mail"},
      {"Safari", none, "https://app.fastmail.com/mail/Inbox", C::Email, "fastmail"},
      {"Safari", none, "https://app.hey.com/imbox", C::Email, "hey"},
      {"Safari", none, "https://mail.yahoo.com/d/folders/1", C::Email, "yahoo-mail"},
      {"Safari", none, "https://mail.zoho.eu/zm/#mail", C::Email, "zoho-mail"},
      {"Safari", none, "https://myorg.zulipchat.com/#narrow", C::Chat, "zulip"},
      {"Safari", none, "https://app.element.io/#/room/!abc", C::Chat, "element"},
      {"Safari", none, "https://app.revolt.chat/channel/1", C::Chat, "stoat"},
      {"Safari", none, "https://web.telegram.org/k/", C::Chat, "telegram"},
      {"Safari", none, "https://www.messenger.com/t/123", C::Chat, "messenger"},
      {"Safari", none, "https://www.facebook.com/messages/t/123", C::Chat, "messenger"},
      {"Safari", none, "https://www.facebook.com/marketplace", C::Browser, "safari"},
      {"Safari", none, "https://www.perplexity.ai/search/x", C::Chat, "perplexity"},
      {"Safari", none, "https://chat.deepseek.com/", C::Chat, "deepseek"},
      {"Safari", none, "https://chat.mistral.ai/chat", C::Chat, "mistral"},
      {"Safari", none, "https://poe.com/Claude", C::Chat, "poe"},
      {"Safari", none, "https://grok.com/", C::Chat, "grok"},
      {"Safari", none, "https://web.whatsapp.com/", C::Chat, "whatsapp"},
      {"Safari", none, "https://www.notion.so/team/Page-123", C::Notes, "notion"},
      {"Safari", none, "https://app.tana.inc/?nodeid=1", C::Notes, "tana"},
      {"Safari", none, "https://app.standardnotes.com/", C::Notes, "standard-notes"},
      {"Safari", none, "https://www.evernote.com/client/web", C::Notes, "evernote"},
      {"Safari", none, "https://keep.google.com/u/0/", C::Notes, "google-keep"},
      {"Safari", none, "https://acme.atlassian.net/wiki/spaces/ENG/pages/1", C::Document, "confluence"},
      {"Safari", none, "https://acme.atlassian.net/wiki", C::Document, "confluence"},
      {"Safari", none, "https://acme.atlassian.net/browse/ENG-42", C::IssueTracker, "jira"},
      {"Safari", none, "https://acme.atlassian.net/wikis", C::IssueTracker, "jira"},
      {"Safari", none, "https://linear.app/acme/issue/ENG-1", C::IssueTracker, "linear"},
      {"Safari", none, "https://trello.com/b/abc/board", C::IssueTracker, "trello"},
      {"Safari", none, "https://app.asana.com/0/1/2", C::IssueTracker, "asana"},
      {"Safari", none, "https://www.figma.com/design/abc/File", C::Design, "figma"},
      {"Safari", none, "https://discord.com/channels/1/2", C::Chat, "discord"},
      {"Safari", none, "https://claude.ai/new", C::Chat, "claude"},
      {"Safari", none, "https://chatgpt.com/c/1", C::Chat, "chatgpt"},
      {"Safari", none, "https://chat.openai.com/", C::Chat, "chatgpt"},
      {"Safari", none, "https://gemini.google.com/app", C::Chat, "gemini"},
      {"Safari", none, "https://teams.microsoft.com/v2/", C::Chat, "teams"},
      {"Safari", none, "https://x.com/someone/status/1", C::Social, "twitter"},
      {"Safari", none, "https://twitter.com/someone", C::Social, "twitter"},
      {"Safari", none, "https://mastodon.social/@someone", C::Social, "mastodon"},
      {"Safari", none, "https://mastodon.online/home", C::Social, "mastodon"},
      {"Safari", none, "https://fosstodon.org/@someone", C::Social, "mastodon"},
      {"Safari", none, "https://roamresearch.com/#/app/db", C::Notes, "roam"},
      // Web rules also apply to windows of unknown applications that carry a URL.
      {"", none, "https://github.com/", C::CodeHost, "github"},
      {"", none, none, C::Other, none},
  };
  for (const auto& c : cases) {
    // Runs the window through the whole table, so a row also fails when some other rule wins over
    // the intended one. Testing a single rule with rule_matches would not show such a clash.
    const auto context = resolve_app_context(RULES(), window(c.app, c.title, c.url));
    // Names the whole window in a failure, with "-" for a missing part, because many rows share an
    // application name and differ only in the URL.
    const std::string label = c.app + " | " + c.title.value_or("-") + " | " + c.url.value_or("-");
    EXPECT_EQ(context.category, c.category) << label;
    EXPECT_EQ(context.app_id, c.app_id) << label;
  }
}

TEST(BuiltInRules, HostRulesMatchWholeHostLabels) {
  struct Case {
    std::string url;
    bool github;
  };
  // The scheme may be http, https or missing, letter case is ignored, and subdomain labels and a
  // numeric port are accepted. After the host the name must really end, so github.com.evil.org,
  // github.community and github.com:abc are refused. In the last row the host appears only inside
  // a query, which does not count because the match begins at the start of the URL.
  const Case cases[] = {
      {"https://github.com", true},
      {"https://github.com/", true},
      {"http://github.com/x", true},
      {"github.com/rust-lang", true},
      {"HTTPS://GitHub.COM/Owner", true},
      {"https://a.b.c.github.com/x", true},
      {"https://github.com:8443/x", true},
      {"https://github.com?tab=repos", true},
      {"https://github.com#readme", true},
      {"https://notgithub.com/x", false},
      {"https://github.com.evil.org/x", false},
      {"https://github.community/x", false},
      {"https://github.com:abc/x", false},
      {"https://github.com-x/", false},
      {"ftp://github.com/x", false},
      {"file:///github.com/x", false},
      {"https://example.org/?u=https://github.com/", false},
  };
  // Points into the list that RULES() returns. It stays usable after the loop because later calls
  // give the same list and not a new one.
  const ContextRule* github = nullptr;
  for (const auto& rule : RULES()) {
    if (rule.id == "github-web") github = &rule;
  }
  // Without this stop, a renamed id would lead to reading through a null pointer below.
  ASSERT_NE(github, nullptr);
  for (const auto& c : cases) {
    // Asks this one rule alone. Through resolve_app_context a refused URL would still resolve to
    // Safari, and another web rule could hide a wrong match.
    EXPECT_EQ(rule_matches(*github, window("Safari", std::nullopt, c.url)), c.github) << c.url;
  }
}

TEST(BuiltInRules, ExactHostsOfBrowserEditorsTakeNoSubdomains) {
  // A rule built by host_rule accepts labels in front of the host, but the vscode.dev rule does
  // not: the insiders host is left to the browser rule and gives Browser. The second check shows
  // that a port is still allowed and that no path is needed.
  EXPECT_EQ(resolve_app_context(RULES(), window("Safari", std::nullopt, "https://insiders.vscode.dev/")).category,
            C::Browser);
  EXPECT_EQ(resolve_app_context(RULES(), window("Safari", std::nullopt, "https://vscode.dev:443")).category,
            C::CodeEditor);
}

TEST(BuiltInRules, WebRuleOverBrowserTakesListsFromTheWebSide) {
  // Google Chat inside Gmail: the 210 rule beats the Gmail host rule.
  const auto chat = resolve_app_context(
      RULES(), window("Google Chrome", std::nullopt, "https://mail.google.com/mail/u/0/#chat/home"));
  // This URL fits the Gmail host, the chat part of Gmail and the Chrome application rule at once.
  // Their priorities are 200, 210 and 10, and the highest supplies the result.
  EXPECT_EQ(chat.category, C::Chat);
  EXPECT_EQ(chat.app_id, "google-chat");
  // These are the chat defaults without RenderedMarkdown, the same five kinds that
  // category_renders_without is expected to return for Chat further down.
  EXPECT_EQ(chat.capabilities, (Kinds{K::PlainText, K::Markdown, K::Files, K::Images, K::Prose}));
  EXPECT_EQ(chat.preferences, (Kinds{K::PlainText, K::Code, K::Prose}));
  // "#chats" is not a word boundary after "chat".
  EXPECT_EQ(
      resolve_app_context(RULES(), window("Google Chrome", std::nullopt, "https://mail.google.com/mail/u/0/#chats"))
          .app_id,
      "gmail");

  // A GitHub page in a browser: code-host defaults, not browser defaults.
  const auto github = resolve_app_context(RULES(), window("Firefox", std::nullopt, "https://github.com/x/y"));
  // Both lists are compared in full and in order. Code leads the preferences while Markdown leads
  // the capabilities, so a mix-up of the two lists would fail as surely as a kind taken from the
  // browser's side.
  EXPECT_EQ(github.preferences, (Kinds{K::Code, K::Markup, K::Markdown, K::PlainText}));
  EXPECT_EQ(github.capabilities, (Kinds{K::Markdown, K::RenderedMarkdown, K::Code, K::PlainText}));
}

TEST(BuiltInRules, OneDrivePagesResolveByTheTitlesExtension) {
  // The same page serves all rows and its URL says nothing of the document's type, so a difference
  // between two results can come only from the title.
  const std::string page = "https://onedrive.live.com/edit?id=ABC&cid=1";
  struct Case {
    std::optional<std::string> title;
    AppCategory category;
    std::optional<std::string> app_id;
  };
  // The extension counts in either letter case when it ends the title, or when only blanks or a
  // spaced separator follow: "budget.xlsx - Excel" gives excel, "budget.xlsx-Excel" does not. In
  // "notes.docx.txt" the last extension is .txt, so the .docx before it is ignored. Rows without a
  // usable title resolve to the Edge browser rule.
  const Case cases[] = {
      {"Q3 report.docx", C::Document, "word"},
      {"Q3 report.DOCX   ", C::Document, "word"},
      {"budget.xlsx - Excel", C::Spreadsheet, "excel"},
      {"old.xls | Excel", C::Spreadsheet, "excel"},
      {"deck.pptm — PowerPoint", C::Document, "powerpoint"},
      {"notes.docx.txt", C::Browser, "edge"},
      {"budget.xlsx-Excel", C::Browser, "edge"},
      {"My files - OneDrive", C::Browser, "edge"},
      {std::nullopt, C::Browser, "edge"},
  };
  for (const auto& c : cases) {
    const auto context = resolve_app_context(RULES(), window("Microsoft Edge", c.title, page));
    EXPECT_EQ(context.category, c.category) << c.title.value_or("<none>");
    EXPECT_EQ(context.app_id, c.app_id) << c.title.value_or("<none>");
  }
  // The title alone, without the OneDrive host, decides nothing.
  EXPECT_EQ(resolve_app_context(RULES(), window("Microsoft Edge", "a.docx", "https://example.org/")).app_id, "edge");
}

TEST(BuiltInRules, ExplicitCapabilityLists) {
  // The first two lists differ only in Markdown. A chat application in the first group is taken to
  // accept Markdown as text without showing it rendered, and one in the second group does not list
  // it at all.
  const Kinds chat_no_rendering = {K::PlainText, K::Markdown, K::Files, K::Images, K::Prose};
  const Kinds chat_plain = {K::PlainText, K::Files, K::Images, K::Prose};
  // Narrower than the plain chat list, as it has no Files, and in a different order. The
  // comparison sees the order, so the lists can't be built from one another by leaving out a kind.
  const Kinds messaging = {K::PlainText, K::Prose, K::Images};
  // Holds RichText but neither Markdown nor Code, which sets these note applications apart from
  // the Notes defaults used for Obsidian in the last row.
  const Kinds notes_rich = {K::PlainText, K::RichText, K::Files, K::Images, K::Prose};
  struct Case {
    RawWindowInfo window;
    Kinds capabilities;
  };
  // Some products appear both as a desktop window and as a web page, such as Teams and OneNote,
  // because separate rules cover the two and both must give the same list. The last two rows take
  // their expectation from the defaults, to show that a rule without a list of its own falls back
  // to its category.
  const Case cases[] = {
      {window("Slack"), chat_no_rendering},
      {window("Teams"), chat_no_rendering},
      {window("WhatsApp"), chat_no_rendering},
      {window("Keybase"), chat_no_rendering},
      {window("Beeper Desktop"), chat_no_rendering},
      {window("Safari", std::nullopt, "https://teams.live.com/"), chat_no_rendering},
      {window("Zoom"), chat_plain},
      {window("zoom.us"), chat_plain},
      {window("Messenger"), chat_plain},
      {window("Viber"), chat_plain},
      {window("LINE"), chat_plain},
      {window("WeChat"), chat_plain},
      {window("KakaoTalk"), chat_plain},
      {window("Threema Desktop"), chat_plain},
      {window("Messages"), messaging},
      {window("Signal"), messaging},
      {window("Google Keep"), notes_rich},
      {window("Notes"), notes_rich},
      {window("Evernote"), notes_rich},
      {window("OneNote"), notes_rich},
      {window("Safari", std::nullopt, "https://www.onenote.com/notebooks"), notes_rich},
      {window("Finder"), {K::Files}},
      {window("muCommander"), {K::Files}},
      // The category's defaults where the rule sets none.
      {window("Discord"), to_vector_caps(C::Chat)},
      {window("Obsidian"), to_vector_caps(C::Notes)},
  };
  for (const auto& c : cases) {
    // Only capabilities are compared here. A rule that gives the right list under a wrong category
    // would pass, and the test of real windows covers categories.
    EXPECT_EQ(resolve_app_context(RULES(), c.window).capabilities, c.capabilities)
        << c.window.app_name << " " << c.window.url.value_or("");
  }
}

TEST(CategoryRendersWithout, DropsTheExcludedKindsInOrder) {
  // Works from the category's defaults and keeps the order of what remains. The argument names the
  // kinds to remove, not those to keep.
  EXPECT_EQ(category_renders_without(C::Chat, {K::RenderedMarkdown}),
            (Kinds{K::PlainText, K::Markdown, K::Files, K::Images, K::Prose}));
  EXPECT_EQ(category_renders_without(C::Chat, {K::Markdown, K::RenderedMarkdown}),
            (Kinds{K::PlainText, K::Files, K::Images, K::Prose}));
  // The result equals notes_rich in the test above, just as the two chat results equal its first
  // two lists. A change to the defaults of Chat or Notes therefore has to be carried into both
  // tests.
  EXPECT_EQ(category_renders_without(C::Notes, {K::Markdown, K::RenderedMarkdown, K::Code}),
            (Kinds{K::PlainText, K::RichText, K::Files, K::Images, K::Prose}));
  // Excluding a kind the defaults do not hold changes nothing.
  EXPECT_EQ(category_renders_without(C::Email, {K::Code}),
            (Kinds{K::PlainText, K::RichText, K::Files, K::Images, K::Prose}));
}

TEST(RuleConstructors, BuildOrRefuse) {
  // One minimal set with just a category serves all the constructors, since these checks look at
  // patterns and priorities and not at the outcome.
  ContextRuleSet set;
  set.category = C::Chat;

  // The second argument marks a browser: true sets priority 10 and false leaves the priority
  // unset, as the next rule shows. The table test expects the same of the built-in rules.
  const auto browser = app_rule("b", true, "^B$", set);
  ASSERT_TRUE(browser);
  EXPECT_EQ(browser->priority, 10);
  EXPECT_TRUE(browser->when.app && !browser->when.title && !browser->when.url);
  const auto normal = app_rule("n", false, "^N$", set);
  ASSERT_TRUE(normal);
  EXPECT_FALSE(normal->priority);
  // The parenthesis is never closed, so the pattern does not compile. The constructor answers with
  // an empty result, which a caller must check before using the rule.
  EXPECT_FALSE(app_rule("bad", false, "^(unclosed$", set));

  // Unlike host_rule, this constructor takes its priority from the caller, so an unusual value
  // such as 123 shows that it is passed through and not replaced by 200.
  const auto url = url_rule("u", 123, "example", set);
  ASSERT_TRUE(url);
  EXPECT_EQ(url->priority, 123);
  EXPECT_FALSE(url_rule("bad", 200, "[", set));

  const auto host = host_rule("h", R"(example\.org)", set);
  ASSERT_TRUE(host);
  EXPECT_EQ(host->priority, 200);
  EXPECT_EQ(host->when.url->pattern(), R"((?i)^(?:https?://)?(?:[a-z0-9-]+\.)*(?:example\.org)(?::\d+)?(?:[/?#]|$))");

  const auto path = host_path_rule("p", 210, R"(example\.org)", R"(/docs\b)", set);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->priority, 210);
  // Here the path follows the host or port directly and takes the place of the closing group. The
  // \b comes from the caller's path: /docs and /docs/x match, /docsx does not.
  EXPECT_EQ(path->when.url->pattern(), R"((?i)^(?:https?://)?(?:[a-z0-9-]+\.)*(?:example\.org)(?::\d+)?/docs\b)");
  // The path has to begin with a slash. Without it nothing would separate host and path, and the
  // pattern would match a different host such as example.orgdocs.
  EXPECT_FALSE(host_path_rule("p", 210, R"(example\.org)", R"(docs\b)", set));
  // An empty path is refused as well. The pattern would then end right after the host and accept
  // any longer name that begins with it, such as example.organic.
  EXPECT_FALSE(host_path_rule("p", 210, R"(example\.org)", "", set));

  // The caller passes only the title pattern. The constructor adds the URL pattern itself, so the
  // rule needs both a fitting page and a fitting title, as the OneDrive test shows.
  const auto titled = host_title_rule("t", R"(\.docx$)", set);
  ASSERT_TRUE(titled);
  EXPECT_EQ(titled->priority, 200);
  EXPECT_TRUE(titled->when.url && titled->when.title && !titled->when.app);
  // A title pattern that does not compile refuses the whole rule, so no rule is left that would
  // match on the URL alone.
  EXPECT_FALSE(host_title_rule("t", "(", set));

  const auto markdown = markdown_first_editor();
  // The set carries no app id, so one shared value can serve several editors, and their windows
  // resolve with a category but without an id.
  EXPECT_FALSE(markdown.app_id);
  EXPECT_EQ(markdown.category, C::TextEditor);
  EXPECT_EQ(markdown.preferences, (Kinds{K::PlainText, K::Markdown, K::Prose}));
  // The same three kinds as the preferences, but in another order: Markdown comes second there and
  // last here. Both orders are checked, so neither list can stand in for the other.
  EXPECT_EQ(markdown.capabilities, (Kinds{K::PlainText, K::Prose, K::Markdown}));
}

}  // namespace
}  // namespace tervo::engine::context
