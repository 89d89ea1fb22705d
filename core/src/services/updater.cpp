/*
 * Finds a newer signed release over https, downloads its archive and hands it to the installer.
 * build checks the configuration and yields the updater. check asks the endpoints in order and
 * lets read_manifest turn a manifest into an UpdateHandle once its signature has verified;
 * download takes that handle and returns an ArchiveFile after the signature and the product
 * version matched; install passes the file on. The configuration and public key are fixed at
 * construction and shared by these steps, while the handle and the file travel through the caller.
 */
#include "core/src/services/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/src/services/http_client.h"
#include "core/src/services/installed_tree.h"
#include "core/src/services/minisign.h"
#include "core/src/services/update_install.h"
#include "core/src/util/base64.h"
#include "core/src/util/semver.h"
#include "core/src/util/utf8.h"

namespace tervo::updater {
namespace {

using Kind = UpdaterError::Kind;

UpdaterError error(Kind kind, std::string text) { return UpdaterError{kind, false, false, std::move(text)}; }

// A signature file is four short lines.
constexpr std::uint64_t kMaxSignatureBytes = 4096;

// Only a transport failure carries the connect and timeout flags on; the other kinds go through
// error, which sets both to false. The return after the switch covers a kind without a case.
UpdaterError from_http(const http::Error& e) {
  switch (e.kind) {
    case http::Error::Kind::Transport:
      return UpdaterError{Kind::Http, e.connect, e.timeout, e.text};
    case http::Error::Kind::TooLarge:
      return error(Kind::Http, "the answer is larger than allowed");
    case http::Error::Kind::NotHttps:
      return error(Kind::InsecureEndpoint, "the address is not https");
    case http::Error::Kind::Setup:
      return error(Kind::Http, e.text);
    case http::Error::Kind::Store:
      return error(Kind::Io, e.text);
  }
  return error(Kind::Other, e.text);
}

bool digits(std::string_view s, std::size_t at, std::size_t n) {
  // Callers rely on this bound: once digits has returned true, number may index the same range
  // without a check of its own.
  if (at + n > s.size()) return false;
  for (std::size_t i = at; i < at + n; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  }
  return true;
}

int number(std::string_view s, std::size_t at, std::size_t n) {
  int v = 0;
  // Expects digits already checked. In "2024-05-17", position 5 and length 2 give 0, then 0 * 10 +
  // 5 = 5.
  for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
  return v;
}

// The signature's text: Base64 of UTF-8 text.
std::expected<minisign::Signature, UpdaterError> decode_signature(const std::string& encoded) {
  auto raw = base64::decode(encoded);
  if (!raw) return std::unexpected(error(Kind::SignatureBase64, "the signature is not Base64: " + raw.error()));
  const std::string text(raw->begin(), raw->end());
  if (!utf8::is_valid(text)) return std::unexpected(error(Kind::SignatureUtf8, "the signature is not UTF-8 text"));
  auto sig = minisign::parse_signature(text);
  if (!sig) return std::unexpected(error(Kind::Signature, sig.error()));
  return std::move(*sig);
}

// The release tool's trusted comment on an archive's signature:
// "tervo <version> <platform>". A release whose comment names another
// version than its manifest is refused before anything is offered; a
// comment of another form says nothing (the archive's own product file is
// checked after the download).
std::expected<void, UpdaterError> signed_version_matches(const UpdateHandle& update) {
  // An unreadable signature is the download's to refuse.
  auto signature = decode_signature(update.signature);
  if (!signature) return {};
  std::string_view comment = signature->trusted_comment;
  constexpr std::string_view kTool = "tervo ";
  if (!comment.starts_with(kTool)) return {};
  comment.remove_prefix(kTool.size());
  // With "tervo 1.4.0 linux" the prefix is gone by now and the text up to the next space is
  // "1.4.0". Without a second space, find gives npos and the whole rest is taken.
  const std::string_view named = comment.substr(0, comment.find(' '));
  // The versions are compared as text, not by precedence, so the comment must spell the version
  // exactly as the manifest does.
  if (!semver::parse(named) || named == update.version) return {};
  return std::unexpected(error(Kind::Version, "the release's signature names version " + std::string(named) +
                                                  " but its manifest names " + update.version));
}

class HttpUpdater final : public SelfUpdater {
 public:
  HttpUpdater(Config config, minisign::PublicKey key) : config_(std::move(config)), key_(key) {}

