/*
 * Decides at start whether the database needs a new copy and makes it. startup_step compares
 * last-run.json with the running version and the migrations; when a copy is due it purges secret
 * items if the setting asks for that, checkpoints, and lets rotate copy the database and shift the
 * older copies. The order matters, because rotate copies only the main database file. A refusal or
 * a failed copy leaves the start record unwritten, so that the next start can try again.
 */
#include "core/src/database/snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include <fmt/format.h>

#include "base/json.h"
#include "base/log.h"
#include "core/src/database/db.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/perms.h"
#include "platform/common/private_files.h"

namespace tervo::snapshot {
namespace {

constexpr const char* kSnapshotLog = "tervo_lib";
constexpr const char* kPurgeTarget = "tervo_lib::purge_on_quit";
constexpr const char* kSnapshotTarget = "tervo_lib::snapshot";

constexpr std::string_view kPurgeKey = "privacy.purgeSensitiveOnQuit";
constexpr std::string_view kPurgeRefused = "purge failed, refusing to copy unpurged";
constexpr std::string_view kCheckpointRefused = "checkpoint incomplete, slot could hold deleted plaintext";

using log::quote_value;

std::string_view json_type_name(const json::Value& v) {
  switch (v.type()) {
    case json::Type::Null:
      return "null";
    case json::Type::Bool:
      return "boolean";
    case json::Type::Int:
    case json::Type::UInt:
      return "integer";
    case json::Type::Float:
      return "floating point";
    case json::Type::String:
      return "string";
    case json::Type::Array:
      return "sequence";
    case json::Type::Object:
      return "map";
  }
  return "value";
}

// The stored purge-on-quit setting: nothing when no row exists, else the
// boolean, or the reason it cannot be used.
std::expected<std::optional<bool>, std::string> purge_setting(sqlite::Connection& conn) {
  auto stmt = conn.prepare_cached("SELECT value FROM settings WHERE key = ?");
  if (!stmt) return std::unexpected(stmt.error().message);
  if (auto b = stmt->bind(1, kPurgeKey); !b) return std::unexpected(b.error().message);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().message);
  if (!*row) return std::nullopt;
  auto text = stmt->get_text(0);
  if (!text) return std::unexpected(text.error().message);
  auto value = json::parse(*text);
  if (!value) return std::unexpected(fmt::format("{} is not a bool: {}", kPurgeKey, value.error().message));
  if (!value->is_bool()) {
    return std::unexpected(
        fmt::format("{} is not a bool: invalid type: {}, expected a boolean", kPurgeKey, json_type_name(*value)));
  }
  return value->as_bool();
}

// The deleting form of the history filter {has: ["secret"]}: items flagged
// secret by hand or carrying a secret entity, never pinned ones, and never
// those filed in a collection while that table exists.
struct Clause {
  std::string where;
  std::array<sqlite::Value, 2> params;
};

Clause secret_purge_filter(bool collections_table_missing) {
  Clause clause{
      "WHERE (items.manual_secret = 1 OR EXISTS (SELECT 1 FROM item_facets f WHERE f.item_id = items.id AND "
      "f.facet_kind = 'entity' AND f.facet_value IN (?))) AND pinned = ?",
      {sqlite::Value(std::string("secret")), sqlite::Value(std::int64_t{0})}};
  // The table can be absent, as this runs before the migrations, and naming it would then make the
  // DELETE fail. The added text has no placeholder, so the parameters still line up.
  if (!collections_table_missing) {
    clause.where += " AND NOT EXISTS (SELECT 1 FROM item_collections c WHERE c.item_id = items.id)";
  }
  return clause;
}

bool collections_table_exists(sqlite::Connection& conn) {
  auto found =
      conn.query_value<std::int64_t>("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'item_collections'");
  return found.has_value();
}

// Deletes secret items when the user asked for them to go at quit. False when
// the copy must be refused.
bool purge_before_snapshot(sqlite::Connection& conn) {
  auto setting = purge_setting(conn);
  if (!setting) {
    LOG_WARN(kPurgeTarget, "privacy.purge-before-snapshot.setting-unusable err={}", quote_value(setting.error()));
    return false;
  }
  // A missing row counts as off. A setting that cannot be read was refused above and not taken as
  // off, because the copy could then keep secrets the user wanted gone.
  if (!setting->value_or(false)) return true;

  const Clause clause = secret_purge_filter(!collections_table_exists(conn));
  auto removed = [&]() -> sqlite::Result<std::int64_t> {
    auto stmt = conn.prepare("DELETE FROM items " + clause.where);
    if (!stmt) return std::unexpected(stmt.error());
    if (auto b = stmt->bind_all(clause.params); !b) return std::unexpected(b.error());
    return stmt->execute();
  }();
  if (!removed) {
    LOG_WARN(kPurgeTarget, "privacy.purge-before-snapshot.failed err={}", quote_value(removed.error().message));
    return false;
  }
  if (*removed > 0) LOG_INFO(kPurgeTarget, "privacy.purged-before-snapshot removed={}", *removed);
  return true;
}

// Owns one descriptor and closes it at the end of the scope; a negative one holds nothing. Copying
// is deleted, as two owners would close the same number twice.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// On failure a partial file can stay at `to`; the next call unlinks it.
std::expected<void, IoError> copy_private(const std::filesystem::path& from, const std::filesystem::path& to) {
  Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (src.fd < 0) return std::unexpected(IoError::last());
  // Replace a leftover copy; the new file is owner-only before it holds a byte.
  if (::unlink(to.c_str()) != 0 && errno != ENOENT) return std::unexpected(IoError::last());
  // O_EXCL makes this fail if the name was taken again after the unlink, so no existing file or
  // link gets the data.
  Fd dst(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, perms::FILE_MODE));
  if (dst.fd < 0) return std::unexpected(IoError::last());
  // The umask can clear bits of the mode given to open; fchmod sets them exactly.
  if (::fchmod(dst.fd, perms::FILE_MODE) != 0) return std::unexpected(IoError::last());
  std::array<char, 1 << 16> buffer;
  for (;;) {
    const ssize_t n = ::read(src.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last());
    }
    if (n == 0) break;
    // write may take only part: if it takes 40000 of 65536 bytes, the next round writes the other
    // 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(dst.fd, buffer.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(IoError::last());
      }
      done += w;
    }
  }
  // The bytes must be on disk before rotate gives the file its final name, or a crash could leave
  // a short copy under that name.
  if (::fsync(dst.fd) != 0) return std::unexpected(IoError::last());
  // Closed by hand to see a late write error; the -1 keeps the destructor from closing it again.
  const int fd = std::exchange(dst.fd, -1);
  if (::close(fd) != 0) return std::unexpected(IoError::last());
  return {};
}

}  // namespace

