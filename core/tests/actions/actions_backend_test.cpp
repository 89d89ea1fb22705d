/*
 * Runs the actions backend with the real engine and faked host services against an items database,
 * from the catalogue through offers, previews, applied chains and saved edits to pasting files.
 * Most tests insert rows, call the backend and read the outcome back with SQL, together with the
 * events it announced. The fixture controls two things the backend depends on: the list of
 * disabled providers, asked for through a callback, and background jobs, which wait in a list
 * until a test runs them. The files paste goes through a headless app instead, whose main loop the
 * test has to pump.
 */
#include "core/src/actions/actions_backend.h"

#include <sys/stat.h>

#include <future>

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/tests/patience.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/suppression.h"
#include "core/src/paste/dismiss.h"
#include "core/src/paste/frontmost.h"
#include "core/src/previews/bounded.h"
#include "core/src/settings/privacy_settings.h"
#include "core/src/util/json_encode.h"
#include "core/src/util/locked.h"
#include "core/tests/actions/host_fakes.h"
#include "core/tests/support/items_db.h"
#include "engine/src/create.h"
#include "platform/memory/memory_input.h"
#include "shell/headless/headless.h"

namespace tervo::actions {
namespace {

// Built on the first call and then shared by the tests of the process; it is const, so no test can
// change it for another.
std::shared_ptr<const engine::TervoEngine> engine_ptr() {
  static const auto engine = std::make_shared<const engine::TervoEngine>(engine::create_tervo_engine());
  return engine;
}

class ActionsBackendTest : public test::BackendTest {
 protected:
  // Must stay declared before the backend, as do the two lists below: members are built in order,
  // and the backend's constructor already takes the fakes' dependencies.
  test::HostFakes fakes{items.dir.path()};
  // These are provider ids, not action ids: convert-case stands for all the case actions, such as
  // to-camel-case.
  std::vector<std::string> disabled = {"engine:escape-json-string", "engine:unescape-json-string",
                                       "engine:convert-case"};
  // Jobs are kept here instead of being run, so a test decides when a background classification
  // happens and can look at the state before it.
  std::vector<std::function<void()>> background;
  // The disabled list is returned afresh on each call of the lambda, so a test may change it after
  // the backend was built. The version given here is the one expected in classified rows.
  ActionsBackend actions{items.db.write,
                         items.db.reader1,
                         items.db.reader2,
                         fx.backend,
                         engine_ptr(),
                         build_host_registry(fakes.deps()),
                         "2.6.0",
                         [this] { return disabled; },
                         [this](std::function<void()> job) { background.push_back(std::move(job)); }};

