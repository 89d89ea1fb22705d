/*
 * Downloads the notice feed, decides whether its entry concerns this version and user, and keeps
 * the result for the pages. A fetch runs as a chain: fetch_feed gets the body, parse_feed checks
 * it, select applies the version bounds and the dismissed ids, and set_active stores and announces
 * the outcome. A feed without an entry travels the same chain as an empty optional and clears the
 * held notice, while an error stops in fetch_now. dismiss writes the id to the settings first and
 * then clears the notice through set_active.
 */
#include "core/src/services/notice.h"

#include <algorithm>

#include "base/log.h"
#include "core/src/services/async_runtime.h"
#include "core/src/services/http_client.h"
#include "core/src/settings/settings.h"
#include "core/src/util/semver.h"

namespace tervo::notice {
namespace {

constexpr const char* kNoticeLog = "tervo_lib::notice";

std::expected<std::string, std::string> required_text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr) return std::unexpected(fmt::format("missing field `{}`", key));
  if (!v->is_string()) return std::unexpected(fmt::format("field `{}` is not a string", key));
  return v->as_string();
}

// The outer result carries a type error, the inner optional says whether there is text: a missing
// key and an explicit null both give an empty optional, while an empty string counts as text.
std::expected<std::optional<std::string>, std::string> optional_text(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(fmt::format("field `{}` is not a string or null", key));
  return std::optional<std::string>(v->as_string());
}

// Stops at the first bad field, so the reading order decides which error is reported when several
// are wrong.
std::expected<FeedNotice, std::string> read_entry(const json::Object& o) {
  FeedNotice n;
  auto id = required_text(o, "id");
  if (!id) return std::unexpected(id.error());
  n.id = std::move(*id);
  auto severity = required_text(o, "severity");
  if (!severity) return std::unexpected(severity.error());
  if (*severity == "info") {
    n.severity = NoticeSeverity::Info;
  } else if (*severity == "important") {
    n.severity = NoticeSeverity::Important;
  } else if (*severity == "critical") {
    n.severity = NoticeSeverity::Critical;
  } else {
    return std::unexpected(
        fmt::format("unknown variant `{}`, expected one of `info`, `important`, `critical`", *severity));
  }
  auto title = required_text(o, "title");
  if (!title) return std::unexpected(title.error());
  n.title = std::move(*title);
  auto body = required_text(o, "body");
  if (!body) return std::unexpected(body.error());
  n.body = std::move(*body);
  // Pairs each optional key with the member it fills. The version bounds stay plain text here and
  // are parsed only in select.
  for (auto [key, out] :
       {std::pair{"url", &n.url}, std::pair{"minVersion", &n.min_version}, std::pair{"maxVersion", &n.max_version}}) {
    auto value = optional_text(o, key);
    if (!value) return std::unexpected(value.error());
    *out = std::move(*value);
  }
  return n;
}

}  // namespace

std::string_view severity_text(NoticeSeverity severity) {
  switch (severity) {
    case NoticeSeverity::Info:
      return "info";
    case NoticeSeverity::Important:
      return "important";
    case NoticeSeverity::Critical:
      return "critical";
  }
  return "info";
}

json::Value NoticeDto::to_json() const {
  json::Object out;
  out.set("id", json::Value(id));
  out.set("severity", json::Value(severity_text(severity)));
  out.set("title", json::Value(title));
  out.set("body", json::Value(body));
  if (url) out.set("url", json::Value(*url));
  return json::Value(std::move(out));
}

std::expected<std::optional<FeedNotice>, std::string> parse_feed(std::string_view body) {
  json::ParseOptions options;
  options.duplicates = json::DuplicateKeys::Reject;
  auto doc = json::parse(body, options);
  if (!doc) {
    return std::unexpected(
        fmt::format("{} at line {} column {}", doc.error().message, doc.error().line, doc.error().column));
  }
  if (!doc->is_object()) return std::unexpected(std::string("invalid type: expected an object"));
  const json::Value* notice = doc->as_object().find("notice");
  // No entry is a success, not an error, so fetch_now goes on and clears the active notice.
  if (notice == nullptr || notice->is_null()) return std::optional<FeedNotice>();
  if (!notice->is_object()) return std::unexpected(std::string("field `notice` is not an object or null"));
  auto entry = read_entry(notice->as_object());
  if (!entry) return std::unexpected(entry.error());
  return std::optional<FeedNotice>(std::move(*entry));
}

std::expected<std::optional<FeedNotice>, std::string> fetch_feed(const FeedConfig& config) {
  http::Request request;
  request.url = config.url;
  request.ca_file = config.ca_file;
  request.total_timeout = config.timeout;
  request.connect_timeout = config.timeout;
  request.max_body = kFeedBodyCap;
  auto response = http::get(request);
  if (!response) {
    if (response.error().kind == http::Error::Kind::TooLarge) {
      return std::unexpected(fmt::format("feed body exceeds {} bytes", kFeedBodyCap));
    }
    return std::unexpected(response.error().text);
  }
  // Must come before the range check below, which would turn 404 into an error.
  if (response->status == 404) return std::optional<FeedNotice>();
  if (response->status >= 400 && response->status <= 599) {
    return std::unexpected(fmt::format("HTTP status {}", response->status));
  }
  return parse_feed(response->body);
}

