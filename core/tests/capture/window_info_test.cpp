/*
 * Checks how a front window becomes the source information of a capture, first in the free
 * functions and then through a provider that reads it from a window system. The provider runs over
 * in-memory fakes that the test keeps shared pointers to, so changing a fake between calls changes
 * what the next call returns. Base64 coding is pinned here too, since the icon is handed out as a
 * base64 data URL.
 */
#include "core/src/capture/window_info.h"

#include <gtest/gtest.h>

#include "core/src/util/base64.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

using window_info::derive_app_key;

// One trailing ".app" or ".exe" is dropped whatever its case, each run of white space becomes one
// hyphen, and the rest is lowercased by Unicode rules. So "Foo  Bar.APP" gives "foo-bar", and
// "App.app.app" loses only its last suffix. Nothing is trimmed, which is why " Notes" keeps a
// leading hyphen.
TEST(WindowInfo, DeriveAppKey) {
  const std::pair<const char*, const char*> cases[] = {
      {"Google Chrome.app", "google-chrome"},
      {"Foo  Bar.APP", "foo-bar"},
      {"Tool.exe", "tool"},
      {"x.ap", "x.ap"},
      {" Notes", "-notes"},
      {"Notes\t\n", "notes-"},
      {".app", ""},
      {"App.app.app", "app.app"},
      {"ÉCOLE\u3000Ü", "école-ü"},
      {"a\u00a0b", "a-b"},
      {"İ", "i\u0307"},
      {"ΣΑΣ", "σας"},
      {"", ""},
  };
  for (const auto& [name, key] : cases) EXPECT_EQ(derive_app_key(name), key) << name;
}

TEST(WindowInfo, SourceInfoFromTheFrontWindow) {
  // An empty application name yields no source at all, even when the other fields are filled.
  EXPECT_EQ(window_info::to_source_info("", "X.app", "t", "u"), std::nullopt);
  EXPECT_EQ(window_info::to_source_info("Safari", "Safari.app", "Docs", "https://x.org"),
            (window_info::SourceInfo{"Safari", "safari", "Docs", "https://x.org"}));
  EXPECT_EQ(window_info::to_source_info("Tool", "", "", ""),
            (window_info::SourceInfo{"Tool", std::nullopt, std::nullopt, std::nullopt}));
  // A file name of just ".app" gives a key that is present but empty, unlike the missing key for
  // an empty file name above.
  EXPECT_EQ(window_info::to_source_info("Tool", ".app", "", ""),
            (window_info::SourceInfo{"Tool", "", std::nullopt, std::nullopt}));
}

TEST(WindowInfo, ActiveWindowProviderOverTheMemoryWindowSystem) {
  auto windows = std::make_shared<platform::memory::MemoryWindowSystem>();
  auto icons = std::make_shared<platform::memory::MemoryIconSource>();
  window_info::ActiveWindowProvider provider(windows, icons);
  EXPECT_EQ(provider.capture_source(), std::nullopt);
  EXPECT_EQ(provider.capture_target(), std::nullopt);
  EXPECT_EQ(provider.frontmost_icon(), std::nullopt);

  windows->set_front(app_window(7, "Visual Studio Code", "Visual Studio Code.app"));
  // The title is trimmed, so "  Report  " is expected as "Report"; one of only spaces counts as
  // missing, as checked below.
  windows->set_strings(7, {"  Report  ", std::nullopt});
  EXPECT_EQ(provider.capture_source(),
            (window_info::SourceInfo{"Visual Studio Code", "visual-studio-code", "Report", std::nullopt}));
  auto target = provider.capture_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->info, (dto::RawWindowInfo{"Visual Studio Code", "visual-studio-code", "Report", std::nullopt}));
  EXPECT_EQ(target->pid, 7);
  EXPECT_EQ(std::tuple(target->x, target->y, target->width, target->height), std::tuple(10.0, 20.0, 800.0, 600.0));

  windows->set_strings(7, {"   ", std::nullopt});
  EXPECT_EQ(provider.capture_source()->window_title, std::nullopt);

  // No icon drawn: the key with an empty URL; an icon: a PNG data URL.
  EXPECT_EQ(provider.frontmost_icon(), (window_info::FrontmostIcon{"visual-studio-code", ""}));
  const Bytes png = png_image(1, 1);
  icons->set_icon("/Applications/Visual Studio Code.app", png);
  EXPECT_EQ(provider.frontmost_icon()->data_url, "data:image/png;base64," + base64::encode(png));

  // No bundle file name: no key, and no frontmost icon.
  windows->set_front(app_window(8, "Helper", ""));
  EXPECT_EQ(provider.capture_source()->app_key, std::nullopt);
  EXPECT_EQ(provider.frontmost_icon(), std::nullopt);

  // An application without a name: no source, and a target frame only.
  windows->set_front(app_window(9, "", "Anon.app"));
  EXPECT_EQ(provider.capture_source(), std::nullopt);
  target = provider.capture_target();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->info, std::nullopt);
  EXPECT_EQ(target->pid, std::nullopt);
  EXPECT_EQ(target->width, 800.0);
}

TEST(Base64, StandardPaddedOnly) {
  EXPECT_EQ(base64::encode(bytes_of("hello")), "aGVsbG8=");
  EXPECT_EQ(base64::decode("aGVsbG8="), bytes_of("hello"));
  EXPECT_EQ(base64::decode(""), Bytes{});
  // Decoding is strict: missing padding, the URL-safe "-" and a data URL prefix each make it fail,
  // while empty text decodes to empty bytes.
  EXPECT_FALSE(base64::decode("aGVsbG8"));
  EXPECT_FALSE(base64::decode("aGV-bG8="));
  EXPECT_FALSE(base64::decode("data:image/png;base64,aGVsbG8="));
}

}  // namespace
}  // namespace tervo::test
