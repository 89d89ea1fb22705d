// The file previews of history items: the plain look and the Load over
// files items whose paths lie in a temporary folder taken as the startup
// disk, and the two commands as the page calls them.
#include "core/src/ipc/file_preview_commands.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "core/src/ipc/invoke.h"
#include "core/src/previews/protocol.h"
#include "core/src/services/async_runtime.h"
#include "core/tests/support/items_db.h"
#include "engine/src/create.h"
#include "engine/src/engine.h"
#include "platform/memory/memory_thumbnailer.h"
#include "shell/headless/headless.h"

namespace tervo::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::write_bytes;

// Reads the inodes at the moment of the call, so the result depends on whether a file was replaced
// before or after. The size test skips the comma while the text holds just the opening bracket; no
// paths give '[]'.
std::string identities_of(const std::vector<fs::path>& paths) {
  std::string out = "[";
  for (const auto& path : paths) {
    if (out.size() > 1) out += ",";
    out += fmt::format("{{\"ino\":{}}}", test::file_status(path).st_ino);
  }
  return out + "]";
}

// Goes through the JSON writer so that quotes or backslashes in a temporary path are escaped.
std::string paths_json(const std::vector<fs::path>& paths) {
  json::Array list;
  for (const auto& path : paths) list.push_back(json::Value(path.string()));
  return json::dump(json::Value(std::move(list)));
}

// Computed from the file's present status, so an expected address has to be built while the file
// is in the state the preview saw.
std::string version_of(const fs::path& path) { return *file_preview::picture_version(test::file_status(path)); }

// Runs the preview functions directly, without the command layer, on a scratch database and real
// files in its folder. The probes read the fixture's members at call time, so a test can change
// the disk situation between two calls.
class FilePreviews : public ::testing::Test {
 protected:
  FilePreviews() {
    // Shares the database that the tests write to, so inserted rows are visible to the preview
    // code.
    parts.db = std::make_shared<db::Db>(items.db);
    parts.classify = classifier.classifier();
    parts.grants = std::make_shared<file_preview::DriveGrants>();
    parts.probes.on_local_volume = [this](const fs::path&) { return local; };
    parts.startup_device = [this] { return startup; };
    // Taking the folder's own device as the startup disk makes the test files count as local
    // startup files until a test changes the value.
    startup = test::file_status(items.dir.path()).st_dev;
  }
  fs::path file(const std::string& name, const std::string& bytes) {
    write_bytes(items.dir / name, bytes);
    return items.dir / name;
  }
  // A files item with its paths and, unless told otherwise, their identities.
  void insert_files(const std::string& id, const std::vector<fs::path>& paths,
                    std::optional<std::string> identities = std::nullopt, const std::string& kind = "files") {
    // value_or evaluates its argument even when identities are given, so file_status is also
    // called for paths where no file exists, such as gone.png. A given "null" is stored as JSON
    // text, not as SQL NULL.
    test::exec(items.writer(),
               "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json, files_identity_json) "
               "VALUES (?, ?, 1, 1, ?, ?)",
               {sqlite::Value(id), sqlite::Value(kind), sqlite::Value(paths_json(paths)),
                sqlite::Value(identities.value_or(identities_of(paths)))});
  }
  std::string get(const std::string& id) { return dump(file_preview_for(parts, id)); }
  std::string load(const std::string& id) { return dump(load_file_preview_and_store(parts, id)); }
  // Folds the three outcomes, an error, no preview and a preview, into one string, so a single
  // comparison checks the outcome and the exact JSON together.
  static std::string dump(const FilePreviewAnswer& answer) {
    if (!answer) return "error: " + answer.error().message();
    return *answer ? json::dump((*answer)->to_json()) : "null";
  }
  // Needs an existing row. It returns the column as raw text, so comparisons depend on the exact
  // JSON spelling that identities_of produces.
  std::optional<std::string> stored_identities(const std::string& id) {
    auto stmt = items.writer().prepare("SELECT files_identity_json FROM items WHERE id = ?");
    (void)stmt->bind_values(id);
    (void)stmt->step();
    return *stmt->get_optional_text(0);
  }

  test::ItemsDb items;
  test::FakeClassifier classifier;
  FilePreviewParts parts;
  // The device number the preview code compares with. Adding one to it makes the folder look like
  // another disk.
  std::optional<std::uint64_t> startup;
  // Answers the volume probe for every path. When false, files are reported as external and
  // without a size.
  bool local = true;
};