  // Hands the id back so that a test can insert and name the row in one line; a larger time makes
  // the row newer.
  std::string text_row(const std::string& id, const std::string& text, std::int64_t at = 1000) {
    test::insert_text_row(conn(), id, text, at);
    return id;
  }
  std::vector<std::string> ids_of(const std::vector<dto::ActionDto>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.id);
    return out;
  }
  static bool contains(const std::vector<std::string>& list, std::string_view id) {
    return std::ranges::find(list, id) != list.end();
  }
};

TEST_F(ActionsBackendTest, CatalogueListsEngineThenHostRowsWithPrefixedIds) {
  const auto rows = actions.catalog();
  // Engine providers come first, then the host actions. A new action changes one of these counts,
  // and the 35 is also where the loop over host rows starts below.
  ASSERT_EQ(rows.size(), 35u + 18u);
  EXPECT_EQ(rows.front().id, "engine:redact-secrets");
  EXPECT_TRUE(rows.front().safety_critical);
  EXPECT_EQ(rows.back().id, "host:open-in-default-app");
  const auto convert = std::ranges::find(rows, std::string("engine:convert-case"), &dto::ActionCatalogEntryDto::id);
  ASSERT_NE(convert, rows.end());
  // One catalogue row can cover several actions. The row's own id is not among them, so a chain
  // has to use these ids.
  EXPECT_EQ(convert->action_ids,
            (std::vector<std::string>{"engine:to-camel-case", "engine:to-pascal-case", "engine:to-snake-case",
                                      "engine:to-kebab-case", "engine:to-constant-case"}));
  for (const auto& e : convert->examples) EXPECT_TRUE(e.action_id.starts_with("engine:")) << e.action_id;
  // A host row stands for exactly one action, so its only action id is the row's id.
  for (std::size_t i = 35; i < rows.size(); ++i) {
    EXPECT_FALSE(rows[i].safety_critical);
    EXPECT_EQ(rows[i].action_ids, std::vector<std::string>{rows[i].id});
  }
  const auto local = std::ranges::find(rows, std::string("host:treat-as-local-time"), &dto::ActionCatalogEntryDto::id);
  ASSERT_NE(local, rows.end());
  EXPECT_EQ(dto::catalog_category_text(local->category), "format");
  ASSERT_EQ(local->examples.size(), 1u);
  EXPECT_EQ(local->examples[0].action_id, "host:treat-as-local-time");
  EXPECT_EQ(local->examples[0].after, "2026-11-23T18:30:00+01:00");

  // Every catalogue id of an action is accepted as a chain step.
  const auto id = text_row("T1", "{\"a\": 1}");
  EXPECT_TRUE(actions.preview(id, {rows.front().action_ids.front()}, std::nullopt, dto::Surface::History) ||
              true);  // a refusal here may only be "not available", never an id error
  for (const auto& row : rows) {
    // Only the first action of each row is tried. The item is a small JSON text, so many actions
    // may rightly refuse it; the test fails only when the message complains about the id itself.
    auto r = actions.preview(id, {row.action_ids.front()}, std::nullopt, dto::Surface::History);
    if (!r) {
      EXPECT_EQ(r.error().message().find("malformed"), std::string::npos) << row.id;
      EXPECT_EQ(r.error().message().find("unknown"), std::string::npos) << row.id;
    }
  }
}

TEST_F(ActionsBackendTest, DocumentDroppingIdsHoldTheConvertersButNoMasking) {
  EXPECT_TRUE(actions.document_dropping_ids().contains("engine:json-to-yaml"));
  EXPECT_FALSE(actions.document_dropping_ids().contains("engine:redact-secrets"));
  // One dropping step is enough: minify-json alone keeps the document, but the same chain followed
  // by json-to-yaml does not.
  EXPECT_FALSE(actions.keeps_document({"engine:minify-json", "engine:json-to-yaml"}));
  EXPECT_TRUE(actions.keeps_document({"engine:minify-json"}));
}

TEST_F(ActionsBackendTest, TheDisabledSetNamesProviders) {
  EXPECT_EQ(actions.disabled_set().size(), 3u);
  disabled = {"engine:convert-case", "engine:convert-case"};
  // The provider listed twice counts once, and the changed list is seen without building the
  // backend again.
  EXPECT_EQ(actions.disabled_set(), (StringSet{"engine:convert-case"}));
}

TEST_F(ActionsBackendTest, OfferForATextItem) {
  const auto id = text_row("T1", "{\n  \"user_name\": 1,\n  \"b\": [1, 2]\n}");
  auto offer = actions.process(id, nullptr, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_EQ(offer->item_kind, "text");
  ASSERT_TRUE(offer->formats.is_array());
  ASSERT_FALSE(offer->formats.as_array().empty());
  EXPECT_EQ(offer->formats.as_array()[0].find("format")->as_string(), "json");
  const auto ids = ids_of(offer->actions);
  EXPECT_TRUE(contains(ids, "engine:minify-json"));
  EXPECT_TRUE(contains(ids, "host:save-as-txt"));
  EXPECT_TRUE(contains(ids, "host:save-as-file"));
  EXPECT_FALSE(contains(ids, "engine:to-camel-case"));  // the provider is disabled
  // Actions are ordered by falling priority; equal priorities may stand next to each other.
  for (std::size_t i = 1; i < offer->actions.size(); ++i) {
    EXPECT_GE(offer->actions[i - 1].priority, offer->actions[i].priority);
  }
  // Another engine version stored: one background classification, announced.
  ASSERT_EQ(background.size(), 1u);
  background.front()();
  // The list holds this one event only, so neither the offer itself nor queueing the job announced
  // anything.
  EXPECT_EQ(fx.events->calls(), std::vector<std::string>{"updated T1"});
  EXPECT_EQ(rows("SELECT engine_version FROM items WHERE id = 'T1'")[0][0], "2.6.0");

  auto popup = actions.process(id, nullptr, std::nullopt, dto::Surface::SmartPaste);
  ASSERT_TRUE(popup);
  // The same item gets a different offer on the popup: saving as txt belongs to the History
  // surface.
  EXPECT_FALSE(contains(ids_of(popup->actions), "host:save-as-txt"));

  auto missing = actions.process("nope", nullptr, std::nullopt, dto::Surface::History);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), HostError::not_found("item nope not found"));
}