std::optional<LastRun> parse_last_run(std::string_view text) {
  json::ParseOptions options;
  options.duplicates = json::DuplicateKeys::Reject;
  auto value = json::parse(text, options);
  if (!value || !value->is_object()) return std::nullopt;
  const json::Value* version = value->find("version");
  if (!version || !version->is_string()) return std::nullopt;
  LastRun record{version->as_string(), std::nullopt};
  // A missing or null max_migration is accepted as unknown, but a non-integer voids the whole
  // record: {"version":"1.2"} parses, {"version":"1.2","max_migration":"x"} does not.
  if (const json::Value* max = value->find("max_migration"); max && !max->is_null()) {
    if (!max->is_int()) return std::nullopt;
    record.max_migration = max->as_int();
  }
  return record;
}

std::optional<LastRun> read_last_run(const std::filesystem::path& data_dir) {
  // A link in the record's place is dropped unread and counts as no record.
  auto text = no_follow::read_file(data_dir / LAST_RUN_FILE);
  if (!text) return std::nullopt;
  return parse_last_run(*text);
}

std::string last_run_json(std::string_view version) {
  json::Object record;
  record.set("version", json::Value(version));
  record.set("max_migration", json::Value(migrations::KNOWN_MAX));
  return json::dump(json::Value(std::move(record)));
}

std::string_view reason_text(Reason reason) {
  switch (reason) {
    case Reason::NoRecord:
      return "no-record";
    case Reason::VersionChange:
      return "version-change";
    case Reason::PendingMigration:
      return "pending-migration";
  }
  return "no-record";
}

