/*
 * Drives the openssl and minisign programs, OpenSSL and libarchive to give tests a local TLS
 * server, signatures and archives. Files go into temporary folders that are removed when the
 * process ends. An acceptor thread hands each connection to its own worker, which reads one
 * request, looks its path up in the route table, sends the scripted response and closes. The route
 * table, the request counts and the worker list are shared between threads under one mutex. A tool
 * that fails raises an exception, so a test does not go on with half-made keys or certificates.
 */
#include "core/tests/support/release_server.h"

#include <archive.h>
#include <archive_entry.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include "core/src/util/base64.h"

extern char** environ;

namespace tervo::test {
namespace {

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters inside the string's own buffer, so the pattern has to be a
// mutable string, and it holds the real folder name afterwards.
fs::path make_temp_dir(const char* prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// A file that cannot be opened reads as an empty string, with no error raised.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The stream is flushed and closed when it goes out of scope, so a program started right after
// this call sees the whole file.
void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Needs at least two arguments, because the error names the program and its first argument, as in
// "failed: openssl req".
void must_run(const std::vector<std::string>& argv) {
  if (run_program(argv) != 0) throw std::runtime_error("failed: " + argv.front() + " " + argv.at(1));
}

// Removes a folder made for the whole test process when it ends.
struct ProcessDir {
  fs::path path;
  explicit ProcessDir(const char* prefix) : path(make_temp_dir(prefix)) {}
  // Uses the error_code overload because this runs during static destruction, where a throwing
  // removal would end the process.
  ~ProcessDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    // Other codes still get a well-formed status line: 418 becomes "HTTP/1.1 418 Status".
    default:
      return "Status";
  }
}

}  // namespace

// Looks the program up on PATH. Its standard output goes to /dev/null while standard error stays
// inherited, so error messages remain visible. A program ended by a signal gives -1, the same as
// one that could not be started.
int run_program(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // posix_spawnp wants mutable char pointers, so they point into this copy, which must stay alive
  // and unchanged until the spawn. The null pointer added last ends the list.
  std::vector<std::string> copy = argv;
  for (auto& a : copy) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the child has ended, so EINTR means wait again.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Both statics are initialised on the first call, and other threads calling meanwhile wait for it.
// If a step throws, the certificate set stays uninitialised and the next call runs the steps again
// in the same folder.
const TestPki& TestPki::get() {
  static ProcessDir dir("tervo-test-pki-");
  static const TestPki pki = [] {
    const fs::path d = dir.path;
    TestPki p;
    p.ca_file = d / "ca.crt";
    p.cert_file = d / "server.crt";
    p.key_file = d / "server.key";
    p.other_ca_file = d / "other-ca.crt";
    // Makes two self-signed CAs, each as <name>.key and <name>.crt. -nodes leaves the keys
    // unencrypted, so no step asks for a password.
    for (const auto& [name, cn] : {std::pair{"ca", "Tervo Test CA"}, std::pair{"other-ca", "Tervo Other CA"}}) {
      must_run({"openssl",
                "req",
                "-x509",
                "-newkey",
                "ec",
                "-pkeyopt",
                "ec_paramgen_curve:prime256v1",
                "-nodes",
                "-keyout",
                (d / (std::string(name) + ".key")).string(),
                "-out",
                (d / (std::string(name) + ".crt")).string(),
                "-days",
                "3",
                "-subj",
                std::string("/CN=") + cn,
                "-addext",
                "basicConstraints=critical,CA:TRUE",
                "-addext",
                "keyUsage=critical,keyCertSign,cRLSign"});
    }
    // The server key comes with a signing request, which the "ca" pair signs below. That pair must
    // therefore exist by now.
    must_run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              p.key_file.string(), "-out", (d / "server.csr").string(), "-subj", "/CN=127.0.0.1"});
    // Clients that connect to an IP address compare it with the subjectAltName entry, so the
    // address has to be there as well as in the subject.
    write_file(d / "server.ext",
               "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n");
    must_run({"openssl", "x509", "-req", "-in", (d / "server.csr").string(), "-CA", p.ca_file.string(), "-CAkey",
              (d / "ca.key").string(), "-CAcreateserial", "-out", p.cert_file.string(), "-days", "3", "-extfile",
              (d / "server.ext").string()});
    return p;
  }();
  return pki;
}

