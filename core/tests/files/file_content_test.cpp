// The text of a copied file, within its limits and only while it is still
// the file that was copied; and the local-volume test.
#include "core/src/files/file_content.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/src/files/volume_kind.h"
#include "core/tests/support/database_fixtures.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using file_content::FileText;
using file_content::Ineligible;
using file_content::ReadResult;
using volume_kind::Mount;

// Files in a temporary folder, read with the system's operations except
// that the folder counts as local.
struct Files {
  TempDir dir;
  file_content::FileOps ops = file_content::FileOps::system();
  Files() {
    // The real check depends on the mounts of the machine running the tests; a fixed answer keeps
    // the other outcomes independent of it.
    ops.on_local_volume = [](const fs::path&) { return true; };
  }
  // The unnamed stream is closed at the end of its statement, so the bytes are on file before the
  // path is returned. Binary mode and the explicit size keep NUL bytes and line endings as given.
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path p = dir / name;
    std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return p;
  }
  // Takes device and inode as they are at the time of the call. A test that swaps the file must
  // therefore call this before the swap.
  static file_content::ExpectedFile identity(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return {st.st_dev, st.st_ino};
  }
  // Takes the identity just before reading, so it matches the file found at the path. Tests of a
  // changed or missing file call read_bounded themselves.
  ReadResult read(const fs::path& p) { return file_content::read_bounded(p, identity(p), ops); }
};

TEST(ReadBounded, TextWithinTheCapIsRead) {
  Files f;
  const auto p = f.write("notes.txt", "héllo\r\nworld");
  ::chmod(p.c_str(), 0640);
  EXPECT_EQ(f.read(p), ReadResult(FileText{"héllo\r\nworld", false, 0640}));
  // 81920 bytes (80 * 1024) is the largest size still read; one byte more is refused below. The
  // expected mode is what a new file gets under a umask of 022: 0666 less 022 is 0644.
  EXPECT_EQ(f.read(f.write("exact.txt", std::string(81920, 'a'))),
            ReadResult(FileText{std::string(81920, 'a'), false, 0644 & ~0}));
}

TEST(ReadBounded, ByteOrderMarkAndEmptyFiles) {
  Files f;
  // The three bytes of the UTF-8 mark are cut from the text and remembered in the flag. An empty
  // file is valid text without a mark, not a refusal.
  auto bom = f.read(f.write("bom.txt", "\xEF\xBB\xBFtext"));
  ASSERT_TRUE(std::holds_alternative<FileText>(bom));
  EXPECT_EQ(std::get<FileText>(bom).text, "text");
  EXPECT_TRUE(std::get<FileText>(bom).bom);
  auto empty = f.read(f.write("empty.txt", ""));
  ASSERT_TRUE(std::holds_alternative<FileText>(empty));
  EXPECT_EQ(std::get<FileText>(empty).text, "");
  EXPECT_FALSE(std::get<FileText>(empty).bom);
}

