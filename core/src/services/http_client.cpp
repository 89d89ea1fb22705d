/*
 * Runs one blocking HTTPS GET per call on a fresh libcurl handle. get() does the one-time set-up,
 * refuses anything but an https URL, sets the options and performs the transfer; meanwhile libcurl
 * hands each piece of the body to on_body. That callback can only stop a transfer, so it leaves
 * the reason in the shared Transfer, and get() reads those flags before it looks at libcurl's own
 * code. Any HTTP status counts as an answer, so callers check `status` themselves.
 */
#include "core/src/services/http_client.h"

#include <signal.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

namespace tervo::http {
namespace {

// What get() and on_body share during one transfer. It lives on get()'s stack, which is enough
// because curl_easy_perform returns only after the last callback.
struct Transfer {
  const Request* request = nullptr;
  CURL* curl = nullptr;
  std::string body;
  std::uint64_t received = 0;
  bool too_large = false;
  bool store_failed = false;
};

// libcurl gives -1 when the server declared no length, which becomes nullopt; a declared length of
// 0 stays a real 0.
std::optional<std::uint64_t> announced_length(CURL* curl) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK || length < 0) {
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(length);
}

// libcurl takes any return value other than the piece's size as a failure, so both refusals return
// 0 and set a flag first.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  // Checked before the piece is stored, so no byte past the cap reaches the sink or the body. With
  // a cap of 100 and 90 received, a piece of 10 passes and one of 20 is refused whole.
  if (t->request->max_body > 0 && t->received + n > t->request->max_body) {
    t->too_large = true;
    return 0;  // ends the transfer with a write error
  }
  t->received += n;
  if (t->request->sink) {
    if (!t->request->sink(data, n)) {
      t->store_failed = true;
      return 0;
    }
  } else {
    t->body.append(data, n);
  }
  // Called after the piece is stored, so progress counts only bytes that were accepted.
  if (t->request->on_chunk) t->request->on_chunk(n, announced_length(t->curl));
  return n;
}

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // A peer that closes early must cost a failed write, not the process:
    // the transfers run without the client's own signal handling, which is
    // not safe across threads.
    struct sigaction current {};
    // Only the default action is replaced; a handler the process installed earlier stays in place.
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

bool is_https_url(const std::string& url) {
  // libcurl's own parser reads the text, so this check and the transfer agree on what the URL
  // means. With no flags set, a text without a scheme is an error and no scheme is guessed.
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  // The order matters: the strings are read only after both calls succeeded, as they are null
  // until then.
  bool ok = curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && std::string(scheme) == "https" &&
            host[0] != '\0';
  // curl_free ignores null, so this also holds when a call above failed.
  curl_free(scheme);
  curl_free(host);
  return ok;
}

std::expected<Response, Error> get(const Request& request) {
  global_init();
  if (!is_https_url(request.url))
    return std::unexpected(Error{Error::Kind::NotHttps, false, false, "not an https URL"});
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(Error{Error::Kind::Setup, false, false, "the HTTP client could not be made"});
  Transfer transfer{&request, curl.get(), {}, 0, false, false};
  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
  // A redirect to plain http fails the transfer here instead of being followed.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The trust store: the caller's bundle, else the one the environment
  // names the usual way (SSL_CERT_FILE), else the system's.
  std::optional<std::filesystem::path> ca_file = request.ca_file;
  if (!ca_file) {
    // Only an absolute path is taken from the environment; an empty or relative one leaves the
    // system's store in use.
    if (const char* named = std::getenv("SSL_CERT_FILE"); named != nullptr && named[0] == '/') ca_file = named;
  }
  if (ca_file) {
    curl_easy_setopt(c, CURLOPT_CAINFO, ca_file->c_str());
    // Clears libcurl's default certificate folder, which would otherwise be trusted in addition to
    // the bundle.
    curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (request.total_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
  }
  // Zero here leaves libcurl's own default connect limit in force, unlike a zero total_timeout,
  // which means no limit.
  if (request.connect_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
  }
  if (request.stall_timeout.count() > 0) {
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(request.stall_timeout.count()));
  }
  // Stops a declared length above the cap before the body arrives; on_body catches bodies that
  // declare none. Both end as TooLarge.
  if (request.max_body > 0) {
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_body));
  }

  const CURLcode code = curl_easy_perform(c);
  // The flags come first because a refusal by on_body reaches this point as a plain write error,
  // which would otherwise be reported as Transport.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return std::unexpected(Error{Error::Kind::TooLarge, false, false, "body exceeds the cap"});
  }
  if (transfer.store_failed) {
    return std::unexpected(Error{Error::Kind::Store, false, false, "the body could not be stored"});
  }
  if (code != CURLE_OK) {
    Error error;
    error.kind = Error::Kind::Transport;
    error.text = errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code));
    // The connect time stays 0 until a connection is made, which tells two timeouts apart: a host
    // that never answers gives connect and timeout both true, a stall in the middle of the body
    // gives timeout alone.
    curl_off_t connected_at = 0;
    const bool never_connected =
        curl_easy_getinfo(c, CURLINFO_CONNECT_TIME_T, &connected_at) == CURLE_OK && connected_at == 0;
    error.connect = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                    code == CURLE_COULDNT_RESOLVE_PROXY || (code == CURLE_OPERATION_TIMEDOUT && never_connected);
    error.timeout = code == CURLE_OPERATION_TIMEDOUT;
    return std::unexpected(std::move(error));
  }
  Response response;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace tervo::http
