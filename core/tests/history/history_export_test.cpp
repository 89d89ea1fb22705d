/*
 * Checks the history export against a database, comparing the produced JSON text byte for byte
 * where it matters. export_to hands the document to a callback in pieces and returns the number of
 * items, while export_history_file puts the same document into a chosen file. The fixture's
 * small_history inserts the rows and kSmallHistory holds the exact text they must give, so the two
 * have to be edited together. The later tests break the stored data, the schema or the callback
 * and check which kind of error comes back, that no transaction stays open, and that an existing
 * file survives a failed export.
 */
#include "core/src/history/history_export.h"

#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/tests/support/items_db.h"

namespace tervo::storage {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Googletest builds a new fixture object for each test, which is why tests can drop tables or
// store bad values here without restoring them afterwards.
class HistoryExport : public ::testing::Test {
 protected:
  test::ItemsDb items;
  test::TempDir out_dir;
  // The same connection fills the tables and is handed to export_to, so the is_autocommit checks
  // look at the connection the export itself ran on.
  sqlite::Connection& conn() { return items.writer(); }
  void exec(const std::string& sql, const std::vector<sqlite::Value>& params = {}) { test::exec(conn(), sql, params); }

  // The whole document for the data folder "/data".
  std::string exported(std::uint64_t* count = nullptr) {
    // Every piece is appended in the order it arrives, so the result shows exactly what a file
    // would receive. After a failed export it holds whatever was delivered up to then.
    std::string out;
    auto n = export_to(
        conn(),
        [&](std::string_view bytes) -> std::expected<void, IoError> {
          out.append(bytes);
          return {};
        },
        "/data", 1234, "1.10.0");
    // EXPECT and not ASSERT, because ASSERT returns without a value and this method must return a
    // string.
    EXPECT_TRUE(n) << (n ? "" : n.error().display());
    // The caller's counter is written only on success, so it keeps its earlier value when the
    // export fails.
    if (count && n) *count = *n;
    return out;
  }