  std::expected<std::optional<UpdateHandle>, UpdaterError> check() override {
    // An endpoint that fails at any step leaves its error here and the next one is tried. The
    // first conclusive answer ends the search, even when it is that nothing newer exists. If the
    // first endpoint answers 503 and the second gives a valid manifest, the 503 is forgotten; if
    // both fail, the second one's error is returned.
    UpdaterError last = error(Kind::NoValidManifest, "no valid release manifest");
    for (const auto& endpoint : config_.endpoints) {
      http::Request request;
      request.url = endpoint;
      request.ca_file = config_.ca_file;
      request.total_timeout = config_.check_timeout;
      request.connect_timeout = config_.connect_timeout;
      request.max_body = config_.manifest_cap;
      auto response = http::get(request);
      if (!response) {
        last = from_http(response.error());
        continue;
      }
      // No update is offered. This has to come before the range test below, which 204 would pass,
      // sending an empty body on to be verified as a manifest.
      if (response->status == 204) return std::optional<UpdateHandle>();
      if (response->status < 200 || response->status > 299) {
        last = error(Kind::NoValidManifest, "the endpoint answered status " + std::to_string(response->status));
        continue;
      }
      // Nothing of a manifest counts before its own signature verified.
      if (auto signed_by_us = verify_manifest(endpoint, response->body); !signed_by_us) {
        last = signed_by_us.error();
        continue;
      }
      auto found = read_manifest(response->body, config_.current_version, config_.platform_key);
      if (!found) {
        last = found.error();
        continue;
      }
      // An empty optional means the release is not newer than the running version, so there is no
      // handle whose version could be compared.
      if (found->has_value()) {
        if (auto same = signed_version_matches(**found); !same) {
          last = same.error();
          continue;
        }
      }
      return found;
    }
    return std::unexpected(std::move(last));
  }

  std::expected<ArchiveFile, UpdaterError> download(const UpdateHandle& update, const ChunkFn& on_chunk) override {
    // Decoded first, so that a malformed signature fails before a file is made or a request is
    // sent.
    auto signature = decode_signature(update.signature);
    if (!signature) return std::unexpected(signature.error());
    if (!http::is_https_url(update.url))
      return std::unexpected(error(Kind::UrlParse, "the archive's address is not https"));
    auto file = ArchiveFile::create(config_.download_dir);
    if (!file) return std::unexpected(error(Kind::TempDir, "the download's file cannot be made: " + file.error()));
    // Sets no total timeout, unlike the manifest request: the archive is bounded by the connect
    // and stall timeouts and by archive_cap.
    http::Request request;
    request.url = update.url;
    request.ca_file = config_.ca_file;
    request.connect_timeout = config_.connect_timeout;
    request.stall_timeout = config_.download_stall;
    request.max_body = config_.archive_cap;
    request.on_chunk = on_chunk;
    // The sink holds a reference to the local file, which therefore has to stay in place until the
    // request has returned. A false from append tells the client that the chunk could not be
    // stored.
    request.sink = [&file](const char* data, std::size_t length) { return file->append(data, length); };
    auto response = http::get(request);
    if (!response) return std::unexpected(from_http(response.error()));
    if (response->status < 200 || response->status > 299) {
      return std::unexpected(
          error(Kind::DownloadStatus, "the archive request answered status " + std::to_string(response->status)));
    }
    // Runs on the finished file through its descriptor. Nothing unpacks the archive before this
    // check has passed.
    if (auto verified = minisign::verify_file(key_, *signature, file->fd()); !verified) {
      return std::unexpected(error(Kind::Signature, verified.error()));
    }
    // The release installs only as the version its manifest named, so an
    // archive of another version is never offered.
    auto product = update_install::read_release_product(*file);
    if (!product) return std::unexpected(error(Kind::Version, "the release cannot be read: " + product.error()));
    if (product->version != update.version) {
      return std::unexpected(error(Kind::Version, "the release holds version " + product->version +
                                                      " but its manifest names " + update.version));
    }
    return std::move(*file);
  }