// A picture address holds the item id, the position of the path, the size and a version. With
// several paths the picture is small and a text file stays a plain file entry; a single path gets
// the large picture or a text excerpt. The folder and the missing file are reported without a
// recorded identity.
TEST_F(FilePreviews, APlainLookAnswersEachPathInOrder) {
  const auto notes = file("notes.txt", "hello");
  const auto photo = file("photo.png", "\x89PNG");
  fs::create_directory(items.dir / "album");
  insert_files("F1", {notes, photo, items.dir / "album", items.dir / "gone.txt"},
               identities_of({notes, photo}) /* two recorded, two not */);
  EXPECT_EQ(get("F1"), fmt::format(R"({{"entries":[)"
                                   R"({{"kind":"file","name":"notes.txt","byteSize":5}},)"
                                   R"({{"kind":"file","name":"photo.png","byteSize":4,)"
                                   R"("pictureUrl":"tervo://file-preview/F1/1/sm?v={}"}},)"
                                   R"({{"kind":"folder","name":"album"}},)"
                                   R"({{"kind":"missing","name":"gone.txt"}}],"total":4}})",
                                   version_of(photo)));
  // One path: its picture is the large one; a text file is excerpted and classified.
  insert_files("F2", {photo});
  EXPECT_EQ(get("F2"), fmt::format(R"({{"entries":[{{"kind":"file","name":"photo.png","byteSize":4,)"
                                   R"("pictureUrl":"tervo://file-preview/F2/0/lg?v={}"}}],"total":1}})",
                                   version_of(photo)));
  // The file has 18 bytes, but the entity position counts the two-byte é as one: seven characters
  // of JSON, a space, é and another space put the address at 10 to 17, not at 11 to 18.
  const auto mail = file("mail.txt", "{\"k\":1} \xC3\xA9 a@b.com");
  insert_files("F3", {mail});
  EXPECT_EQ(get("F3"), R"({"entries":[{"kind":"text","name":"mail.txt","byteSize":18,)"
                       R"("text":"{\"k\":1} é a@b.com","truncated":false,)"
                       R"("formats":[{"format":"json","category":"data","confidence":0.9,"extension":"json"}],)"
                       R"("entities":[{"type":"email","value":"a@b.com","position":[10,17]}]}],"total":1})");
}

// At most 12 entries are returned while total still counts all 15 paths, so the page can tell how
// many are left out. The files contain just 'x' and still get picture addresses, so the plain look
// does not check that the bytes form an image.
TEST_F(FilePreviews, ItemsWithoutPathsOrBeyondTheCap) {
  std::vector<fs::path> many;
  for (int i = 0; i < 15; ++i) many.push_back(file(fmt::format("p{}.png", i), "x"));
  insert_files("MANY", many);
  const auto answer = file_preview_for(parts, "MANY");
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ((*answer)->entries.size(), 12u);
  EXPECT_EQ((*answer)->total, 15u);
  EXPECT_NE(get("MANY").find("tervo://file-preview/MANY/11/sm?v="), std::string::npos);

  // A files item with no paths gives an empty preview, while a text item or an unknown id gives
  // null.
  insert_files("NONE", {}, "[]");
  EXPECT_EQ(get("NONE"), R"({"entries":[],"total":0})");
  EXPECT_EQ(load("NONE"), R"({"entries":[],"total":0})");
  test::insert_text_row(items.writer(), "TEXT", "plain", 5);
  EXPECT_EQ(get("TEXT"), "null");
  EXPECT_EQ(load("TEXT"), "null");
  EXPECT_EQ(get(std::string(128, 'z')), "null");
}

TEST_F(FilePreviews, AFullGateAnswersEveryEntryUnavailable) {
  const auto notes = file("notes.txt", "hello");
  insert_files("F1", {notes, notes});
  // A capacity of zero admits no work, so the entries carry just the name, which comes from the
  // path, and no size.
  file_preview::WorkerGate full{"tervo-test-full", 0};
  parts.gate = &full;
  EXPECT_EQ(get("F1"), R"({"entries":[{"kind":"unavailable","name":"notes.txt"},)"
                       R"({"kind":"unavailable","name":"notes.txt"}],"total":2})");
}

TEST_F(FilePreviews, AnImageCopiedFromAFileShowsThatFile) {
  const auto shot = file("shot.png", "12345");
  // No identity is recorded here, so the entry is a plain file without a picture address, although
  // a single picture would otherwise get the large one.
  insert_files("I1", {shot}, "null", "image");
  EXPECT_EQ(get("I1"), R"({"entries":[{"kind":"file","name":"shot.png","byteSize":5}],"total":1})");
  insert_files("I2", {items.dir / "gone.png"}, "null", "image");
  EXPECT_EQ(get("I2"), R"({"entries":[{"kind":"missing","name":"gone.png"}],"total":1})");
  // Without a path an image item has nothing to show and gives null, unlike a files item, which
  // gives an empty list.
  insert_files("I3", {}, "null", "image");
  EXPECT_EQ(get("I3"), "null");
  EXPECT_EQ(load("I1"), "null");  // a Load is for files items only
  local = false;
  EXPECT_EQ(get("I1"), R"({"entries":[{"kind":"external","name":"shot.png"}],"total":1})");
}