TEST(ReadBounded, ReasonsAFileIsNotRead) {
  Files f;
  EXPECT_EQ(f.read(f.write("big.txt", std::string(81921, 'a'))), ReadResult(Ineligible::OverCap));
  // The length 3 is spelled out because a string built from the bare literal would end at the NUL
  // and hold just "a".
  EXPECT_EQ(f.read(f.write("nul.txt", std::string("a\0b", 3))), ReadResult(Ineligible::NotText));
  // In UTF-8, 0xE9 opens a three-byte sequence; here nothing follows it, so the file is not valid
  // text.
  EXPECT_EQ(f.read(f.write("latin1.txt", "caf\xe9")), ReadResult(Ineligible::NotText));
  fs::create_directory(f.dir / "folder");
  EXPECT_EQ(f.read(f.dir / "folder"), ReadResult(Ineligible::NotAFile));
  // There is no file to take an identity from, so the pair is made up; the result must still be
  // Missing, not Changed.
  EXPECT_EQ(file_content::read_bounded(f.dir / "gone.txt", {0, 1}, f.ops), ReadResult(Ineligible::Missing));

  // Pictured extensions are refused before anything is looked at.
  EXPECT_EQ(file_content::read_bounded(f.dir / "report.PDF", {}, f.ops), ReadResult(Ineligible::Pictured));
  // Neither pictured file exists, yet the answer is not Missing, which shows the name is checked
  // first. The odd capitals show that letter case is ignored.
  EXPECT_EQ(file_content::read_bounded(f.dir / "page.Html", {}, f.ops), ReadResult(Ineligible::Pictured));

  // Not local.
  auto remote = f.ops;
  remote.on_local_volume = [](const fs::path&) { return false; };
  const auto p = f.write("remote.txt", "x");
  // File and identity are both good here, so the replaced operation alone causes the refusal; the
  // cases below work the same way.
  EXPECT_EQ(file_content::read_bounded(p, Files::identity(p), remote), ReadResult(Ineligible::NotLocal));

  // Opening refused.
  auto denied = f.ops;
  // The two permission errors are told apart: EPERM gives Denied, while EACCES further down gives
  // Unreadable.
  denied.open_file = [](const fs::path&) -> std::expected<int, std::error_code> {
    return std::unexpected(std::error_code(EPERM, std::system_category()));
  };
  EXPECT_EQ(file_content::read_bounded(p, Files::identity(p), denied), ReadResult(Ineligible::Denied));
  denied.open_file = [](const fs::path&) -> std::expected<int, std::error_code> {
    return std::unexpected(std::error_code(EACCES, std::system_category()));
  };
  EXPECT_EQ(file_content::read_bounded(p, Files::identity(p), denied), ReadResult(Ineligible::Unreadable));

  // Starts again from the working operations, not from the denied ones, whose failing open could
  // hide this reason.
  auto dataless = f.ops;
  dataless.is_dataless = [](const struct stat&) { return true; };
  EXPECT_EQ(file_content::read_bounded(p, Files::identity(p), dataless), ReadResult(Ineligible::Dataless));
}

TEST(ReadBounded, AnotherFileAtTheCopiedPathHasChanged) {
  Files f;
  const auto p = f.write("copied.txt", "first");
  // Must be taken before the rename, while the path still leads to the first file.
  const auto copied = Files::identity(p);
  // The copied file moves away and keeps its inode, so the new file at its
  // path cannot be given the same one.
  fs::rename(p, p.parent_path() / "moved-away.txt");
  f.write("copied.txt", "second");
  EXPECT_EQ(file_content::read_bounded(p, copied, f.ops), ReadResult(Ineligible::Changed));
  // An unknown device never matches.
  EXPECT_EQ(file_content::read_bounded(p, {std::nullopt, Files::identity(p).inode}, f.ops),
            ReadResult(Ineligible::Changed));
}

TEST(ReadBounded, ReasonNamesAsLogged) {
  EXPECT_EQ(file_content::ineligible_name(Ineligible::NotOnePath), "not-one-path");
  EXPECT_EQ(file_content::ineligible_name(Ineligible::OverCap), "over-cap");
  EXPECT_EQ(file_content::ineligible_name(Ineligible::NoWorker), "no-worker");
}

TEST(VolumeKind, MountinfoLines) {
  // The lines carry no, one or two optional fields before the lone "-", so the file system type
  // has to be found from that separator and not by a fixed column. The escape \040 is octal for a
  // space, giving "/mnt/my share". The malformed line is skipped without losing the one after it.
  const std::string text =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 0:35 / /mnt/my\\040share rw - cifs //server/share rw\n"
      "41 22 0:36 / /home/u/remote rw - fuse.sshfs u@host: rw\n"
      "broken line\n"
      "42 22 0:37 / /srv/nfs rw shared:5 master:2 - nfs4 host:/export rw\n";
  // The last two numbers are the device's major and minor from the third column: 8:1 gives 8, 1.
  EXPECT_EQ(volume_kind::parse_mountinfo(text), (std::vector<Mount>{{"/", true, true, 8, 1},
                                                                    {"/mnt/my share", false, false, 0, 35},
                                                                    {"/home/u/remote", false, false, 0, 36},
                                                                    {"/srv/nfs", false, false, 0, 37}}));
}

