// The release host as the update and notice tests see it: an HTTPS server
// on 127.0.0.1 with a certificate of a CA made at test time, scripted
// answers per path, and the signing side of releases (throw-away minisign
// keys made with the minisign tool) and their tar.gz archives.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tervo::test {

// Runs a program with an argument list and waits; its exit status (-1 when it
// could not start). Output goes to the test's output.
int run_program(const std::vector<std::string>& argv);

// The test CA and the server certificate for 127.0.0.1, made once per process.
struct TestPki {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
  std::filesystem::path other_ca_file;  // a CA that signed nothing here
  static const TestPki& get();
};

struct Route {
  Route() = default;
  Route(int status, std::string body, std::vector<std::pair<std::string, std::string>> headers = {},
        bool content_length = true, std::chrono::milliseconds delay = {},
        std::optional<std::uint64_t> announced_length = {})
      : status(status),
        body(std::move(body)),
        headers(std::move(headers)),
        content_length(content_length),
        delay(delay),
        announced_length(announced_length) {}
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // false: no Content-Length; the body ends when the connection closes.
  bool content_length = true;
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};
  // Announce this length instead of the body's own (with content_length).
  std::optional<std::uint64_t> announced_length;
  // Streams this file as the body instead of `body`.
  std::filesystem::path file;
};

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  int port() const { return port_; }
  // "https://127.0.0.1:<port><path>".
  std::string url(const std::string& path) const;
  // Unknown paths answer 404 with an empty body.
  void route(const std::string& path, Route route);
  int requests(const std::string& path) const;
  int total_requests() const;

 private:
  void serve();
  void answer(int fd);
  int listen_fd_ = -1;
  int port_ = 0;
  void* ctx_ = nullptr;  // SSL_CTX
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  std::map<std::string, Route> routes_;
  std::map<std::string, int> counts_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// An https address on 127.0.0.1 where nothing listens.
std::string closed_port_url(const std::string& path);

// A throw-away minisign key pair.
class SigningKey {
 public:
  SigningKey();
  // Base64 of the public key file's text, as the build takes it.
  const std::string& pubkey_base64() const { return pubkey_b64_; }
  // The key files (the secret one without a password).
  std::filesystem::path public_file() const { return dir_ / "key.pub"; }
  std::filesystem::path secret_file() const { return dir_ / "key.sec"; }
  // Base64 of the signature file's text for the bytes (prehashed, or the
  // legacy form).
  std::string sign(const std::string& bytes, bool legacy = false,
                   const std::string& trusted_comment = "timestamp:0") const;
  // The same for a file (prehashed).
  std::string sign_file(const std::filesystem::path& file) const;
  // The signature file's own text for the bytes (prehashed), as published
  // beside a release manifest.
  std::string signature_file(const std::string& bytes, const std::string& trusted_comment = "timestamp:0") const;

 private:
  std::filesystem::path dir_;
  std::string pubkey_b64_;
};

// One entry of a test archive.
struct TarEntry {
  enum class Type { File, Dir, Symlink, Hardlink, Fifo };
  std::string name;
  std::string content;  // file content, or the link target
  Type type = Type::File;
  unsigned mode = 0644;
  // A sparse file of this apparent size: `content` at its start, a hole
  // after it.
  std::uint64_t sparse_size = 0;
};
// The installed tree's product file naming `version`, as an archive entry
// and as text.
std::string product_json(const std::string& version, const std::string& release_host = "releases.tervo.app",
                         const std::string& update_key = "");
TarEntry product_entry(const std::string& version);
// A gzip-compressed tar of the entries, in order.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

}  // namespace tervo::test