TEST_F(FilePreviews, ALoadReadsARecreatedFileAndRecordsItsIdentity) {
  const auto notes = file("notes.txt", "old text");
  const auto other = file("other.txt", "x");
  // Records the inodes of the original files, which the replacement below must no longer match.
  insert_files("F1", {notes, other});
  // A new file under the same name (made before the old one goes, so its
  // inode is another).
  fs::rename(file("notes.new", "new text!"), notes);
  // The plain look reports the new size of nine bytes but marks the file as changed, because its
  // inode differs from the recorded one. The untouched second file is not affected.
  EXPECT_EQ(get("F1"), R"({"entries":[{"kind":"changed","name":"notes.txt","byteSize":9},)"
                       R"({"kind":"file","name":"other.txt","byteSize":1}],"total":2})");
  // The Load accepts the new file and stores its inode, so the next plain look finds a match and
  // reports an ordinary file.
  EXPECT_EQ(load("F1"), R"({"entries":[{"kind":"file","name":"notes.txt","byteSize":9},)"
                        R"({"kind":"file","name":"other.txt","byteSize":1}],"total":2})");
  EXPECT_EQ(stored_identities("F1"), identities_of({notes, other}));
  EXPECT_EQ(get("F1"), R"({"entries":[{"kind":"file","name":"notes.txt","byteSize":9},)"
                       R"({"kind":"file","name":"other.txt","byteSize":1}],"total":2})");

  // A short or unreadable identity list is padded to the paths.
  test::exec(items.writer(), "UPDATE items SET files_identity_json = 'nonsense' WHERE id = 'F1'");
  (void)load("F1");
  // Nothing of the unreadable text is kept: the Load writes one identity for each path, in path
  // order.
  EXPECT_EQ(stored_identities("F1"), identities_of({notes, other}));
}

TEST_F(FilePreviews, ALoadVouchesForPicturesOffTheStartupDiskUntilAVolumeEvent) {
  const auto photo = file("photo.png", "\x89PNG");
  insert_files("F1", {photo}, "[null]");
  startup = *startup + 1;  // the folder is another disk now
  // The size is still given because the volume probe says local; a file on a volume that is not
  // local is listed without one.
  EXPECT_EQ(get("F1"), R"({"entries":[{"kind":"external","name":"photo.png","byteSize":4}],"total":1})");
  // The extra 1 after the size ties the address to the grant made by this Load, the same number
  // that loaded_version is asked for below. The plain look gave no address at all.
  EXPECT_EQ(load("F1"), fmt::format(R"({{"entries":[{{"kind":"file","name":"photo.png","byteSize":4,)"
                                    R"("pictureUrl":"tervo://file-preview/F1/0/lg/1?v={}"}}],"total":1}})",
                                    version_of(photo)));
  EXPECT_EQ(parts.grants->loaded_version(1, "F1", 0), version_of(photo));
  EXPECT_EQ(stored_identities("F1"), "[null]");  // off the startup disk nothing is recorded

  // A volume event during the Load: no grant, no picture.
  parts.probes.open_file = [this](const fs::path& path) {
    // Forgetting the grants while the file is being opened plays the part of a volume event in the
    // middle of the Load. The real open still follows, so the file is read and the entry stays,
    // but its address is withheld.
    parts.grants->forget();
    return file_preview::open_file(path);
  };
  EXPECT_EQ(load("F1"), R"({"entries":[{"kind":"file","name":"photo.png","byteSize":4}],"total":1})");
  EXPECT_FALSE(parts.grants->loaded_version(2, "F1", 0).has_value());
}

TEST_F(FilePreviews, ALoadThatOutlivesItsItemWritesNothing) {
  const auto photo = file("photo.png", "\x89PNG");
  insert_files("F1", {photo}, "[null]");
  parts.probes.open_file = [this](const fs::path& path) {
    // Deletes the row after the Load has read it and before it can store the identity, which is
    // the moment this test is about.
    test::exec(items.writer(), "DELETE FROM items WHERE id = 'F1'");
    return file_preview::open_file(path);
  };
  // Read, but without its identity stored the picture could not be served.
  EXPECT_EQ(load("F1"), R"({"entries":[{"kind":"file","name":"photo.png","byteSize":4}],"total":1})");
}

