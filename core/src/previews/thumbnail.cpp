/*
 * Makes a PNG thumbnail of a stored path, or gives a short word for why there is none.
 * run_thumbnail collects what is known of the item, starts thumbnail_job on a bounded worker and
 * waits until a fixed deadline. The job checks the path, opens it, repeats the checks on the
 * descriptor, reads the head, and only then waits for a drawing slot. Drawing works on a private
 * copy made from that same descriptor, so a path replaced after the open cannot change what is
 * drawn. A caller that stops waiting sets a shared flag, which the job reads once it has its slot.
 */
#include "core/src/previews/thumbnail.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"
#include "core/src/files/perms.h"
#include "core/src/files/volume_kind.h"
#include "core/src/previews/file_checks.h"

namespace tervo::file_preview {

namespace {

constexpr const char* kThumbnailLog = "tervo_lib::file_preview";
constexpr std::size_t kCopyBuffer = 8192;

// Tells apart staging folders made in the same millisecond by this process.
std::atomic<std::uint64_t> STAGE_SEQ{0};

using Clock = std::chrono::steady_clock;

std::int64_t ms_since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Closes its descriptor on every way out of a scope. It must not be copied, since both copies
// would close the same number.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

// The unchanged rule: on the startup disk the recorded inode must match; on
// another device a load grant's version must match, or, when allowed, the
// copy must grant the whole volume.
class Unchanged {
 public:
  // Keeps references to the input and probes, so it must not outlive them.
  Unchanged(const ThumbnailInput& input, const ThumbnailProbes& probes, bool volume_rule)
      : input_(input), probes_(probes), volume_rule_(volume_rule) {}
  bool holds(const struct stat& status) {
    if (!input_.startup_device) return false;
    if (volume_kind::on_startup_disk(static_cast<std::uint64_t>(status.st_dev), *input_.startup_device)) {
      // On the startup disk nothing else counts: without a recorded inode the answer is no, even
      // when a grant exists.
      return input_.identity && input_.identity->ino == static_cast<std::uint64_t>(status.st_ino);
    }
    // The grant is tested first because two empty optionals compare equal: with no grant and an
    // unreadable modification time, the comparison alone would hold.
    if (input_.grant && picture_version(status) == input_.grant) return true;
    if (!volume_rule_) return false;
    // Asked at most once per job, although holds runs for both the path's status and the
    // descriptor's.
    if (!whole_volume_) whole_volume_ = probes_.copy_grants_whole_volume(*input_.path);
    return *whole_volume_;
  }

 private:
  const ThumbnailInput& input_;
  const ThumbnailProbes& probes_;
  bool volume_rule_;
  std::optional<bool> whole_volume_;
};

// Empty when the path names no file of its own, as with "/a/b/" or "/a/..". The job needs a real
// name, since it becomes the copy's name inside the staging folder.
std::string final_name(const std::string& path) {
  const std::filesystem::path p(path);
  const std::string name = p.filename().string();
  if (name.empty() || name == "." || name == "..") return {};
  return name;
}

}  // namespace

std::optional<ThumbnailSize> thumbnail_size_from(std::string_view text) {
  if (text == "lg") return ThumbnailSize::Large;
  if (text == "sm") return ThumbnailSize::Small;
  return std::nullopt;
}

unsigned side_points(ThumbnailSize size) { return size == ThumbnailSize::Large ? 512 : 144; }

std::string_view size_name(ThumbnailSize size) { return size == ThumbnailSize::Large ? "Large" : "Small"; }

// ---- slots ----

ThumbnailSlots::Slot ThumbnailSlots::acquire() {
  std::unique_lock lock(mutex_);
  // A newcomer takes a free slot only when nobody waits; otherwise it could overtake those in the
  // queue.
  if (waiting_.empty() && active_ < capacity_) {
    ++active_;
    return Slot(this);
  }
  const std::uint64_t ticket = next_ticket_++;
  waiting_.push_back(ticket);
  // Only the oldest ticket may go on. With capacity 2 and tickets 5 and 6 waiting, a freed slot
  // goes to 5, and 6 waits on even if it wakes first.
  cv_.wait(lock, [&] { return waiting_.front() == ticket && active_ < capacity_; });
  waiting_.pop_front();
  ++active_;
  // The next ticket is now at the front and another slot may be free, so the waiters must look
  // again.
  cv_.notify_all();
  return Slot(this);
}

unsigned ThumbnailSlots::active() const {
  std::lock_guard lock(mutex_);
  return active_;
}

std::size_t ThumbnailSlots::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_.size();
}

void ThumbnailSlots::release() {
  std::lock_guard lock(mutex_);
  --active_;
  // Waking just one thread could pick a waiter that is not at the front; it would sleep again and
  // the free slot would go unused.
  cv_.notify_all();
}

ThumbnailSlots& thumbnail_slots() {
  // One set for the whole process, with at most two jobs copying and drawing at a time.
  static ThumbnailSlots slots(2);
  return slots;
}

// ---- staged copies ----

StagedCopy::StagedCopy(std::filesystem::path folder, std::filesystem::path file)
    : folder_(std::move(folder)), file_(std::move(file)) {}

