/*
 * Checks the record of which items may be read off other drives, and how file system types are
 * sorted into network and local. Marks and loads are written with the epoch read beforehand. A
 * volume event clears them and raises the epoch, so work begun before the event can no longer
 * record anything.
 */
#include <gtest/gtest.h>

#include "core/src/files/volume_kind.h"
#include "core/src/history/file_identity.h"
#include "core/src/previews/volumes.h"
#include "platform/memory/memory_volumes.h"

namespace tervo::file_preview {
namespace {

TEST(DriveGrants, MarksAndGrantsHoldUntilAVolumeEvent) {
  auto grants = std::make_shared<DriveGrants>();
  platform::memory::MemoryVolumeEvents volumes;
  observe_volumes(volumes, grants);

  const auto epoch = grants->read_epoch();
  EXPECT_TRUE(grants->mark_copy("A", epoch));
  EXPECT_EQ(grants->at_look("A"), std::make_pair(epoch, true));
  EXPECT_FALSE(grants->is_marked("B"));

  const auto first = grants->next_load_number();
  const auto second = grants->next_load_number();
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(second, 2u);
  // Versions are kept by load number, item and path index. This load covers the indexes 0 and 2,
  // the second one just 0, so asking the second for index 2 finds nothing.
  EXPECT_TRUE(grants->record_load({"A", {{0, "1-2-3"}, {2, "4-5-6"}}, first}, epoch));
  EXPECT_TRUE(grants->record_load({"A", {{0, "7-8-9"}}, second}, epoch));
  EXPECT_EQ(grants->loaded_version(first, "A", 2), "4-5-6");
  EXPECT_EQ(grants->loaded_version(second, "A", 0), "7-8-9");
  EXPECT_EQ(grants->loaded_version(second, "A", 2), std::nullopt);
  EXPECT_EQ(grants->loaded_version(first, "B", 0), std::nullopt);

  // Every kind of event forgets everything and moves the epoch on.
  for (auto event : {platform::VolumeEvent::Unmounted, platform::VolumeEvent::Woke, platform::VolumeEvent::Mounted,
                     platform::VolumeEvent::Renamed}) {
    // Marked afresh in each round, because the event of the round before cleared it.
    ASSERT_TRUE(grants->mark_copy("A", grants->read_epoch()));
    const auto before = grants->read_epoch();
    volumes.raise(event);
    EXPECT_EQ(grants->read_epoch(), before + 1);
    EXPECT_FALSE(grants->is_marked("A"));
  }
  EXPECT_EQ(grants->loaded_version(first, "A", 2), std::nullopt);
  // A copy or Load that read the old epoch records nothing.
  EXPECT_FALSE(grants->mark_copy("C", epoch));
  EXPECT_FALSE(grants->record_load({"C", {{0, "v"}}, 9}, epoch));
  // The counts of what was dropped are both zero, which shows that the two refused calls left
  // nothing behind.
  EXPECT_EQ(grants->forget(), std::make_pair(std::size_t{0}, std::size_t{0}));
}

TEST(DriveGrants, TheOldestOfAHundredIsDropped) {
  DriveGrants grants;
  // Marks 101 items, M0 to M100, at the starting epoch 0. One is too many, so M0 goes.
  for (int i = 0; i <= 100; ++i) ASSERT_TRUE(grants.mark_copy("M" + std::to_string(i), 0));
  EXPECT_FALSE(grants.is_marked("M0"));
  EXPECT_TRUE(grants.is_marked("M1"));
  EXPECT_TRUE(grants.is_marked("M100"));
  EXPECT_EQ(grants.forget().second, 100u);
}

TEST(VolumeKind, FuseFileSystemsAreNotLocalButFuseBlockDisksAre) {
  for (const char* type : {"fuse", "fuse.sshfs", "fuse.anything", "nfs4"})
    EXPECT_TRUE(volume_kind::is_network_fs(type)) << type;
  // "fuseblk" and "fusectl" share the first letters with "fuse" but are neither that exact word
  // nor followed by a dot, so a plain prefix test would get them wrong.
  for (const char* type : {"fuseblk", "ext4", "exfat", "fusectl"})
    EXPECT_FALSE(volume_kind::is_network_fs(type)) << type;
}

}  // namespace
}  // namespace tervo::file_preview
