/*
 * Loads the capture's privacy rules from three settings rows, keeps a shared copy of them current,
 * and stores or removes the clipboard cursor row. When one of the three keys changes, the listener
 * runs load_privacy again and swaps the result into the shared copy. The two cursor functions take
 * the connection's lock and go through save_clipboard_cursor, which expects it held.
 */
#include "core/src/settings/privacy_settings.h"

#include "base/log.h"

namespace tervo::settings {
namespace {

constexpr const char* kPrivacySettingsLog = "tervo_lib::settings";
constexpr std::string_view kBlocklist = "privacy.blocklist";
constexpr std::string_view kSkipConfidential = "privacy.skipConfidential";
constexpr std::string_view kSkipTransient = "privacy.skipTransient";

// The row's boolean, or true (the default) when absent or of another type.
bool flag_of(const std::optional<std::string>& text) {
  if (!text) return true;
  auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_bool()) return true;
  return parsed->as_bool();
}

}  // namespace

PrivacySettings load_privacy(sqlite::Connection& conn, const PrivacySettings* loaded) {
  auto confidential = read_row(conn, kSkipConfidential);
  auto transient = read_row(conn, kSkipTransient);
  auto blocklist = read_row(conn, kBlocklist);
  // The first failed read decides: earlier rules, if given, are returned whole, so rows of
  // different loads do not mix. Without them the loop stops after one warning, and the rows that
  // did read are still applied below.
  for (const auto* failed : {&confidential, &transient, &blocklist}) {
    if (failed->has_value()) continue;
    LOG_WARN(kPrivacySettingsLog, "privacy.load-failed err={}", log::quote_value(failed->error().message));
    if (loaded != nullptr) return *loaded;
    break;
  }
  PrivacySettings out;
  if (confidential) out.skip_confidential = flag_of(*confidential);
  if (transient) out.skip_transient = flag_of(*transient);
  // A missing row or a list that does not parse leaves the blocklist empty.
  if (blocklist && *blocklist) {
    if (auto entries = privacy::parse_blocklist(**blocklist)) out.blocklist = std::move(*entries);
  }
  return out;
}

Listener privacy_reload_listener(db::ConnectionRef write, std::shared_ptr<SharedPrivacySettings> shared) {
  return [write = std::move(write), shared = std::move(shared)](std::string_view key, const json::Value&) {
    if (key != kBlocklist && key != kSkipConfidential && key != kSkipTransient) return;
    const PrivacySettings current = shared->get();
    PrivacySettings next;
    {
      // SettingsStore::set writes the row and lets go of the connection before it calls listeners,
      // so this load can take the lock and sees the new value.
      auto conn = write->lock();
      next = load_privacy(*conn, &current);
    }
    shared->replace(std::move(next));
  };
}

std::expected<void, HostError> save_clipboard_cursor(sqlite::Connection& conn, std::optional<std::string_view> id) {
  // The id is stored as JSON text, so abc becomes "abc" with its quotes. Deleting a row that is
  // not there also succeeds.
  sqlite::Result<std::int64_t> done = id ? conn.execute("INSERT OR REPLACE INTO settings(key, value) VALUES (?, ?)",
                                                        kClipboardCursorKey, encode_value(json::Value(*id)))
                                         : conn.execute("DELETE FROM settings WHERE key = ?", kClipboardCursorKey);
  if (!done) return std::unexpected(sqlite::to_host_error(done.error()));
  return {};
}

void set_clipboard_cursor(const db::ConnectionRef& write, std::string_view id) {
  auto conn = write->lock();
  if (auto saved = save_clipboard_cursor(*conn, id); !saved) {
    LOG_WARN(kPrivacySettingsLog, "clipboard cursor set failed: {}", saved.error().message());
  }
}

void clear_clipboard_cursor(const db::ConnectionRef& write) {
  auto conn = write->lock();
  if (auto saved = save_clipboard_cursor(*conn, std::nullopt); !saved) {
    LOG_WARN(kPrivacySettingsLog, "clipboard cursor clear failed: {}", saved.error().message());
  }
}

}  // namespace tervo::settings
