#include "platform/linux/x11_types.h"

#include <algorithm>
#include <array>
#include <utility>

#include "base/hex.h"
#include "base/log.h"

namespace tervo::platform::x11 {

namespace {

constexpr std::string_view kTypesLog = "tervo_lib::x11::pasteboard";
constexpr std::string_view kPlainTextType = "public.utf8-plain-text";

// Targets tried for text, best first.
constexpr std::array<std::string_view, 6> kTextTargets = {
    "UTF8_STRING", "text/plain;charset=utf-8", "text/plain;charset=UTF-8", "text/plain", "STRING", "TEXT",
};
// The text targets this program offers when it owns the selection.
constexpr std::array<std::string_view, 3> kOfferedTextTargets = {"UTF8_STRING", "text/plain;charset=utf-8",
                                                                 "text/plain"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kMimeTypes = {{
    {"text/html", "public.html"},
    {"text/rtf", "public.rtf"},
    {"image/png", "public.png"},
    {"image/jpeg", "public.jpeg"},
    {"image/gif", "public.gif"},
    {"image/tiff", "public.tiff"},
    {"image/heic", "public.heic"},
    {"image/heif", "public.heif"},
    {"image/jpg", "public.jpeg"},
    {"text/uri-list", "public.file-url"},
    {"x-special/gnome-copied-files", "public.file-url"},
    {"application/pdf", "com.adobe.pdf"},
    {"application/rtf", "public.rtf"},
    {"x-kde-passwordManagerHint", "org.nspasteboard.ConcealedType"},
}};

// Bookkeeping targets by prefix: Chromium's marks (source URL, taint,
// frame tokens, web custom data), Mozilla's HTML context and info, file
// promises, native image and URL forms, WebKitGTK's smart-paste mark, GTK's
// text-buffer serialisation and KDE's clipboard hints.
constexpr std::array<std::string_view, 7> kBookkeepingPrefixes = {
    "chromium/",          "text/_moz_",         "application/x-moz-", "text/x-moz-", "application/vnd.webkitgtk.",
    "application/x-gtk-", "application/x-kde-",
};
constexpr std::array<std::string_view, 1> kBookkeepingExact = {
    "text/unicode",  // Mozilla's UTF-16 copy of the text
};
// Toolkit aliases of picture encodings that are not image/* types.
constexpr std::array<std::string_view, 3> kOtherImageAliases = {"application/ico", "text/ico",
                                                                "application/x-qt-image"};
// The image types the program reads a picture from.
constexpr std::array<std::string_view, 3> kReadImageTypes = {"public.png", "public.jpeg", "public.tiff"};

// Names read as another target's type but never offered by us.
bool read_only_alias(std::string_view mime) { return mime == "application/rtf" || mime == "image/jpg"; }

bool plain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The lines of a file list as file managers write them: a line ends at a
// CR LF, an LF or a NUL (PCManFM ends its lists with a NUL instead of a line
// end), so a NUL or a blank line at the end adds no line. Space and control
// characters around a line are cut; blank lines are skipped. Each line goes
// to `line` as a view into `text`; a false answer stops.
void for_each_line(std::string_view text, const ListEntry& line) {
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == 0x7F; };
  while (!text.empty()) {
    const auto end = text.find_first_of(std::string_view("\r\n\0", 3));
    std::string_view one = text.substr(0, end);
    while (!one.empty() && blank(one.front())) one.remove_prefix(1);
    while (!one.empty() && blank(one.back())) one.remove_suffix(1);
    if (!one.empty() && !line(one)) return;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

bool refused_all(const std::array<std::size_t, 4>& refused, std::size_t entries) {
  std::size_t n = 0;
  for (const std::size_t r : refused) n += r;
  return n == entries;
}

std::vector<std::string> collect(std::string_view text, ListWalk walk) {
  std::vector<std::string> out;
  walk(text, [&](std::string_view url) {
    out.emplace_back(url);
    return true;
  });
  return out;
}

}  // namespace

std::optional<int> text_target_rank(std::string_view target) {
  for (std::size_t i = 0; i < kTextTargets.size(); ++i)
    if (kTextTargets[i] == target) return static_cast<int>(i);
  return std::nullopt;
}

bool is_bookkeeping_target(std::string_view target) {
  for (std::string_view prefix : kBookkeepingPrefixes)
    if (target.starts_with(prefix)) return true;
  return std::find(kBookkeepingExact.begin(), kBookkeepingExact.end(), target) != kBookkeepingExact.end();
}

bool is_other_image_target(std::string_view target) {
  for (const auto& [mime, type] : kMimeTypes)
    if (mime == target) return false;
  if (target.starts_with("image/")) return true;
  return std::find(kOtherImageAliases.begin(), kOtherImageAliases.end(), target) != kOtherImageAliases.end();
}

std::vector<std::string> types_for_targets(const std::vector<std::string>& targets) {
  std::vector<std::string> types;
  std::vector<std::string> other_images;
  auto add = [](std::vector<std::string>& list, std::string type) {
    if (std::find(list.begin(), list.end(), type) == list.end()) list.push_back(std::move(type));
  };
  for (const auto& target : targets) {
    if (is_other_image_target(target)) {
      add(other_images, encode_mime(target));
      continue;
    }
    if (auto type = type_for_target(target)) add(types, std::move(*type));
  }
  const bool readable = std::any_of(types.begin(), types.end(), [](const std::string& t) {
    return std::find(kReadImageTypes.begin(), kReadImageTypes.end(), t) != kReadImageTypes.end();
  });
  if (!readable)
    for (auto& type : other_images) add(types, std::move(type));
  return types;
}

std::optional<std::string> type_for_target(std::string_view target) {
  if (text_target_rank(target)) return std::string(kPlainTextType);
  for (const auto& [mime, type] : kMimeTypes)
    if (mime == target) return std::string(type);
  if (is_bookkeeping_target(target)) return std::nullopt;
  // Other plain-text charsets are not UTF-8; the text reading skips them.
  if (target.starts_with("text/plain")) return std::nullopt;
  if (target.find('/') == std::string_view::npos) return std::nullopt;  // protocol and private X11 atoms
  return encode_mime(target);
}

std::vector<std::string> targets_for_type(std::string_view type) {
  if (type == kPlainTextType) return {kOfferedTextTargets.begin(), kOfferedTextTargets.end()};
  std::vector<std::string> out;
  for (const auto& [mime, t] : kMimeTypes)
    if (t == type && !read_only_alias(mime)) out.emplace_back(mime);
  if (!out.empty()) return out;
  if (auto mime = decode_mime(type)) return {*mime};
  return {std::string(type)};
}

std::string encode_mime(std::string_view mime) {
  std::string out(kMimePrefix);
  for (char c : mime) {
    if (plain_char(c)) {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '.';
      hex::append_byte(out, b);
    }
  }
  return out;
}

std::optional<std::string> decode_mime(std::string_view type) {
  if (!type.starts_with(kMimePrefix)) return std::nullopt;
  type.remove_prefix(kMimePrefix.size());
  std::string out;
  for (std::size_t i = 0; i < type.size(); ++i) {
    const char c = type[i];
    if (plain_char(c)) {
      out += c;
      continue;
    }
    if (c != '.' || i + 2 >= type.size()) return std::nullopt;
    const int hi = hex::digit_value(type[i + 1]);
    const int lo = hex::digit_value(type[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  if (out.empty() || out.find('/') == std::string::npos) return std::nullopt;
  return out;
}

void for_each_uri(std::string_view text, const ListEntry& entry) {
  for_each_line(text, [&](std::string_view line) { return line.starts_with('#') || entry(line); });
}

void for_each_gnome_copied_file(std::string_view text, const ListEntry& entry) {
  bool first = true;
  for_each_line(text, [&](std::string_view line) {
    // The first line says "copy" or "cut"; a list without it is none.
    if (std::exchange(first, false)) return line == "copy" || line == "cut";
    return entry(line);
  });
}

std::optional<std::vector<PasteboardUrl>> file_list_urls(std::string_view text, ListWalk walk) {
  // Counted first, so the list is made at its size without regrowing.
  std::size_t entries = 0;
  walk(text, [&](std::string_view) { return ++entries, true; });
  if (entries == 0) return std::nullopt;
  std::vector<PasteboardUrl> urls;
  urls.reserve(entries);
  std::array<std::size_t, 4> refused{};
  walk(text, [&](std::string_view entry) {
    PasteboardUrl& url = urls.emplace_back();
    if (auto path = file_url_path(entry)) {
      url.path = std::move(*path);
      url.is_file_url = true;
    } else {
      ++refused[static_cast<std::size_t>(path.error())];
    }
    url.absolute_string.emplace(entry);
    return true;
  });
  const std::size_t not_file = refused[static_cast<std::size_t>(PathRefusal::NotFileUrl)];
  if (refused_all(refused, entries) && not_file < entries)
    LOG_INFO(kTypesLog, "file-list.refused entries={} too_long={} control_character={} remote={} not_file={}", entries,
             refused[static_cast<std::size_t>(PathRefusal::TooLong)],
             refused[static_cast<std::size_t>(PathRefusal::ControlCharacter)],
             refused[static_cast<std::size_t>(PathRefusal::Remote)], not_file);
  return urls;
}

std::vector<std::string> parse_uri_list(std::string_view text) { return collect(text, for_each_uri); }

std::vector<std::string> parse_gnome_copied_files(std::string_view text) {
  return collect(text, for_each_gnome_copied_file);
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

std::optional<std::string> utf8_to_latin1(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out += text[i];
      continue;
    }
    // Two-byte sequences C2..C3 xx are U+0080..U+00FF; anything else is
    // beyond Latin-1 or not UTF-8.
    if ((b != 0xC2 && b != 0xC3) || i + 1 >= text.size()) return std::nullopt;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    out += static_cast<char>(((b & 0x03) << 6) | (next & 0x3F));
    ++i;
  }
  return out;
}

}  // namespace tervo::platform::x11