  void small_history() {
    exec(
        "INSERT INTO items (id, kind, captured_at, updated_at, text_content) VALUES ('T1', 'text', 1000, 1000, "
        "'plain')");
    // T2 fills nearly every column of a text item. Its preview, alternate HTML and file identity
    // have no key in the expected document, so they guard against such columns slipping into the
    // export. The text is bound as a parameter and contains real quotes, a newline and a tab,
    // which must come out escaped while é stays as it is.
    exec(
        "INSERT INTO items (id, kind, source_app_name, source_app_key, source_window_title, source_url, captured_at, "
        "updated_at, pinned, manual_secret, parent_id, text_content, text_preview, text_alt_html, formats_json, "
        "entities_json, engine_version, files_identity_json) VALUES ('T2', 'text', 'Notes', 'com.notes', 'Täglich', "
        "'https://x.test/', 2000, 2500, 1, 1, 'T1', ?, 'pre', '<b>x</b>', "
        "'[{\"format\":\"json\",\"confidence\":0.9,\"language\":\"en\"}]', "
        "'[{\"type\":\"email\",\"value\":\"a@b.c\",\"position\":[0,5]}]', '2.6.0', '[{\"ino\":5}]')",
        {std::string("line \"one\"\n\ttab é")});
    // The mode is stored as a decimal number: 420 is 6*64 + 4*8 + 4, which the document shows as
    // the octal string "0644". The 1 before it becomes byteOrderMark true.
    exec("INSERT INTO item_source_files VALUES ('T2', 'a.txt', 1, 420)");
    // Only the last component of the stored path counts: 'old/folder/I1.png' is exported as
    // "/data/blobs.noindex/I1.png", under the data folder passed to the export.
    exec(
        "INSERT INTO items (id, kind, captured_at, updated_at, image_mime, image_width, image_height, "
        "image_byte_size, image_path) VALUES ('I1', 'image', 3000, 3000, 'image/png', 4, 3, 99, 'old/folder/I1.png')");
    // An image without details still gets its image object, with an empty mimeType and zeros, but
    // no path key. The formats value is JSON yet not an array, so it is exported as an empty list.
    exec(
        "INSERT INTO items (id, kind, captured_at, updated_at, formats_json) VALUES ('I2', 'image', 4000, 4000, '{}')");
    // F1 is the ordinary case. F2 has an empty list and F3 has a number among its paths; both are
    // exported without a filePaths key, so one element of the wrong type drops the whole list and
    // not just itself.
    exec(
        "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json) VALUES "
        "('F1', 'files', 5000, 5000, '[\"/a b\",\"/c\"]'), ('F2', 'files', 5001, 5001, '[]'), "
        "('F3', 'files', 5002, 5002, '[\"/a\", 1]')");
    // O1 has a width but no height, so it gets no preview. Its path is taken from pboard_path; the
    // image_path does not show up in the document.
    exec(
        "INSERT INTO items (id, kind, captured_at, updated_at, image_byte_size, pboard_path, image_path, image_width, "
        "object_text_uti) VALUES ('O1', 'object', 6000, 6000, 77, 'O1.pboard', 'O1.png', 10, 'public.text')");
    // With both width and height present O2 does get a preview, here with an empty mimeType.
    // Without a pboard_path the path key is left out, and the missing size is written as 0.
    exec(
        "INSERT INTO items (id, kind, captured_at, updated_at, image_width, image_height, object_label_uti) VALUES "
        "('O2', 'object', 7000, 7000, 10, 20, 'com.label')");
    // Expected order is Work, Empty, Later. Later has the smallest third value but the largest
    // fourth, so the fourth column ranks first. Work and Empty tie on both, and c1 comes before c2
    // although c2 was inserted first.
    exec("INSERT INTO collections VALUES ('c2', 'Empty', 50, 0), ('c1', 'Work', 50, 0), ('c0', 'Later', 10, 1)");
    // Entries follow the second column, 0, 2, 4, and not the insertion order, giving T2, F1, T2.
    // An item may stand in a collection twice and is listed twice, while the item itself names the
    // collection once.
    exec("INSERT INTO item_collections VALUES ('c1', 0, 'T2', 1), ('c1', 4, 'T2', 1), ('c1', 2, 'F1', 1)");
  }
};

// The comparison covers indentation, key order and the absence of a newline after the last brace.
// Optional values that are missing leave out their key instead of writing null. itemCount stands
// ahead of the items, so the number must be known before the first item is written.
constexpr const char* kSmallHistory = R"({
  "format": "tervo-history-export-v1",
  "exportedAt": 1234,
  "appVersion": "1.10.0",
  "itemCount": 9,
  "items": [
    {
      "id": "T1",
      "kind": "text",
      "capturedAt": 1000,
      "updatedAt": 1000,
      "pinned": false,
      "manualSecret": false,
      "text": "plain",
      "formats": [],
      "entities": []
    },
    {
      "id": "T2",
      "kind": "text",
      "sourceAppName": "Notes",
      "sourceAppKey": "com.notes",
      "sourceWindowTitle": "Täglich",
      "sourceUrl": "https://x.test/",
      "capturedAt": 2000,
      "updatedAt": 2500,
      "pinned": true,
      "manualSecret": true,
      "collection": "Work",
      "sourceFile": {
        "name": "a.txt",
        "byteOrderMark": true,
        "mode": "0644"
      },
      "parentId": "T1",
      "text": "line \"one\"\n\ttab é",
      "formats": [
        {
          "format": "json",
          "confidence": 0.9,
          "language": "en"
        }
      ],
      "entities": [
        {
          "type": "email",
          "value": "a@b.c",
          "position": [
            0,
            5
          ]
        }
      ],
      "engineVersion": "2.6.0"
    },
    {
      "id": "I1",
      "kind": "image",
      "capturedAt": 3000,
      "updatedAt": 3000,
      "pinned": false,
      "manualSecret": false,
      "formats": [],
      "entities": [],
      "image": {
        "mimeType": "image/png",
        "width": 4,
        "height": 3,
        "byteSize": 99,
        "path": "/data/blobs.noindex/I1.png"
      }
    },
    {
      "id": "I2",
      "kind": "image",
      "capturedAt": 4000,
      "updatedAt": 4000,
      "pinned": false,
      "manualSecret": false,
      "formats": [],
      "entities": [],
      "image": {
        "mimeType": "",
        "width": 0,
        "height": 0,
        "byteSize": 0
      }
    },
    {
      "id": "F1",
      "kind": "files",
      "capturedAt": 5000,
      "updatedAt": 5000,
      "pinned": false,
      "manualSecret": false,
      "collection": "Work",
      "formats": [],
      "entities": [],
      "filePaths": [
        "/a b",
        "/c"
      ]
    },
    {
      "id": "F2",
      "kind": "files",
      "capturedAt": 5001,
      "updatedAt": 5001,
      "pinned": false,
      "manualSecret": false,
      "formats": [],
      "entities": []
    },
    {
      "id": "F3",
      "kind": "files",
      "capturedAt": 5002,
      "updatedAt": 5002,
      "pinned": false,
      "manualSecret": false,
      "formats": [],
      "entities": []
    },
    {
      "id": "O1",
      "kind": "object",
      "capturedAt": 6000,
      "updatedAt": 6000,
      "pinned": false,
      "manualSecret": false,
      "formats": [],
      "entities": [],
      "object": {
        "byteSize": 77,
        "path": "/data/blobs.noindex/O1.pboard",
        "textUti": "public.text"
      }
    },
    {
      "id": "O2",
      "kind": "object",
      "capturedAt": 7000,
      "updatedAt": 7000,
      "pinned": false,
      "manualSecret": false,
      "formats": [],
      "entities": [],
      "object": {
        "byteSize": 0,
        "labelUti": "com.label",
        "preview": {
          "mimeType": "",
          "width": 10,
          "height": 20
        }
      }
    }
  ],
  "collections": [
    {
      "name": "Work",
      "entries": [
        "T2",
        "F1",
        "T2"
      ]
    },
    {
      "name": "Empty",
      "entries": []
    },
    {
      "name": "Later",
      "entries": []
    }
  ]
})";