// The exchange leaves the source's folder empty, which its destructor takes as nothing to remove.
// A plain move would not guarantee that, and the folder could be deleted while the new owner still
// uses it.
StagedCopy::StagedCopy(StagedCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, {})), file_(std::exchange(other.file_, {})) {}

StagedCopy::~StagedCopy() {
  if (folder_.empty()) return;
  std::error_code ec;
  // The error code form does not throw for file-system errors; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(folder_, ec);
}

std::expected<StagedCopy, std::string> StagedCopy::create(const std::filesystem::path& staging,
                                                          const std::string& name) {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  const std::string folder_name = "preview-" + std::to_string(ms) + "-" + std::to_string(STAGE_SEQ.fetch_add(1));
  const auto folder = staging / folder_name;
  if (auto made = perms::create_private_dir(staging); !made) return std::unexpected(made.error().message);
  // mkdir fails if the name exists, so a folder already there is not taken over. The mode is set
  // again afterwards because the umask can remove bits from the one given here.
  if (::mkdir(folder.c_str(), 0700) != 0) return std::unexpected(std::string(std::strerror(errno)));
  perms::set_mode(folder, 0700);
  // Only the path of the file is set here; fill creates the file itself.
  return StagedCopy(folder, folder / name);
}

std::optional<std::string_view> StagedCopy::fill(int source_fd) const {
  // The job has already read the head through this descriptor, so without the rewind the copy
  // would lack its first bytes.
  if (::lseek(source_fd, 0, SEEK_SET) != 0) return "stage-failed";
  FdCloser out{::open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600)};
  if (out.fd < 0) return "stage-failed";
  char buffer[kCopyBuffer];
  std::uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(source_fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // A non-blocking source with nothing to give is not a file we copy.
      return "stage-failed";
    }
    if (n == 0) break;
    copied += static_cast<std::uint64_t>(n);
    // Counts the bytes really read, since the file may have grown after its size was checked.
    // Exactly 33,554,432 bytes pass; one more stops the copy before that block is written. The
    // partial file goes with its folder.
    if (copied > kPictureCap) return "over-cap";
    // write may take fewer bytes than asked, so the rest is offered again from where it stopped.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buffer + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        return "stage-failed";
      }
      done += w;
    }
  }
  return std::nullopt;
}

// ---- checks ----

bool text_under_a_picture_s_name(std::string_view bytes, const std::filesystem::path& path) {
  if (extension_in(path, RENDERED_DOCUMENT_EXTENSIONS)) return false;
  if (bytes.empty()) return true;
  // UTF-16 text usually contains NUL bytes, so its byte order mark is tested before the NUL
  // search. A PNG has NUL bytes in its first chunk length and so is not taken for text; a ".png"
  // holding just "hello" is.
  if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
    return true;
  return bytes.find('\0') == std::string_view::npos;
}

ThumbnailProbes system_probes(std::shared_ptr<platform::Thumbnailer> thumbnailer) {
  ThumbnailProbes probes;
  probes.open_file = &open_file;
  probes.is_dataless = &is_dataless;
  probes.copy_grants_whole_volume = &copy_grants_whole_volume;
  probes.on_local_volume = [](const std::filesystem::path& path) { return volume_kind::on_local_volume(path); };
  probes.stat_path = &stat_path;
  probes.thumbnail_png =
      [thumbnailer](
          const std::filesystem::path& file, unsigned side,
          std::chrono::milliseconds limit) -> std::expected<std::vector<std::uint8_t>, platform::ThumbnailFailure> {
    if (!thumbnailer) return std::unexpected(platform::ThumbnailFailure::NoPreview);
    // The platform draws at scale 2.
    return thumbnailer->thumbnail_png(file, side * 2, limit);
  };
  probes.draws = [thumbnailer](const std::filesystem::path& file) { return thumbnailer && thumbnailer->draws(file); };
  return probes;
}

