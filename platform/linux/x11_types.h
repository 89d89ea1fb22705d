// The one mapping between X11 selection targets and the pasteboard type
// identifiers the core uses, both ways.
//
// Reading: the text targets (UTF8_STRING, text/plain with or without a
// charset, STRING, TEXT) all stand for "public.utf8-plain-text"; the known
// MIME types have their dotted names; the password-manager hint stands for
// the concealed marker; the protocol targets, the other non-MIME X11 atoms
// and the bookkeeping targets of toolkits and browsers are dropped; any
// other MIME type gets a reversible dotted name made only of letters,
// digits, "-" and ".".
//
// Images: PNG, JPEG, GIF, TIFF, HEIC and HEIF have their dotted names. The
// further encodings a toolkit offers for the same picture (GTK adds BMP and
// a dozen icon names, Qt its own image target) are left out whenever the
// copy offers an encoding the program reads; a copy offering only such
// encodings keeps them as flavours of their own.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/common/file_url.h"
#include "platform/include/pasteboard.h"

namespace tervo::platform::x11 {

inline constexpr std::string_view kConcealedType = "org.nspasteboard.ConcealedType";
inline constexpr std::string_view kPasswordHintTarget = "x-kde-passwordManagerHint";
inline constexpr std::string_view kPasswordHintSecret = "secret";
inline constexpr std::string_view kUriListTarget = "text/uri-list";
inline constexpr std::string_view kGnomeFilesTarget = "x-special/gnome-copied-files";
// The prefix of the reversible names of other MIME types.
inline constexpr std::string_view kMimePrefix = "org.freedesktop.mime.";

// Whether a target is bookkeeping of a toolkit or a browser (the source
// page, the copy's context, file promises, taint marks): never content.
bool is_bookkeeping_target(std::string_view target);

// Whether a target is one more encoding of a picture (an image/* type
// without a dotted name of its own, or a toolkit's alias of one).
bool is_other_image_target(std::string_view target);

// The type identifiers a list of offered targets stands for, in offer
// order, without repeats.
std::vector<std::string> types_for_targets(const std::vector<std::string>& targets);

// The type identifier a target stands for; none when it is dropped. The
// password-manager hint maps to the concealed marker here; whether its value
// says "secret" is the reader's business.
std::optional<std::string> type_for_target(std::string_view target);

// The targets to offer for a type identifier, best first (the text type
// offers all its text targets; an unknown dotted name is offered as itself).
std::vector<std::string> targets_for_type(std::string_view type);

// The reversible name of a MIME type and back; none when the name is not one.
std::string encode_mime(std::string_view mime);
std::optional<std::string> decode_mime(std::string_view type);

// Whether a target is one of the text targets, and the order in which they
// are preferred when reading (lower is better).
std::optional<int> text_target_rank(std::string_view target);

// A path as a file URL and back, and why a URL names no file, are
// platform/common/file_url.h's (path_to_file_url, file_url_path, PathRefusal).

// The URLs of a text/uri-list ("#" comments skipped) or of an
// x-special/gnome-copied-files list (first line "copy" or "cut"), read as
// file managers write them: lines end in CR LF, LF or a NUL, blank lines and
// the space and control characters around a line are dropped.
std::vector<std::string> parse_uri_list(std::string_view text);
std::vector<std::string> parse_gnome_copied_files(std::string_view text);
// The same URLs as views into `text`, handed to `entry` one by one in order,
// without a list of copies; a false answer stops the walk.
using ListEntry = std::function<bool(std::string_view url)>;
using ListWalk = void (*)(std::string_view text, const ListEntry& entry);
void for_each_uri(std::string_view text, const ListEntry& entry);
void for_each_gnome_copied_file(std::string_view text, const ListEntry& entry);

// The URL objects of a file list, in order, made in one walk over its text
// (`walk` is one of the two above): each local file URL with its path, each
// other entry as it is written; none when the list holds no entry. A list
// none of whose entries names a file, some refused as one, says why in one
// log line (without the entries).
std::optional<std::vector<PasteboardUrl>> file_list_urls(std::string_view text, ListWalk walk);

// Latin-1 bytes as UTF-8.
std::string latin1_to_utf8(std::string_view bytes);
// UTF-8 text as Latin-1 bytes (the STRING target's encoding); none when the
// text is not valid UTF-8 or holds a character beyond U+00FF.
std::optional<std::string> utf8_to_latin1(std::string_view text);

}  // namespace tervo::platform::x11