TEST_F(HistoryExport, ASmallHistoryByteForByte) {
  small_history();
  std::uint64_t count = 0;
  EXPECT_EQ(exported(&count), kSmallHistory);
  EXPECT_EQ(count, 9u);
  // The export must not leave a transaction open on the connection it was lent.
  EXPECT_TRUE(conn().is_autocommit());
}

TEST_F(HistoryExport, AnEmptyHistoryStillWritesTheCollections) {
  exec("INSERT INTO collections VALUES ('c', 'Only', 1, 0)");
  EXPECT_EQ(exported(), R"({
  "format": "tervo-history-export-v1",
  "exportedAt": 1234,
  "appVersion": "1.10.0",
  "itemCount": 0,
  "items": [],
  "collections": [
    {
      "name": "Only",
      "entries": []
    }
  ]
})");
}

TEST_F(HistoryExport, SourceFileModesAndStoredArrays) {
  // The mode is printed in octal and padded to four digits, so 0 becomes "0000". Higher bits are
  // kept: 33188 is 32768 + 420, which gives the six digits "100644".
  const std::pair<std::uint32_t, const char*> modes[] = {{420, "0644"}, {384, "0600"}, {33188, "100644"}, {0, "0000"}};
  for (const auto& [mode, text] : modes) {
    EXPECT_EQ(json::dump(dto::ExportSourceFileDto{"f", false, mode}.to_json()),
              fmt::format(R"({{"name":"f","byteOrderMark":false,"mode":"{}"}})", text));
  }
  EXPECT_EQ(json::dump(parse_json_array(std::nullopt)), "[]");
  // Valid JSON of another type, broken JSON and an array followed by more text all fall back to an
  // empty list, without an error.
  for (const char* text : {"{}", "5", "\"x\"", "true", "null", "not json", "[1] x"}) {
    EXPECT_EQ(json::dump(parse_json_array(std::string(text))), "[]") << text;
  }
  // The array is parsed and written anew, not copied: 2.50 turns into 2.5, while the keys keep
  // their stored order of b before a.
  EXPECT_EQ(json::dump(parse_json_array(std::string(R"([{"b":1,"a":2.50}])"))), R"([{"b":1,"a":2.5}])");
}

TEST_F(HistoryExport, AnUnreadableRowEndsTheExportAsASerializeError) {
  exec(
      "INSERT INTO items (id, kind, captured_at, updated_at, text_content) VALUES ('A', 'text', 1, 1, 'a'), "
      "('B', 'text', 2, 2, 'b')");
  // The mode column is given text where the export reads an integer, so B can't be read although
  // its row exists.
  exec("INSERT INTO item_source_files VALUES ('B', 'b.txt', 0, 'rw')");
  std::string out;
  auto failed = export_to(
      conn(),
      [&](std::string_view b) -> std::expected<void, IoError> {
        out.append(b);
        return {};
      },
      "/data", 1, "v");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ExportError::Kind::Serialize);
  EXPECT_TRUE(failed.error().display().starts_with("serialize: ")) << failed.error().display();
  // A was already delivered when B failed. A caller of export_to therefore has to treat the bytes
  // received so far as incomplete once an error is returned.
  EXPECT_NE(out.find("\"id\": \"A\""), std::string::npos);
  EXPECT_EQ(out.find("\"id\": \"B\""), std::string::npos);

  // A negative mode is an integer but does not fit the unsigned type. The expected message
  // includes the index the value was read at, so rearranging the columns the export selects can
  // change this text.
  exec("UPDATE item_source_files SET mode = -1");
  failed = export_to(
      conn(), [](std::string_view) -> std::expected<void, IoError> { return {}; }, "/data", 1, "v");
  EXPECT_EQ(failed.error().display(), "serialize: Integer -1 is out of range at index 27");
  EXPECT_TRUE(conn().is_autocommit());
}

