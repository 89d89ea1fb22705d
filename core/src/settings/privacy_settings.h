// The capture's privacy rules as the settings table holds them, and the
// clipboard cursor row (the id of the item the program itself last put on
// the pasteboard). Both read and write a connection directly, outside the
// settings store.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "core/src/database/db.h"
#include "core/src/database/sqlite.h"
#include "core/src/settings/privacy.h"
#include "core/src/settings/settings.h"
#include "core/src/util/host_error.h"

namespace tervo::settings {

inline constexpr std::string_view kClipboardCursorKey = "internal.clipboardCursor";

struct PrivacySettings {
  std::vector<privacy::BlocklistEntry> blocklist;
  bool skip_confidential = true;
  bool skip_transient = true;

  friend bool operator==(const PrivacySettings&, const PrivacySettings&) = default;
};

// Builds the rules from the three rows on a connection whose lock the caller
// holds. A missing row, or a row that does not read as its key's type (one
// malformed blocklist entry is enough), gives the key's default; no limits
// apply here. When the database fails to read a row (busy, broken), the
// rules in `loaded` are kept whole and a warning is logged; without them the
// defaults stand. Never fails.
PrivacySettings load_privacy(sqlite::Connection& conn, const PrivacySettings* loaded = nullptr);

// The one shared copy the capture consults, behind its own mutex.
class SharedPrivacySettings {
 public:
  explicit SharedPrivacySettings(PrivacySettings initial) : value_(std::move(initial)) {}
  PrivacySettings get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void replace(PrivacySettings next) {
    std::lock_guard lock(mutex_);
    value_ = std::move(next);
  }

 private:
  mutable std::mutex mutex_;
  PrivacySettings value_;
};

// The settings listener that rebuilds the shared rules whenever one of the
// three privacy keys changes: the connection's lock for the load, then the
// rules' lock for the swap, never both at once.
Listener privacy_reload_listener(db::ConnectionRef write, std::shared_ptr<SharedPrivacySettings> shared);

// Stores the cursor (an id) or removes it (none) on a connection whose lock
// the caller holds; storage-error with the database's text on failure.
std::expected<void, HostError> save_clipboard_cursor(sqlite::Connection& conn, std::optional<std::string_view> id);
// Lock the write connection, store or remove; a failure is only logged.
void set_clipboard_cursor(const db::ConnectionRef& write, std::string_view id);
void clear_clipboard_cursor(const db::ConnectionRef& write);

}  // namespace tervo::settings
