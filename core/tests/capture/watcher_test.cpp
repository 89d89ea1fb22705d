#include "core/src/capture/watcher.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/capture/pboard.h"
#include "core/tests/support/capture_fixtures.h"

namespace tervo::test {
namespace {

using capture::Captured;
using capture::CaptureOutcome;
using platform::PasteboardUrl;
using namespace std::chrono_literals;
using Woken = watcher::ChangeWaiter::Woken;

// A tick long enough that only a wake or a stop ends a wait in a test.
constexpr auto kLongTick = std::chrono::milliseconds(60s);

// A reader that fails inside the change once when asked to.
struct FlakyReader final : clipboard::ClipboardReader {
  explicit FlakyReader(std::shared_ptr<platform::Pasteboard> pb) : inner(std::move(pb)) {}
  clipboard::SystemClipboardReader inner;
  bool fail_once = false;
  std::optional<clipboard::ClipboardImage> read_image() override {
    if (std::exchange(fail_once, false)) throw std::logic_error("broken invariant");
    return inner.read_image();
  }
  std::optional<clipboard::ClipboardImage> read_files_picture(std::span<const std::string> types) override {
    return inner.read_files_picture(types);
  }
};

struct WatcherFixture {
  ServiceFixture f;
  std::shared_ptr<platform::memory::MemoryPasteboard> pb = std::make_shared<platform::memory::MemoryPasteboard>();
  std::shared_ptr<FlakyReader> reader = std::make_shared<FlakyReader>(pb);
  suppression::SharedSuppressionBuffer suppression = std::make_shared<Locked<suppression::SuppressionBuffer>>();
  pause::PausedFlag paused = std::make_shared<std::atomic<bool>>(false);
  std::vector<CaptureOutcome> outcomes;  // under outcomes_mutex while a watcher thread runs
  std::mutex outcomes_mutex;
  std::condition_variable outcome_added;
  std::vector<std::vector<std::string>> identity_jobs;
  std::optional<watcher::WatchLoop> loop;

  watcher::CaptureHandler handler(std::shared_ptr<platform::Pasteboard> pasteboard = nullptr) {
    return watcher::CaptureHandler{
        pasteboard ? pasteboard : pb,
        reader,
        suppression,
        paused,
        f.service,
        f.items.db.write,
        std::make_shared<const watcher::OnCopy>([this](const CaptureOutcome& o) {
          {
            std::lock_guard lock(outcomes_mutex);
            outcomes.push_back(o);
          }
          outcome_added.notify_all();
        }),
        f.grants,
        [this](std::vector<std::string> paths) -> file_preview::Pending {
          identity_jobs.push_back(std::move(paths));
          return file_preview::Saturated{};
        },
        [](std::span<const std::uint8_t>) -> std::optional<clipboard::ClipboardImage> {
          return clipboard::ClipboardImage{png_image(3, 4), "image/png", 3, 4};
        },
    };
  }
  void start() { loop.emplace(handler()); }
  // Waits until the watcher thread handed over `n` outcomes (false when a
  // long tick passed without them).
  bool wait_for_outcomes(std::size_t n) {
    std::unique_lock lock(outcomes_mutex);
    return outcome_added.wait_for(lock, kLongTick, [&] { return outcomes.size() >= n; });
  }
  void set_cursor() {
    auto conn = f.items.db.write->lock();
    exec(*conn, "INSERT OR REPLACE INTO settings(key, value) VALUES ('internal.clipboardCursor', '\"X\"')");
  }
  bool cursor_set() { return !f.rows("SELECT value FROM settings WHERE key = 'internal.clipboardCursor'").empty(); }
  std::vector<std::vector<std::string>> items() { return f.rows("SELECT id, kind FROM items ORDER BY id"); }
  // One change on the pasteboard, seen by one poll.
  void change(std::vector<Flavour> flavours, std::vector<PasteboardUrl> urls = {}) {
    pb->copy(std::move(flavours), std::move(urls));
    loop->poll();
  }
};

PasteboardUrl file_url(std::string path) { return {true, path, "file://" + path}; }

TEST(Watcher, StartContentIsNeverCapturedAndChangesWithinOnePollMerge) {
  WatcherFixture w;
  w.pb->copy_text("already there");
  w.start();
  w.loop->poll();
  EXPECT_TRUE(w.items().empty());

  w.pb->copy_text("first");
  w.pb->copy_text("second");
  w.loop->poll();
  w.loop->poll();
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"second"}}));
  EXPECT_EQ(w.outcomes, std::vector<CaptureOutcome>{Captured{"ID0001"}});
}

