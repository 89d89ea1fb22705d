/*
 * Checks the conversion between file-system paths and file URLs with tables of inputs and expected
 * results. One table runs each path to its URL and back, another goes from URL to path and names
 * the reason expected for each refusal. The percent decoder is also tested alone, since it decodes
 * bytes that the URL reader refuses.
 */
#include "platform/common/file_url.h"

#include <climits>
#include <filesystem>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

namespace tervo::platform {
namespace {

TEST(FileUrl, PathsBecomeUrlsAndComeBackUnchanged) {
  struct Case {
    std::string path;
    std::string url;
  };
  // Escaping works on bytes, so "ü" (C3 BC) becomes "%C3%BC" and a lone FF, which is not UTF-8,
  // still comes back. A "%" in a name is escaped itself: "%20" turns into "%2520", or it would
  // return as a space.
  const std::vector<Case> cases = {
      {"/", "file:///"},
      {"/home/ada/notes-1_final.v2~", "file:///home/ada/notes-1_final.v2~"},
      {"/tmp/a b/c d.txt", "file:///tmp/a%20b/c%20d.txt"},
      {"/tmp/100%.txt", "file:///tmp/100%25.txt"},
      {"/tmp/%20", "file:///tmp/%2520"},
      {"/tmp/ü€.txt", "file:///tmp/%C3%BC%E2%82%AC.txt"},
      {"/tmp/a#b", "file:///tmp/a%23b"},
      {"/tmp/a?b=c&d", "file:///tmp/a%3Fb%3Dc%26d"},
      {"/tmp/a+b;c,d:e@f!", "file:///tmp/a%2Bb%3Bc%2Cd%3Ae%40f%21"},
      {"/tmp/bad\xFF", "file:///tmp/bad%FF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_to_file_url(c.path), c.url) << c.path;
    EXPECT_EQ(file_url_path(c.url).value_or("<refused>"), c.path) << c.url;
  }
}

TEST(FileUrl, ARelativePathIsTakenFromTheWorkingDirectory) {
  const std::string here = std::filesystem::current_path().string();
  EXPECT_EQ(path_to_file_url("a b/c"), path_to_file_url(here + "/a b/c"));
  EXPECT_TRUE(path_to_file_url("c").starts_with("file:///"));
}

TEST(FileUrl, OnlyLocalFileUrlsNameAFile) {
  struct Case {
    std::string url;
    std::optional<std::string> path;  // none: refused for `refusal`
    PathRefusal refusal = PathRefusal::NotFileUrl;
  };
  const std::vector<Case> cases = {
      {"file://localhost/etc/hosts", "/etc/hosts"},
      {"file:///a%2fb%c3%bc", "/a/bü"},               // lowercase hex digits
      {"file:///bad%zzescape%4", "/bad%zzescape%4"},  // a "%" that escapes nothing stays
      {"file:///a%C2%A0b", "/a\u00a0b"},
      {"https://example.org/a", std::nullopt, PathRefusal::NotFileUrl},
      {"file:a/b", std::nullopt, PathRefusal::NotFileUrl},  // a relative reference
      {"/tmp/a", std::nullopt, PathRefusal::NotFileUrl},
      {"", std::nullopt, PathRefusal::NotFileUrl},
      {"file://server/share/x", std::nullopt, PathRefusal::Remote},
      {"file://server", std::nullopt, PathRefusal::Remote},
      {"file://a%20b/c", std::nullopt, PathRefusal::Remote},  // a relative path written as a URL
      {"file:///a%00b", std::nullopt, PathRefusal::ControlCharacter},
      {"file:///a%0Ab", std::nullopt, PathRefusal::ControlCharacter},
      {"file:///a%C2%9B", std::nullopt, PathRefusal::ControlCharacter},
      {"file:///a\tb", std::nullopt, PathRefusal::ControlCharacter},
      {"file:///" + std::string(PATH_MAX, 'a'), std::nullopt, PathRefusal::TooLong},
      {"file:///" + std::string(3 * PATH_MAX, 'a'), std::nullopt, PathRefusal::TooLong},
  };
  for (const auto& c : cases) {
    const auto path = file_url_path(c.url);
    if (c.path) {
      EXPECT_EQ(path.value_or("<refused>"), *c.path) << c.url;
    } else {
      // Must stop the test here: error() may not be read on a result that holds a path.
      ASSERT_FALSE(path.has_value()) << c.url;
      EXPECT_EQ(path.error(), c.refusal) << c.url;
    }
  }
}

TEST(FileUrl, PercentDecodingKeepsWhatEscapesNothing) {
  EXPECT_EQ(percent_decoded("a%20b%2F%2e%2E"), "a b/..");
  EXPECT_EQ(percent_decoded("100%"), "100%");
  EXPECT_EQ(percent_decoded("%4"), "%4");
  // "%zz" is no escape and stays; the next "%" is followed by "%4", so it stays too, and "%41"
  // then gives "A".
  EXPECT_EQ(percent_decoded("%zz%%41"), "%zz%A");
  EXPECT_EQ(percent_decoded("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace tervo::platform
