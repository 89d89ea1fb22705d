/*
 * Decides how much of a path a preview may show, moving from cheap checks to reading content.
 * inspect_entry asks for the volume, then the status, then whether a recorded identity, a volume
 * grant or a load permits more; only then does it open the file, and it checks the open descriptor
 * again before read_excerpt takes it over. Each stage can end the look with its own facts.
 * preview_with runs this path by path on a gated worker, while stat_file_preview_with stops at the
 * status.
 */
#include "core/src/previews/entries.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/src/files/volume_kind.h"
#include "core/src/previews/file_checks.h"
#include "core/src/util/utf8.h"
#include "engine/src/text/text_scan.h"

namespace tervo::file_preview {

namespace {

constexpr std::string_view kExcerptBom = "\xEF\xBB\xBF";

struct EntryFdCloser {
  int fd = -1;
  ~EntryFdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

std::uint64_t entry_size_of(const struct stat& status) {
  // A negative size cast to unsigned would become enormous, so it counts as 0.
  return status.st_size < 0 ? 0 : static_cast<std::uint64_t>(status.st_size);
}

// The length of the valid UTF-8 prefix of `bytes`, and whether what follows
// is only one character cut short by the end.
std::pair<std::size_t, bool> excerpt_valid_prefix(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t len = utf8::sequence_length(bytes, i, bad);
    if (len == 0) {
      const auto lead = static_cast<unsigned char>(bytes[i]);
      // Only a byte from C2 to F4 can start a multi-byte character, and the bad part must reach
      // the end. For "a" followed by E2 82, with `bad` given as 2, the result is {1, true}; with
      // an "x" after those bytes it is {1, false}.
      const bool cut_short = lead >= 0xC2 && lead <= 0xF4 && i + bad == bytes.size();
      return {i, cut_short};
    }
    i += len;
  }
  return {i, false};
}

// A cut text trimmed to its last line feed (kept) or its last white space
// (dropped); none when it has neither.
std::optional<std::string> trim_cut_excerpt(std::string_view text) {
  if (text.empty()) return std::nullopt;
  // "one\ntwo th" gives "one\n", while "two th", without a line feed, gives "two" by the scan
  // below.
  if (const auto lf = text.rfind('\n'); lf != std::string_view::npos) return std::string(text.substr(0, lf + 1));
  std::optional<std::size_t> last_space;
  // Decodes forward because white space can take several bytes; `last_space` is the offset of its
  // first byte. Text whose only white space is at offset 0 gives an empty string, not none.
  for (std::size_t i = 0; i < text.size();) {
    std::size_t len = 1;
    const char32_t c = engine::text_scan::decode_at(text, i, &len);
    if (engine::text_scan::is_white_space(c)) last_space = i;
    // A decoded length of 0 still advances one byte, or the loop would never end.
    i += len == 0 ? 1 : len;
  }
  if (!last_space) return std::nullopt;
  return std::string(text.substr(0, *last_space));
}

}  // namespace

EntryProbes EntryProbes::system() {
  // draws_picture stays unset here, so inspect_entry treats the rendered document types as
  // pictures and takes no excerpt of them.
  EntryProbes probes;
  probes.open_file = &tervo::file_preview::open_file;
  probes.is_dataless = &tervo::file_preview::is_dataless;
  probes.copy_grants_whole_volume = &tervo::file_preview::copy_grants_whole_volume;
  probes.on_local_volume = [](const std::filesystem::path& path) { return volume_kind::on_local_volume(path); };
  return probes;
}

std::variant<struct stat, EntryFacts> stat_facts(const std::filesystem::path& path) {
  // c_str() ends at the first NUL, so stat would look at a shorter path than the one given.
  if (path.native().find('\0') != std::string::npos) return EntryFacts(facts::Unreadable{});
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) return EntryFacts(facts::Missing{});
    return EntryFacts(facts::Unreadable{});
  }
  if (S_ISREG(status.st_mode)) return status;
  if (S_ISDIR(status.st_mode)) return EntryFacts(facts::Folder{});
  return EntryFacts(facts::Unreadable{});
}

EntryFacts file_facts(const std::filesystem::path& path, const struct stat& status, bool picture_wanted) {
  const std::uint64_t size = entry_size_of(status);
  if (picture_wanted && size <= kPictureCap &&
      (extension_in(path, RENDERED_DOCUMENT_EXTENSIONS) || extension_in(path, PICTURE_EXTENSIONS))) {
    if (auto version = picture_version(status)) return facts::Picture{std::move(*version), size};
  }
  return facts::File{size};
}