ThumbnailResult thumbnail_job(const ThumbnailInput& input, const ThumbnailProbes& probes, ThumbnailSlots& slots,
                              std::chrono::milliseconds thumbnail_limit) {
  using namespace std::string_literals;
  if (!input.path) return "no-entry"s;
  const std::filesystem::path path(*input.path);
  if (!extension_in(path, RENDERED_DOCUMENT_EXTENSIONS) && !extension_in(path, PICTURE_EXTENSIONS)) return "kind"s;
  // A stored path with a NUL byte names nothing the system can look up.
  if (input.path->find('\0') != std::string::npos) return "stat-failed"s;
  // A grant lifts the local-volume rule; its version is compared later, in holds.
  if (!input.grant && !probes.on_local_volume(path)) return "non-local"s;

  // Provenance.
  bool volume_rule = false;
  // Decides whether there is any record to compare with. A marked item without an inode may use
  // the volume rule, unless its path is itself a link and no grant exists. An unmarked item needs
  // a grant or an inode. A failed lstat is not reported here, because stat_path below looks at the
  // path again.
  if (input.marked && !input.identity) {
    struct stat own {};
    const bool read = ::lstat(path.c_str(), &own) == 0;
    if (read && S_ISLNK(own.st_mode) && !input.grant) return "unrecorded"s;
    volume_rule = true;
  } else if (!input.grant && !input.identity) {
    return "unrecorded"s;
  }

  auto status = probes.stat_path(path);
  if (!status) return "stat-failed"s;
  if (!S_ISREG(status->st_mode)) return "not-a-file"s;
  if (probes.is_dataless(*status)) return "evicted"s;
  Unchanged unchanged(input, probes, volume_rule);
  if (!unchanged.holds(*status)) return "changed"s;
  if (static_cast<std::uint64_t>(status->st_size) > kPictureCap) return "over-cap"s;

  auto opened = probes.open_file(path);
  if (!opened) return "open-failed"s;
  FdCloser file{*opened};
  // The path may have come to name another file between the status and the open, so the tests are
  // repeated on the descriptor. From here on the source is read through it alone.
  struct stat held {};
  if (::fstat(file.fd, &held) != 0) return "open-failed"s;
  if (!S_ISREG(held.st_mode)) return "not-a-file"s;
  if (probes.is_dataless(held)) return "evicted"s;
  if (!unchanged.holds(held)) return "changed"s;

  std::string head(kHeadRead, '\0');
  std::size_t got = 0;
  // A read may return less than asked, so it repeats until the head is full or the file ends; a
  // short file gives a short head.
  while (got < head.size()) {
    const ssize_t n = ::read(file.fd, head.data() + got, head.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return "read-failed"s;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  if (text_under_a_picture_s_name(head, path)) return "text"s;

  // Taken after the cheap checks, so refused files do not queue. It is declared before the staged
  // copy and therefore outlives it: the copy is deleted before the slot goes.
  auto slot = slots.acquire();
  // The wait for a slot has no limit of its own, so the caller may have given up meanwhile. The
  // file is also looked at once more below.
  if (input.cancelled && input.cancelled->load()) return "abandoned"s;
  if (::fstat(file.fd, &held) != 0 || probes.is_dataless(held)) return "evicted"s;
  const std::string name = final_name(*input.path);
  if (name.empty()) return "no-name"s;
  auto staged = StagedCopy::create(input.staging, name);
  if (!staged) return "stage-failed"s;
  if (auto failed = staged->fill(file.fd)) return std::string(*failed);
  // The copy keeps the original file name, extension included, so the thumbnailer sees the same
  // kind of file.
  auto png = probes.thumbnail_png(staged->file(), side_points(input.size), thumbnail_limit);
  if (png) return std::move(*png);
  return png.error() == platform::ThumbnailFailure::TimedOut ? "timed-out"s : "no-thumbnail"s;
}

ThumbnailResult run_thumbnail(const ThumbnailService& service, const ThumbnailRequest& request) {
  const auto noted = Clock::now();
  ThumbnailInput input;
  input.path = request.path;
  input.identity = request.identity;
  if (service.grants) {
    // A grant is looked up only for a request that carries a load number; the mark of the item is
    // asked for either way.
    if (request.mark) input.grant = service.grants->loaded_version(*request.mark, request.id, request.index);
    input.marked = service.grants->is_marked(request.id);
  }
  input.startup_device = service.startup_device ? service.startup_device() : startup_device();
  input.size = request.size;
  input.staging = request.staging;
  // The job's copy of the input shares this flag, so setting it here reaches the worker.
  input.cancelled = std::make_shared<std::atomic<bool>>(false);

  ThumbnailResult result;
  const auto started = Clock::now();
  auto receiver = start_bounded<ThumbnailResult>(
      *service.gate, [input, probes = service.probes, slots = service.slots, limit = service.thumbnail_limit](
                         const Emit<ThumbnailResult>& emit) { emit(0, thumbnail_job(input, probes, *slots, limit)); });
  if (!receiver) {
    result = std::string(start_failure_word(receiver.error()));
  } else {
    std::optional<ThumbnailResult> last;
    for (;;) {
      // The deadline is a fixed point in time, so a received message does not extend the wait.
      auto received = receiver->receive_until(started + service.wait);
      if (received.status == Channel<ThumbnailResult>::Status::Message) {
        last = std::move(received.value);
        continue;
      }
      if (received.status == Channel<ThumbnailResult>::Status::Closed) {
        // A result counts once the channel has closed, and the last one sent wins. Closing without
        // a message means the job ended without a result.
        result = last ? std::move(*last) : ThumbnailResult(std::string("no-result"));
      } else {
        // A job still queued for a slot will stop with "abandoned"; one already past that test
        // runs on, but its result is no longer read.
        input.cancelled->store(true);
        result = std::string("stalled");
      }
      break;
    }
  }
  const auto* word = std::get_if<std::string>(&result);
  LOG_DEBUG(kThumbnailLog, "file_preview.thumbnail id={} index={} size={} outcome={} elapsed_ms={}", request.id,
            request.index, size_name(request.size), word ? std::string_view(*word) : std::string_view("png"),
            ms_since(noted));
  return result;
}

}  // namespace tervo::file_preview