  // The manifest's signature file lies beside it ("<manifest>.minisig"), as
  // the release tool publishes it; a manifest without one is refused.
  std::expected<void, UpdaterError> verify_manifest(const std::string& endpoint, const std::string& body) {
    http::Request request;
    request.url = endpoint + ".minisig";
    request.ca_file = config_.ca_file;
    request.total_timeout = config_.check_timeout;
    request.connect_timeout = config_.connect_timeout;
    request.max_body = kMaxSignatureBytes;
    auto response = http::get(request);
    if (!response) return std::unexpected(from_http(response.error()));
    if (response->status < 200 || response->status > 299) {
      return std::unexpected(error(
          Kind::Signature,
          "the release manifest is not signed: its signature answered status " + std::to_string(response->status)));
    }
    // The signature file's text is parsed as it arrives, while the archive's signature is a JSON
    // string in Base64 and goes through decode_signature.
    auto signature = minisign::parse_signature(response->body);
    if (!signature) return std::unexpected(error(Kind::Signature, "the manifest's signature: " + signature.error()));
    // The signature covers the body's exact bytes, so it is checked on the text as received and
    // not on anything parsed or rewritten.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(body.data());
    if (auto verified = minisign::verify(key_, *signature, {bytes, body.size()}); !verified) {
      return std::unexpected(error(Kind::Signature, "the manifest's signature: " + verified.error()));
    }
    return {};
  }

  std::expected<void, UpdaterError> install(const UpdateHandle& update, const ArchiveFile& archive,
                                            std::chrono::steady_clock::time_point deadline) override {
    update_install::InstallOptions options;
    // install_tree compares this with the product file of the extracted tree, which repeats the
    // check made after the download on the files that will actually be put in place.
    options.expected_version = update.version;
    options.command_link = config_.command_link;
    options.limits.deadline = deadline;
    // Against a deadline (at exit) the leftovers of earlier installations
    // stay for the next start to remove, so the exit is not delayed.
    if (deadline == std::chrono::steady_clock::time_point{}) options.stale_before = installed_tree::started();
    return update_install::install_tree(archive, config_.install_root, config_.executable_name, options);
  }

 private:
  Config config_;
  minisign::PublicKey key_;
};

// A member of another type counts as absent, so callers have one null case to handle. The pointer
// leads into the object and is valid only as long as the parsed document lives.
const json::Value* string_member(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr && v->is_string() ? v : nullptr;
}

}  // namespace

ArchiveFile::File::~File() {
  // The file has no name in its folder once create has unlinked it or opened it unnamed, so
  // closing the last descriptor also frees its disk space.
  if (fd >= 0) ::close(fd);
}

std::expected<ArchiveFile, std::string> ArchiveFile::create(const std::filesystem::path& dir) {
  std::error_code ec;
  const std::filesystem::path folder = dir.empty() ? std::filesystem::temp_directory_path(ec) : dir;
  if (ec) return std::unexpected(ec.message());
  // Unnamed from the start where the file system allows it; otherwise a
  // private name that is removed at once.
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These are the errors by which a file system or kernel without O_TMPFILE answers. Others, such
  // as a missing folder or denied access, would meet the named file too and are reported as they
  // are.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    std::string pattern = (folder / ".tervo-download-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(pattern.c_str());
  }
  if (fd < 0) return std::unexpected(folder.string() + ": " + std::strerror(errno));
  ArchiveFile out;
  // The descriptor belongs to a shared File, so it stays open until its last holder is gone.
  out.file_ = std::make_shared<File>();
  out.file_->fd = fd;
  return out;
}