TEST_F(HistoryExport, StorageAndWriteFailures) {
  exec("INSERT INTO items (id, kind, captured_at, updated_at) VALUES ('A', 'text', 1, 1)");
  // The callback refuses the very first piece as a full disk would, and its IoError must come back
  // as a Write error with the message unchanged.
  auto failing = [](std::string_view) -> std::expected<void, IoError> {
    return std::unexpected(IoError::from_errno(ENOSPC));
  };
  const auto write = export_to(conn(), failing, "/data", 1, "v");
  ASSERT_FALSE(write);
  EXPECT_EQ(write.error().kind, ExportError::Kind::Write);
  EXPECT_EQ(write.error().display(), "write: " + IoError::from_errno(ENOSPC).message);

  // The same refusing callback is passed again, yet a storage error is expected. That proves the
  // missing table is noticed before the first byte is handed over.
  exec("DROP TABLE item_collections");
  const auto storage = export_to(conn(), failing, "/data", 1, "v");
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error().display(), "storage: no such table: item_collections");
  EXPECT_TRUE(conn().is_autocommit());
}

TEST_F(HistoryExport, TheFileIsPrivateAndReplacedWhole) {
  small_history();
  const auto chosen = out_dir / "history.json";
  // The existing file is readable by others (0644). The export must end with 0600, so the mode of
  // the replaced file is not carried over.
  test::write_bytes(chosen, "old", 0644);
  const auto count = export_history_file(items.db, "/data", chosen, 1234, "1.10.0");
  ASSERT_TRUE(count) << count.error().message();
  EXPECT_EQ(*count, 9u);
  EXPECT_EQ(test::read_bytes(chosen), kSmallHistory);
  EXPECT_EQ(test::mode_of(chosen), 0600u);
  // A single directory entry means that no temporary file stays behind next to the finished
  // export.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir.path()), {}), 1);
}

TEST_F(HistoryExport, AFailedExportLeavesTheChosenFileAlone) {
  const auto chosen = out_dir / "history.json";
  test::write_bytes(chosen, "old", 0644);
  // Without this table the export fails while reading, so the chosen file must keep its old
  // content and no partial file may remain.
  exec("DROP TABLE item_source_files");
  EXPECT_EQ(export_history_file(items.db, "/data", chosen, 1, "v").error(),
            HostError::internal("Could not export your history."));
  EXPECT_EQ(test::read_bytes(chosen), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out_dir.path()), {}), 1);
  // The table is still missing here, so both the folder and the data would fail. The message about
  // the location wins, which shows that an unusable destination is reported ahead of a reading
  // error.
  EXPECT_EQ(export_history_file(items.db, "/data", out_dir / "missing" / "h.json", 1, "v").error(),
            HostError::internal("Could not save the export to that location."));
}

TEST_F(HistoryExport, StreamsALargeHistory) {
  // The recursive query counts from 0 to 99999 and so inserts 100000 small text items in one
  // statement.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999) "
      "INSERT INTO items (id, kind, captured_at, updated_at, text_content, formats_json) "
      "SELECT printf('I%06d', i), 'text', i, i, printf('item number %d', i), '[{\"format\":\"plain\"}]' FROM n");
  std::size_t total = 0, chunks = 0, largest = 0;
  std::string head;
  const auto count = export_to(
      conn(),
      [&](std::string_view bytes) -> std::expected<void, IoError> {
        // Each piece adds at most 200 bytes and adding stops once 200 are reached, so head stays
        // below 400 bytes whatever the size of the document.
        if (head.size() < 200) head.append(bytes.substr(0, 200));
        total += bytes.size();
        largest = std::max(largest, bytes.size());
        ++chunks;
        return {};
      },
      "/data", 1, "v");
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 100000u);
  EXPECT_TRUE(head.starts_with("{\n  \"format\": \"tervo-history-export-v1\""));
  // Handed over item by item as the rows are read: the document never sat
  // whole in memory.
  EXPECT_GT(total, 20'000'000u);
  // More than 20000000 bytes for 100000 items is over 200 bytes each, yet no single piece may
  // reach 9216 bytes. Together with the number of calls this would catch an export that collects
  // the document first.
  EXPECT_LT(largest, 8192u + 1024u);
  EXPECT_GT(chunks, 100000u);
}

}  // namespace
}  // namespace tervo::storage