TEST(Watcher, PausedChangesAreNotReadAtAll) {
  WatcherFixture w;
  w.start();
  w.set_cursor();
  w.paused->store(true);
  w.change({flavour("public.utf8-plain-text", "x")});
  EXPECT_TRUE(w.items().empty());
  EXPECT_TRUE(w.cursor_set());
  EXPECT_TRUE(w.outcomes.empty());
  EXPECT_EQ(w.pb->reads_of("public.utf8-plain-text"), 0);
}

TEST(Watcher, NothingReadableClearsTheCursorOnly) {
  const std::vector<std::vector<Flavour>> cases = {
      {},
      {flavour("public.jpeg", jpeg_image(2, 2))},
      {flavour("public.html", "<p>x</p>")},
      {flavour("public.rtf", "{\\rtf1}")},
      {flavour("public.utf8-plain-text", "")},
      {flavour("public.url", "https://x.org")},
  };
  for (const auto& flavours : cases) {
    WatcherFixture w;
    w.start();
    w.set_cursor();
    w.change(flavours);
    EXPECT_TRUE(w.items().empty()) << flavours.size();
    EXPECT_FALSE(w.cursor_set()) << flavours.size();
    EXPECT_TRUE(w.outcomes.empty());
  }
  WatcherFixture w;
  w.start();
  w.set_cursor();
  w.pb->set_types_unreadable(true);
  w.change({flavour("public.utf8-plain-text", "x")});
  EXPECT_FALSE(w.cursor_set());
  EXPECT_TRUE(w.items().empty());
}

TEST(Watcher, TheKindOfEachChange) {
  TempDir dir;
  const Bytes png = png_image(5, 5);
  struct Case {
    const char* name;
    std::vector<Flavour> flavours;
    std::vector<PasteboardUrl> urls;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"one copied picture file", {flavour("public.file-url", "file:///p.png"), flavour("public.png", png)},
       {file_url("/p.png")}, "image"},
      {"two copied files", {flavour("public.file-url", "file:///a")}, {file_url("/a"), file_url("/b")}, "files"},
      {"one file without a picture", {flavour("public.file-url", "file:///a")}, {file_url("/a")}, "files"},
      {"a web URL alone is no file copy",
       {flavour("public.file-url", "x"), flavour("public.utf8-plain-text", "https://x.org")},
       {{false, std::nullopt, "https://x.org"}}, "text"},
      {"plain text beside a private type", {flavour("public.utf8-plain-text", "t"), flavour("com.x.private", "p")},
       {}, "text"},
      {"a private type beside a PNG", {flavour("public.png", png), flavour("com.x.private", "p")}, {}, "object"},
      {"a PNG alone", {flavour("public.png", png)}, {}, "image"},
      {"a PDF alone", {flavour("com.adobe.pdf", "%PDF-1.4")}, {}, "object"},
  };
  for (const auto& c : cases) {
    WatcherFixture w;
    w.start();
    w.change(c.flavours, c.urls);
    EXPECT_EQ(w.items(), (std::vector<std::vector<std::string>>{{"ID0001", c.kind}})) << c.name;
  }
}

TEST(Watcher, WhatEachKindKeeps) {
  WatcherFixture w;
  w.start();
  w.change({flavour("public.utf8-plain-text", "Hi"), flavour("public.html", ""), flavour("public.rtf", "{\\rtf1 Hi}")});
  EXPECT_EQ(w.f.rows("SELECT text_content, text_alt_html, text_alt_rtf FROM items WHERE id = 'ID0001'"),
            (std::vector<std::vector<std::string>>{{"Hi", "NULL", "{\\rtf1 Hi}"}}));

  w.change({flavour("public.file-url", "file:///p.png"), flavour("public.png", png_image(2, 3))}, {file_url("/p.png")});
  EXPECT_EQ(w.f.rows("SELECT image_width, image_height, files_paths_json FROM items WHERE id = 'ID0002'"),
            (std::vector<std::vector<std::string>>{{"2", "3", R"(["/p.png"])"}}));

  w.change({flavour("com.adobe.pdf", "%PDF-1.4"), flavour("public.utf8-plain-text", "")});
  EXPECT_EQ(w.f.rows("SELECT object_label_uti, image_width, image_height FROM items WHERE id = 'ID0003'"),
            (std::vector<std::vector<std::string>>{{"com.adobe.pdf", "3", "4"}}));
  EXPECT_EQ(pboard::read_pboard_blob(w.f.blobs() / "ID0003.pboard"),
            (std::vector<Flavour>{flavour("com.adobe.pdf", "%PDF-1.4"), flavour("public.utf8-plain-text", "")}));

  std::vector<PasteboardUrl> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(file_url(fmt::format("/f{}", i)));
  w.change({flavour("public.file-url", "file:///f0")}, twenty);
  EXPECT_EQ(json::parse(w.f.rows("SELECT files_paths_json FROM items WHERE id = 'ID0004'")[0][0])->as_array().size(),
            20u);
  ASSERT_EQ(w.identity_jobs.size(), 1u);
  EXPECT_EQ(w.identity_jobs[0].size(), 12u);
  EXPECT_EQ(w.identity_jobs[0].back(), "/f11");
}

