/*
 * Answers picture requests by splitting the address into a kind and a rest, then handing the rest
 * to one function for each kind. Icons and blobs end in serve_file_in, which opens a name inside
 * one folder and streams the descriptor; file previews take their path from the database and
 * return PNG bytes held in memory. A failure at any step becomes the same 404, so the reason is at
 * most in the log. handle gathers the shared state on the calling thread and does the lookups and
 * file work on the blocking pool.
 */
#include "core/src/previews/protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <limits>
#include <vector>

#include "base/log.h"
#include "core/src/database/db.h"
#include "core/src/files/paths.h"
#include "core/src/history/storage.h"
#include "core/src/services/async_runtime.h"
#include "platform/common/file_url.h"

namespace tervo::protocol {

namespace {

constexpr const char* kProtocolLog = "tervo_lib::protocol";
constexpr std::size_t kMaxId = 128;
constexpr std::size_t kMaxIndex = 11;

// Owns its text, so the pieces that the serving functions view stay valid while route runs.
struct Parsed {
  std::string host;
  std::string path;  // without the query, every leading "/" stripped
};

// The host and path of "tervo://host/path?query", used as sent.
Parsed parse_uri(std::string_view uri) {
  Parsed parsed;
  const auto colon = uri.find(':');
  std::string_view rest = colon == std::string_view::npos ? uri : uri.substr(colon + 1);
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    parsed.host = std::string(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  while (rest.starts_with('/')) rest.remove_prefix(1);
  parsed.path = std::string(rest);
  return parsed;
}

// A name that cannot leave its folder: not empty, no "/" or "\", no "..",
// no NUL, and none of these once percent-decoded either.
bool plain_name(std::string_view name) {
  auto unsafe = [](std::string_view text) {
    // The length 3 is needed: without it the literal would end at its NUL, and NUL would not be
    // searched for.
    return text.empty() || text.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos ||
           text.find("..") != std::string_view::npos;
  };
  // The decoded form is only tested and callers go on with the name as sent. "%2e%2e" passes the
  // first test and fails the second, where it reads "..".
  return !unsafe(name) && !unsafe(platform::percent_decoded(name));
}

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Accepts plain decimal digits only: "007" gives 7, while an empty text, "+7" and "7a" give none.
// The largest value is 18446744073709551615; one more makes from_chars report a range error, which
// also gives none.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Keeps empty pieces, so "a//lg" gives "a", "" and "lg", and an empty text gives one empty piece.
// The pieces are views and must not outlive the text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(sep);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

// Takes over the descriptor: it is closed here on refusal and otherwise handed to the response
// body. The test uses fstat on the open file, so it describes the very file that will be streamed.
shell::UriResponse answer_fd(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return not_found();
  }
  // A regular file opened non-blocking reads normally from here on.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  shell::UriResponse response;
  response.status = 200;
  response.headers = {{"Content-Type", "image/png"}};
  response.file = std::make_shared<const shell::UriFileBody>(fd, static_cast<std::uint64_t>(status.st_size));
  return response;
}

shell::UriResponse serve_icon(const std::filesystem::path& data_dir, std::string_view key) {
  if (!plain_name(key)) return not_found();
  return serve_file_in(data_dir / paths::ICONS_DIR, std::string(key) + ".png");
}

shell::UriResponse serve_blob(const RouteContext& context, const std::filesystem::path& data_dir, std::string_view id) {
  if (!plain_name(id) || !context.db) return not_found();
  // Three outcomes: a failed lookup, which is logged; no path for this id, which is an ordinary
  // 404; or a stored path, which blob_file may still turn down.
  auto stored = storage::image_path_for(*context.db, id);
  if (!stored) {
    LOG_WARN(kProtocolLog, "tervo://blob/{} path lookup failed: {}", id, stored.error().message());
    return not_found();
  }
  if (!*stored) return not_found();
  auto file = paths::blob_file(data_dir, **stored);
  if (!file) return not_found();
  // Split into folder and name so that the stored file passes the same name test and link refusal
  // as an icon.
  return serve_file_in(file->parent_path(), file->filename().string());
}

shell::UriResponse serve_file_preview(const RouteContext& context, const std::filesystem::path& data_dir,
                                      std::string_view rest) {
  const auto pieces = split(rest, '/');
  // The fourth piece is the optional load number. "a1/0/lg/" also has four pieces, but its empty
  // last one is refused as a number below.
  if (pieces.size() != 3 && pieces.size() != 4) return not_found();
  const std::string_view id = pieces[0];
  if (id.empty() || id.size() > kMaxId || id.find("..") != std::string_view::npos) return not_found();
  // An id is a stored item's id: a NUL or a "/" can never name one.
  if (id.find('\0') != std::string_view::npos) return not_found();
  const auto index = parse_u64(pieces[1]);
  // The limit is inclusive: indexes 0 to 11 pass, 12 does not.
  if (!index || *index > kMaxIndex) return not_found();
  const auto size = file_preview::thumbnail_size_from(pieces[2]);
  if (!size) return not_found();
  std::optional<std::uint64_t> mark;
  if (pieces.size() == 4) {
    mark = parse_u64(pieces[3]);
    if (!mark) return not_found();
  }
  if (!context.db || !context.thumbnails) return not_found();
  auto row = storage::files_row_for(*context.db, id);
  if (!row) {
    LOG_WARN(kProtocolLog, "tervo://file-preview row lookup failed id={} err={}", log::quote_value(id),
             row.error().message());
    return not_found();
  }
  if (!*row) return not_found();
  file_preview::ThumbnailRequest request;
  request.id = std::string(id);
  request.index = static_cast<std::size_t>(*index);
  request.size = *size;
  request.mark = mark;
  // An index past the stored paths leaves the path unset; run_thumbnail then yields a word instead
  // of a picture, and the answer is 404. The two lists are tested separately, since the identities
  // may be fewer than the paths.
  if (request.index < (*row)->paths.size()) request.path = (*row)->paths[request.index];
  if (request.index < (*row)->identities.size()) request.identity = (*row)->identities[request.index];
  request.staging = data_dir / paths::TMP_DIR;
  auto result = file_preview::run_thumbnail(*context.thumbnails, request);
  auto* png = std::get_if<std::vector<std::uint8_t>>(&result);
  if (!png) return not_found();
  shell::UriResponse response;
  response.status = 200;
  // The picture depends on checks made for this request, so a stored copy must not answer the next
  // one without them.
  response.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "no-store"}};
  response.body.assign(png->begin(), png->end());
  return response;
}

}  // namespace

