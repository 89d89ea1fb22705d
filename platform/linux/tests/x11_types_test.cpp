// The mapping between X11 targets and pasteboard type names.
#include "platform/linux/x11_types.h"

#include <climits>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"

namespace tervo::test {
namespace {

using namespace platform::x11;
using platform::file_url_path;
using platform::path_to_file_url;
using platform::PathRefusal;
using Strings = std::vector<std::string>;

TEST(X11Types, TargetsMapToTypeNames) {
  struct Case {
    std::string target;
    // An empty optional means the target stands for no content at all, which differs from a target
    // that merely has no well-known name and gets an encoded one.
    std::optional<std::string> type;
  };
  // A target without a short name is kept under a prefix, with bytes outside letters, digits and
  // '-' written as '.' and two hex digits: '/' becomes .2F, '_' becomes .5F, '"' becomes .22. The
  // whole target string counts, so text/plain is text while text/plain;charset=ISO-8859-1 gives
  // nothing. Two spellings may share a type, as image/jpg and image/jpeg do.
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
           {"image/heic", "public.heic"},
           {"image/jpg", "public.jpeg"},
           {"text/x-moz-url", std::nullopt},
           {"chromium/x-web-custom-data", std::nullopt},
           {"text/_moz_htmlinfo", std::nullopt},
           {"application/x-moz-nativeimage", std::nullopt},
           {"application/vnd.webkitgtk.smartpaste", std::nullopt},
           {"application/x-openoffice-link;windows_formatname=\"Link\"",
            "org.freedesktop.mime.application.2Fx-openoffice-link.3Bwindows.5Fformatname.3D.22Link.22"},
       })
    EXPECT_EQ(type_for_target(c.target), c.type) << c.target;
}

// What real programs offer for one copy, and the types the core sees: the
// bookkeeping targets of toolkits and browsers never show, and the further
// encodings of a picture only when no readable one is offered.
TEST(X11Types, TheTargetListsOfRealProgramsGiveTheirContentTypes) {
  struct Case {
    std::string program;
    Strings targets;
    // Compared as a list, so the order matters: a type stands where the first target that gives it
    // stood.
    Strings types;
  };
  const Strings protocol = {"TIMESTAMP", "TARGETS", "MULTIPLE", "SAVE_TARGETS"};
  // Takes the list by value, so the protocol targets are put in front of a copy. They have no type
  // of their own, so they must leave no trace in the expected lists.
  auto with_protocol = [&](Strings targets) {
    targets.insert(targets.begin(), protocol.begin(), protocol.end());
    return targets;
  };
  // In the Chromium text case text/html comes first, then UTF8_STRING gives the plain text type,
  // and the later TEXT, STRING and text/plain add no second one. In the GTK case image/bmp and the
  // icon formats vanish because image/png is there, while the list holding only image/bmp and
  // image/x-icon keeps both under encoded names.
  for (const Case& c : std::vector<Case>{
           {"GTK 3 set_image",
            with_protocol({"image/png", "image/jpeg", "image/bmp", "image/x-bmp", "image/x-MS-bmp", "image/x-icon",
                           "image/x-ico", "image/x-win-bitmap", "image/vnd.microsoft.icon", "application/ico",
                           "image/ico", "image/icon", "text/ico", "image/tiff"}),
            {"public.png", "public.jpeg", "public.tiff"}},
           {"Qt image",
            with_protocol({"application/x-qt-image", "image/png", "image/bmp", "image/jpeg", "image/ppm",
                           "image/x-portable-pixmap", "image/x-xbitmap", "image/x-xpixmap", "image/webp"}),
            {"public.png", "public.jpeg"}},
           {"Chromium copy image",
            with_protocol({"chromium/x-internal-source-rfh-token", "chromium/x-source-url", "text/html", "image/png"}),
            {"public.html", "public.png"}},
           {"Chromium copy text",
            with_protocol({"chromium/x-renderer-taint", "chromium/x-source-url", "chromium/x-web-custom-data",
                           "text/html", "UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/plain;charset=utf-8",
                           "text/plain"}),
            {"public.html", "public.utf8-plain-text"}},
           {"Firefox copy image",
            with_protocol({"text/_moz_htmlcontext", "text/_moz_htmlinfo", "text/html", "application/x-moz-nativeimage",
                           "image/png", "image/jpeg", "image/jpg", "image/gif", "image/bmp",
                           "application/x-moz-file-promise", "application/x-moz-file-promise-url",
                           "application/x-moz-file-promise-dest-filename", "text/x-moz-url-priv"}),
            {"public.html", "public.png", "public.jpeg", "public.gif"}},
           {"Firefox copy text",
            with_protocol({"text/html", "text/_moz_htmlcontext", "text/_moz_htmlinfo", "text/x-moz-url-priv",
                           "text/unicode", "UTF8_STRING", "COMPOUND_TEXT", "TEXT", "STRING", "text/plain;charset=utf-8",
                           "text/plain"}),
            {"public.html", "public.utf8-plain-text"}},
           {"Epiphany copy text",
            with_protocol({"text/html", "application/vnd.webkitgtk.smartpaste", "UTF8_STRING", "text/plain"}),
            {"public.html", "public.utf8-plain-text"}},
           {"only an encoding the program cannot read",
            with_protocol({"image/bmp", "image/x-icon"}),
            {"org.freedesktop.mime.image.2Fbmp", "org.freedesktop.mime.image.2Fx-icon"}},
           {"LibreOffice private data",
            with_protocol({"application/x-openoffice-embed-source-xml", "text/rtf", "UTF8_STRING"}),
            {"org.freedesktop.mime.application.2Fx-openoffice-embed-source-xml", "public.rtf",
             "public.utf8-plain-text"}},
       })
    EXPECT_EQ(types_for_targets(c.targets), c.types) << c.program;
}

