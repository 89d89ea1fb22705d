/*
 * Runs thumbnail jobs on files in a temporary folder and compares each outcome, as a short word,
 * with the one expected. The fixture builds a job's input from a file's real inode and device, and
 * the tests then spoil one part at a time to reach each refusal. Further tests go through the
 * service, where a gate limits the workers and slots limit the drawing, and check deadlines and
 * waiting order. The last one covers the extension and version helpers without touching a disk.
 */
#include "core/src/previews/thumbnail.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/src/previews/file_checks.h"
#include "core/tests/support/database_fixtures.h"
#include "platform/memory/memory_thumbnailer.h"

namespace tervo::file_preview {
namespace {

using namespace std::chrono_literals;
using test::write_bytes;

// The explicit length keeps the zero bytes inside the text: 8 bytes of PNG signature, 4 of chunk
// length and 4 of chunk name make 16.
const std::string kPngBytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

// A result holds either a refusal word or a picture; folding the picture into "png" lets one
// string comparison cover both.
std::string word(const ThumbnailResult& result) {
  if (auto* w = std::get_if<std::string>(&result)) return *w;
  return "png";
}

// The status starts zeroed, so a path that cannot be read gives inode 0, and input_for then
// records no identity for it.
struct stat status_of(const std::filesystem::path& path) {
  struct stat status {};
  ::stat(path.c_str(), &status);
  return status;
}

// Files in a temporary folder taken as the startup disk, a staging folder
// and the memory thumbnailer.
class ThumbnailJob : public ::testing::Test {
 protected:
  // The two volume probes capture the fixture and read its flags at each call, so a test can flip
  // local or whole_volume after construction and the next job sees the change.
  ThumbnailJob() {
    probes = system_probes(thumbnailer);
    probes.on_local_volume = [this](const std::filesystem::path&) { return local; };
    probes.copy_grants_whole_volume = [this](const std::filesystem::path&) { return whole_volume; };
  }
  // A file with its recorded identity, on the startup disk.
  ThumbnailInput input_for(const std::filesystem::path& path) {
    ThumbnailInput input;
    input.path = path.string();
    const auto status = status_of(path);
    if (status.st_ino != 0) input.identity = FileIdentity{status.st_ino};
    // Taking the device from the temporary folder makes the files in it count as lying on the
    // startup disk, wherever that folder really is.
    input.startup_device = status_of(dir.path()).st_dev;
    input.staging = dir / "tmp.noindex";
    input.cancelled = std::make_shared<std::atomic<bool>>(false);
    return input;
  }
  std::string run(const ThumbnailInput& input) {
    auto result = thumbnail_job(input, probes, slots, 1s);
    // Checked after every job, refused or drawn: a staged copy must not outlive the job that made
    // it.
    EXPECT_TRUE(!std::filesystem::exists(dir / "tmp.noindex") || std::filesystem::is_empty(dir / "tmp.noindex"));
    return word(result);
  }
  std::filesystem::path file(const std::string& name, const std::string& bytes) {
    write_bytes(dir / name, bytes);
    return dir / name;
  }

