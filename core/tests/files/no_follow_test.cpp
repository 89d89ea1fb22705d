// A link in place of a sub-folder of the data folder (or of a log file) never
// sends a sweep, a removal or a mode change to its target.
#include "core/src/files/no_follow.h"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/src/actions/host_providers/naming.h"
#include "core/src/actions/host_providers/providers.h"
#include "core/src/capture/icons.h"
#include "core/src/capture/pboard.h"
#include "core/src/database/blob.h"
#include "core/src/database/snapshot.h"
#include "core/src/files/paths.h"
#include "core/src/files/perms.h"
#include "core/src/files/tmp_sweep.h"
#include "core/src/history/backend.h"
#include "core/src/previews/thumbnail.h"
#include "core/src/windows/window_bounds.h"
#include "core/tests/actions/host_fakes.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "platform/common/private_files.h"

namespace tervo {
namespace {

namespace fs = std::filesystem;
using test::LogRecorder;
using test::mode_of;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// A folder outside the data folder with two files, 0755 and 0644.
struct Outside {
  Outside() {
    fs::create_directories(dir / "target");
    write_bytes(dir / "target" / "a.png", "a");
    write_bytes(dir / "target" / "b.txt", "b");
    ::chmod((dir / "target").c_str(), 0755);
    ::chmod((dir / "target" / "a.png").c_str(), 0644);
  }
  fs::path target() const { return dir / "target"; }
  bool untouched() const {
    return read_bytes(dir / "target" / "a.png") == "a" && read_bytes(dir / "target" / "b.txt") == "b" &&
           mode_of(dir / "target") == 0755u && mode_of(dir / "target" / "a.png") == 0644u;
  }
  TempDir dir;
};

TEST(NoFollow, LinkedTemporaryFoldersAreRemovedNotSwept) {
  for (const char* name : {"tmp.noindex", "tmp"}) {
    LogRecorder log;
    TempDir data;
    Outside outside;
    fs::create_directory_symlink(outside.target(), data / name);
    tmp_sweep::sweep(data.path());
    EXPECT_TRUE(outside.untouched()) << name;
    EXPECT_FALSE(fs::exists(fs::symlink_status(data / name))) << name;
    EXPECT_EQ(log.messages_starting("files.linked-folder-removed").size(), 1u) << name;
  }
}

TEST(NoFollow, LinkedSubfoldersAreReplacedAtStartAndNeverChmodded) {
  for (const char* name : {"blobs.noindex", "blobs", "icons.noindex", "icons", "tmp.noindex", "tmp"}) {
    LogRecorder log;
    TempDir data;
    Outside outside;
    fs::create_directory_symlink(outside.target(), data / name);
    ASSERT_TRUE(paths::prepare_data_dirs(data.path()).has_value()) << name;
    EXPECT_TRUE(outside.untouched()) << name;
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(data / name))) << name;
    EXPECT_EQ(log.messages_starting("files.linked-folder-removed").size(), 1u) << name;
  }
}

TEST(NoFollow, ALinkedFolderIsReplacedWhenMadeAndItsModeLeftAlone) {
  LogRecorder log;
  TempDir data;
  Outside outside;
  fs::create_directory_symlink(outside.target(), data / "blobs.noindex");
  perms::set_mode(data / "blobs.noindex", 0700);
  ASSERT_TRUE(perms::create_private_dir(data / "blobs.noindex").has_value());
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(data / "blobs.noindex")));
  EXPECT_EQ(mode_of(data / "blobs.noindex"), 0700u);
  fs::create_symlink(outside.target() / "a.png", data / "file-link");
  perms::set_mode(data / "file-link", 0600);
  EXPECT_TRUE(outside.untouched());
  EXPECT_EQ(log.messages_starting("files.linked-folder-removed").size(), 1u);
  // The data folder itself may be a link the user made.
  fs::create_directory_symlink(outside.target(), data / "moved-data");
  EXPECT_TRUE(perms::create_private_dir(data / "moved-data", perms::Links::Follow).has_value());
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(data / "moved-data")));
}