// Ignores SIGPIPE for the whole process, since writing to a client that has already hung up would
// otherwise kill the test program. The acceptor thread starts last because serve() needs the
// listening socket.
HttpsServer::HttpsServer() {
  ::signal(SIGPIPE, SIG_IGN);
  const TestPki& pki = TestPki::get();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (ctx == nullptr || SSL_CTX_use_certificate_file(ctx, pki.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx, pki.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("server TLS set-up failed");
  }
  ctx_ = ctx;
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname reads back below. Servers can
  // then run side by side.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { serve(); });
}

// Stops in a fixed order: set the flag, wake delayed answers, join the acceptor, then join the
// workers. Once the acceptor has ended no new worker can appear, so the list taken afterwards is
// complete.
HttpsServer::~HttpsServer() {
  stopping_ = true;
  {
    // Notifying under the mutex closes the gap between a worker's check of the flag and its sleep.
    // Without the lock the wake-up could fall into that gap and the worker would sit out its full
    // delay.
    std::lock_guard lock(mutex_);
    stop_cv_.notify_all();
  }
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    // The threads are moved out and joined without the lock, because answer() takes the same mutex
    // and would otherwise deadlock with the join.
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

// The path is appended directly after the port, so it must begin with a slash.
std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

// Replaces an earlier route for the same path. Requests already being answered keep the copy they
// took.
void HttpsServer::route(const std::string& path, Route route) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(route);
}

// Looks up with find, so asking about a path that was never requested gives 0 and adds no entry.
int HttpsServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

int HttpsServer::total_requests() const {
  std::lock_guard lock(mutex_);
  int total = 0;
  for (const auto& [path, n] : counts_) total += n;
  return total;
}

// The poll times out after 20 ms, so the loop notices the stop flag soon even when no client
// connects.
void HttpsServer::serve() {
  while (!stopping_) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    if (::poll(&pfd, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { answer(fd); });
  }
}

// Runs on a worker thread and serves a single request. A connection whose handshake fails, for
// instance because the client rejects the certificate, is closed without being counted.
void HttpsServer::answer(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  // Limits each blocking receive to five seconds. A silent client would otherwise hold this
  // worker, and with it the destructor that joins it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ::close(fd);
    return;
  }
  std::string request;
  char buffer[4096];
  // Reads up to the blank line that ends the headers, or until 64 KiB have come in. A request body
  // is not interpreted.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    const int n = SSL_read(ssl, buffer, sizeof buffer);
    if (n <= 0) break;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  std::string path;
  if (const auto sp = request.find(' '); sp != std::string::npos) {
    const auto sp2 = request.find(' ', sp + 1);
    // For "GET /a.json HTTP/1.1" the spaces are at 3 and 11, so this takes 7 characters from 4:
    // "/a.json". A query string stays part of the path.
    path = request.substr(sp + 1, sp2 == std::string::npos ? std::string::npos : sp2 - sp - 1);
  }
  Route route;
  // A default Route has status 200, so the 404 is set first and a match replaces the whole object.
  route.status = 404;
  {
    std::unique_lock lock(mutex_);
    // Counted before the delay, so a test can see a request that is still waiting for its answer.
    ++counts_[path];
    if (auto it = routes_.find(path); it != routes_.end()) route = it->second;
    // wait_for releases the mutex while it sleeps, so other requests and route changes go on
    // during the delay.
    if (route.delay.count() > 0) stop_cv_.wait_for(lock, route.delay, [&] { return stopping_.load(); });
  }
  // Once the server is stopping, the connection is closed without a response.
  if (!stopping_) {
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + reason_phrase(route.status) + "\r\n";
    for (const auto& [name, value] : route.headers) head += name + ": " + value + "\r\n";
    std::ifstream file;
    std::uint64_t length = route.body.size();
    if (!route.file.empty()) {
      file.open(route.file, std::ios::binary);
      std::error_code ec;
      length = std::filesystem::file_size(route.file, ec);
      if (ec) length = 0;
    }
    // An announced length changes only the header. With a 10-byte body and 100 announced, the
    // client gets 10 bytes and then the end of the connection.
    if (route.content_length) {
      head += "Content-Length: " + std::to_string(route.announced_length.value_or(length)) + "\r\n";
    }
    head += "Connection: close\r\n\r\n";
    bool ok = SSL_write(ssl, head.data(), static_cast<int>(head.size())) > 0;
    if (route.file.empty()) {
      // Sends at most 16384 bytes at a time, the largest TLS record payload: 20000 bytes go out as
      // 16384 and 3616. The loop ends at the first failed write.
      for (std::size_t at = 0; ok && at < route.body.size(); at += 16384) {
        const auto n = std::min<std::size_t>(16384, route.body.size() - at);
        ok = SSL_write(ssl, route.body.data() + at, static_cast<int>(n)) > 0;
      }
    } else {
      char piece[16384];
      // The last read is usually short and sets the stream's fail state, yet gcount still reports
      // its bytes. The read after it reports 0 and ends the loop.
      while (ok && file.read(piece, sizeof piece).gcount() > 0) {
        ok = SSL_write(ssl, piece, static_cast<int>(file.gcount())) > 0;
      }
    }
    // Sends the TLS close notice, which marks a proper end for bodies sent without a
    // Content-Length.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::close(fd);
}

// Binds to port 0 to get a free port number, reads it back and closes the socket without ever
// listening on it.
std::string closed_port_url(const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + path;
}

// Each key pair gets its own numbered folder under one process-wide folder, so several keys can
// exist at once.
SigningKey::SigningKey() {
  static ProcessDir keys("tervo-test-keys-");
  static std::atomic<int> next{0};
  dir_ = keys.path / std::to_string(next++);
  fs::create_directories(dir_);
  must_run({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
  const std::string text = read_file(dir_ / "key.pub");
  pubkey_b64_ = base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

namespace {

// Writes the bytes to a numbered file in the key's folder, because minisign signs files, and
// returns the text of the signature it leaves beside that file. The counter is atomic, so parallel
// calls do not share a file name.
std::string signature_text(const fs::path& dir, const std::string& bytes, bool legacy,
                           const std::string& trusted_comment) {
  static std::atomic<int> next{0};
  const fs::path file = dir / ("file-" + std::to_string(next++));
  write_file(file, bytes);
  std::vector<std::string> argv{"minisign", "-S",           "-s", (dir / "key.sec").string(),
                                "-m",       file.string(),  "-x", file.string() + ".minisig",
                                "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  must_run(argv);
  return read_file(file.string() + ".minisig");
}

}  // namespace

std::string SigningKey::sign(const std::string& bytes, bool legacy, const std::string& trusted_comment) const {
  const std::string text = signature_text(dir_, bytes, legacy, trusted_comment);
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

std::string SigningKey::signature_file(const std::string& bytes, const std::string& trusted_comment) const {
  return signature_text(dir_, bytes, false, trusted_comment);
}

// The signature goes into the key's folder, so nothing is added beside the signed file. No trusted
// comment is passed, which leaves the choice to minisign.
std::string SigningKey::sign_file(const fs::path& file) const {
  static std::atomic<int> next{0};
  const fs::path sig = dir_ / ("sig-" + std::to_string(next++) + ".minisig");
  must_run({"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x", sig.string()});
  const std::string text = read_file(sig);
  return base64::encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The values are inserted without JSON escaping, so they must not contain quotes or backslashes.
std::string product_json(const std::string& version, const std::string& release_host, const std::string& update_key) {
  return R"({"name":"tervo","version":")" + version + R"(","releaseHost":")" + release_host + R"(","updateKey":")" +
         update_key + "\"}\n";
}

TarEntry product_entry(const std::string& version) { return {"product.json", product_json(version)}; }

// libarchive hands its compressed output to the write callback, which appends it to the result
// string.
std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  std::string out;
  // A last block size of 1 turns off the padding of the final output block.
  archive_write_set_bytes_in_last_block(a, 1);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, std::size_t length) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), length);
        return static_cast<la_ssize_t>(length);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_perm(entry, e.mode);
    switch (e.type) {
      case TarEntry::Type::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // With 4 bytes of content and a sparse size of 1000, the entry claims 1000 bytes and maps
        // only the first 4 as data. A sparse size no larger than the content makes an ordinary
        // file.
        archive_entry_set_size(entry,
                               static_cast<la_int64_t>(std::max<std::uint64_t>(e.sparse_size, e.content.size())));
        if (e.sparse_size > e.content.size()) {
          archive_entry_sparse_add_entry(entry, 0, static_cast<la_int64_t>(e.content.size()));
        }
        break;
      case TarEntry::Type::Dir:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Type::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::Type::Hardlink:
        // A hard link is a regular entry with a link target. It gets no data, since its content
        // field holds the target's name.
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::Type::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    archive_write_header(a, entry);
    if (e.type == TarEntry::Type::File && !e.content.empty()) {
      archive_write_data(a, e.content.data(), e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the tar and flushes the gzip stream, so the string is complete only
  // after this.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

}  // namespace tervo::test