std::expected<ArchiveFile, std::string> ArchiveFile::from_bytes(std::span<const std::uint8_t> bytes,
                                                                const std::filesystem::path& dir) {
  auto file = create(dir);
  if (!file) return file;
  // An empty span succeeds and gives an empty file, since append then has nothing to write.
  if (!file->append(reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
    return std::unexpected(std::string("the file cannot be written: ") + std::strerror(errno));
  }
  return file;
}

std::uint64_t ArchiveFile::size() const {
  struct stat st {};
  // Zero stands for an empty file, for no file at all and for a failed fstat alike, so it cannot
  // serve to tell an error.
  if (!file_ || ::fstat(file_->fd, &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// Writes at the descriptor's current position, so successive chunks follow one another. A write
// may take less than asked: of 10 bytes with 4 taken, the loop goes on with the remaining 6. On
// false, part of the data may already be in the file.
bool ArchiveFile::append(const char* data, std::size_t length) const {
  if (!file_) return false;
  while (length > 0) {
    const ssize_t n = ::write(file_->fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

long ArchiveFile::read_at(std::uint64_t offset, std::uint8_t* out, std::size_t length) const {
  if (!file_) return -1;
  while (true) {
    // pread leaves the file position alone, so reading does not disturb append. The count may be
    // smaller than length and is 0 at the end of the file, which the archive reader takes as its
    // end; on a failure errno is left for the caller's message.
    const ssize_t n = ::pread(file_->fd, out, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

// The first 19 characters have fixed positions, and the shortest accepted text adds a single "Z",
// which makes 20. The size is tested before any direct index, so a short text is refused without
// reading past its end.
bool is_rfc3339(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) {
    return false;
  }
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  const int year = number(s, 0, 4), month = number(s, 5, 2), day = number(s, 8, 2);
  const int hour = number(s, 11, 2), minute = number(s, 14, 2), second = number(s, 17, 2);
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes the table. February is listed with 29 days, and
  // the leap rule below then refuses the 29th in other years: 2000 and 2024 have it, 1900 and 2023
  // do not.
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  // A second of 60 is allowed for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return false;
  // Position 19 is just past the seconds. From there on the length varies, so each index is
  // preceded by a bounds test.
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    ++at;
    const std::size_t start = at;
    while (at < s.size() && std::isdigit(static_cast<unsigned char>(s[at]))) ++at;
    // A point needs at least one digit after it.
    if (at == start) return false;
  }
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) return at + 1 == s.size();
  if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    // The offset has to end the text: for "2024-05-17T08:30:00+02:00" at is 19 and the size is 25,
    // which is 19 + 6. Anything after it is refused.
    return at + 6 == s.size() && digits(s, at + 1, 2) && s[at + 3] == ':' && digits(s, at + 4, 2) &&
           number(s, at + 1, 2) <= 23 && number(s, at + 4, 2) <= 59;
  }
  return false;
}

std::expected<std::optional<UpdateHandle>, UpdaterError> read_manifest(std::string_view body,
                                                                       const shell::SemVer& current,
                                                                       const std::string& platform_key) {
  json::ParseOptions options;
  // A key given twice makes the whole manifest fail, so no choice between two versions or two
  // addresses ever arises.
  options.duplicates = json::DuplicateKeys::Reject;
  auto doc = json::parse(body, options);
  if (!doc) {
    return std::unexpected(
        error(Kind::ManifestJson, fmt::format("the release manifest is not valid JSON: {} at line {} column {}",
                                              doc.error().message, doc.error().line, doc.error().column)));
  }
  auto invalid = [](std::string text) { return std::unexpected(error(Kind::NoValidManifest, std::move(text))); };
  if (!doc->is_object()) return invalid("the release manifest is not an object");
  const json::Object& root = doc->as_object();
  const json::Value* version = string_member(root, "version");
  // Used also when "version" is there but is not text: {"version": 3, "name": "1.2.0"} gives
  // 1.2.0.
  if (version == nullptr) version = string_member(root, "name");
  if (version == nullptr) return invalid("the release manifest names no version");
  const auto parsed = semver::parse(version->as_string());
  if (!parsed) return std::unexpected(error(Kind::Version, "not a semantic version: " + version->as_string()));

  UpdateHandle handle;
  // Kept in the manifest's own spelling, because download compares it as text with the version in
  // the archive's product file.
  handle.version = version->as_string();
  // Notes and date are optional, and null counts as absent; a value of the wrong type makes the
  // manifest invalid.
  if (const json::Value* notes = root.find("notes"); notes != nullptr && !notes->is_null()) {
    if (!notes->is_string()) return invalid("the release notes are not text");
    handle.notes = notes->as_string();
  }
  if (const json::Value* date = root.find("pub_date"); date != nullptr && !date->is_null()) {
    if (!date->is_string() || !is_rfc3339(date->as_string())) return invalid("the release date is not RFC 3339");
    handle.pub_date = date->as_string();
  }
  const json::Object* target = nullptr;
  // The mere presence of "platforms" selects the table form, and a null there is an error. Without
  // it the manifest describes a single release, with url and signature at the top level.
  if (const json::Value* platforms = root.find("platforms"); platforms != nullptr) {
    if (!platforms->is_object()) return invalid("the platform table is not an object");
    const json::Value* entry = platforms->as_object().find(platform_key);
    if (entry == nullptr) return std::unexpected(error(Kind::TargetNotFound, "no release for " + platform_key));
    if (!entry->is_object()) return invalid("the platform entry is not an object");
    target = &entry->as_object();
  } else {
    target = &root;
  }
  const json::Value* url = string_member(*target, "url");
  const json::Value* signature = string_member(*target, "signature");
  if (url == nullptr || signature == nullptr) return invalid("the release names no url or signature");
  if (!http::is_https_url(url->as_string())) {
    return std::unexpected(error(Kind::UrlParse, "the archive's address is not an https URL"));
  }
  handle.url = url->as_string();
  handle.signature = signature->as_string();
  // Compared only after every field was checked, so a faulty manifest is an error even when its
  // release is old. An equal or lower version gives an empty optional: with 1.4.0 running, 1.4.0
  // and 1.3.9 offer nothing and 1.4.1 is returned.
  if (semver::compare(*parsed, current) != std::strong_ordering::greater) return std::optional<UpdateHandle>();
  return std::optional<UpdateHandle>(std::move(handle));
}

std::expected<std::shared_ptr<SelfUpdater>, UpdaterError> build(const Config& config) {
  if (config.endpoints.empty()) return std::unexpected(error(Kind::NoEndpoint, "no update endpoint configured"));
  // One address that is not https refuses the whole configuration, even if the others would do.
  for (const auto& endpoint : config.endpoints) {
    if (!http::is_https_url(endpoint)) {
      return std::unexpected(error(Kind::InsecureEndpoint, "the update endpoint is not https"));
    }
  }
  if (config.pubkey.empty()) {
    return std::unexpected(error(Kind::Signature, "no update public key: a release could not be verified"));
  }
  // The key is configured as Base64 around the minisign key text, so it is decoded here and then
  // parsed. A bad key thus shows when the updater is built and not at the first check.
  auto text = base64::decode(config.pubkey);
  if (!text) return std::unexpected(error(Kind::Signature, "the update public key is not Base64: " + text.error()));
  auto key = minisign::parse_public_key(std::string(text->begin(), text->end()));
  if (!key) return std::unexpected(error(Kind::Signature, key.error()));
  return std::make_shared<HttpUpdater>(config, *key);
}

}  // namespace tervo::updater