// Every local fixed file system is the start-up disk; removable media and
// network shares are other drives.
TEST(VolumeKind, FixedFileSystemsMakeTheStartupDisk) {
  const std::string text =
      "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "23 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
      "24 22 0:30 /@data /data rw - btrfs /dev/sda3 rw\n"
      "25 22 0:31 / /tmp rw - tmpfs tmpfs rw\n"
      "26 22 8:17 / /media/u/STICK rw - vfat /dev/sdb1 rw\n"
      "27 22 8:33 / /run/media/u/DISK rw - exfat /dev/sdc1 rw\n"
      "28 22 0:40 / /srv/nfs rw - nfs4 host:/export rw\n"
      "29 22 0:41 / /net rw - autofs systemd-1 rw\n"
      "30 22 0:42 / /home rw - tmpfs tmpfs rw\n";
  const auto mounts = volume_kind::parse_mountinfo(text);
  std::vector<std::pair<std::string, bool>> fixed;
  // Keeps the order of the lines, and both entries for /home.
  for (const auto& m : mounts) fixed.emplace_back(m.mount_point, m.fixed);
  EXPECT_EQ(fixed, (std::vector<std::pair<std::string, bool>>{{"/", true},
                                                              {"/home", true},
                                                              {"/data", true},
                                                              {"/tmp", true},
                                                              {"/media/u/STICK", false},
                                                              {"/run/media/u/DISK", false},
                                                              {"/srv/nfs", false},
                                                              {"/net", false},
                                                              {"/home", true}}));
  // The devices: each fixed mount's own, and the one its mount point
  // reports (a btrfs subvolume's); a point mounted over again is not asked.
  std::vector<std::string> asked;
  // Stands in for asking the system which device a mount point reports. It records each question,
  // and just /data gets an answer, so 9999 can have come from nowhere else.
  const auto devices = volume_kind::startup_devices_in(mounts, [&](const std::string& point) {
    asked.push_back(point);
    return point == "/data" ? std::optional<std::uint64_t>(9999) : std::nullopt;
  });
  // /home is asked once, at the place of its later mount, because the earlier one is covered.
  // Mounts that are not fixed are not asked about.
  EXPECT_EQ(asked, (std::vector<std::string>{"/", "/data", "/tmp", "/home"}));
  // In order: / adds 8:1, the covered /home still adds its own 8:2, /data adds 0:30 and then the
  // reported 9999, /tmp adds 0:31, and the upper /home adds 0:42.
  EXPECT_EQ(devices, (std::vector<std::uint64_t>{makedev(8, 1), makedev(8, 2), makedev(0, 30), 9999, makedev(0, 31),
                                                 makedev(0, 42)}));
}

TEST(VolumeKind, TheDeepestMountDecides) {
  // /data is listed twice, first non-local and then local, and a local mount sits inside a share:
  // in both, the non-local one must win.
  const std::vector<Mount> mounts = {
      {"/", true}, {"/Volumes/Share", false}, {"/Volumes/Share/local", true}, {"/data", false}, {"/data", true}};
  struct Case {
    std::string path;
    bool local;
  };
  // Mount points match by whole components, so /Volumes/Shared is not under /Volumes/Share. A path
  // with ".." is not taken as local, even though this one would resolve to /home/x under the local
  // root.
  for (const Case& c : {Case{"/home/u/a.txt", true}, Case{"/Volumes/Share/x", false},
                        Case{"/volumes/share/x", false},        // non-local mounts compare ignoring case
                        Case{"/Volumes/Share/local/x", false},  // under a non-local mount point
                        Case{"/data/x", false},                 // non-local anywhere above wins
                        Case{"/home/u/../x", false}, Case{"/Volumes/Shared/x", true}})
    EXPECT_EQ(volume_kind::on_local_volume_in(c.path, mounts), c.local) << c.path;
  // When no mount covers the path the answer is not local; an empty list and a relative mount
  // point both end there.
  EXPECT_FALSE(volume_kind::on_local_volume_in("/x", {}));
  EXPECT_FALSE(volume_kind::on_local_volume_in("/x", {{"relative", true}}));
}

// Reads the real mounts, so it needs the machine's temporary folder to be on a local file system.
TEST(VolumeKind, TheTemporaryFolderOfThisMachineIsLocal) {
  TempDir dir;
  EXPECT_TRUE(volume_kind::on_local_volume(dir.path()));
}

}  // namespace
}  // namespace tervo::test
