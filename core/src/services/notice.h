// The notice feed: at most one short announcement from "/notice.json" on
// the release host, kept only when it is meant for the running version and
// the user has not dismissed it, held as the active notice and announced to
// the windows as "notice:changed". The feed carries no signature; a failed
// fetch leaves the active notice as it was and writes a debug line.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"
#include "shell/include/context.h"

namespace tervo::settings {
class SettingsStore;
}

namespace tervo::notice {

enum class NoticeSeverity { Info, Important, Critical };

// "info", "important", "critical".
std::string_view severity_text(NoticeSeverity severity);

// The active notice as the pages see it: {"id", "severity", "title",
// "body", "url"?}; "url" is left out when there is none.
struct NoticeDto {
  std::string id;
  NoticeSeverity severity = NoticeSeverity::Info;
  std::string title;
  std::string body;
  std::optional<std::string> url;
  json::Value to_json() const;
  friend bool operator==(const NoticeDto&, const NoticeDto&) = default;
};

// The feed's one entry as read.
struct FeedNotice {
  std::string id;
  NoticeSeverity severity = NoticeSeverity::Info;
  std::string title;
  std::string body;
  std::optional<std::string> url;
  std::optional<std::string> min_version;
  std::optional<std::string> max_version;
};

inline constexpr std::uint64_t kFeedBodyCap = 65536;

struct FeedConfig {
  std::string url;                               // https://<release host>/notice.json
  std::string site;                              // https://<the product's web site>, no trailing "/"
  std::optional<std::filesystem::path> ca_file;  // trust this CA bundle instead of the system's (tests)
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
};

// The feed document {"notice": {...} | null}: none or the entry, or the
// reader's text. Keys are case-sensitive, unknown keys ignored, a repeated
// key, a missing required key or a wrong type makes the document invalid.
std::expected<std::optional<FeedNotice>, std::string> parse_feed(std::string_view body);

// GET the feed: 404 is no notice; any other status from 400 to 599, a body
// over 65536 bytes, a transport failure or an invalid document is an error.
std::expected<std::optional<FeedNotice>, std::string> fetch_feed(const FeedConfig& config);

// What the entry means for this version, these dismissed ids and the site:
// none outside its version bounds or when dismissed; the url kept only on
// the site over https.
std::optional<NoticeDto> select(const std::optional<FeedNotice>& entry, const shell::SemVer& app_version,
                                const std::vector<std::string>& dismissed, std::string_view site);

// The dismissed ids as a list of texts; a missing or malformed value is empty.
std::vector<std::string> dismissed_ids(const json::Value& value);

class NoticeService : public std::enable_shared_from_this<NoticeService> {
 public:
  static std::shared_ptr<NoticeService> create(std::weak_ptr<shell::App> app,
                                               std::shared_ptr<settings::SettingsStore> settings, FeedConfig feed,
                                               shell::SemVer app_version);

  // A copy of the active notice.
  std::optional<NoticeDto> active() const;
  // Replaces the active notice and emits "notice:changed" unless it is
  // equal to the held one.
  void set_active(std::optional<NoticeDto> notice);
  // One fetch as a detached task; returns at once.
  void spawn_fetch();
  // The fetch task's body, on the calling thread.
  void fetch_now();
  // Records the id among the dismissed ones (once; the oldest dropped past
  // 1,024) and clears the active notice when it carries that id. A store
  // that refuses the list answers its error and the notice stays.
  std::expected<void, HostError> dismiss(const std::string& id);

 private:
  NoticeService(std::weak_ptr<shell::App> app, std::shared_ptr<settings::SettingsStore> settings, FeedConfig feed,
                shell::SemVer version)
      : app_(std::move(app)), settings_(std::move(settings)), feed_(std::move(feed)), version_(std::move(version)) {}
  std::weak_ptr<shell::App> app_;
  std::shared_ptr<settings::SettingsStore> settings_;
  FeedConfig feed_;
  shell::SemVer version_;
  mutable std::mutex active_mutex_;
  std::optional<NoticeDto> active_;
  // Serialises the read, extension and write of the dismissed list.
  std::mutex dismiss_mutex_;
};

}  // namespace tervo::notice