std::optional<std::string> sniff_excerpt(std::string_view bytes, bool cut) {
  if (bytes.starts_with(kExcerptBom)) bytes.remove_prefix(kExcerptBom.size());
  // A NUL byte marks the content as not text, even where it is valid UTF-8.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  const auto [valid, cut_short] = excerpt_valid_prefix(bytes);
  if (valid == bytes.size()) {
    if (!cut) return std::string(bytes);
    // A cut can fall between two whole characters and still split a word, so valid text is trimmed
    // as well.
    return trim_cut_excerpt(bytes);
  }
  // Broken bytes are forgiven only as a character split by our own cut; a file that itself ends in
  // half a character is not text.
  if (!cut || !cut_short) return std::nullopt;
  return trim_cut_excerpt(bytes.substr(0, valid));
}

EntryFacts read_excerpt(int fd, std::uint64_t size) {
  EntryFdCloser closer{fd};
  std::string bytes(kPreviewReadCap, '\0');
  std::size_t got = 0;
  // A single read may return less than asked, so this repeats until the cap or the end of the
  // file.
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return facts::File{size};
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  // Reading up to 16,384 bytes beyond the excerpt cap shows whether more follows and supplies the
  // look-ahead.
  const bool cut = got > kExcerptCap;
  auto excerpt = sniff_excerpt(std::string_view(bytes).substr(0, std::min(got, kExcerptCap)), cut);
  if (!excerpt) return facts::File{size};
  // The excerpt lacks the byte order mark, so its 3 bytes are added back to find where it ends in
  // `bytes`: an excerpt of 81,900 bytes puts the rest at 81,903. What trimming removed thus opens
  // the look-ahead.
  const std::size_t skipped = bytes.starts_with(kExcerptBom) ? kExcerptBom.size() : 0;
  const std::size_t after = std::min(bytes.size(), excerpt->size() + skipped);
  const std::string_view rest = std::string_view(bytes).substr(after);
  std::string look_ahead(rest.substr(0, excerpt_valid_prefix(rest).first));
  return facts::Text{std::move(*excerpt), std::move(look_ahead), size, cut};
}

std::string entry_name(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  // "docs/" has an empty last component, so the whole text "docs/" is used.
  if (name.empty() || name == "." || name == "..") return utf8::lossy(path);
  return utf8::lossy(name);
}

std::vector<engine::Entity> clip_entities(std::vector<engine::Entity> entities, std::size_t excerpt_bytes) {
  std::vector<engine::Entity> kept;
  kept.reserve(entities.size());
  for (auto& entity : entities) {
    if (entity.position.start >= excerpt_bytes) continue;
    if (entity.position.end > excerpt_bytes) {
      entity.position.end = excerpt_bytes;
      // For an entity at 10 to 20 in an excerpt of 15 bytes, the end becomes 15 and at most 5
      // bytes of value stay. The loop then backs up while the first dropped byte is a continuation
      // byte, so no character is split.
      std::size_t keep = std::min(entity.value.size(), excerpt_bytes - entity.position.start);
      while (keep > 0 && keep < entity.value.size() && (static_cast<unsigned char>(entity.value[keep]) & 0xC0) == 0x80)
        --keep;
      entity.value.resize(keep);
      // The prefix must not reach past the shortened value.
      if (entity.attributes && entity.attributes->prefix_end && *entity.attributes->prefix_end > keep)
        entity.attributes.edit().prefix_end = keep;
    }
    kept.push_back(std::move(entity));
  }
  return kept;
}