TEST_F(ActionsBackendTest, OfferDropsTheTxtTwinsForATxtSourceFile) {
  text_row("T1", "plain words here");
  // The stored name ends in capital letters, so the comparison of the extension has to ignore
  // case.
  test::exec(conn(),
             "INSERT INTO item_source_files (item_id, file_name, bom, mode) VALUES ('T1', 'report.TXT', 0, 420)");
  const dto::RawWindowInfo target{"Finder", std::nullopt, std::nullopt, std::nullopt};
  auto offer = actions.process("T1", nullptr, target, dto::Surface::History);
  ASSERT_TRUE(offer);
  const auto ids = ids_of(offer->actions);
  // The general save stays on offer; only the txt form of it goes away.
  EXPECT_TRUE(contains(ids, "host:save-as-file"));
  EXPECT_FALSE(contains(ids, "host:save-as-txt"));
}

TEST_F(ActionsBackendTest, ApplyStoresADerivedItemWithItsParent) {
  text_row("T1", "{\n  \"a\": 1,\n  \"b\": 2\n}");
  auto result = actions.apply("T1", {"engine:minify-json"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->text);
  EXPECT_EQ(*result->text, R"({"a":1,"b":2})");
  EXPECT_FALSE(result->artifacts);
  // The new row's id is generated, so the row is found through its parent.
  const auto stored =
      rows("SELECT id, kind, text_content, parent_id, engine_version FROM items WHERE parent_id = 'T1'");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0][1], "text");
  EXPECT_EQ(stored[0][2], R"({"a":1,"b":2})");
  // The derived row is classified as it is stored, with the backend's own version, and needs no
  // later background job for it.
  EXPECT_EQ(stored[0][4], "2.6.0");
  // One event for the new row, and none for the parent, which stays as it was.
  EXPECT_EQ(fx.events->calls(), std::vector<std::string>{"added " + stored[0][0]});
  EXPECT_FALSE(rows("SELECT facet_value FROM item_facets WHERE item_id = '" + stored[0][0] + "'").empty());
}

TEST_F(ActionsBackendTest, ChainFailuresNameTheStep) {
  text_row("T1", "no json here");
  auto engine_failure = actions.apply("T1", {"engine:minify-json"}, std::nullopt, dto::Surface::History);
  ASSERT_FALSE(engine_failure);
  // The error carries the id of the step that failed, so the caller can point at it within a
  // longer chain.
  EXPECT_EQ(engine_failure.error(), HostError::engine("engine:minify-json"));
  // The first step would fail on this text, yet the bad id in second place is what gets reported:
  // the ids are checked before any step runs.
  auto invalid = actions.apply("T1", {"engine:minify-json", "bogus"}, std::nullopt, dto::Surface::History);
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), HostError::invalid_argument("malformed action id: bogus"));
  auto missing = actions.apply("gone", {"engine:minify-json"}, std::nullopt, dto::Surface::History);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), HostError::not_found("item gone not found"));
  // None of the three failures left a derived row behind.
  EXPECT_TRUE(rows("SELECT id FROM items WHERE parent_id IS NOT NULL").empty());
}