shell::UriResponse not_found() { return shell::UriResponse{404, {}, "Not Found", nullptr}; }

shell::UriResponse serve_file_in(const std::filesystem::path& folder, const std::string& name) {
  if (!plain_name(name) || folder.native().find('\0') != std::string::npos) return not_found();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return not_found();
  // Opening relative to the folder's descriptor ties the name to the folder just opened, even if
  // its path is renamed meanwhile. O_NOFOLLOW covers the name only; links in the folder's own path
  // are followed. O_NONBLOCK keeps a pipe from stalling the open, and answer_fd turns it off again
  // for a regular file.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  ::close(dir);
  if (fd < 0) return not_found();
  return answer_fd(fd);
}

shell::UriResponse route(const RouteContext& context, const shell::UriRequest& request) {
  if (!context.data_dir) return not_found();
  auto data_dir = context.data_dir();
  if (!data_dir) return not_found();
  const Parsed parsed = parse_uri(request.uri);
  std::string kind;
  std::string rest;
  if (parsed.host == "file-preview" || parsed.host == "icon" || parsed.host == "blob") {
    kind = parsed.host;
    rest = parsed.path;
  } else {
    const auto slash = parsed.path.find('/');
    kind = parsed.path.substr(0, slash);
    rest = slash == std::string::npos ? std::string() : parsed.path.substr(slash + 1);
  }
  LOG_DEBUG(kProtocolLog, "tervo:// uri={} host={} -> kind={} rest={}", log::quote_value(request.uri),
            log::quote_value(parsed.host), log::quote_value(kind), log::quote_value(rest));
  if (kind == "icon") return serve_icon(*data_dir, rest);
  if (kind == "blob") return serve_blob(context, *data_dir, rest);
  if (kind == "file-preview") return serve_file_preview(context, *data_dir, rest);
  return not_found();
}

void handle(shell::App& app, const shell::UriRequest& request, shell::UriResponder responder) {
  RouteContext context;
  shell::AppHandle handle = app.handle();
  context.data_dir = [handle]() -> std::expected<std::filesystem::path, std::string> {
    auto dir = handle->app_data_dir();
    if (!dir) return std::unexpected(dir.error().message);
    return *dir;
  };
  context.db = app.try_state<db::Db>();
  // The task captures this pointer as well as the context, because the context holds only a raw
  // pointer into the state. Without it the thumbnail service could be destroyed while a request is
  // using it. When there is no state, file previews answer 404.
  auto state = app.try_state<ProtocolState>();
  (void)async_runtime().spawn_blocking(
      [context = std::move(context), state, request, responder = std::move(responder)]() mutable {
        RouteContext routed = context;
        if (state) routed.thumbnails = &state->thumbnails;
        responder.respond(route(routed, request));
      });
  // A task that cannot run drops the responder, which answers 404.
}

}  // namespace tervo::protocol
