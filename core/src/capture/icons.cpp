/*
 * Keeps one PNG per application key in a folder and hands out URLs for keys that have one. The
 * budgeted path looks for a cached file, charges an attempt, asks the provider for the frontmost
 * icon, decodes it and hands the bytes to cache_icon_bytes_if_missing; ensure_app_icon reaches
 * that same writer with bytes made from an application file, without a budget. The attempt counts
 * are kept in memory behind a mutex, while the question whether an icon is cached goes to the disk
 * at each call.
 */
#include "core/src/capture/icons.h"

#include <sys/stat.h>

#include <system_error>

#include <fmt/format.h>

#include "base/hex.h"
#include "base/log.h"
#include "core/src/files/no_follow.h"
#include "core/src/files/paths.h"
#include "core/src/files/perms.h"
#include "core/src/util/base64.h"
#include "platform/common/private_files.h"

namespace tervo::icons {

namespace {

constexpr std::string_view kIconsLog = "tervo_lib::icons";
constexpr std::string_view kIconFolder = "icons.noindex";

// Spelled out as ASCII ranges, so the answer does not depend on the locale and a byte of 0x80 or
// above is not plain.
bool plain_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool IconAttempts::try_charge(std::string_view key) {
  // Test and increment share one lock, so two threads cannot both take the last attempt. Counts 0,
  // 1 and 2 pass and become 1, 2 and 3; the fourth call finds 3 and leaves it.
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  if (it == counts_.end()) it = counts_.emplace(std::string(key), 0).first;
  if (it->second >= kMaxAttempts) return false;
  ++it->second;
  return true;
}

void IconAttempts::refund(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  // Stopping at zero keeps a refund without a charge from raising the budget above three.
  if (it != counts_.end() && it->second > 0) --it->second;
}

int IconAttempts::spent(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(key);
  return it == counts_.end() ? 0 : it->second;
}

std::string icon_file_stem(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (std::size_t i = 0; i < key.size(); ++i) {
    const auto c = static_cast<unsigned char>(key[i]);
    // An inner dot is harmless; a leading one would hide the file or, as
    // "." or "..", name a folder.
    if (plain_byte(c) || (c == '.' && i > 0)) {
      out += static_cast<char>(c);
    } else {
      // The percent sign is itself escaped, so different keys keep different stems: "a b" gives
      // "a%20b", while "a%20b" gives "a%2520b".
      out += '%';
      hex::append_byte(out, c);
    }
  }
  return out;
}

std::string icon_file_name(std::string_view key) { return icon_file_stem(key) + ".png"; }

std::string icon_url(std::string_view key) { return "tervo://icon/" + icon_file_stem(key); }

std::optional<std::string> cached_icon_url(const std::filesystem::path& folder, std::string_view key) {
  if (key.empty() || key.find('/') != std::string_view::npos || key.find("..") != std::string_view::npos)
    return std::nullopt;
  if (!has_cached_icon(folder, key)) return std::nullopt;
  return icon_url(key);
}

// An empty file, which earlier versions wrote for an application that draws
// no icon, is replaced by the next icon cached; so is a link in the file's
// place, which is dropped here (its target is never read or written).
bool has_cached_icon(const std::filesystem::path& folder, std::string_view key) {
  const auto file = folder / icon_file_name(key);
  if (no_follow::drop_linked_file(file)) return false;
  struct stat st {};
  // lstat describes the entry itself, so a link that appears after the check above does not count
  // as an icon, nor does a folder.
  return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
}

std::expected<bool, std::string> cache_icon_if_missing(const std::filesystem::path& folder, std::string_view key,
                                                       const window_info::FrontmostIcon& icon) {
  // Compared before the cache is looked at: storing this icon under `key` would give it another
  // application's picture.
  if (icon.app_key != key) {
    LOG_DEBUG(kIconsLog, "icon cache skipped: frontmost moved {} -> {}", log::quote_value(key),
              log::quote_value(icon.app_key));
    return true;
  }
  if (has_cached_icon(folder, key)) return false;
  std::string_view payload = icon.data_url;
  // The marker is 8 characters long: in "data:image/png;base64,AAAA" it starts at 14, so 22
  // characters go and "AAAA" is decoded. Text without the marker is decoded whole.
  if (auto at = payload.find(";base64,"); at != std::string_view::npos) payload.remove_prefix(at + 8);
  auto bytes = base64::decode(payload);
  if (!bytes) return std::unexpected(bytes.error());
  if (auto written = cache_icon_bytes_if_missing(folder, key, *bytes); !written)
    return std::unexpected(written.error());
  return false;
}

std::expected<void, std::string> cache_icon_bytes_if_missing(const std::filesystem::path& folder, std::string_view key,
                                                             std::span<const std::uint8_t> png) {
  // An application that draws no icon (an empty URL) gets no file.
  if (png.empty()) return std::unexpected(std::string("no icon"));
  if (has_cached_icon(folder, key)) return {};
  const auto file = folder / icon_file_name(key);
  if (auto made = perms::create_private_dir(folder); !made) return std::unexpected(made.error().message);
  if (auto written = platform::write_private(file, png); !written) return std::unexpected(written.error().message);
  return {};
}

void cache_with_budget(const std::filesystem::path& folder, std::string_view key, IconAttempts& attempts,
                       window_info::WindowInfoProvider& provider, std::string_view log_target,
                       std::string_view failure_prefix) {
  if (has_cached_icon(folder, key)) return;
  // Charged before the provider is asked, so an application whose icon keeps failing is not asked
  // for again after three tries; the refund below is for a moved front alone.
  if (!attempts.try_charge(key)) return;
  auto icon = provider.frontmost_icon();
  if (!icon) return;  // the attempt stays spent
  auto cached = cache_icon_if_missing(folder, key, *icon);
  if (!cached) {
    LOG_DEBUG(log_target, "{} app={}: {}", failure_prefix, log::quote_value(key), cached.error());
  } else if (*cached) {
    attempts.refund(key);
  }
}

void cache_frontmost_icon(shell::App& app, std::string_view key) {
  auto data = paths::data_dir(app);
  if (!data) return;
  auto attempts = app.try_state<IconAttempts>();
  auto provider = app.try_state<window_info::WindowInfoProvider>();
  if (!attempts || !provider) return;
  cache_with_budget(*data / kIconFolder, key, *attempts, *provider, kIconsLog, "summon: target icon cache failed");
}

std::optional<std::string> ensure_app_icon(const std::filesystem::path& folder, std::string_view key,
                                           const std::filesystem::path& app_path, platform::IconSource& icons) {
  if (has_cached_icon(folder, key)) return icon_url(key);
  auto png = icons.icon_png(app_path);
  if (!png) return std::nullopt;
  if (!cache_icon_bytes_if_missing(folder, key, *png)) return std::nullopt;
  return icon_url(key);
}

}  // namespace tervo::icons
