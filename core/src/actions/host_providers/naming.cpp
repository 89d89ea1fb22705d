/*
 * Builds the file names used for saving, exporting and staging clipboard items, and creates and
 * removes the private folders that hold staged files. Export names either keep the given name or
 * pass through remade_name, which swaps or adds an extension and falls back to a time-stamped
 * default when nothing usable is left. Staging cleans the name, makes a folder of its own for it
 * and returns a path for the caller to write. That path is later handed to discard_staged, which
 * deletes the whole folder. The only shared state is an atomic counter that keeps folder names
 * apart.
 */
#include "core/src/actions/host_providers/naming.h"

#include <atomic>
#include <ctime>
#include <memory>

#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/src/files/editor_copies.h"
#include "core/src/files/perms.h"
#include "core/src/util/clock.h"

namespace tervo::actions::host_providers {
namespace {

// Restarts at 0 with each process, so the milliseconds in the folder name are what separate one
// run from the next.
std::atomic<std::uint64_t> g_stage_seq{0};

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, so bytes above 0x7F must be
    // cast first.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

std::string_view last_component(std::string_view name) {
  const auto slash = name.find_last_of('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

bool plain_name(std::string_view component) { return !component.empty() && component != "." && component != ".."; }

bool valid_utf8(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT moves i past the sequence and sets c negative when it is ill-formed.
    if (c < 0) return false;
  }
  return true;
}

// Counts without converting: continuation bytes add nothing, and a four-byte character (lead 0xF0
// or above) adds two for its surrogate pair.
std::size_t utf16_length(std::string_view text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) == 0x80) continue;
    units += c >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

std::string utf16_prefix(std::string_view text, std::size_t limit) {
  if (utf16_length(text) <= limit) return std::string(text);
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  std::int32_t cut = 0;
  // If ICU gives no iterator, cut stays 0 and the character loop below does the work.
  if (U_SUCCESS(status)) {
    it->setText(u);
    for (std::int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
      // Boundaries are UTF-16 offsets, so they compare directly with the limit; cut keeps the last
      // one that fits.
      if (static_cast<std::size_t>(next) > limit) break;
      cut = next;
    }
  }
  if (cut == 0) {
    // The first cluster alone is too long: whole characters instead.
    std::int32_t i = 0;
    while (i < u.length()) {
      // A surrogate pair moves as one step, so the cut never falls between its halves.
      const std::int32_t step = U16_IS_LEAD(u.charAt(i)) && i + 1 < u.length() ? 2 : 1;
      if (static_cast<std::size_t>(i + step) > limit) break;
      i += step;
    }
    cut = i;
  }
  std::string out;
  u.tempSubString(0, cut).toUTF8String(out);
  return out;
}

std::string default_save_filename(const dto::ClipboardItemDto& item, std::string_view extension) {
  const std::time_t now = static_cast<std::time_t>(system_now_ms() / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H-%M-%S", &local);
  const auto& source = item.common().source;
  // An app key that already starts with "tervo" is left out, so the prefix is not doubled.
  if (source && source->app_key && !source->app_key->starts_with("tervo")) {
    return fmt::format("tervo-{}-{}.{}", *source->app_key, stamp, extension);
  }
  return fmt::format("tervo-{}.{}", stamp, extension);
}

std::optional<std::string> extension_of(std::string_view name) {
  const auto last = last_component(name);
  if (!plain_name(last)) return std::nullopt;
  const auto dot = last.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // A trailing dot gives an empty string, not nullopt: "a." has an empty extension, "a" has none.
  return std::string(last.substr(dot + 1));
}

// Unchanged text keeps its old extension inside the new name: "report.md" becomes "report.md.txt",
// while changed text gives "report.txt" through remade_name.
std::string txt_export_name(const dto::ClipboardItemDto& item, bool text_changed, std::string_view name) {
  if (text_changed) return remade_name(item, name, "txt");
  const auto first = name.find_first_not_of('.');
  if (first == std::string_view::npos) return default_save_filename(item, "txt");
  const std::string_view rest = name.substr(first);
  if (auto ext = extension_of(rest); ext && iequals(*ext, "txt")) return std::string(rest);
  // 251 units plus the four of ".txt" make 255.
  return fmt::format("{}.txt", utf16_prefix(rest, 251));
}

std::optional<std::string> first_extension(const engine::Detection* detection) {
  if (!detection) return std::nullopt;
  for (const auto& f : detection->formats) {
    if (f.extension) return f.extension;
  }
  return std::nullopt;
}

std::string export_name(const HostActionContext& context, std::string_view name) {
  if (!context.text_changed) return std::string(name);
  return remade_name(context.item, name, first_extension(context.detection).value_or("txt"));
}

std::optional<std::string> export_extension(const engine::Detection* detection, bool text_changed) {
  // A detected extension wins even when the text has changed; "txt" is only the fallback.
  if (auto ext = first_extension(detection)) return ext;
  if (text_changed) return "txt";
  return std::nullopt;
}

std::string remade_name(const dto::ClipboardItemDto& item, std::string_view name, std::string_view extension) {
  const auto dots = name.find_first_not_of('.');
  std::string_view base;
  // Position 0 means the name has no leading dot, so its last component loses its old extension:
  // "docs/a.pdf" with "txt" gives "a.txt".
  if (dots == 0) {
    const auto last = last_component(name);
    if (!plain_name(last)) return default_save_filename(item, extension);
    const auto dot = last.find_last_of('.');
    base = (dot == std::string_view::npos || dot == 0) ? last : last.substr(0, dot);
    if (!valid_utf8(base)) return default_save_filename(item, extension);
  } else if (dots == std::string_view::npos) {
    return default_save_filename(item, extension);
  } else {
    // After leading dots are dropped, a matching extension is kept as written; otherwise the new
    // one is appended to the whole rest, so ".env.local" with "txt" gives "env.local.txt".
    const std::string_view rest = name.substr(dots);
    if (auto ext = extension_of(rest); ext && iequals(*ext, extension)) return std::string(rest);
    base = rest;
  }
  const std::size_t u = utf16_length(extension);
  // Base, dot and extension together stay within 255 units while the extension is under 254; the
  // test also stops the unsigned subtraction from wrapping.
  return fmt::format("{}.{}", utf16_prefix(base, u >= 254 ? 0 : 254 - u), extension);
}

std::uint64_t next_stage_seq() { return g_stage_seq.fetch_add(1); }

std::expected<std::filesystem::path, HostError> stage_named_temp_file(const std::filesystem::path& base,
                                                                      const dto::ClipboardItemDto& item,
                                                                      std::string_view name) {
  std::string safe(name);
  for (auto& c : safe) {
    // A slash would make further path components: "a/b.txt" becomes "a_b.txt".
    if (c == '/' || c == '\0') c = '_';
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  const std::string id = editor_copies::folder_id(item.id());
  const std::int64_t now = std::max<std::int64_t>(system_now_ms(), 0);
  // The counter keeps two stagings of the same item in the same millisecond in separate folders.
  const auto folder = base / fmt::format("{}-{}-{}", id, now, next_stage_seq());
  // The staging folder is private from the start, like every folder of ours.
  if (auto made = perms::create_private_dir(base); !made) {
    return std::unexpected(HostError::action_failed(fmt::format("create tmp dir: {}", made.error().message)));
  }
  if (auto made = perms::create_private_dir(folder); !made) {
    return std::unexpected(HostError::action_failed(fmt::format("create tmp dir: {}", made.error().message)));
  }
  return folder / safe;
}

std::expected<std::filesystem::path, HostError> stage_temp_file(const std::filesystem::path& base,
                                                                const dto::ClipboardItemDto& item,
                                                                std::string_view extension) {
  return stage_named_temp_file(base, item, default_save_filename(item, extension));
}

// Pass only a path returned by the staging functions, because its parent is removed with all its
// contents. Paths ending in a slash, "." or ".." are ignored, since their parent would not be the
// staging folder.
void discard_staged(const std::filesystem::path& path) {
  if (!path.has_filename() || !plain_name(path.filename().native())) return;
  std::error_code ec;
  std::filesystem::remove_all(path.parent_path(), ec);
}

std::filesystem::path staging_base(const std::filesystem::path& data_dir) { return data_dir / "tmp.noindex"; }
std::filesystem::path editor_base(const std::filesystem::path& data_dir) { return data_dir / editor_copies::FOLDER; }

}  // namespace tervo::actions::host_providers