// This direction is no exact inverse: several targets read as one type, but only some are offered
// back. STRING and TEXT are read as plain text above yet are missing from the list here, and
// image/jpg is read as JPEG but only image/jpeg is offered.
TEST(X11Types, TypeNamesMapBackToTheTargetsOffered) {
  EXPECT_EQ(targets_for_type("public.jpeg"), Strings{"image/jpeg"});
  EXPECT_EQ(targets_for_type("public.utf8-plain-text"),
            (Strings{"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}));
  EXPECT_EQ(targets_for_type("public.rtf"), Strings{"text/rtf"});
  EXPECT_EQ(targets_for_type("public.file-url"), (Strings{"text/uri-list", "x-special/gnome-copied-files"}));
  EXPECT_EQ(targets_for_type("org.nspasteboard.ConcealedType"), Strings{"x-kde-passwordManagerHint"});
  // A name that is neither well known nor an encoded MIME type serves as its own target, so
  // private types pass through unchanged.
  EXPECT_EQ(targets_for_type("com.example.private"), Strings{"com.example.private"});
}

TEST(X11Types, OtherMimeTypesRoundTripThroughSafeNames) {
  // These inputs hold what the encoding must escape: quotes, '=', '+', a space, '_', a character
  // of two bytes outside ASCII, and the '.' that itself starts an escape and would otherwise be
  // read back wrongly.
  for (std::string mime : {"application/x-tervo;charset=\"utf-8\"", "image/svg+xml", "a/b.c_d e", "x/ü"}) {
    const std::string name = encode_mime(mime);
    // The search gives npos only when no character lies outside the set. The set has no '_' and no
    // '/', so a name that kept either unescaped would fail here.
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-."),
              std::string::npos)
        << name;
    EXPECT_EQ(decode_mime(name), mime);
    // The encoded name also leads back to the original MIME type as a target, so data read under
    // such a name can be offered again under the target it came from.
    EXPECT_EQ(targets_for_type(name), Strings{mime});
  }
  // Each name breaks one rule: nothing after the prefix, no encoded slash, an escape cut after one
  // digit, no prefix, and an escape whose digits are not hexadecimal.
  for (std::string bad : {"org.freedesktop.mime.", "org.freedesktop.mime.text", "org.freedesktop.mime.a.2", "x.y",
                          "org.freedesktop.mime.a.ZZb"})
    EXPECT_EQ(decode_mime(bad), std::nullopt) << bad;
}

TEST(X11Types, FileUrlsAndLists) {
  // Escaping works on UTF-8 bytes, so ü becomes the two escapes %C3%BC. The percent sign must
  // become %25, or decoding would take it for the start of an escape; the slashes stay.
  EXPECT_EQ(path_to_file_url("/tmp/a b/ü%.txt"), "file:///tmp/a%20b/%C3%BC%25.txt");
  // The fallback text makes a refusal show up as a readable mismatch instead of reading a value
  // that is not there.
  EXPECT_EQ(file_url_path("file:///tmp/a%20b/%C3%BC%25.txt").value_or("<refused>"), "/tmp/a b/ü%.txt");
  // The host localhost counts as this machine, just like an empty host; any other host is refused.
  EXPECT_EQ(file_url_path("file://localhost/etc/hosts").value_or("<refused>"), "/etc/hosts");
  EXPECT_FALSE(file_url_path("file://server/share/x").has_value());
  EXPECT_FALSE(file_url_path("https://example.org/").has_value());
  // A percent sign without two hex digits after it is kept as it stands, both in the middle (%zz)
  // and where the text ends too early (%4).
  EXPECT_EQ(file_url_path("file:///bad%zzescape%4").value_or("<refused>"), "/bad%zzescape%4");
  EXPECT_EQ(parse_uri_list("#c\r\nfile:///a\r\n\r\nfile:///b"), (Strings{"file:///a", "file:///b"}));
  // The first line names the operation and is not returned as an entry.
  EXPECT_EQ(parse_gnome_copied_files("cut\nfile:///a\nfile:///b\n"), (Strings{"file:///a", "file:///b"}));
  // A list that starts with a URL instead of an operation gives no entries, not even that URL.
  EXPECT_EQ(parse_gnome_copied_files("file:///a\n"), Strings{});
  // The single byte E9 becomes the two bytes C3 A9, since Latin-1 byte values equal the Unicode
  // code points.
  EXPECT_EQ(latin1_to_utf8("caf\xe9"), "café");
}

// Five files copied in each file manager, as it frames its two lists: the
// bytes are the list's head, the URLs joined by the separator, and its end.
TEST(X11Types, FileListsAsFileManagersWriteThem) {
  const Strings urls = {"file:///home/ada/Documents/a%20b.txt", "file:///home/ada/Documents/notes.txt",
                        "file:///home/ada/Documents/pic.png", "file:///home/ada/Documents/report.csv",
                        "file:///home/ada/Documents/%C3%BC.txt"};
  // Matches the URLs above entry by entry, so a wrong order fails as well as a wrong decoding.
  const Strings paths = {"/home/ada/Documents/a b.txt", "/home/ada/Documents/notes.txt", "/home/ada/Documents/pic.png",
                         "/home/ada/Documents/report.csv", "/home/ada/Documents/ü.txt"};
  // Built by count, because a "\0" literal turned into a string ends at its first NUL and would be
  // empty.
  const std::string nul(1, '\0');
  struct Framing {
    std::string who;
    std::string target;
    std::string head, separator, end;
  };
  const std::vector<Framing> framings = {
      // PCManFM 1.3: a NUL where the last line end would be.
      {"PCManFM 1.3", "text/uri-list", "", "\r\n", nul},
      {"PCManFM 1.3", "x-special/gnome-copied-files", "copy\n", "\n", nul},
      {"Thunar 4.18", "text/uri-list", "", "\r\n", "\r\n"},
      {"Thunar 4.18", "x-special/gnome-copied-files", "copy\n", "\n", ""},
      {"Nautilus 43", "text/uri-list", "", "\r\n", "\r\n"},
      {"Nautilus 43", "x-special/gnome-copied-files", "copy\n", "\n", ""},
      // Dolphin 22.12 (Qt 5) offers no GNOME list.
      {"Dolphin 22.12", "text/uri-list", "", "\r\n", "\r\n"},
  };
  for (const auto& f : framings) {
    std::string bytes = f.head;
    // The separator goes only between entries, so whatever follows the last one comes from the
    // framing's end alone. For PCManFM's GNOME list the bytes are "copy", a line feed, five URLs
    // joined by line feeds, and a NUL.
    for (std::size_t i = 0; i < urls.size(); ++i) bytes += (i == 0 ? "" : f.separator) + urls[i];
    bytes += f.end;
    const Strings read = f.target == "text/uri-list" ? parse_uri_list(bytes) : parse_gnome_copied_files(bytes);
    // Comparing the URLs before decoding shows a NUL or carriage return left on the last entry,
    // which would otherwise only appear as a refused path.
    EXPECT_EQ(read, urls) << f.who << " " << f.target;
    // A refused URL still adds a placeholder, so the two lists keep the same length and the
    // mismatch points at the right entry.
    Strings read_paths;
    for (const auto& url : read) read_paths.push_back(file_url_path(url).value_or("<none>"));
    EXPECT_EQ(read_paths, paths) << f.who << " " << f.target;
  }
}

TEST(X11Types, FileListLinesAndPathsNeverKeepControlCharacters) {
  const std::string nul(1, '\0');
  // Line ends of every kind, NUL-separated entries, blank lines, comments
  // and the space and control characters around a line.
  EXPECT_EQ(parse_uri_list("file:///a" + nul + "file:///b" + nul + nul), (Strings{"file:///a", "file:///b"}));
  EXPECT_EQ(parse_uri_list("file:///a\nfile:///b\r\n\r\n"), (Strings{"file:///a", "file:///b"}));
  // Spaces and tabs around an entry are trimmed, and a line with nothing but control characters is
  // dropped, not returned as an empty entry.
  EXPECT_EQ(parse_uri_list(" file:///a \t\r\n# file:///c\r\n\x01" + nul + "\r\n"), Strings{"file:///a"});
  EXPECT_EQ(parse_uri_list(nul), Strings{});
  // The NUL ends the operation line too: without that, "cut" and the URL would run together and
  // the file would be lost.
  EXPECT_EQ(parse_gnome_copied_files("cut" + nul + "file:///a" + nul), Strings{"file:///a"});
  EXPECT_EQ(parse_gnome_copied_files("copy\r\nfile:///a\r\n"), Strings{"file:///a"});
  // An operation with nothing after it is an empty list.
  EXPECT_EQ(parse_gnome_copied_files("copy" + nul), Strings{});
  // A path holding a NUL or another control character, raw or escaped, is
  // no path; other characters outside ASCII are kept.
  for (const std::string url : {"file:///a%00", "file:///a%00b", "file:///a%0Ab", "file:///a%0D", "file:///a%1B[0m",
                                "file:///a%7F", "file:///a%C2%9B", "file:///a\tb", "file:///a\x7f"})
    EXPECT_FALSE(file_url_path(url).has_value()) << url;
  // %C2%A0 is U+00A0, the first code point after the control range U+0080 to U+009F, so it stays,
  // while %C2%9B in the loop above falls inside that range and is refused.
  EXPECT_EQ(file_url_path("file:///a%C2%A0%C3%BC%E2%82%AC").value_or("<refused>"), "/a\u00a0ü€");
}

// PATH_MAX counts the terminating NUL, so the longest path a system call takes has PATH_MAX - 1
// bytes. The cases sit on both sides of that border.
TEST(X11Types, APathAsLongAsPathMaxOrLongerIsNoFile) {
  // The third slash of the prefix is already the first byte of the path, so one letter fewer is
  // added.
  const auto url_of = [](std::size_t path_bytes) { return "file:///" + std::string(path_bytes - 1, 'a'); };
  // Writes every letter as %61, so the URL is about three times as long as its path. This proves
  // that the limit applies to the decoded bytes: a path of PATH_MAX - 1 bytes must pass although
  // its URL is far longer than PATH_MAX.
  const auto escaped_of = [](std::size_t path_bytes) {
    std::string url = "file:///";
    for (std::size_t i = 1; i < path_bytes; ++i) url += "%61";
    return url;
  };
  struct Case {
    std::string name;
    std::string url;
    // Empty when the URL must give a path, otherwise the exact reason for the refusal.
    std::optional<PathRefusal> refused;
  };
  const std::vector<Case> cases = {
      {"PATH_MAX - 1 bytes", url_of(PATH_MAX - 1), std::nullopt},
      {"PATH_MAX - 1 bytes, escaped", escaped_of(PATH_MAX - 1), std::nullopt},
      {"PATH_MAX bytes", url_of(PATH_MAX), PathRefusal::TooLong},
      {"PATH_MAX bytes, escaped", escaped_of(PATH_MAX), PathRefusal::TooLong},
      {"a 5 MB line", url_of(5u << 20), PathRefusal::TooLong},
      {"a line break", "file:///a%0Ab", PathRefusal::ControlCharacter},
      {"another host", "file://server/share/x", PathRefusal::Remote},
      {"no path", "file://server", PathRefusal::Remote},
      {"a web address", "https://example.org/", PathRefusal::NotFileUrl},
  };
  for (const auto& c : cases) {
    const auto path = file_url_path(c.url);
    if (!c.refused) {
      // Stops the test here on a refusal, because the next line reads the path.
      ASSERT_TRUE(path) << c.name;
      // Holds for both accepted cases, as each is built to exactly this length.
      EXPECT_EQ(path->size(), PATH_MAX - 1u) << c.name;
    } else {
      ASSERT_FALSE(path) << c.name;
      EXPECT_EQ(path.error(), *c.refused) << c.name;
    }
  }
}

// A file list walked into URL objects: an entry refused as a file costs
// only itself; a list of refused entries says why in one line.
TEST(X11Types, FileListUrlsRefuseEntriesThatNameNoFile) {
  const std::string long_url = "file:///" + std::string(5u << 20, 'a');
  {
    // The recorder must exist before the walk to catch what it logs, and a scope of its own keeps
    // it apart from the recorders of the cases below.
    LogRecorder log;
    const auto urls = file_list_urls(long_url + "\nfile:///tmp/real.txt\n", for_each_uri);
    ASSERT_TRUE(urls);
    // The refused entry keeps its place as a URL without a path, so the real file is still at
    // index 1.
    ASSERT_EQ(urls->size(), 2u);
    EXPECT_FALSE((*urls)[0].is_file_url);
    EXPECT_EQ((*urls)[0].path, std::nullopt);
    EXPECT_EQ((*urls)[1], (platform::PasteboardUrl{true, "/tmp/real.txt", "file:///tmp/real.txt"}));
    // One usable file is enough to keep the log silent about the refused entry beside it.
    EXPECT_TRUE(log.messages_starting("file-list.refused").empty());
  }
  struct Case {
    std::string name;
    std::string list;
    // The function that splits the list, which must suit its format: only the GNOME walk expects
    // an operation line first.
    ListWalk walk;
    std::string line;  // the one line logged; empty: none
  };
  // In the second case the "copy" line is not counted, and each of the four entries falls under
  // another reason, so entries=4 is the sum of the four counters. A list of web addresses alone
  // logs nothing, although each is refused as a file: it was never meant as a file list.
  const std::vector<Case> cases = {
      {"one entry too long", long_url + "\n", for_each_uri,
       "file-list.refused entries=1 too_long=1 control_character=0 remote=0 not_file=0"},
      {"entries of every refusal", "copy\n" + long_url + "\nfile:///a%0A\nfile://server/x\nhttps://example.org/\n",
       for_each_gnome_copied_file, "file-list.refused entries=4 too_long=1 control_character=1 remote=1 not_file=1"},
      {"web addresses only: no file list at all", "https://example.org/\n", for_each_uri, ""},
      {"one file among them", "https://example.org/\nfile:///a\n", for_each_uri, ""},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    const auto urls = file_list_urls(c.list, c.walk);
    // Refused entries still give a list; only a list without any entry gives none, as the last two
    // checks show.
    ASSERT_TRUE(urls) << c.name;
    const auto lines = log.messages_starting("file-list.refused");
    if (c.line.empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      // Comparing the whole vector also proves that exactly one line was written, however many
      // entries were refused.
      EXPECT_EQ(lines, std::vector<std::string>{"INFO tervo_lib::x11::pasteboard " + c.line}) << c.name;
    }
  }
  EXPECT_EQ(file_list_urls("# only a comment\n", for_each_uri), std::nullopt);
  EXPECT_EQ(file_list_urls("copy\n", for_each_gnome_copied_file), std::nullopt);
}

TEST(X11Types, Utf8TextAsLatinOne) {
  // Latin-1 ends at U+00FF, so U+0100 is the first character that cannot be converted, and one
  // such character makes the whole text fail instead of being replaced. The bytes C1 BF would
  // decode to 0x7F, which has a form of one byte, so they are malformed and not a way to write it.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"", ""},
      {"plain ascii\n\t", "plain ascii\n\t"},
      {"café \u00a0\u00ff\u0080", "caf\xe9 \xa0\xff\x80"},
      {"\u0100 is past Latin-1", std::nullopt},
      {"check ✓", std::nullopt},
      {"emoji 😀", std::nullopt},
      {"cut \xc3", std::nullopt},           // a sequence missing its last byte
      {"bad \xc3(", std::nullopt},          // a lead byte without its continuation
      {"stray \xa9", std::nullopt},         // a continuation byte alone
      {"overlong \xc1\xbf", std::nullopt},  // an overlong form of an ASCII character
  };
  for (const auto& [text, latin1] : cases) EXPECT_EQ(utf8_to_latin1(text), latin1) << text;
  // Every character here lies below U+0100, so the conversion has a value to read, and turning it
  // back must give the same text.
  EXPECT_EQ(latin1_to_utf8(*utf8_to_latin1("naïve façade")), "naïve façade");
}

}  // namespace
}  // namespace tervo::test
