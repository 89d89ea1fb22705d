// One path of a files item as a file preview sees it: what a look at it found
// (a text excerpt, a picture version, a size, or a word for why nothing more
// is shown), on a bounded "tervo-preview-read" worker, with the results
// gathered against the caller's time budget. A plain look opens a file only
// while its recorded identity still matches (or a whole-volume copy grant
// holds); a Load lifts those checks.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/history/file_identity.h"
#include "core/src/previews/bounded.h"
#include "engine/src/core/types.h"

namespace tervo::file_preview {

inline constexpr std::size_t kPreviewReadCap = 98'304;  // 96 KiB read from one file
inline constexpr std::size_t kExcerptCap = 81'920;      // 80 KiB shown

// The identity of a file as opened now.
struct LiveIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const LiveIdentity&, const LiveIdentity&) = default;
};

namespace facts {
struct Text {
  std::string excerpt;
  std::string look_ahead;  // the valid text after the excerpt, for detection only
  std::uint64_t size = 0;
  bool cut = false;
  friend bool operator==(const Text&, const Text&) = default;
};
struct File {
  std::uint64_t size = 0;
  friend bool operator==(const File&, const File&) = default;
};
struct Picture {
  std::string version;
  std::uint64_t size = 0;
  friend bool operator==(const Picture&, const Picture&) = default;
};
struct Folder {
  friend bool operator==(const Folder&, const Folder&) = default;
};
struct Changed {
  std::uint64_t size = 0;
  friend bool operator==(const Changed&, const Changed&) = default;
};
struct NotLocal {
  std::optional<std::uint64_t> size;
  friend bool operator==(const NotLocal&, const NotLocal&) = default;
};
struct Denied {
  std::uint64_t size = 0;
  friend bool operator==(const Denied&, const Denied&) = default;
};
struct Missing {
  friend bool operator==(const Missing&, const Missing&) = default;
};
struct Unreadable {
  friend bool operator==(const Unreadable&, const Unreadable&) = default;
};
}  // namespace facts

using EntryFacts = std::variant<facts::Text, facts::File, facts::Picture, facts::Folder, facts::Changed,
                                facts::NotLocal, facts::Denied, facts::Missing, facts::Unreadable>;

// What one look yields; the live identity only when the file was opened.
struct Inspected {
  EntryFacts facts;
  std::optional<LiveIdentity> live;
  friend bool operator==(const Inspected&, const Inspected&) = default;
};

// Every touch of the file system a look makes besides reading a status.
struct EntryProbes {
  std::function<std::expected<int, int>(const std::filesystem::path&)> open_file;  // descriptor or errno
  std::function<bool(const struct stat&)> is_dataless;
  std::function<bool(const std::filesystem::path&)> copy_grants_whole_volume;
  std::function<bool(const std::filesystem::path&)> on_local_volume;
  // Whether a file of this name's kind can have a picture here; none: every
  // kind can. A document nothing here draws is excerpted like text.
  std::function<bool(const std::filesystem::path&)> draws_picture;
  static EntryProbes system();
};

// The look's flags, the same for every path of one item.
struct LookFlags {
  bool single = false;  // the item holds exactly one path
  bool loaded = false;  // the user asked to load the preview
  bool marked = false;  // the item's copy mark is held
};

// The status following links, or the facts of a path that is no regular file:
// Missing (no such file, a component not a folder, a link loop), Folder, or
// Unreadable (any other error or kind of file).
std::variant<struct stat, EntryFacts> stat_facts(const std::filesystem::path& path);

// Picture (with the version) when wanted, the extension may have a picture,
// the version exists and the size is at most 32 MiB; otherwise File.
EntryFacts file_facts(const std::filesystem::path& path, const struct stat& status, bool picture_wanted);

// The text of the first bytes of a file, or none when they are not text. A
// cut text ends after its last line feed, else before its last white space.
std::optional<std::string> sniff_excerpt(std::string_view bytes, bool cut);

// Reads at most 96 KiB from the descriptor's position: Text, or File when
// the bytes are no text or cannot be read. Closes the descriptor.
EntryFacts read_excerpt(int fd, std::uint64_t size);

// The last component when it is a plain name, else the whole path; invalid
// UTF-8 becomes U+FFFD.
std::string entry_name(const std::string& path);

// The entities that start inside an excerpt of `excerpt_bytes` bytes; one
// that runs past its end is cut there (value on a character boundary).
std::vector<engine::Entity> clip_entities(std::vector<engine::Entity> entities, std::size_t excerpt_bytes);

// Looks at one path; never fails, every problem becomes its facts.
Inspected inspect_entry(const std::string& path, const std::optional<FileIdentity>& recorded,
                        std::optional<std::uint64_t> startup_device, LookFlags flags, const EntryProbes& probes);

// A job started on a gate, or why none was.
template <class T>
struct PendingLook {
  std::expected<Receiver<T>, StartFailure> receiver;
  std::size_t count = 0;
  std::chrono::steady_clock::time_point started;
};

template <class T>
struct Collected {
  std::string_view outcome;  // "done", "timed-out", "saturated", "spawn-failed"
  std::vector<std::optional<T>> results;
};

// Waits for the job's results until its start plus the budget; a path
// without a result stays empty.
template <class T>
Collected<T> collect(PendingLook<T> pending, std::chrono::milliseconds budget) {
  Collected<T> out{"done", std::vector<std::optional<T>>(pending.count)};
  if (!pending.receiver) {
    out.outcome = start_failure_word(pending.receiver.error());
    return out;
  }
  const auto deadline = pending.started + budget;
  for (;;) {
    auto received = pending.receiver->receive_until(deadline);
    if (received.status == Channel<T>::Status::Message) {
      if (received.index < out.results.size()) out.results[received.index] = std::move(received.value);
      continue;
    }
    out.outcome = received.status == Channel<T>::Status::Closed ? "done" : "timed-out";
    return out;
  }
}

struct PreviewPath {
  std::string path;
  std::optional<FileIdentity> identity;
};

// `inspect_entry` on each path in order, emitting (i, result) until the
// caller stops listening.
PendingLook<Inspected> preview_with(std::vector<PreviewPath> paths, LookFlags flags, EntryProbes probes,
                                    std::optional<std::uint64_t> startup_device, WorkerGate& gate = PREVIEW_PROBE_GATE);

// The status of one path: File with its size for a regular file, else the
// facts `stat_facts` gave.
PendingLook<EntryFacts> stat_file_preview_with(std::string path, WorkerGate& gate = PREVIEW_PROBE_GATE);

}  // namespace tervo::file_preview