// The first test that holds decides: record 1.0 and running 1.1 give VersionChange even with a
// migration pending.
std::optional<Reason> decide(bool fresh, const std::optional<LastRun>& record, std::string_view running_version,
                             migrations::State state) {
  if (fresh) return std::nullopt;
  if (!record) return Reason::NoRecord;
  if (record->version != running_version) return Reason::VersionChange;
  // The record is written before the migrations run, so KNOWN_MAX in it means a start of this
  // version already passed this step. If its migration is still pending, another rotation would
  // only push out the older copy.
  if (state == migrations::State::Pending && record->max_migration != migrations::KNOWN_MAX) {
    return Reason::PendingMigration;
  }
  return std::nullopt;
}

// With bak = B, bak.1 = A and a database D, the result is bak = D, bak.1 = B, and A is gone. The
// copy is made first, so that a failed one leaves both old snapshots in place.
std::expected<void, IoError> rotate(const std::filesystem::path& data_dir, const std::filesystem::path& db_path) {
  const auto tmp = data_dir / BAK_TMP_FILE;
  const auto bak = data_dir / BAK_FILE;
  const auto bak1 = data_dir / BAK1_FILE;
  if (auto copied = copy_private(db_path, tmp); !copied) return copied;
  struct stat st;
  // lstat, so that even a dangling link counts as present; with no previous snapshot the shift is
  // skipped.
  if (::lstat(bak.c_str(), &st) == 0 && ::rename(bak.c_str(), bak1.c_str()) != 0) {
    return std::unexpected(IoError::last());
  }
  if (::rename(tmp.c_str(), bak.c_str()) != 0) return std::unexpected(IoError::last());
  platform::sync_dir(data_dir);
  return {};
}

void delete_all(const std::filesystem::path& data_dir) {
  for (const auto name : {BAK_FILE, BAK1_FILE, BAK_TMP_FILE}) {
    const auto path = data_dir / name;
    if (::unlink(path.c_str()) == 0) {
      LOG_INFO(kSnapshotTarget, "snapshot.deleted name={}", quote_value(name));
    } else if (errno != ENOENT) {
      // Taken before logging, which may change errno. One failure does not keep the other names
      // from being tried.
      const IoError err = IoError::last();
      LOG_WARN(kSnapshotTarget, "snapshot.delete-failed name={} err={}", quote_value(name), quote_value(err.message));
    }
  }
}

void startup_step(sqlite::Connection& write, const StartupInputs& in) {
  const auto record = read_last_run(in.data_dir);
  if (const auto reason = decide(in.fresh, record, in.running_version, in.state)) {
    std::string_view refusal;
    // Purge first: its deletions go to the write-ahead log, and the checkpoint moves them into the
    // file that rotate copies.
    if (!purge_before_snapshot(write)) {
      refusal = kPurgeRefused;
    } else if (!db::checkpoint(write)) {
      refusal = kCheckpointRefused;
    }
    if (!refusal.empty()) {
      LOG_ERROR(kSnapshotLog, "snapshot.skipped — {}", refusal);
      return;
    }
    if (auto rotated = rotate(in.data_dir, in.db_path); !rotated) {
      LOG_WARN(kSnapshotLog, "snapshot.rotate-failed err={}", quote_value(rotated.error().message));
      return;
    }
    LOG_INFO(kSnapshotLog, "snapshot.rotated reason={} from={} to={}", reason_text(*reason),
             record ? quote_value(record->version) : std::string("null"), quote_value(in.running_version));
  }
  // Also reached when no snapshot was due, as on a fresh database, where a missing record never
  // equals this one and so gets written.
  if (record == LastRun{in.running_version, migrations::KNOWN_MAX}) return;
  if (auto written = platform::write_private(in.data_dir / LAST_RUN_FILE, last_run_json(in.running_version));
      !written) {
    LOG_ERROR(kSnapshotTarget, "snapshot.last-run-not-written — next launch will rotate again err={}",
              quote_value(written.error().message));
  }
}

}  // namespace tervo::snapshot