  test::TempDir dir;
  std::shared_ptr<platform::memory::MemoryThumbnailer> thumbnailer =
      std::make_shared<platform::memory::MemoryThumbnailer>();
  ThumbnailProbes probes;
  ThumbnailSlots slots{2};
  bool local = true;
  bool whole_volume = false;
};

TEST_F(ThumbnailJob, PicturesOfTheCopiedFileAreDrawnFromAPrivateCopy) {
  const auto photo = file("Photo.PNG", kPngBytes);
  EXPECT_EQ(run(input_for(photo)), "png");
  auto svg = file("drawing.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  auto small = input_for(svg);
  small.size = ThumbnailSize::Small;
  EXPECT_EQ(run(small), "png");  // a rendered document may be all text
  const auto calls = thumbnailer->calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].content, kPngBytes);
  EXPECT_EQ(calls[0].file.filename(), "Photo.PNG");
  // The copy sits at tmp.noindex/preview-…/Photo.PNG, two levels below the staging folder, and
  // keeps its original name and case.
  EXPECT_EQ(calls[0].file.parent_path().parent_path(), dir / "tmp.noindex");
  EXPECT_TRUE(calls[0].file.parent_path().filename().string().starts_with("preview-"));
  EXPECT_EQ(calls[0].side_px, 1024u);
  EXPECT_EQ(calls[1].side_px, 288u);
}

// Each case spoils a single condition of an input that would otherwise be drawn, or supplies an
// unsuitable file, and names the word that must come back.
TEST_F(ThumbnailJob, EachRefusalHasItsWord) {
  const auto photo = file("photo.png", kPngBytes);
  ::mkfifo((dir / "pipe.png").c_str(), 0600);
  std::filesystem::create_directories(dir / "folder.png");
  const auto big = dir / "big.png";
  write_bytes(big, kPngBytes);
  // Growing the file to 33,554,433 bytes puts it one byte over 32 × 1024 × 1024, while cap.png
  // lands exactly on the limit. Its first bytes stay those of a PNG, so size is the only reason to
  // refuse it.
  ASSERT_EQ(::truncate(big.c_str(), 33'554'433), 0);
  const auto at_cap = dir / "cap.png";
  write_bytes(at_cap, kPngBytes);
  ASSERT_EQ(::truncate(at_cap.c_str(), 33'554'432), 0);

  struct Case {
    const char* name;
    // A function and not a ready input, so that files and flags are set up just before the case
    // runs.
    std::function<ThumbnailInput()> input;
    std::string word;
  };
  // Order matters: the "not local" case clears the shared flag and the "no identity" case sets it
  // again, so keep these two together. The file named just "png" has no dot and therefore no
  // extension. In the UTF-16 case the two mark bytes and two characters of two bytes each make 6.
  const std::vector<Case> cases = {
      {"no path",
       [&] {
         auto i = input_for(photo);
         i.path.reset();
         return i;
       },
       "no-entry"},
      {"no picture kind", [&] { return input_for(file("notes.txt", "hello")); }, "kind"},
      {"no extension", [&] { return input_for(file("png", kPngBytes)); }, "kind"},
      {"not local",
       [&] {
         local = false;
         auto i = input_for(photo);
         return i;
       },
       "non-local"},
      {"no identity",
       [&] {
         local = true;
         auto i = input_for(photo);
         i.identity.reset();
         return i;
       },
       "unrecorded"},
      {"missing",
       [&] {
         auto i = input_for(photo);
         i.path = (dir / "gone.png").string();
         return i;
       },
       "stat-failed"},
      {"a folder", [&] { return input_for(dir / "folder.png"); }, "not-a-file"},
      {"a named pipe", [&] { return input_for(dir / "pipe.png"); }, "not-a-file"},
      {"another inode",
       [&] {
         auto i = input_for(photo);
         i.identity = FileIdentity{i.identity->ino + 1};
         return i;
       },
       "changed"},
      {"no startup device",
       [&] {
         auto i = input_for(photo);
         i.startup_device.reset();
         return i;
       },
       "changed"},
      {"over 32 MiB", [&] { return input_for(big); }, "over-cap"},
      {"text named png", [&] { return input_for(file("notes.png", "just words")); }, "text"},
      {"empty png", [&] { return input_for(file("empty.png", "")); }, "text"},
      {"UTF-16 text", [&] { return input_for(file("u16.png", std::string("\xFF\xFEh\0i\0", 6))); }, "text"},
      {"abandoned",
       [&] {
         auto i = input_for(photo);
         i.cancelled->store(true);
         return i;
       },
       "abandoned"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.input()), c.word) << c.name;
  // Every case so far was refused before anything was drawn, so the thumbnailer must have recorded
  // no call.
  EXPECT_TRUE(thumbnailer->calls().empty());

  // Exactly 32 MiB is copied and drawn.
  EXPECT_EQ(run(input_for(at_cap)), "png");
  // From here the file passes the job's own checks and the thumbnailer itself fails; each kind of
  // failure keeps its own word.
  thumbnailer->set_result(std::unexpected(platform::ThumbnailFailure::NoPreview));
  EXPECT_EQ(run(input_for(photo)), "no-thumbnail");
  thumbnailer->set_result(std::unexpected(platform::ThumbnailFailure::TimedOut));
  EXPECT_EQ(run(input_for(photo)), "timed-out");
}

TEST_F(ThumbnailJob, OffTheStartupDiskALoadGrantOrAWholeVolumeCopyVouches) {
  const auto photo = file("photo.png", kPngBytes);
  // Removing the identity and shifting the startup device by one makes the same local file look as
  // if it came from another disk.
  auto off_disk = [&] {
    auto i = input_for(photo);
    i.identity.reset();
    i.startup_device = *i.startup_device + 1;
    return i;
  };
  auto granted = off_disk();
  // The grant is the file's version at this moment. It matches on the first run, while the made-up
  // 1-2-3 below does not and gives "changed".
  granted.grant = picture_version(status_of(photo));
  local = false;  // a Load vouched for it: the volume may be remote
  EXPECT_EQ(run(granted), "png");
  granted.grant = "1-2-3";
  EXPECT_EQ(run(granted), "changed");
  local = true;

  auto marked = off_disk();
  // The mark alone is not enough; it counts only once the probe says that the copy covers the
  // whole volume.
  marked.marked = true;
  EXPECT_EQ(run(marked), "changed");
  whole_volume = true;
  EXPECT_EQ(run(marked), "png");
  // The link leads to the very picture that was just drawn, so the refusal is about the link and
  // not about its target.
  std::filesystem::create_symlink(photo, dir / "link.png");
  auto link = off_disk();
  link.path = (dir / "link.png").string();
  link.marked = true;
  EXPECT_EQ(run(link), "unrecorded");
}

TEST(ThumbnailRequest, StalledRequestsAbandonTheirJobAndFullGatesAreSaturated) {
  test::TempDir dir;
  write_bytes(dir / "photo.png", kPngBytes);
  auto thumbnailer = std::make_shared<platform::memory::MemoryThumbnailer>();
  ThumbnailSlots slots{1};
  WorkerGate gate("tervo-thumbnail", 4);
  ThumbnailService service;
  service.grants = std::make_shared<DriveGrants>();
  service.probes = system_probes(thumbnailer);
  service.probes.on_local_volume = [](const std::filesystem::path&) { return true; };
  // The service only points to the gate and the slots. They are declared before it and must live
  // until the last worker is done with them.
  service.gate = &gate;
  service.slots = &slots;
  service.startup_device = [d = status_of(dir.path()).st_dev] { return std::optional<std::uint64_t>(d); };
  ThumbnailRequest request;
  request.id = "F1";
  request.path = (dir / "photo.png").string();
  request.identity = FileIdentity{status_of(dir / "photo.png").st_ino};
  request.staging = dir / "tmp.noindex";

  // A free thumbnailer answers within any wait a busy machine needs; only
  // the stalled request below runs into its deadline.
  service.wait = 30s;
  EXPECT_EQ(word(run_thumbnail(service, request)), "png");
  service.wait = 100ms;
  {
    // With the single slot taken, the job has to wait and the request gives up after 100 ms.
    // Leaving the block frees the slot, so the abandoned job can go on and notice that nobody
    // wants its result.
    auto held = slots.acquire();  // the thumbnailer is busy
    EXPECT_EQ(word(run_thumbnail(service, request)), "stalled");
  }
  // The worker may still be running after the request has answered. Waiting for the gate to empty
  // makes the call count below final and keeps the worker from using locals that are gone.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (gate.in_flight.load() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(gate.in_flight.load(), 0u);
  EXPECT_EQ(thumbnailer->calls().size(), 1u);  // the abandoned job never drew

  WorkerGate full("tervo-thumbnail", 0);
  service.gate = &full;
  EXPECT_EQ(word(run_thumbnail(service, request)), "saturated");
}

TEST(ThumbnailSlotsOrder, WaitersAreServedInArrivalOrder) {
  ThumbnailSlots slots{1};
  std::vector<int> order;
  std::mutex mutex;
  // Held in an optional so that the slot can be released at a chosen moment, once all three
  // threads are queued.
  std::optional<ThumbnailSlots::Slot> first(slots.acquire());
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&, i] {
      auto slot = slots.acquire();
      // The slot is still held while the number is appended, so with one slot the list shows the
      // order in which slots were handed out. The lock is declared later and is therefore released
      // before the slot.
      std::lock_guard lock(mutex);
      order.push_back(i);
    });
    // Each waiter queues before the next starts.
    const auto until = std::chrono::steady_clock::now() + 60s;
    // The count must reach i + 1 before the next thread starts; otherwise two threads could queue
    // in either order. The time limit turns a lost waiter into a failed check instead of an
    // endless loop.
    while (slots.waiting() != static_cast<std::size_t>(i + 1) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(1ms);
    EXPECT_EQ(slots.waiting(), static_cast<std::size_t>(i + 1));
  }
  // Frees the only slot and starts the chain: each thread gives it up as it ends, which lets the
  // next one in.
  first.reset();
  for (auto& t : threads) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(PictureChecks, ExtensionsAndVersions) {
  // Case is ignored. A leading dot marks a hidden name and not an extension, a trailing dot leaves
  // an empty one, and only the last part of the path and its last dot count, as x.tar.pdf shows.
  EXPECT_TRUE(extension_in(std::filesystem::path("/a/B.PnG"), PICTURE_EXTENSIONS));
  EXPECT_FALSE(extension_in(std::filesystem::path("/a/.png"), PICTURE_EXTENSIONS));
  EXPECT_FALSE(extension_in(std::filesystem::path("/a/png."), PICTURE_EXTENSIONS));
  EXPECT_FALSE(extension_in(std::filesystem::path("/a/x.png/.."), PICTURE_EXTENSIONS));
  EXPECT_TRUE(extension_in(std::filesystem::path("/a/x.tar.pdf"), RENDERED_DOCUMENT_EXTENSIONS));
  struct stat status {};
  status.st_ino = 42;
  status.st_size = 7;
  status.st_mtim.tv_sec = 1;
  status.st_mtim.tv_nsec = 500'000'000;
  // The version joins inode, modification time in milliseconds and size: 1 s is 1000 ms and
  // 500,000,000 ns add 500, which gives 1500.
  EXPECT_EQ(picture_version(status), "42-1500-7");
  // Nanoseconds must stay below one full second; a value of exactly 1,000,000,000 is out of range
  // and gives no version.
  status.st_mtim.tv_nsec = 1'000'000'000;
  EXPECT_EQ(picture_version(status), std::nullopt);
}

}  // namespace
}  // namespace tervo::file_preview
