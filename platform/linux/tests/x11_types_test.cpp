// The mapping between X11 targets and pasteboard type names.
#include "platform/linux/x11_types.h"

#include <gtest/gtest.h>

namespace tervo::test {
namespace {

using namespace platform::x11;
using Strings = std::vector<std::string>;

TEST(X11Types, TargetsMapToTypeNames) {
  struct Case {
    std::string target;
    std::optional<std::string> type;
  };
  for (const Case& c : std::vector<Case>{
           {"UTF8_STRING", "public.utf8-plain-text"},
           {"text/plain;charset=utf-8", "public.utf8-plain-text"},
           {"text/plain", "public.utf8-plain-text"},
           {"STRING", "public.utf8-plain-text"},
           {"TEXT", "public.utf8-plain-text"},
           {"text/plain;charset=ISO-8859-1", std::nullopt},
           {"text/html", "public.html"},
           {"text/rtf", "public.rtf"},
           {"image/png", "public.png"},
           {"image/jpeg", "public.jpeg"},
           {"image/gif", "public.gif"},
           {"image/tiff", "public.tiff"},
           {"text/uri-list", "public.file-url"},
           {"x-special/gnome-copied-files", "public.file-url"},
           {"application/pdf", "com.adobe.pdf"},
           {"x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"},
           {"TARGETS", std::nullopt},
           {"TIMESTAMP", std::nullopt},
           {"MULTIPLE", std::nullopt},
           {"SAVE_TARGETS", std::nullopt},
           {"COMPOUND_TEXT", std::nullopt},
           {"_VIM_TEXT", std::nullopt},
           {"application/vnd.oasis.opendocument.text",
            "org.freedesktop.mime.application.2Fvnd.2Eoasis.2Eopendocument.2Etext"},
           {"text/x-moz-url", "org.freedesktop.mime.text.2Fx-moz-url"},
       })
    EXPECT_EQ(type_for_target(c.target), c.type) << c.target;
}

TEST(X11Types, TypeNamesMapBackToTheTargetsOffered) {
  EXPECT_EQ(targets_for_type("public.utf8-plain-text"), (Strings{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}));
  EXPECT_EQ(targets_for_type("public.rtf"), Strings{"text/rtf"});
  EXPECT_EQ(targets_for_type("public.file-url"), (Strings{"text/uri-list", "x-special/gnome-copied-files"}));
  EXPECT_EQ(targets_for_type("org.nspasteboard.ConcealedType"), Strings{"x-kde-passwordManagerHint"});
  EXPECT_EQ(targets_for_type("com.example.private"), Strings{"com.example.private"});
}

TEST(X11Types, OtherMimeTypesRoundTripThroughSafeNames) {
  for (std::string mime : {"application/x-tervo;charset=\"utf-8\"", "image/svg+xml", "a/b.c_d e", "x/ü"}) {
    const std::string name = encode_mime(mime);
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-."),
              std::string::npos)
        << name;
    EXPECT_EQ(decode_mime(name), mime);
    EXPECT_EQ(targets_for_type(name), Strings{mime});
  }
  for (std::string bad : {"org.freedesktop.mime.", "org.freedesktop.mime.text", "org.freedesktop.mime.a.2", "x.y",
                          "org.freedesktop.mime.a.ZZb"})
    EXPECT_EQ(decode_mime(bad), std::nullopt) << bad;
}

TEST(X11Types, FileUrlsAndLists) {
  EXPECT_EQ(path_to_file_url("/tmp/a b/ü%.txt"), "file:///tmp/a%20b/%C3%BC%25.txt");
  EXPECT_EQ(file_url_to_path("file:///tmp/a%20b/%C3%BC%25.txt"), "/tmp/a b/ü%.txt");
  EXPECT_EQ(file_url_to_path("file://localhost/etc/hosts"), "/etc/hosts");
  EXPECT_EQ(file_url_to_path("file://server/share/x"), std::nullopt);
  EXPECT_EQ(file_url_to_path("https://example.org/"), std::nullopt);
  EXPECT_EQ(file_url_to_path("file:///bad%zzescape%4"), "/bad%zzescape%4");
  EXPECT_EQ(parse_uri_list("#c\r\nfile:///a\r\n\r\nfile:///b"), (Strings{"file:///a", "file:///b"}));
  EXPECT_EQ(parse_gnome_copied_files("cut\nfile:///a\nfile:///b\n"), (Strings{"file:///a", "file:///b"}));
  EXPECT_EQ(parse_gnome_copied_files("file:///a\n"), Strings{});
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "café");
}

}  // namespace
}  // namespace tervo::test
