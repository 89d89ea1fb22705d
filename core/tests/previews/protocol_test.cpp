#include "core/src/previews/protocol.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "platform/memory/memory_thumbnailer.h"

namespace tervo::protocol {
namespace {

using test::write_bytes;

// A data folder with icons and blobs, image and files items in its database,
// and thumbnails drawn by the memory thumbnailer.
class Route : public ::testing::Test {
 protected:
  // Besides the good icons, the folder gets a link, a pipe and a directory whose names all end in
  // .png, so that a request can find each by name and must be refused for what it is.
  Route() {
    std::filesystem::create_directories(data() / "icons.noindex");
    std::filesystem::create_directories(data() / "blobs.noindex");
    write_bytes(data() / "icons.noindex" / "k.png", "ICON-K");
    write_bytes(data() / "icons.noindex" / "a.b.png", "ICON-AB");
    // The percent sign is part of the name on disk. The request for com%2Eapp finds this file only
    // if the id is used as written, without decoding.
    write_bytes(data() / "icons.noindex" / "com%2Eapp.png", "ICON-ENCODED");
    write_bytes(items.dir / "secret.png", "SECRET");
    // The target exists and is readable, so a 404 for this icon comes from refusing the link and
    // not from a missing file.
    std::filesystem::create_symlink(items.dir / "secret.png", data() / "icons.noindex" / "link.png");
    ::mkfifo((data() / "icons.noindex" / "fifo.png").c_str(), 0600);
    std::filesystem::create_directories(data() / "icons.noindex" / "folder.png");
    write_bytes(data() / "blobs.noindex" / "I1.jpg", std::string("\xFF\xD8\xFF") + std::string(300000, 'j'));
    picture = items.dir / "files" / "photo.png";
    std::filesystem::create_directories(picture.parent_path());
    // The length of 10 is given because the text ends in two zero bytes, which a plain string
    // literal would drop.
    write_bytes(picture, std::string("\x89PNG\r\n\x1A\n\0\0", 10));
    struct stat status {};
    ::stat(picture.c_str(), &status);
    device = status.st_dev;
    // I1 is stored under a folder that does not hold the blob, yet it is served from
    // blobs.noindex, so only the last part of the stored path counts. F1 lists the same picture
    // three times with its real inode, which makes indexes 0 to 2 valid and leaves 5 and 11
    // without a path. Doubled braces come out of the formatting as single ones.
    test::exec(items.writer(),
               "INSERT INTO items (id, kind, captured_at, updated_at, image_path, files_paths_json, "
               "files_identity_json) VALUES "
               "('I1', 'image', 1, 1, '/moved/elsewhere/I1.jpg', NULL, NULL), "
               "('I2', 'image', 1, 1, NULL, NULL, NULL), "
               "('I3', 'image', 1, 1, '/x/..', NULL, NULL), "
               "('F1', 'files', 1, 1, NULL, ?, ?)",
               {sqlite::Value(fmt::format(R"(["{0}","{0}","{0}"])", picture.string())),
                sqlite::Value(fmt::format(R"([{{"ino":{0}}},{{"ino":{0}}},{{"ino":{0}}}])", status.st_ino))});
    service.grants = std::make_shared<file_preview::DriveGrants>();
    service.probes = file_preview::system_probes(thumbnailer);
    // Replaces the system's answer so that the tests do not depend on the kind of volume that
    // holds the temporary folder.
    service.probes.on_local_volume = [](const std::filesystem::path&) { return true; };
    service.startup_device = [d = device] { return std::optional<std::uint64_t>(d); };
    context.data_dir = [d = data()]() -> std::expected<std::filesystem::path, std::string> { return d; };
    context.db = std::make_shared<db::Db>(items.db);
    // The context keeps a plain pointer to the service. Both are members and the service is
    // declared first, so it is destroyed after the context.
    context.thumbnails = &service;
  }
  std::filesystem::path data() const { return items.dir / "data"; }
  shell::UriResponse get(const std::string& uri) const {
    return route(context, shell::UriRequest{"main", "GET", uri, {}});
  }
  // The body as the shell sends it: streamed files read whole.
  static std::string body(const shell::UriResponse& response) {
    if (!response.file) return response.body;
    std::string bytes(response.file->size, '\0');
    // Reading at offset 0 leaves the descriptor's own position alone, so a response can be read
    // more than once.
    EXPECT_EQ(::pread(response.file->fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    return bytes;
  }

  test::ItemsDb items;
  std::filesystem::path picture;
  dev_t device = 0;
  std::shared_ptr<platform::memory::MemoryThumbnailer> thumbnailer =
      std::make_shared<platform::memory::MemoryThumbnailer>();
  file_preview::ThumbnailService service;
  RouteContext context;
};

TEST_F(Route, ServesIconsBlobsAndThumbnailsWithTheirHeaders) {
  auto icon = get("tervo://icon/k");
  EXPECT_EQ(icon.status, 200);
  EXPECT_EQ(icon.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/png"}}));
  EXPECT_EQ(body(icon), "ICON-K");
  // The kind may stand as the host or, after localhost, as the first part of the path; both forms
  // reach the same icon.
  EXPECT_EQ(body(get("tervo://localhost/icon/k")), "ICON-K");
  EXPECT_EQ(body(get("tervo://icon/a.b?v=3")), "ICON-AB");
  EXPECT_EQ(body(get("tervo://icon/com%2Eapp")), "ICON-ENCODED");

  // A JPEG blob is still labelled image/png, and streamed with its length.
  auto blob = get("tervo://blob/I1");
  EXPECT_EQ(blob.status, 200);
  // Stops the test here when no file is attached, because the next line dereferences it.
  ASSERT_TRUE(blob.file);
  EXPECT_EQ(blob.file->size, 300003u);
  EXPECT_EQ(blob.headers.at(0).second, "image/png");
  EXPECT_TRUE(blob.body.empty());

  // Leading zeros are accepted, so 001 means index 1. A trailing number such as 7 is optional, and
  // a query, even with an empty value, does not change the answer.
  for (const std::string uri :
       {"tervo://file-preview/F1/0/lg?v=1", "tervo://file-preview/F1/001/sm", "tervo://file-preview/F1/2/sm/7?v="}) {
    auto thumb = get(uri);
    EXPECT_EQ(thumb.status, 200) << uri;
    EXPECT_EQ(thumb.headers, (std::vector<std::pair<std::string, std::string>>{{"Content-Type", "image/png"},
                                                                               {"Cache-Control", "no-store"}}));
    EXPECT_TRUE(thumb.body.starts_with("\x89PNG")) << uri;
  }
  // Index 11 (or 011) reaches the worker, which finds no path there.
  EXPECT_EQ(get("tervo://file-preview/F1/011/sm").status, 404);
  EXPECT_EQ(get("tervo://file-preview/F1/11/sm").status, 404);
  const auto calls = thumbnailer->calls();
  ASSERT_FALSE(calls.empty());
  // The first recorded call belongs to the first address in the loop above, whose size lg asks for
  // 1024 pixels.
  EXPECT_EQ(calls[0].side_px, 1024u);
  EXPECT_EQ(calls[0].content, std::string("\x89PNG\r\n\x1A\n\0\0", 10));
  EXPECT_NE(calls[0].file, picture);  // a staged copy, removed afterwards
  EXPECT_FALSE(std::filesystem::exists(calls[0].file.parent_path()));
}

TEST_F(Route, RefusesHostileAndMalformedUrlsWithNotFound) {
  // The groups cover missing or unknown kinds, ids with separators or dots, things in the icon
  // folder that are not plain files, rows without a usable path, and malformed preview addresses.
  // The mark 18446744073709551616 is 2 to the power of 64, one more than 64 bits can hold; the
  // value just below it is accepted at the end of this test.
  const char* refused[] = {
      "tervo://icon/",
      "tervo://icon",
      "tervo://blob/",
      "tervo://Icon/k",
      "tervo://localhost/",
      "tervo://other/k",
      "tervo://icon/a/b",
      "tervo://icon/..x",
      "tervo://icon/../../secret",
      "tervo://icon/%2e%2e",
      "tervo://icon/%2E%2E%2Fsecret",
      "tervo://icon/a%2Fb",
      "tervo://icon/a%00b",
      "tervo://icon//etc/passwd",
      "tervo://localhost//icon/k/",
      "tervo://icon/link",    // a symbolic link out of the folder
      "tervo://icon/fifo",    // a named pipe never blocks the answer
      "tervo://icon/folder",  // not a file
      "tervo://icon/missing",
      "tervo://blob/..",
      "tervo://blob/I2",  // no image path
      "tervo://blob/I3",  // a stored path without a plain name
      "tervo://blob/nope",
      "tervo://file-preview/F1/12/lg",
      "tervo://file-preview/F1/+1/lg",
      "tervo://file-preview/F1//lg",
      "tervo://file-preview/F1/0/LG",
      "tervo://file-preview/F1/0/lg/",
      "tervo://file-preview/F1/0/lg/7/",
      "tervo://file-preview/F1/0/lg/18446744073709551616",
      "tervo://file-preview/F1/0",
      "tervo://file-preview/F1/0/lg/x",
      "tervo://file-preview/F..1/0/lg",
      "tervo://file-preview/I1/0/lg",  // not a files item
      "tervo://file-preview/F1/5/lg",  // beyond its paths
  };
  for (const char* uri : refused) {
    // Comparing the whole reply makes sure that it does not reveal which rule refused the address.
    auto response = get(uri);
    EXPECT_EQ(response.status, 404) << uri;
    EXPECT_EQ(response.body, "Not Found") << uri;
    EXPECT_TRUE(response.headers.empty()) << uri;
    EXPECT_FALSE(response.file) << uri;
  }
  const std::string long_id(129, 'a');
  EXPECT_EQ(get("tervo://file-preview/" + long_id + "/0/lg").status, 404);
  // An id of 128 bytes passes the checks and is simply not found.
  EXPECT_EQ(get("tervo://file-preview/" + std::string(128, 'a') + "/0/lg").status, 404);
  // The largest mark passes; the recorded identity still serves the file.
  EXPECT_EQ(get("tervo://file-preview/F1/0/lg/18446744073709551615").status, 200);
}

TEST_F(Route, NoDataFolderAnswersNotFound) {
  // The icon k.png is still on disk, so this 404 can only come from the error returned here.
  context.data_dir = []() -> std::expected<std::filesystem::path, std::string> { return std::unexpected("none"); };
  EXPECT_EQ(get("tervo://icon/k").status, 404);
}

// In the first block neither copy answers, and dropping both yields a single 404, so copies share
// one answer. In the second block the 200 is delivered, the later 500 is ignored and the drop adds
// nothing, which leaves 404 and 200 in the list.
TEST(Responder, ADroppedResponderAnswersNotFoundOnce) {
  std::vector<int> statuses;
  {
    shell::UriResponder responder([&](shell::UriResponse r) { statuses.push_back(r.status); });
    shell::UriResponder copy = responder;
  }
  {
    shell::UriResponder responder([&](shell::UriResponse r) { statuses.push_back(r.status); });
    responder.respond(shell::UriResponse{200, {}, "x", nullptr});
    responder.respond(shell::UriResponse{500, {}, "y", nullptr});
  }
  EXPECT_EQ(statuses, (std::vector<int>{404, 200}));
}

}  // namespace
}  // namespace tervo::protocol