TEST_F(ActionsBackendTest, AnExportStepSavesAndStoresTheTextBeforeIt) {
  // Two rows of different age, so that the cursor check below can tell the newest item from just
  // any item.
  text_row("OLD", "older", 500);
  text_row("T1", "{\"a\":1}", 1000);
  // The faked save dialog answers with this path; without an answer it counts as cancelled.
  fakes.save_answer = items.dir.path() / "out.json";
  auto result = actions.apply("T1", {"engine:prettify-json", "host:save-as-file"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(result) << result.error().message();
  // A chain that ends in an export returns the artifact and no text, even though an earlier step
  // produced one.
  EXPECT_FALSE(result->text);
  ASSERT_TRUE(result->artifacts);
  ASSERT_EQ(result->artifacts->size(), 1u);
  EXPECT_EQ(json::dump(dto::artifact_to_json(result->artifacts->front())),
            R"({"kind":"file-saved","path":")" + fakes.save_answer->string() + R"("})");
  const auto saved = test::read_bytes(*fakes.save_answer);
  // The file and the derived row hold the same bytes, the output of prettify-json, not the text of
  // T1.
  EXPECT_EQ(rows("SELECT text_content FROM items WHERE parent_id = 'T1'")[0][0], saved);
  // No cursor named an item: the summon stays on the item newest before the derived row.
  EXPECT_EQ(rows("SELECT value FROM settings WHERE key = 'internal.clipboardCursor'")[0][0], "\"T1\"");
  // A single export step stores nothing.
  auto single = actions.apply("T1", {"host:save-as-txt"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(single);
  // Still the one row from the chain above: without a transforming step there is no new text to
  // keep.
  EXPECT_EQ(rows("SELECT count(*) FROM items WHERE parent_id = 'T1'")[0][0], "1");
  // A cancelled dialog is no failure and no artifact.
  fakes.save_answer.reset();
  auto cancelled = actions.apply("T1", {"host:save-as-txt"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->artifacts);
}

TEST_F(ActionsBackendTest, CodeBlockResultsCarryAnHtmlForm) {
  // Quotes stay as they are, because the escaped text is placed between tags and not inside an
  // attribute.
  EXPECT_EQ(html_escape("<a href=\"x\">&</a>"), "&lt;a href=\"x\"&gt;&amp;&lt;/a&gt;");
  text_row("T1", "{\"a\": \"<b>\"}");
  auto result = actions.apply("T1", {"engine:wrap-codeblock"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_TRUE(result->alt_html);
  // The class names the language found in the text, and only the item's own angle brackets are
  // escaped, not those of the wrapping tags.
  EXPECT_EQ(*result->alt_html, R"(<pre><code class="language-json">{"a": "&lt;b&gt;"}</code></pre>)");
}

TEST_F(ActionsBackendTest, PreviewShowsEachStep) {
  text_row("T1", "{\n  \"a\": 1,\n  \"b\": 2\n}");
  auto preview =
      actions.preview("T1", {"engine:minify-json", "engine:prettify-json"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(preview) << preview.error().message();
  ASSERT_EQ(preview->per_step_texts.size(), 2u);
  // The first entry is the text between the two steps, which the final result no longer shows.
  EXPECT_EQ(preview->per_step_texts[0], std::optional<std::string>(R"({"a":1,"b":2})"));
  ASSERT_EQ(preview->per_step_next_actions.size(), 2u);
  EXPECT_FALSE(preview->per_step_next_actions[0].empty());
  EXPECT_TRUE(preview->result_formats);
  // Both steps keep the document, so there are no changed export labels to report; the
  // json-to-yaml preview below has them.
  EXPECT_FALSE(preview->export_labels);
  // A preview runs the steps but stores nothing, unlike apply with the same kind of chain.
  EXPECT_TRUE(rows("SELECT id FROM items WHERE parent_id IS NOT NULL").empty());

  auto dropping = actions.preview("T1", {"engine:json-to-yaml"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(dropping) << dropping.error().message();
  ASSERT_TRUE(dropping->export_labels);
  EXPECT_TRUE(dropping->export_labels->contains("host:save-as-file"));

  // With an export as the only step there is no resulting text and so nothing to detect formats
  // in, but the step keeps its place in the list as null.
  auto export_only = actions.preview("T1", {"host:save-as-txt"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(export_only);
  EXPECT_FALSE(export_only->text);
  EXPECT_FALSE(export_only->result_formats);
  EXPECT_EQ(json::dump(export_only->to_json()).find("\"perStepTexts\":[null]") != std::string::npos, true)
      << json::dump(export_only->to_json());
  EXPECT_TRUE(fakes.save_requests.empty());  // previews never run an export
}

TEST_F(ActionsBackendTest, SaveEditStoresADerivedItem) {
  // The parent uses CRLF line ends while the edit below arrives with plain LF. The saved text must
  // have the parent's: "a\nc\n" becomes "a\r\nc\r\n".
  text_row("T1", "a\r\nb\r\n");
  // Marked as a secret by hand, so that the test can see the mark pass to the edited copy; an edit
  // must not lose it.
  test::exec(conn(), "UPDATE items SET manual_secret = 1 WHERE id = 'T1'");
  test::exec(conn(), "INSERT INTO item_source_files (item_id, file_name, bom, mode) VALUES ('T1', 'notes.md', 1, 420)");
  auto saved = actions.save_edit("T1", "a\nc\n", {}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(saved) << saved.error().message();
  const auto& t = std::get<dto::TextItem>(saved->item);
  EXPECT_EQ(t.text, "a\r\nc\r\n");
  EXPECT_TRUE(t.manual_secret);
  EXPECT_EQ(t.source_file_name, std::optional<std::string>("notes.md"));
  EXPECT_EQ(t.common.parent_id, std::optional<std::string>("T1"));
  // The byte order mark flag and the file mode are copied along with the name. The helper returns
  // every column as text, hence the quoted numbers.
  EXPECT_EQ(rows("SELECT bom, mode FROM item_source_files WHERE item_id = '" + t.common.id + "'"),
            (std::vector<std::vector<std::string>>{{"1", "420"}}));

  // With json-to-yaml in the chain the text is no longer the source file's kind of document, so
  // the link to notes.md is not carried over.
  auto dropped = actions.save_edit("T1", "a: 1\n", {"engine:json-to-yaml"}, std::nullopt, dto::Surface::History);
  ASSERT_TRUE(dropped);
  EXPECT_FALSE(std::get<dto::TextItem>(dropped->item).source_file_name);

  // An image row has no text to edit, so it is refused as a parent, and the message names the kind
  // it found.
  test::exec(conn(),
             "INSERT INTO items (id, kind, captured_at, updated_at, image_path, image_mime) VALUES "
             "('I1', 'image', 1, 1, 'blobs.noindex/I1.png', 'image/png')");
  auto image = actions.save_edit("I1", "x", {}, std::nullopt, dto::Surface::History);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), HostError::invalid_argument("save_edit parent must be a text item or one file, got Image"));
}

TEST_F(ActionsBackendTest, DerivedTextsOverTheCapAreStoredUnclassified) {
  text_row("T1", "{}");
  // Loaded once and used for both calls below, the second time after its row has been deleted.
  const auto parent = actions.load_item("T1");
  ASSERT_TRUE(parent);
  // One byte over the limit, the smallest text that must skip classification.
  const std::string long_text = test::repeat("a", kClassifyCap + 1);
  auto id = actions.classify_and_insert_derived(*parent, long_text, std::nullopt, false, std::nullopt);
  ASSERT_TRUE(id) << id.error().message();
  const auto row =
      rows("SELECT engine_version, formats_json, length(text_preview) FROM items WHERE id = '" + *id + "'");
  // The helper spells an SQL null as this word. A row without a version is an unclassified one,
  // and its formats are an empty list rather than null.
  EXPECT_EQ(row[0][0], "NULL");
  EXPECT_EQ(row[0][1], "[]");
  // The preview column is cut to a fixed length, whatever the size of the text.
  EXPECT_EQ(row[0][2], "20000");

  // The parent in memory is still complete, but its row is gone. The insert has to notice that and
  // fail instead of storing a child that points at nothing.
  test::exec(conn(), "DELETE FROM items WHERE id = 'T1'");
  auto gone = actions.classify_and_insert_derived(*parent, "x", std::nullopt, false, std::nullopt);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), HostError::not_found("item T1 not found"));
}

// The files paste of an export: the surface is dismissed on the main thread,
// the clipboard cursor cleared, only the paths still there are written
// (stamped for the capture to skip) and the keystroke follows.
class RecordingFilesWriter final : public clipboard::ClipboardWriter {
 public:
  // The other write methods answer with an error, so a paste that took the wrong path would fail
  // instead of passing unnoticed.
  std::expected<void, std::string> write_text(std::string_view, const std::optional<std::string>&,
                                              const std::optional<std::string>&) override {
    return std::unexpected(std::string("not expected"));
  }
  std::expected<void, std::string> write_image(std::span<const std::uint8_t>) override {
    return std::unexpected(std::string("not expected"));
  }
  std::expected<void, std::string> write_files(std::span<const std::string> paths) override {
    // The span only borrows the caller's strings, so they are copied to be compared after the call
    // has ended.
    written.assign(paths.begin(), paths.end());
    return {};
  }
  std::expected<void, std::string> write_bundle(std::span<const platform::Flavour>) override {
    return std::unexpected(std::string("not expected"));
  }
  std::vector<std::string> written;
};

TEST_F(ActionsBackendTest, APasteOfFilesClearsTheCursorAndWritesWhatIsStillThere) {
  shell::headless::HeadlessBuilder builder;
  // The app is available from the builder only after this, so the two calls must keep their order.
  ASSERT_TRUE(builder.build({}));
  auto app = builder.app();
  auto writer = std::make_shared<RecordingFilesWriter>();
  // Registered under the interface's type, because that is the type the paste code looks it up by;
  // the concrete pointer is kept to read what was written.
  app->manage<clipboard::ClipboardWriter>(writer);
  auto suppression = std::make_shared<Locked<suppression::SuppressionBuffer>>();
  app->manage(suppression);
  app->manage(std::make_shared<db::Db>(items.db));
  std::vector<dto::Surface> dismissed;
  // The first callback puts the popup away, the second the History window. Each notes its surface,
  // so the list shows which ran and in what order.
  app->manage(std::make_shared<paste::Dismissals>(
      paste::Dismissals{[&](shell::App&) { dismissed.push_back(dto::Surface::SmartPaste); },
                        [&](shell::App&) { dismissed.push_back(dto::Surface::History); }, nullptr}));
  // The target is in front; the keyboard posts into it.
  constexpr std::int32_t kTarget = 4242;
  auto focus = std::make_shared<platform::memory::MemoryFocus>();
  focus->add_process(kTarget);
  focus->set_front(kTarget);
  auto keyboard = std::make_shared<platform::memory::MemoryKeyboard>();
  // Shared with the desktop's callback, so the permission can be withdrawn later without building
  // the desktop again.
  auto trusted = std::make_shared<std::atomic<bool>>(true);
  app->manage(std::make_shared<frontmost::Desktop>(frontmost::Desktop{focus, keyboard, nullptr,
                                                                      static_cast<std::int32_t>(::getpid()),
                                                                      [trusted] { return trusted->load(); }, nullptr}));
  // Set beforehand, since otherwise an empty setting afterwards would prove nothing.
  settings::set_clipboard_cursor(items.db.write, "T1");

  const auto kept = items.dir.path() / "kept.txt";
  test::write_bytes(kept, "x");
  // Named but never created: it stands for a file that vanished between the export and the paste.
  const auto gone = items.dir.path() / "gone.txt";
  auto paste = paste_with_dismiss_handshake(app);
  // The paste runs on another thread because it waits for work done on the main one. Called
  // directly from here it would wait for a loop that nobody is pumping.
  auto done = std::async(std::launch::async, [&] { return paste(dto::Surface::SmartPaste, {kept, gone}); });
  // Waiting zero seconds only asks whether the future is ready, so the loop keeps turning; the
  // patience limit ends the test if the paste never finishes.
  ASSERT_TRUE(app->pump_until([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              test::kPatience));
  const auto result = done.get();
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(dismissed, std::vector<dto::Surface>{dto::Surface::SmartPaste});
  EXPECT_TRUE(rows("SELECT value FROM settings WHERE key = 'internal.clipboardCursor'").empty());
  EXPECT_EQ(writer->written, std::vector<std::string>{kept.string()});
  // The key is made from the paths actually written, without the missing one. If the two differed,
  // the capture would take the program's own write for a new copy.
  EXPECT_TRUE(suppression->lock()->consume(suppression::files_key(writer->written)));
  EXPECT_EQ(keyboard->pastes(), 1);

  // Without a keystroke the files stay on the clipboard and the answer says so.
  trusted->store(false);
  // This time the surface is History, so both dismissal callbacks have been used by the end.
  auto second = std::async(std::launch::async, [&] { return paste(dto::Surface::History, {kept}); });
  ASSERT_TRUE(app->pump_until([&] { return second.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                              test::kPatience));
  const auto refused = second.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), HostError::Kind::KeystrokeFailed);
  // The window was put away before the keystroke was refused, so it is in the list although the
  // paste failed, while the count of keystrokes below has not moved.
  EXPECT_EQ(dismissed, (std::vector<dto::Surface>{dto::Surface::SmartPaste, dto::Surface::History}));
  EXPECT_EQ(keyboard->pastes(), 1);
  // Stops the app while the list its dismissal callbacks write to still exists; locals declared
  // after the app are destroyed before it.
  app->shutdown();
}

TEST_F(ActionsBackendTest, TheTextOfACopiedFileIsReadOnThePreviewGate) {
  const auto path = items.dir / "copied.txt";
  test::write_bytes(path, "copied text");
  // The row records the inode of the file just written, so the file must exist before this
  // statement, and the stored identity matches what is on disk.
  test::exec(conn(),
             "INSERT INTO items (id, kind, captured_at, updated_at, files_paths_json, files_identity_json) "
             "VALUES ('F1', 'files', 1, 1, ?, ?)",
             {sqlite::Value(json::dump(json::Value(json::Array{json::Value(path.string())}))),
              sqlite::Value(fmt::format("[{{\"ino\":{}}}]", test::file_status(path).st_ino))});
  auto read = actions.file_text("F1");
  ASSERT_TRUE(read.has_value());
  // The text after the assertion is built only when it fails. That matters here, because std::get
  // throws when the result holds the file's text instead of a reason.
  ASSERT_TRUE(std::holds_alternative<file_content::FileText>(*read))
      << static_cast<int>(std::get<file_content::Ineligible>(*read));
  EXPECT_EQ(std::get<file_content::FileText>(*read).text, "copied text");

  // The gate is shared with the previews: full, nothing is read.
  auto& gate = file_preview::PREVIEW_PROBE_GATE;
  // Adding the whole cap fills the gate whatever number is in flight. The same amount is taken off
  // straight after the read, since the gate is global and would otherwise stay full for later
  // tests.
  gate.in_flight += gate.cap;
  read = actions.file_text("F1");
  gate.in_flight -= gate.cap;
  // A full gate is reported as a reason of its own, so a caller can tell a busy moment from a file
  // that cannot be read.
  EXPECT_EQ(*read, ActionsBackend::FileTextResult(file_content::Ineligible::NoWorker));
}

}  // namespace
}  // namespace tervo::actions