// Each kind of file of ours, with a link to an outside file planted in its
// place: it is never read or written through the link; the link goes
// (logged) and a file or folder of ours takes its place.
TEST(NoFollow, ALinkInPlaceOfAFileOfOursIsDroppedAndOursMade) {
  struct Case {
    std::string name;
    fs::path planted;  // relative to the data folder
    bool folder;       // a folder link, else a file link
    // Uses the file; true when it read or made what it should.
    std::function<bool(const fs::path& data)> use;
    std::string removed_log;
    bool makes = true;  // the program makes the file again (a blob it cannot)
  };
  const std::string geometry = R"({"unit":"points","x":1,"y":2,"width":300,"height":400})";
  // A host action's staged file (or editor copy) written under `base`.
  const auto stages_in = [](const fs::path& base) {
    auto staged = actions::host_providers::stage_named_temp_file(base, test::text_item("x"), "x.txt");
    return staged && platform::write_new(*staged, std::string_view("ours"), 0600).has_value();
  };
  const Case cases[] = {
      {"start record", "last-run.json", false,
       [](const fs::path& data) {
         if (snapshot::read_last_run(data).has_value()) return false;
         return platform::write_private(data / "last-run.json", std::string(test::kStartRecord)).has_value();
       },
       "files.linked-file-removed"},
      {"window geometry", "history-window.json", false,
       [](const fs::path& data) {
         auto bounds = window_bounds::WindowBounds::create(data, window_bounds::kHistoryFile);
         if (bounds->saved().has_value()) return false;
         bounds->save({5, 6, 700, 800});
         bounds->write_pending();
         return true;
       },
       "files.linked-file-removed"},
      {"icon", "icons.noindex/notes.png", false,
       [](const fs::path& data) {
         if (icons::has_cached_icon(data / "icons.noindex", "notes")) return false;
         const std::uint8_t png[] = {1, 2, 3};
         return icons::cache_icon_bytes_if_missing(data / "icons.noindex", "notes", png).has_value();
       },
       "files.linked-file-removed"},
      {"pasteboard bundle", "blobs.noindex/ID1.pboard", false,
       [](const fs::path& data) { return !pboard::read_pboard_blob(data / "blobs.noindex/ID1.pboard").has_value(); },
       "files.linked-file-removed", false},
      {"image blob", "blobs.noindex/ID1.png", false,
       [](const fs::path& data) { return !actions::host_providers::read_file(data / "blobs.noindex/ID1.png"); },
       "files.linked-file-removed", false},
      {"staged file folder", "tmp.noindex", true,
       [&](const fs::path& data) { return stages_in(actions::host_providers::staging_base(data)); },
       "files.linked-folder-removed"},
      {"editor copy folder", "edits.noindex", true,
       [&](const fs::path& data) { return stages_in(actions::host_providers::editor_base(data)); },
       "files.linked-folder-removed"},
      {"preview copy folder", "tmp.noindex", true,
       [](const fs::path& data) {
         auto staged = file_preview::StagedCopy::create(data / "tmp.noindex", "x.png");
         return staged && platform::write_new(staged->file(), std::string_view("ours"), 0600).has_value() &&
                fs::exists(staged->file());
       },
       "files.linked-folder-removed"},
  };
  for (const auto& c : cases) {
    LogRecorder log;
    TempDir data;
    Outside outside;
    fs::create_directories(data / "icons.noindex");
    fs::create_directories(data / "blobs.noindex");
    if (c.folder) {
      fs::create_directory_symlink(outside.target(), data / c.planted);
    } else {
      // A well-formed file of the kind, so that reading through the link would be taken.
      write_bytes(outside.target() / "c.json", c.name == "start record" ? test::kStartRecord : geometry);
      fs::create_symlink(outside.target() / "c.json", data / c.planted);
    }
    EXPECT_TRUE(c.use(data.path())) << c.name;
    // Nothing outside changed or was added.
    EXPECT_TRUE(outside.untouched()) << c.name;
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(outside.target())) ++entries;
    EXPECT_EQ(entries, c.folder ? 2u : 3u) << c.name;
    if (!c.folder) {
      EXPECT_EQ(read_bytes(outside.target() / "c.json"), c.name == "start record" ? test::kStartRecord : geometry)
          << c.name;
    }
    // The link is gone; where the program makes the file, it is its own.
    const auto status = fs::symlink_status(data / c.planted);
    EXPECT_FALSE(fs::is_symlink(status)) << c.name;
    if (c.makes) {
      EXPECT_TRUE(c.folder ? fs::is_directory(status) : fs::is_regular_file(status)) << c.name;
    }
    EXPECT_EQ(log.messages_starting(c.removed_log).size(), 1u) << c.name;
  }
}

TEST(NoFollow, TheOrphanSweepAndBlobRemovalLeaveALinkedTargetAlone) {
  test::ItemsDb items;
  Outside outside;
  fs::create_directory_symlink(outside.target(), items.dir / "blobs.noindex");
  // Removing an item's blob through a linked folder removes nothing.
  const auto remove = backend::blob_remover(items.dir.path());
  remove("blobs.noindex/a.png");
  EXPECT_TRUE(outside.untouched());
  LogRecorder log;
  blob::sweep_orphans(*items.db.write, items.dir.path());
  EXPECT_TRUE(outside.untouched());
  EXPECT_FALSE(fs::exists(fs::symlink_status(items.dir / "blobs.noindex")));
}

TEST(NoFollow, RemoveAtDescendsByDescriptorAndUnlinksLinksThemselves) {
  TempDir data;
  Outside outside;
  fs::create_directories(data / "box" / "inner");
  write_bytes(data / "box" / "inner" / "x", "x");
  fs::create_directory_symlink(outside.target(), data / "box" / "inner" / "away");
  auto dir = no_follow::open_dir(data.path());
  ASSERT_TRUE(dir.has_value());
  ASSERT_TRUE(no_follow::remove_at(*dir, "box").has_value());
  EXPECT_FALSE(fs::exists(data / "box"));
  EXPECT_TRUE(outside.untouched());
  EXPECT_EQ(no_follow::open_dir(outside.dir / "nope").error().code.value(), ENOENT);
  fs::create_directory_symlink(outside.target(), data / "l");
  const int refused = no_follow::open_dir(data / "l").error().code.value();
  EXPECT_TRUE(refused == ELOOP || refused == ENOTDIR) << refused;
}

}  // namespace
}  // namespace tervo
