// Thumbnails of the paths of a files item: the checks that the path still
// names the copied file (or one a Load preview vouched for), a private staged
// copy, and the platform's thumbnailer, all on a bounded "tervo-thumbnail"
// job; at most two jobs talk to the thumbnailer at a time. Every attempt ends
// in PNG bytes or one outcome word.
#pragma once

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/src/history/file_identity.h"
#include "core/src/previews/bounded.h"
#include "platform/include/thumbnailer.h"

namespace tervo::file_preview {

enum class ThumbnailSize { Large, Small };  // "lg" 512 points, "sm" 144 points
std::optional<ThumbnailSize> thumbnail_size_from(std::string_view text);
unsigned side_points(ThumbnailSize size);
std::string_view size_name(ThumbnailSize size);  // "Large", "Small"

inline constexpr std::uint64_t kHeadRead = 81'920;

// Arrival-ordered places at the thumbnailer.
class ThumbnailSlots {
 public:
  explicit ThumbnailSlots(unsigned capacity = 2) : capacity_(capacity) {}
  class Slot {
   public:
    explicit Slot(ThumbnailSlots* owner) : owner_(owner) {}
    Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Slot(const Slot&) = delete;
    ~Slot() {
      if (owner_) owner_->release();
    }

   private:
    ThumbnailSlots* owner_;
  };
  Slot acquire();
  unsigned active() const;
  // How many callers wait in acquire() for a place.
  std::size_t waiting() const;

 private:
  void release();
  const unsigned capacity_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  unsigned active_ = 0;
  std::deque<std::uint64_t> waiting_;
  std::uint64_t next_ticket_ = 0;
};
ThumbnailSlots& thumbnail_slots();  // the process's two places

// A private copy: <staging>/preview-<ms>-<seq>/<name>; dropping it removes the folder.
class StagedCopy {
 public:
  static std::expected<StagedCopy, std::string> create(const std::filesystem::path& staging, const std::string& name);
  StagedCopy(StagedCopy&& other) noexcept;
  StagedCopy(const StagedCopy&) = delete;
  ~StagedCopy();
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& folder() const { return folder_; }
  // Copies the open source from its start, at most 32 MiB: nothing, or
  // "over-cap" / "stage-failed".
  std::optional<std::string_view> fill(int source_fd) const;

 private:
  StagedCopy(std::filesystem::path folder, std::filesystem::path file);
  std::filesystem::path folder_;
  std::filesystem::path file_;
};

// Whether the first bytes are text although the name says picture.
bool text_under_a_picture_s_name(std::string_view bytes, const std::filesystem::path& path);

// Every touch of the file system and the thumbnailer, replaceable by tests.
struct ThumbnailProbes {
  std::function<std::expected<int, int>(const std::filesystem::path&)> open_file;
  std::function<bool(const struct stat&)> is_dataless;
  std::function<bool(const std::filesystem::path&)> copy_grants_whole_volume;
  std::function<bool(const std::filesystem::path&)> on_local_volume;
  std::function<std::expected<struct stat, int>(const std::filesystem::path&)> stat_path;
  std::function<std::expected<std::vector<std::uint8_t>, platform::ThumbnailFailure>(
      const std::filesystem::path&, unsigned side_points, std::chrono::milliseconds limit)>
      thumbnail_png;
  // Whether a file of this name's kind can have a picture at all.
  std::function<bool(const std::filesystem::path&)> draws;
};
// The real probes over the given thumbnailer (none: every file gives "no-thumbnail").
ThumbnailProbes system_probes(std::shared_ptr<platform::Thumbnailer> thumbnailer);

// One thumbnail job's inputs.
struct ThumbnailInput {
  std::optional<std::string> path;
  std::optional<FileIdentity> identity;
  std::optional<std::uint64_t> startup_device;
  std::optional<std::string> grant;  // the picture version a load grant holds
  bool marked = false;
  ThumbnailSize size = ThumbnailSize::Large;
  std::filesystem::path staging;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

using ThumbnailResult = std::variant<std::vector<std::uint8_t>, std::string>;  // PNG bytes or the outcome word

// The job body: the checks, the slot, the staged copy and the thumbnailer.
ThumbnailResult thumbnail_job(const ThumbnailInput& input, const ThumbnailProbes& probes, ThumbnailSlots& slots,
                              std::chrono::milliseconds thumbnail_limit);

// What a thumbnail request needs besides the URL's own parts.
struct ThumbnailService {
  std::shared_ptr<DriveGrants> grants;
  ThumbnailProbes probes;
  WorkerGate* gate = &THUMBNAIL_JOB_GATE;
  ThumbnailSlots* slots = &thumbnail_slots();
  std::chrono::milliseconds wait{30000};
  std::chrono::milliseconds thumbnail_limit{3000};
  std::function<std::optional<std::uint64_t>()> startup_device;
};

struct ThumbnailRequest {
  std::string id;
  std::size_t index = 0;
  ThumbnailSize size = ThumbnailSize::Large;
  std::optional<std::uint64_t> mark;
  std::optional<std::string> path;
  std::optional<FileIdentity> identity;
  std::filesystem::path staging;
};

// Runs one job and waits at most `wait` for it; logs its outcome at debug.
ThumbnailResult run_thumbnail(const ThumbnailService& service, const ThumbnailRequest& request);

}  // namespace tervo::file_preview
