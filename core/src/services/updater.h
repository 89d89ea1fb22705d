// The self-updater: reads the release manifest from the update endpoint,
// downloads the release archive and verifies its minisign signature before
// anything is kept, and installs it in place of the running program.
//
// The manifest: {"version" (or "name"), "notes"?, "pub_date"? (RFC 3339),
// "platforms": {"<os>-<arch>": {"url", "signature"}}} or "url" and
// "signature" at the top level. "signature" is the Base64 text of the
// archive's minisign signature file. Status 204 means no newer release.
// A release counts only when its version is strictly higher than ours, and
// only once the manifest verified against its own signature file, published
// beside it ("latest.json.minisig"); the version the archive's signature
// names in the release tool's trusted comment ("tervo <version> <platform>")
// must be the manifest's, and so must the one in the archive's product file
// before a download counts as done.
//
// On Linux the archive is a gzip-compressed tar of the installed tree. It is
// streamed into a private unnamed temporary file and its signature checked
// over that file, so memory stays flat whatever its size; it is then
// extracted into a fresh private folder next to that tree, which takes the
// old tree's place in one rename (update_install.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/include/context.h"

namespace tervo::updater {

using Bytes = std::vector<std::uint8_t>;

// This build's processor: the name in the platform key ("linux-x86_64") and
// the name the pages are told ("x64").
#if defined(__x86_64__)
inline constexpr std::string_view kArchKey = "x86_64";
inline constexpr std::string_view kArchName = "x64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchKey = "aarch64";
inline constexpr std::string_view kArchName = "arm64";
#else
inline constexpr std::string_view kArchKey = "unknown";
inline constexpr std::string_view kArchName = "unknown";
#endif

// Every failure carries a kind, fine enough to tell why a step failed, and
// a display text for the log.
struct UpdaterError {
  enum class Kind {
    Http,              // the HTTP client failed; see `connect` and `timeout`
    Version,           // a version text that is not semantic versioning
    ManifestJson,      // the release manifest is not valid JSON
    NoValidManifest,   // no valid release manifest from the endpoint
    UrlParse,          // an address that does not parse
    TargetNotFound,    // no entry for this platform in the manifest
    DownloadStatus,    // the archive request answered a status outside 2xx
    Signature,         // the signature did not verify or could not be read
    SignatureBase64,   // the signature is not valid Base64
    SignatureUtf8,     // the decoded signature is not UTF-8 text
    NoEndpoint,        // no endpoint configured
    InsecureEndpoint,  // an endpoint that is not https
    Io,                // reading or writing files
    Archive,           // the archive's format or one of its entries
    TempDir,           // the private extraction folder
    Install,           // putting the new tree in place
    Other,
  };
  Kind kind = Kind::Other;
  bool connect = false;  // Http: no connection was made
  bool timeout = false;  // Http: a time limit passed
  std::string text;
};

// A release the check found: its version text, where its archive lies and
// its signature. Copyable.
struct UpdateHandle {
  std::string version;
  std::string url;
  std::string signature;  // Base64 of the signature file's text
  std::string notes;
  std::optional<std::string> pub_date;
  friend bool operator==(const UpdateHandle&, const UpdateHandle&) = default;
};

// A downloaded archive: a private temporary file without a name, gone when
// the last copy of the handle goes. Copies share the file.
class ArchiveFile {
 public:
  // An empty file in `dir` (the system's temporary folder when empty) that
  // no other process can open by name.
  static std::expected<ArchiveFile, std::string> create(const std::filesystem::path& dir);
  // A file holding these bytes (tests and small archives).
  static std::expected<ArchiveFile, std::string> from_bytes(std::span<const std::uint8_t> bytes,
                                                            const std::filesystem::path& dir = {});
  int fd() const { return file_ ? file_->fd : -1; }
  // The file's current length.
  std::uint64_t size() const;
  // Appends at the end; false when the write failed.
  bool append(const char* data, std::size_t length) const;
  // Reads up to `length` bytes at `offset`; the count read, or -1.
  long read_at(std::uint64_t offset, std::uint8_t* out, std::size_t length) const;

 private:
  struct File {
    int fd = -1;
    ~File();
  };
  std::shared_ptr<File> file_;
};

// Called with each received piece's length and the announced total length.
using ChunkFn = std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;

class SelfUpdater {
 public:
  virtual ~SelfUpdater() = default;
  // None when there is no newer release.
  virtual std::expected<std::optional<UpdateHandle>, UpdaterError> check() = 0;
  // The archive once its signature verified.
  virtual std::expected<ArchiveFile, UpdaterError> download(const UpdateHandle& update, const ChunkFn& on_chunk) = 0;
  // Puts the new version in place of the running program; gives up, leaving
  // the running version in place, once `deadline` has passed (none when
  // zero).
  virtual std::expected<void, UpdaterError> install(const UpdateHandle& update, const ArchiveFile& archive,
                                                    std::chrono::steady_clock::time_point deadline) = 0;
};

// Obtains the updater built from the configuration; fails, for example,
// when no endpoint is configured.
using UpdaterSource = std::function<std::expected<std::shared_ptr<SelfUpdater>, UpdaterError>()>;

struct Config {
  std::vector<std::string> endpoints;  // the manifest's addresses, tried in order
  std::string pubkey;                  // Base64 of the public key file's text
  shell::SemVer current_version;
  std::string platform_key = "linux-x86_64";
  // Trust this CA bundle instead of the system's (tests).
  std::optional<std::filesystem::path> ca_file;
  // The installed tree that an installation replaces, and the executable's
  // name inside it, which a release's tree must hold.
  std::filesystem::path install_root;
  std::string executable_name = "tervo";
  // The prefix's link to the program, switched to the new tree where the
  // file system cannot exchange two folders; empty: none.
  std::filesystem::path command_link;
  // Where the download's temporary file is made; the system's temporary
  // folder when empty.
  std::filesystem::path download_dir;
  std::chrono::milliseconds check_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  std::chrono::seconds download_stall{std::chrono::seconds(60)};
  std::uint64_t manifest_cap = 1u << 20;
  std::uint64_t archive_cap = 512u << 20;
};

// The updater over HTTPS. Fails without a network request when no endpoint
// is configured, an endpoint is not https, or the public key is missing or
// unreadable (a release could never be verified).
std::expected<std::shared_ptr<SelfUpdater>, UpdaterError> build(const Config& config);

// The manifest's release, or none when its version is not above `current`.
std::expected<std::optional<UpdateHandle>, UpdaterError> read_manifest(std::string_view body,
                                                                       const shell::SemVer& current,
                                                                       const std::string& platform_key);

// An RFC 3339 date-time ("2026-03-01T14:05:09Z", "...09.5+01:00").
bool is_rfc3339(std::string_view text);

}  // namespace tervo::updater