TEST(Watcher, TheProgramsOwnWriteIsSkippedOnce) {
  WatcherFixture w;
  w.start();
  w.set_cursor();
  w.suppression->lock()->stamp_text("pasted");
  w.change({flavour("public.utf8-plain-text", "pasted")});
  EXPECT_TRUE(w.items().empty());
  EXPECT_TRUE(w.cursor_set());  // the cursor names this very write
  EXPECT_TRUE(w.outcomes.empty());
  EXPECT_EQ(w.suppression->lock()->size(), 0u);
  w.change({flavour("public.utf8-plain-text", "pasted")});
  EXPECT_EQ(w.items().size(), 1u);
  EXPECT_FALSE(w.cursor_set());

  // The writer's key and the reader's agree for every kind.
  clipboard::SystemClipboardWriter writer(w.pb);
  const std::vector<Flavour> bundle = {flavour("com.x.private", "data"), flavour("com.x.other", "more")};
  w.suppression->lock()->stamp_bundle(bundle);
  ASSERT_TRUE(writer.write_bundle(bundle));
  w.loop->poll();
  const Bytes jpeg = jpeg_image(3, 3);
  ASSERT_TRUE(writer.write_image(jpeg));
  w.suppression->lock()->stamp_image(w.pb->content()[0].data);
  w.loop->poll();
  EXPECT_EQ(w.items().size(), 1u);
}

TEST(Watcher, AnInternalFailureEndsOnlyThatChange) {
  WatcherFixture w;
  LogRecorder log;
  w.start();
  w.reader->fail_once = true;
  w.change({flavour("public.png", png_image(1, 1))});
  EXPECT_TRUE(log.has("ERROR tervo_lib::watcher capture panicked; watch loop continues"));
  EXPECT_TRUE(w.items().empty());
  w.change({flavour("public.png", png_image(1, 1))});
  EXPECT_EQ(w.items().size(), 1u);
}

TEST(Watcher, TheThreadPollsUntilStopped) {
  WatcherFixture w;
  w.pb->copy_text("at start");
  {
    watcher::StoppableWatcher thread(w.handler(), 5ms);
    w.pb->copy_text("copied");
    for (int i = 0; i < 500 && w.f.rows("SELECT id FROM items").empty(); ++i) std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"copied"}}));
}

// A pasteboard that never signals a change: every call goes to the memory
// pasteboard, except the change wake, which keeps the interface's default.
struct SilentPasteboard final : platform::Pasteboard {
  explicit SilentPasteboard(std::shared_ptr<platform::memory::MemoryPasteboard> pb) : inner(std::move(pb)) {}
  std::shared_ptr<platform::memory::MemoryPasteboard> inner;
  std::int64_t change_count() override { return inner->change_count(); }
  std::optional<std::vector<std::string>> types() override { return inner->types(); }
  std::optional<std::string> string_for_type(std::string_view type) override { return inner->string_for_type(type); }
  std::optional<Bytes> data_for_type(std::string_view type) override { return inner->data_for_type(type); }
  std::optional<std::vector<PasteboardUrl>> read_urls() override { return inner->read_urls(); }
  std::optional<Bytes> native_image() override { return inner->native_image(); }
  bool clear() override { return inner->clear(); }
  bool write_item(std::span<const Flavour> flavours) override { return inner->write_item(flavours); }
  bool write_file_urls(std::span<const std::string> paths) override { return inner->write_file_urls(paths); }
};