Inspected inspect_entry(const std::string& path_text, const std::optional<FileIdentity>& recorded,
                        std::optional<std::uint64_t> startup_device, LookFlags flags, const EntryProbes& probes) {
  const std::filesystem::path path(path_text);
  // Asked before stat, which can itself block on a remote volume.
  if (!flags.loaded && !probes.on_local_volume(path)) return {facts::NotLocal{}, std::nullopt};

  auto looked = stat_facts(path);
  if (auto* found = std::get_if<EntryFacts>(&looked)) return {std::move(*found), std::nullopt};
  const struct stat status = std::get<struct stat>(looked);
  const std::uint64_t size = entry_size_of(status);
  // Ends before the open, so the content of a dataless file is not requested, even for a load.
  if (probes.is_dataless(status)) return {facts::File{size}, std::nullopt};

  const bool on_startup =
      startup_device && volume_kind::on_startup_disk(static_cast<std::uint64_t>(status.st_dev), *startup_device);
  // An inode number is unique only within one device, so it counts only on the startup disk; with
  // no known startup device nothing matches.
  const bool matches =
      recorded && startup_device && recorded->ino == static_cast<std::uint64_t>(status.st_ino) && on_startup;
  bool volume_grant = false;
  if (startup_device && !recorded && flags.marked && !on_startup) {
    struct stat own {};
    // stat followed the link, so `on_startup` describes its target, while the grant would be asked
    // for the link's own path. A link therefore gets no grant.
    const bool is_link = ::lstat(path.c_str(), &own) == 0 && S_ISLNK(own.st_mode);
    volume_grant = !is_link && probes.copy_grants_whole_volume(path);
  }
  if (!matches && !volume_grant && !flags.loaded) {
    // With no known startup device the answer is Changed, since the file cannot be placed on
    // another volume.
    if (startup_device && !on_startup) return {facts::NotLocal{size}, std::nullopt};
    return {facts::Changed{size}, std::nullopt};
  }

  // A web page, RTF or PostScript document shows as a picture where this
  // desktop draws one, else as the text it holds.
  const bool excerpt_wanted = flags.single && (!extension_in(path, RENDERED_DOCUMENT_EXTENSIONS) ||
                                               (probes.draws_picture && !probes.draws_picture(path)));
  // A load goes on to open the file even when no excerpt is wanted, so its result can carry the
  // live identity.
  if (!excerpt_wanted && !flags.loaded) return {file_facts(path, status, true), std::nullopt};

  auto opened = probes.open_file(path);
  if (!opened) {
    if (opened.error() == EPERM) return {facts::Denied{size}, std::nullopt};
    return {facts::File{size}, std::nullopt};
  }
  EntryFdCloser handle{*opened};
  struct stat held {};
  // From here facts come from the descriptor, which stays on one file whatever happens to the
  // path.
  if (::fstat(handle.fd, &held) != 0) return {facts::File{size}, std::nullopt};
  if (!S_ISREG(held.st_mode)) return {facts::Unreadable{}, std::nullopt};
  const std::uint64_t held_size = entry_size_of(held);
  if (probes.is_dataless(held)) return {facts::File{held_size}, std::nullopt};
  // The path may name another file than the one stat-ed a moment ago.
  if (!volume_grant && !flags.loaded) {
    const bool still = recorded && startup_device && recorded->ino == static_cast<std::uint64_t>(held.st_ino) &&
                       held.st_dev == status.st_dev &&
                       volume_kind::on_startup_disk(static_cast<std::uint64_t>(held.st_dev), *startup_device);
    if (!still) return {facts::Changed{held_size}, std::nullopt};
  }
  const LiveIdentity live{static_cast<std::uint64_t>(held.st_dev), static_cast<std::uint64_t>(held.st_ino)};
  if (excerpt_wanted) {
    // read_excerpt closes the descriptor, so -1 is left behind to keep `handle` from closing it a
    // second time. Content that is not text falls through to the plain facts below.
    EntryFacts read = read_excerpt(std::exchange(handle.fd, -1), held_size);
    if (std::holds_alternative<facts::Text>(read)) return {std::move(read), live};
  }
  // A load without a known startup device gets File even for a picture's extension.
  return {file_facts(path, held, !(flags.loaded && !startup_device)), live};
}

PendingLook<Inspected> preview_with(std::vector<PreviewPath> paths, LookFlags flags, EntryProbes probes,
                                    std::optional<std::uint64_t> startup_device, WorkerGate& gate) {
  // The refusal is a placeholder, replaced at once by what start_bounded returns. The count is
  // taken before `paths` is moved away, and the clock starts before the thread does, so its
  // start-up counts against the budget.
  PendingLook<Inspected> pending{std::unexpected(StartFailure::Saturated), paths.size(),
                                 std::chrono::steady_clock::now()};
  pending.receiver = start_bounded<Inspected>(
      gate, [paths = std::move(paths), flags, probes = std::move(probes), startup_device](const Emit<Inspected>& emit) {
        for (std::size_t i = 0; i < paths.size(); ++i) {
          // emit turns false once the receiver is dropped; the look in progress finishes, but the
          // remaining paths are skipped.
          if (!emit(i, inspect_entry(paths[i].path, paths[i].identity, startup_device, flags, probes))) return;
        }
      });
  return pending;
}

PendingLook<EntryFacts> stat_file_preview_with(std::string path, WorkerGate& gate) {
  PendingLook<EntryFacts> pending{std::unexpected(StartFailure::Saturated), 1, std::chrono::steady_clock::now()};
  pending.receiver = start_bounded<EntryFacts>(gate, [path = std::move(path)](const Emit<EntryFacts>& emit) {
    // Only the status is read, with no test of volume or identity, and the file is not opened.
    auto looked = stat_facts(path);
    if (auto* found = std::get_if<EntryFacts>(&looked)) {
      emit(0, std::move(*found));
    } else {
      emit(0, facts::File{entry_size_of(std::get<struct stat>(looked))});
    }
  });
  return pending;
}

}  // namespace tervo::file_preview