std::vector<std::string> dismissed_ids(const json::Value& value) {
  std::vector<std::string> out;
  if (!value.is_array()) return out;
  for (const auto& v : value.as_array()) {
    // One element that is not a string voids the whole list, including the ids already collected:
    // "a", 1, "b" gives no ids.
    if (!v.is_string()) return {};
    out.push_back(v.as_string());
  }
  return out;
}

std::optional<NoticeDto> select(const std::optional<FeedNotice>& entry, const shell::SemVer& app_version,
                                const std::vector<std::string>& dismissed, std::string_view site) {
  if (!entry) return std::nullopt;
  // Both bounds are inclusive, and a bound that cannot be parsed hides the notice. With bounds
  // 1.2.0 and 1.4.0, versions 1.2.0 and 1.4.0 pass and 1.4.1 does not.
  if (entry->min_version) {
    const auto min = semver::parse(*entry->min_version);
    if (!min || semver::compare(app_version, *min) == std::strong_ordering::less) return std::nullopt;
  }
  if (entry->max_version) {
    const auto max = semver::parse(*entry->max_version);
    if (!max || semver::compare(app_version, *max) == std::strong_ordering::greater) return std::nullopt;
  }
  if (std::find(dismissed.begin(), dismissed.end(), entry->id) != dismissed.end()) return std::nullopt;
  NoticeDto dto{entry->id, entry->severity, entry->title, entry->body, std::nullopt};
  // The slash ends the host name, so a url whose host merely begins with the site's text does not
  // match. A url that fails the test is dropped and the notice goes out without it.
  const std::string prefix = std::string(site) + "/";
  if (entry->url && site.starts_with("https://") && entry->url->starts_with(prefix)) dto.url = entry->url;
  return dto;
}

std::shared_ptr<NoticeService> NoticeService::create(std::weak_ptr<shell::App> app,
                                                     std::shared_ptr<settings::SettingsStore> settings, FeedConfig feed,
                                                     shell::SemVer app_version) {
  // The constructor is private and so out of reach of make_shared; spawn_fetch needs the object to
  // be owned by a shared_ptr.
  return std::shared_ptr<NoticeService>(
      new NoticeService(std::move(app), std::move(settings), std::move(feed), std::move(app_version)));
}

std::optional<NoticeDto> NoticeService::active() const {
  std::lock_guard lock(active_mutex_);
  return active_;
}

void NoticeService::set_active(std::optional<NoticeDto> notice) {
  {
    std::lock_guard lock(active_mutex_);
    // Equality covers every field, so an edited title under the same id is announced again.
    if (active_ == notice) return;
    active_ = notice;
  }
  // Emitted after the lock is released, so a listener that calls active() in turn does not block
  // on it. Once the app is gone the new state is still held, but no event goes out.
  if (auto app = app_.lock()) app->emit("notice:changed", notice ? notice->to_json() : json::Value());
}

void NoticeService::spawn_fetch() {
  auto self = shared_from_this();
  // The captured pointer keeps the service alive until the task has finished.
  if (!async_runtime().spawn([self] { self->fetch_now(); })) {
    LOG_DEBUG(kNoticeLog, "notice.fetch.failed error={}", "the fetch could not be started");
  }
}

void NoticeService::fetch_now() {
  http::global_init();
  auto feed = fetch_feed(feed_);
  if (!feed) {
    LOG_DEBUG(kNoticeLog, "notice.fetch.failed error={}", feed.error());
    return;
  }
  // Read after the download, so an id dismissed while it ran is respected. Without a settings
  // store nothing counts as dismissed.
  const auto dismissed = settings_ ? dismissed_ids(settings_->get("notice.dismissedIds")) : std::vector<std::string>{};
  set_active(select(*feed, version_, dismissed, feed_.site));
}

std::expected<void, HostError> NoticeService::dismiss(const std::string& id) {
  {
    std::lock_guard lock(dismiss_mutex_);
    auto ids = settings_ ? dismissed_ids(settings_->get("notice.dismissedIds")) : std::vector<std::string>{};
    // An id already listed needs no write, yet the active notice is still cleared below.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      ids.push_back(id);
      json::Array list;
      for (auto& s : ids) list.emplace_back(std::move(s));
      if (!settings_) return std::unexpected(HostError::internal("no settings store"));
      if (auto stored = settings_->set("notice.dismissedIds", json::Value(std::move(list))); !stored) {
        return std::unexpected(stored.error());
      }
    }
  }
  bool clears = false;
  {
    // Only the comparison runs under this lock: set_active takes the same non-recursive mutex and
    // would deadlock if called inside the block.
    std::lock_guard lock(active_mutex_);
    clears = active_ && active_->id == id;
  }
  if (clears) set_active(std::nullopt);
  return {};
}

}  // namespace tervo::notice
