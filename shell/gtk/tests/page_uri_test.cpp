#include "shell/gtk/page_uri.h"

#include <gtest/gtest.h>

#include "shell/gtk/accelerator.h"

namespace tervo::shell::gtk {
namespace {

TEST(PageUriTest, OnlyThePageSchemeOnItsHostIsOurPage) {
  EXPECT_TRUE(is_page_uri("tervo-app://localhost/index.html?surface=popup"));
  EXPECT_TRUE(is_page_uri("tervo-app://localhost"));
  EXPECT_FALSE(is_page_uri("tervo-app://localhost.evil/index.html"));
  EXPECT_FALSE(is_page_uri("tervo-app://other/index.html"));
  EXPECT_FALSE(is_page_uri("http://localhost/index.html"));
  EXPECT_FALSE(is_page_uri("tervo://icon/x"));
  EXPECT_FALSE(is_page_uri("about:blank"));
  EXPECT_FALSE(is_page_uri(""));
}

TEST(PageUriTest, WindowUrlsResolveAgainstThePageOrigin) {
  EXPECT_EQ(resolve_page_url("index.html?surface=popup"), "tervo-app://localhost/index.html?surface=popup");
  EXPECT_EQ(resolve_page_url("/index.html?surface=stack"), "tervo-app://localhost/index.html?surface=stack");
  EXPECT_EQ(resolve_page_url("tervo-app://localhost/index.html"), "tervo-app://localhost/index.html");
  EXPECT_EQ(resolve_page_url("https://example.com/"), std::nullopt);
  EXPECT_EQ(resolve_page_url("javascript:alert(1)"), std::nullopt);
  EXPECT_EQ(resolve_page_url("file:///etc/passwd"), std::nullopt);
}

TEST(PageUriTest, TheLogSeesOnlySchemeAndHost) {
  EXPECT_EQ(scheme_and_host("https://user:secret@example.com:8443/path?token=abc#x"), "https://example.com:8443");
  EXPECT_EQ(scheme_and_host("https://example.com"), "https://example.com");
  EXPECT_EQ(scheme_and_host("mailto:someone@example.com"), "mailto:");
  EXPECT_EQ(scheme_and_host("data:text/html,<b>copied text</b>"), "data:");
  EXPECT_EQ(scheme_and_host("not a url: at all"), "");
  EXPECT_EQ(scheme_and_host(""), "");
}

TEST(PageUriTest, PagePathDropsQueryAndFragment) {
  EXPECT_EQ(page_path("tervo-app://localhost/index.html?surface=popup"), "/index.html");
  EXPECT_EQ(page_path("tervo-app://localhost/assets/a-1.js#x"), "/assets/a-1.js");
  EXPECT_EQ(page_path("tervo-app://localhost"), "/");
  EXPECT_EQ(page_path("tervo-app://localhost/"), "/");
}

TEST(PageUriTest, ShellCommandsHaveDottedNames) {
  EXPECT_EQ(shell_command_name("plugin:event|listen"), "event.listen");
  EXPECT_EQ(shell_command_name("plugin:window|start_dragging"), "window.start_dragging");
  EXPECT_EQ(shell_command_name("app_get_version"), std::nullopt);
  EXPECT_EQ(shell_command_name("plugin:event"), std::nullopt);
  EXPECT_EQ(shell_command_name("plugin:|x"), std::nullopt);
  EXPECT_EQ(not_allowed_message("event.listen"), "event.listen not allowed by ACL");
  EXPECT_EQ(not_allowed_message(std::string(1 << 20, 'x')), std::string(64, 'x') + "\u2026 not allowed by ACL");
}

TEST(AcceleratorTest, ParsesModifiersAndKeysIntoGtkText) {
  struct Case {
    const char* text;
    const char* gtk;
  };
  const Case cases[] = {
      {"CmdOrCtrl+,", "<Super>comma"},
      {"CmdOrCtrl+Q", "<Super>q"},
      {"CommandOrControl+Shift+V", "<Super><Shift>v"},
      {"Ctrl+Alt+Delete", "<Control><Alt>Delete"},
      {"Option+Space", "<Alt>space"},
      {"super+f12", "<Super>F12"},
      {"Cmd+PageUp", "<Super>Page_Up"},
      {"Ctrl++", "<Control>plus"},
      {"Shift+9", "<Shift>9"},
      {"Escape", "Escape"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(gtk_accelerator(*parsed), c.gtk) << c.text;
  }
}

TEST(AcceleratorTest, RefusesWhatItCannotRead) {
  for (const char* text : {"", "Ctrl+", "Hyper+A", "Ctrl+F25", "Ctrl+Foo", "Ctrl++A"}) {
    EXPECT_FALSE(parse_accelerator(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace tervo::shell::gtk