TEST(ChangeWake, TheMemoryPasteboardWakesOnOutsideCopiesAndOnWritesThatTookEffect) {
  struct Case {
    const char* name;
    std::function<void(platform::memory::MemoryPasteboard&)> act;
    int wakes;
  };
  const std::vector<Case> cases = {
      {"a copy", [](auto& pb) { pb.copy_text("x"); }, 1},
      {"a touch", [](auto& pb) { pb.touch(); }, 1},
      {"a clear alone", [](auto& pb) { pb.clear(); }, 0},
      {"a written item",
       [](auto& pb) {
         pb.clear();
         pb.write_item(std::vector{flavour("public.html", "<p>")});
       },
       1},
      {"written file URLs",
       [](auto& pb) {
         pb.clear();
         pb.write_file_urls(std::vector<std::string>{"/a"});
       },
       1},
      {"a refused write",
       [](auto& pb) {
         pb.set_refuse_writes(true);
         pb.clear();
         pb.write_item(std::vector{flavour("public.html", "<p>")});
       },
       0},
  };
  for (const auto& c : cases) {
    platform::memory::MemoryPasteboard pb;
    int wakes = 0;
    auto subscription = pb.subscribe_changes([&] { ++wakes; });
    c.act(pb);
    EXPECT_EQ(wakes, c.wakes) << c.name;
    // A dropped subscription is not called again.
    subscription.reset();
    pb.copy_text("later");
    EXPECT_EQ(wakes, c.wakes) << c.name;
  }
}

TEST(ChangeWake, AWaiterWakesOnACopyTimesOutWithoutOneAndStops) {
  platform::memory::MemoryPasteboard pb;
  watcher::ChangeWaiter waiter(pb);
  EXPECT_EQ(waiter.wait(1ms), Woken::Tick);

  // A copy from another thread ends a wait that would last a long tick.
  std::thread other([&] { pb.copy_text("copied"); });
  EXPECT_EQ(waiter.wait(kLongTick), Woken::Change);
  other.join();
  // That wake is spent.
  EXPECT_EQ(waiter.wait(1ms), Woken::Tick);

  // A stop ends the current wait and every later one, also with a wake pending.
  std::thread stopper([&] { waiter.stop(); });
  EXPECT_EQ(waiter.wait(kLongTick), Woken::Stop);
  stopper.join();
  pb.copy_text("after the stop");
  EXPECT_EQ(waiter.wait(kLongTick), Woken::Stop);
}

TEST(ChangeWake, ABurstOfCopiesIsReadOnce) {
  WatcherFixture w;
  watcher::ChangeWaiter waiter(*w.pb);
  w.start();
  for (int i = 0; i < 5; ++i) w.pb->copy_text(fmt::format("copy {}", i));
  EXPECT_EQ(w.loop->step(waiter, kLongTick), Woken::Change);
  EXPECT_EQ(w.pb->reads_of("public.utf8-plain-text"), 1);
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"copy 4"}}));
  // The burst's wakes were all spent on that one read.
  EXPECT_EQ(w.loop->step(waiter, 1ms), Woken::Tick);
  EXPECT_EQ(w.pb->reads_of("public.utf8-plain-text"), 1);
}

TEST(Watcher, TheThreadHandsACopyOverOnItsWakeAndAStopEndsItsWait) {
  WatcherFixture w;
  w.pb->copy_text("at start");
  watcher::StoppableWatcher thread(w.handler(), kLongTick);
  w.pb->copy_text("copied");
  ASSERT_TRUE(w.wait_for_outcomes(1));
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"copied"}}));

  // The thread is back waiting on its long tick; the stop does not wait for it.
  auto stopped = std::async(std::launch::async, [&] { thread.stop(); });
  EXPECT_EQ(stopped.wait_for(kLongTick / 2), std::future_status::ready);
  stopped.get();
  std::lock_guard lock(w.outcomes_mutex);
  EXPECT_EQ(w.outcomes, std::vector<CaptureOutcome>{Captured{"ID0001"}});
}

TEST(Watcher, APasteboardThatNeverSignalsIsReadOnTheTick) {
  WatcherFixture w;
  auto silent = std::make_shared<SilentPasteboard>(w.pb);
  w.pb->copy_text("at start");
  {
    watcher::StoppableWatcher thread(w.handler(silent), 5ms);
    w.pb->copy_text("copied");
    ASSERT_TRUE(w.wait_for_outcomes(1));
  }
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"copied"}}));
}

}  // namespace
}  // namespace tervo::test
