// HTTPS GET for the update check, the update download and the notice feed:
// https only (redirects too), peers verified against the system's trust
// store or, where a caller names one, a given CA bundle; time limits and a
// cap on the body. The system's trust store is the file SSL_CERT_FILE names
// when that is set, as for the TLS library's own tools.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace tervo::http {

struct Request {
  std::string url;
  // Trust exactly the certificates of this bundle instead of the system's.
  std::optional<std::filesystem::path> ca_file;
  // The whole exchange; zero: no limit of its own.
  std::chrono::milliseconds total_timeout{0};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // Gives up when less than one byte a second arrives for this long; zero:
  // never.
  std::chrono::seconds stall_timeout{0};
  // The body may hold at most this many bytes: a declared length above it
  // fails at once, a body that grows past it fails when it does.
  std::uint64_t max_body = 0;
  // Each received piece of the body: its length and the announced total.
  std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)> on_chunk;
  // Takes the body piece by piece instead of the answer's `body`, which then
  // stays empty; false ends the transfer as failed to store.
  std::function<bool(const char* data, std::size_t length)> sink;
};

struct Response {
  long status = 0;
  std::string body;
};

struct Error {
  enum class Kind {
    Transport,  // connecting, TLS, sending or receiving failed
    TooLarge,   // the body passed the cap
    NotHttps,   // the address is not an https URL
    Setup,      // the client could not be made
    Store,      // the sink refused a piece of the body
  };
  Kind kind = Kind::Transport;
  bool connect = false;  // no connection to the host was made
  bool timeout = false;  // a time limit passed
  std::string text;
};

// One GET, answered with the status and the whole body (any status).
std::expected<Response, Error> get(const Request& request);

// The process-wide set-up of the client's TLS layer, run once however often
// it is called; every get() runs it first.
void global_init();

// Whether the text is an absolute https URL with a host.
bool is_https_url(const std::string& url);

}  // namespace tervo::http