// The two commands through the application's command table.
class FilePreviewCommands : public ::testing::Test {
 protected:
  // Builds a headless application around the same folder and database. The handler is set before
  // build, and the database and the engine are handed over before a test makes its first call.
  FilePreviewCommands() {
    shell::headless::Options options;
    options.data_dir = items.dir.path();
    builder = std::make_unique<shell::headless::HeadlessBuilder>(options);
    builder->invoke_handler(invoke::invoke_handler());
    builder->build(shell::AppConfig{.version = "1.10.0"});
    app = builder->app();
    (void)app->run({});
    // One engine is created per process and shared by the tests of this fixture, so anything it
    // keeps would carry over from one test to the next.
    static const auto engine = std::make_shared<engine::TervoEngine>(engine::create_tervo_engine());
    app->manage(std::make_shared<db::Db>(items.db));
    app->manage(engine);
  }
  // Waits for background work before shutting down, because the runtime outlives the test and a
  // task still running could touch the application or the database while they are torn down.
  ~FilePreviewCommands() override {
    async_runtime().wait_idle(test::kPatience);
    app->shutdown();
  }
  // Sends the id as the page would, in a JSON object. If no answer comes, a default Answer is
  // returned, so the checks in the test fail instead of the call throwing.
  shell::Answer call(std::string_view command, const std::string& id) {
    json::Object args;
    args.set("id", json::Value(id));
    return app->call("history", std::string(command), json::Value(std::move(args))).value_or(shell::Answer{});
  }

  test::ItemsDb items;
  std::unique_ptr<shell::headless::HeadlessBuilder> builder;
  std::shared_ptr<shell::headless::HeadlessApp> app;
};

// Both commands share the limit: 129 characters are refused with a code and message, while 128
// pass and, matching no item, succeed with a JSON null.
TEST_F(FilePreviewCommands, AnswerPreviewsNullsAndTheIdLimit) {
  for (const char* command : {"storage_get_file_preview", "storage_load_file_preview"}) {
    const auto refused = call(command, std::string(129, 'a'));
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(json::dump(refused.value), R"({"code":"invalid-argument","message":"id length 129 exceeds max 128"})");
    EXPECT_EQ(call(command, std::string(128, 'a')), (shell::Answer{true, json::Value()})) << command;
  }
  write_bytes(items.dir / "mail.txt", "write to someone@example.com");
  // The identity column is left unset, so this Load starts from a row with no recorded identity.
  // The engine here is the real one, which is why the test looks at single members and not at the
  // whole JSON.
  test::exec(items.writer(),
             "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) VALUES ('F1', 'files', 1, 1, ?)",
             {sqlite::Value(paths_json({items.dir / "mail.txt"}))});
  const auto loaded = call("storage_load_file_preview", "F1");
  ASSERT_TRUE(loaded.ok);
  const auto& entry = loaded.value.find("entries")->as_array().at(0);
  EXPECT_EQ(*entry.find("kind"), json::Value("text"));
  EXPECT_EQ(*entry.find("text"), json::Value("write to someone@example.com"));
  const auto& entities = entry.find("entities")->as_array();
  ASSERT_FALSE(entities.empty());
  EXPECT_EQ(*entities.at(0).find("value"), json::Value("someone@example.com"));
}

// Whether a web page counts as a picture depends on what the thumbnailer can draw, and that is
// decided anew for each Load.
TEST_F(FilePreviewCommands, AWebPageTheDesktopCannotDrawShowsItsText) {
  // The test keeps its own pointer to the thumbnailer that the probes use, so the later change
  // reaches the running application.
  auto thumbnailer = std::make_shared<platform::memory::MemoryThumbnailer>();
  auto served = std::make_shared<protocol::ProtocolState>();
  served->thumbnails.probes = file_preview::system_probes(thumbnailer);
  app->manage(served);
  write_bytes(items.dir / "page.html", "<p>see example.com</p>");
  test::exec(items.writer(),
             "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) VALUES ('F1', 'files', 1, 1, ?)",
             {sqlite::Value(paths_json({items.dir / "page.html"}))});
  auto kind_of = [&] {
    const auto loaded = call("storage_load_file_preview", "F1");
    EXPECT_TRUE(loaded.ok);
    // Returns a copy, because the answer it points into ends with this call.
    return *loaded.value.find("entries")->as_array().at(0).find("kind");
  };
  // Where the desktop draws web pages, the page is a picture...
  EXPECT_EQ(kind_of(), json::Value("file"));
  // ...where it does not, the text the page holds.
  thumbnailer->set_undrawn({"html"});
  // The item and the file are the same as before; only the thumbnailer has changed, so the answer
  // cannot come from the earlier Load.
  EXPECT_EQ(kind_of(), json::Value("text"));
}

}  // namespace
}  // namespace tervo::commands
