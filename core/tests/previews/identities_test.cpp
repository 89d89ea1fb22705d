/*
 * Starts a lookup of file identities for a list of paths and checks what arrives for each one. The
 * lookup hands back a channel of index and identity pairs, which a helper drains into one slot per
 * path. Substitute probes decide the startup device and which paths count as local, so both rules
 * can be tried from a temporary folder.
 */
#include "core/src/previews/identities.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::file_preview {
namespace {

using namespace std::chrono_literals;

// Slots start empty, so a path that gets no message and one that gets an empty identity look the
// same here. The loop ends at the first status that is not a message, and each wait is bounded by
// kPatience.
std::vector<std::optional<FileIdentity>> collect(Pending pending) {
  auto* running = std::get_if<Running>(&pending);
  EXPECT_NE(running, nullptr);
  if (!running) return {};
  std::vector<std::optional<FileIdentity>> slots(running->count);
  for (;;) {
    auto [status, message] = running->receiver->receive_until(std::chrono::steady_clock::now() + test::kPatience);
    if (status != IdentityChannel::Status::Message) break;
    slots.at(message->first) = message->second;
  }
  return slots;
}

TEST(Identities, OnlyRegularPathsOnTheStartupDiskGetOne) {
  test::TempDir dir;
  test::write_bytes(dir / "a.txt", "a");
  std::filesystem::create_symlink(dir / "a.txt", dir / "link.txt");
  struct stat status {};
  ::stat((dir / "a.txt").c_str(), &status);
  int filesystem_calls = 0;
  IdentityProbes probes;
  probes.startup_device = status.st_dev;
  probes.on_local_volume = [](const std::filesystem::path& p) {
    return p.string().find("remote") == std::string::npos;
  };
  probes.copied_identity = [&](const std::filesystem::path& p) {
    ++filesystem_calls;
    return copied_identity(p);
  };
  const std::vector<std::string> paths = {(dir / "a.txt").string(), (dir / "link.txt").string(),
                                          (dir / "gone.txt").string(), "/Volumes/Disk/a.txt",
                                          (dir / "remote" / "x").string()};
  const auto slots = collect(start_identities_with(paths, probes));
  ASSERT_EQ(slots.size(), 5u);
  EXPECT_EQ(slots[0], FileIdentity{status.st_ino});
  for (std::size_t i = 1; i < 5; ++i) EXPECT_EQ(slots[i], std::nullopt) << i;
  // The three calls are for a.txt, link.txt and gone.txt.
  EXPECT_EQ(filesystem_calls, 3);  // neither /Volumes/ nor the remote path is touched

  // Another startup device, or none: nothing is recorded.
  probes.startup_device = status.st_dev + 1;
  EXPECT_EQ(collect(start_identities_with({paths[0]}, probes)),
            (std::vector<std::optional<FileIdentity>>{std::nullopt}));
  probes.startup_device.reset();
  EXPECT_EQ(collect(start_identities_with({paths[0]}, probes)),
            (std::vector<std::optional<FileIdentity>>{std::nullopt}));
}

TEST(Identities, AFullGateIsSaturated) {
  // A limit of 0 leaves no room for even one worker, so the call answers Saturated in place of a
  // channel.
  WorkerGate gate("tervo-capture-stat", 0);
  EXPECT_TRUE(std::holds_alternative<Saturated>(start_identities_with({"/a"}, {}, gate)));
}

}  // namespace
}  // namespace tervo::file_preview
