/*
 * Drives the clipboard watcher from a change on an in-memory pasteboard to the rows, blobs and
 * outcomes it leaves behind. Many tests build a loop and poll it on the test thread, so results
 * can be checked as soon as the poll returns. Others run the real watcher thread and use held
 * decoders, renderers or callbacks to fix the order in which reading, decoding and storing happen.
 * The content present when a watcher is built is its starting point and is not captured, so a test
 * must make its copy after that. The fixture owns what the handlers point to and has to outlive
 * any thread using them.
 */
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
    // The exchange clears the flag before the throw, so one request causes one failure and the
    // next reading works normally.
    if (std::exchange(fail_once, false)) throw std::logic_error("broken invariant");
    return inner.read_image();
  }
  std::optional<clipboard::ClipboardImage> read_files_picture(std::span<const std::string> types) override {
    return inner.read_files_picture(types);
  }
  std::optional<Bytes> image_bytes() override { return inner.image_bytes(); }
  std::optional<clipboard::DecodedImage> decode_image(std::span<const std::uint8_t> bytes) override {
    // Shares the flag with read_image, so the failure strikes whichever of the two calls comes
    // first.
    if (std::exchange(fail_once, false)) throw std::logic_error("broken invariant");
    return inner.decode_image(bytes);
  }
};

// A decoder that holds every decoding until released, and says when one
// has begun.
struct HeldDecoder final : platform::ImageDecoder {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int begun = 0;
  std::expected<platform::DecodedImage, std::string> decode(std::span<const std::uint8_t> bytes) override {
    {
      std::unique_lock lock(mutex);
      ++begun;
      changed.notify_all();
      // Waiting gives up the mutex, which lets wait_begun and release get in. The predicate also
      // covers a release that came before the decoding began, where a bare wait would miss the
      // notification and hang.
      changed.wait(lock, [&] { return released; });
    }
    // The real decoding runs after the lock is gone, so it does not block a test thread that asks
    // for the count.
    return platform::InProcessImageDecoder().decode(bytes);
  }
  bool wait_begun(int n) {
    std::unique_lock lock(mutex);
    // Counts decodings begun so far, not those in progress, so a decoding that started before this
    // call is not missed.
    return changed.wait_for(lock, kLongTick, [&] { return begun >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

// A PDF renderer that holds every page until released, says when one has
// begun, and counts the pages it drew.
struct HeldRenderer {
  std::mutex mutex;
  std::condition_variable changed;
  bool released = false;
  int begun = 0;
  watcher::PdfRenderer renderer() {
    // The returned function keeps a pointer to this object, so the renderer must be declared
    // before the watcher thread that uses it and thereby be destroyed after it.
    return [this](std::span<const std::uint8_t>) -> std::optional<clipboard::ClipboardImage> {
      std::unique_lock lock(mutex);
      ++begun;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
      // The answer is a fixed 3 by 4 picture whatever the input, so those numbers in a row show
      // that the page came from here.
      return clipboard::ClipboardImage{png_image(3, 4), "image/png", 3, 4};
    };
  }
  bool wait_begun(int n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::milliseconds(60s), [&] { return begun >= n; });
  }
  int pages() {
    std::lock_guard lock(mutex);
    return begun;
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      released = true;
    }
    changed.notify_all();
  }
};

// Holds one complete set of collaborators for a watcher: storage, pasteboard, reader, stamps and
// pause flag. A test changes these shared objects and the handler made here sees the change,
// because both hold the same pointers. Outcomes arrive through the copy callback, which may run on
// a watcher thread, hence the mutex and the condition variable.
struct WatcherFixture {
  ServiceFixture f;
  std::shared_ptr<platform::memory::MemoryPasteboard> pb = std::make_shared<platform::memory::MemoryPasteboard>();
  std::shared_ptr<FlakyReader> reader = std::make_shared<FlakyReader>(pb);
  suppression::SharedSuppressionBuffer suppression = std::make_shared<Locked<suppression::SuppressionBuffer>>();
  pause::PausedFlag paused = std::make_shared<std::atomic<bool>>(false);
  std::vector<CaptureOutcome> outcomes;  // under outcomes_mutex while a watcher thread runs
  std::mutex outcomes_mutex;
  std::condition_variable outcome_added;
  // One entry per request to identify files. The requests are recorded here and not carried out.
  std::vector<std::vector<std::string>> identity_jobs;
  std::optional<watcher::WatchLoop> loop;

  // A null argument selects the fixture's own pasteboard or reader. The callbacks capture this
  // fixture, so a handler must not be used after the fixture is gone.
  watcher::CaptureHandler handler(std::shared_ptr<platform::Pasteboard> pasteboard = nullptr,
                                  std::shared_ptr<clipboard::ClipboardReader> with_reader = nullptr) {
    return watcher::CaptureHandler{
        pasteboard ? pasteboard : pb,
        with_reader ? with_reader : reader,
        suppression,
        paused,
        f.service,
        f.items.db.write,
        std::make_shared<const watcher::OnCopy>([this](const CaptureOutcome& o) {
          {
            // The lock ends before the notification, so a woken test thread can take the mutex at
            // once.
            std::lock_guard lock(outcomes_mutex);
            outcomes.push_back(o);
          }
          outcome_added.notify_all();
        }),
        f.grants,
        [this](std::vector<std::string> paths) -> file_preview::Pending {
          identity_jobs.push_back(std::move(paths));
          // Answers as a queue with no room would, so the capture goes on without a result for
          // these paths.
          return file_preview::Saturated{};
        },
        [](std::span<const std::uint8_t>) -> std::optional<clipboard::ClipboardImage> {
          return clipboard::ClipboardImage{png_image(3, 4), "image/png", 3, 4};
        },
    };
  }
  // Builds the loop without a thread. What is on the pasteboard at this moment becomes the
  // starting point, which is why a test can place old content before calling it.
  void start() { loop.emplace(handler()); }
  // Waits until the watcher thread handed over `n` outcomes (false when a
  // long tick passed without them).
  bool wait_for_outcomes(std::size_t n) {
    std::unique_lock lock(outcomes_mutex);
    return outcome_added.wait_for(lock, kLongTick, [&] { return outcomes.size() >= n; });
  }
  std::size_t outcome_count() {
    std::lock_guard lock(outcomes_mutex);
    return outcomes.size();
  }
  // Waits until `ready` holds, asking again whenever the pasteboard is read
  // or an outcome comes (false after a long tick).
  bool wait_until(const std::function<bool()>& ready) {
    const auto end = std::chrono::steady_clock::now() + kLongTick;
    // The condition is asked without holding the mutex, so it may call helpers that take the mutex
    // themselves.
    while (!ready()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::unique_lock lock(outcomes_mutex);
      // A read of the pasteboard does not signal this variable, so the short timeout is what makes
      // the condition be asked again. An outcome merely ends the wait sooner.
      outcome_added.wait_for(lock, 2ms);
    }
    return true;
  }
  void set_cursor() {
    auto conn = f.items.db.write->lock();
    // The value is JSON text, so the stored string carries its own quotation marks.
    exec(*conn, "INSERT OR REPLACE INTO settings(key, value) VALUES ('internal.clipboardCursor', '\"X\"')");
  }
  bool cursor_set() { return !f.rows("SELECT value FROM settings WHERE key = 'internal.clipboardCursor'").empty(); }
  std::vector<std::vector<std::string>> items() { return f.rows("SELECT id, kind FROM items ORDER BY id"); }
  // One change on the pasteboard, seen by one poll.
  void change(std::vector<Flavour> flavours, std::vector<PasteboardUrl> urls = {}) {
    pb->copy(std::move(flavours), std::move(urls));
    // Reading, decoding and storing have finished when this returns, as no watcher thread is
    // involved.
    loop->poll();
  }
};

// The leading true marks a file URL. The path is put into the URL as it stands, without
// percent-encoding, so callers pass plain paths.
PasteboardUrl file_url(std::string path) { return {true, path, "file://" + path}; }

TEST(Watcher, StartContentIsNeverCapturedAndChangesWithinOnePollMerge) {
  WatcherFixture w;
  w.pb->copy_text("already there");
  w.start();
  // Nothing changed since the loop was built, so this poll must not pick up the old text.
  w.loop->poll();
  EXPECT_TRUE(w.items().empty());

  w.pb->copy_text("first");
  w.pb->copy_text("second");
  // The change count moved twice, but only the latest content is left to read: one row with
  // "second". The poll after it finds no further change and adds nothing.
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
  // An empty history alone would not show this: content could have been read and then thrown away.
  // The read counter rules that out.
  EXPECT_EQ(w.pb->reads_of("public.utf8-plain-text"), 0);
}

TEST(Watcher, NothingReadableClearsTheCursorOnly) {
  // The HTML, RTF and web URL cases have content, but none of it counts without plain text beside
  // it, and an empty plain text counts as none.
  const std::vector<std::vector<Flavour>> cases = {
      {},
      {flavour("public.html", "<p>x</p>")},
      {flavour("public.rtf", "{\\rtf1}")},
      {flavour("public.utf8-plain-text", "")},
      {flavour("public.url", "https://x.org")},
  };
  for (const auto& flavours : cases) {
    // A fresh fixture for each case keeps a cursor cleared by one case from hiding a failure in
    // the next.
    WatcherFixture w;
    w.start();
    w.set_cursor();
    w.change(flavours);
    EXPECT_TRUE(w.items().empty()) << flavours.size();
    // The clipboard no longer holds the item the cursor named, so the cursor goes even though
    // nothing is stored.
    EXPECT_FALSE(w.cursor_set()) << flavours.size();
    EXPECT_TRUE(w.outcomes.empty());
  }
  WatcherFixture w;
  w.start();
  w.set_cursor();
  // A type list that cannot be read is treated like an empty clipboard: the change still happened,
  // so the cursor is cleared.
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
  // The cases fix which content wins when several are present. File URLs give "files", except that
  // one file with a picture gives "image". Plain text wins over a private type, but a private type
  // beside a picture makes an "object". A web URL offered under the file type does not count as a
  // file.
  const std::vector<Case> cases = {
      {"one copied picture file",
       {flavour("public.file-url", "file:///p.png"), flavour("public.png", png)},
       {file_url("/p.png")},
       "image"},
      {"two copied files", {flavour("public.file-url", "file:///a")}, {file_url("/a"), file_url("/b")}, "files"},
      {"one file without a picture", {flavour("public.file-url", "file:///a")}, {file_url("/a")}, "files"},
      {"a web URL alone is no file copy",
       {flavour("public.file-url", "x"), flavour("public.utf8-plain-text", "https://x.org")},
       {{false, std::nullopt, "https://x.org"}},
       "text"},
      {"plain text beside a private type",
       {flavour("public.utf8-plain-text", "t"), flavour("com.x.private", "p")},
       {},
       "text"},
      {"a private type beside a PNG", {flavour("public.png", png), flavour("com.x.private", "p")}, {}, "object"},
      {"a PNG alone", {flavour("public.png", png)}, {}, "image"},
      {"a JPEG alone, as some viewers copy", {flavour("public.jpeg", jpeg_image(4, 3))}, {}, "image"},
      {"a JPEG beside HTML, as some browsers copy",
       {flavour("public.html", "<img src=x>"), flavour("public.jpeg", jpeg_image(4, 3))},
       {},
       "image"},
      {"a TIFF alone", {flavour("public.tiff", tiff_image(2, 2))}, {}, "image"},
      {"a PDF alone", {flavour("com.adobe.pdf", "%PDF-1.4")}, {}, "object"},
  };
  for (const auto& c : cases) {
    WatcherFixture w;
    w.start();
    w.change(c.flavours, c.urls);
    // The exact list also shows that one change makes one row, even when it offers several
    // flavours.
    EXPECT_EQ(w.items(), (std::vector<std::vector<std::string>>{{"ID0001", c.kind}})) << c.name;
  }
}

TEST(Watcher, WhatEachKindKeeps) {
  WatcherFixture w;
  w.start();
  // The empty HTML flavour is stored as NULL, not as an empty string, while the RTF is kept as it
  // came.
  w.change({flavour("public.utf8-plain-text", "Hi"), flavour("public.html", ""), flavour("public.rtf", "{\\rtf1 Hi}")});
  EXPECT_EQ(w.f.rows("SELECT text_content, text_alt_html, text_alt_rtf FROM items WHERE id = 'ID0001'"),
            (std::vector<std::vector<std::string>>{{"Hi", "NULL", "{\\rtf1 Hi}"}}));

  // A single picture file is stored as an image, yet its path is kept too, so the row holds both
  // the 2 by 3 size and the file it came from.
  w.change({flavour("public.file-url", "file:///p.png"), flavour("public.png", png_image(2, 3))}, {file_url("/p.png")});
  EXPECT_EQ(w.f.rows("SELECT image_width, image_height, files_paths_json FROM items WHERE id = 'ID0002'"),
            (std::vector<std::vector<std::string>>{{"2", "3", R"(["/p.png"])"}}));

  // The size comes from the stub renderer, 3 by 4, because the short PDF text has no page to
  // measure.
  w.change({flavour("com.adobe.pdf", "%PDF-1.4"), flavour("public.utf8-plain-text", "")});
  EXPECT_EQ(w.f.rows("SELECT object_label_uti, image_width, image_height FROM items WHERE id = 'ID0003'"),
            (std::vector<std::vector<std::string>>{{"com.adobe.pdf", "3", "4"}}));
  // The blob keeps the flavours in their original order, including the empty text that played no
  // part in choosing the kind.
  EXPECT_EQ(pboard::read_pboard_blob(w.f.blobs() / "ID0003.pboard"),
            (std::vector<Flavour>{flavour("com.adobe.pdf", "%PDF-1.4"), flavour("public.utf8-plain-text", "")}));

  std::vector<PasteboardUrl> twenty;
  for (int i = 0; i < 20; ++i) twenty.push_back(file_url(fmt::format("/f{}", i)));
  w.change({flavour("public.file-url", "file:///f0")}, twenty);
  EXPECT_EQ(json::parse(w.f.rows("SELECT files_paths_json FROM items WHERE id = 'ID0004'")[0][0])->as_array().size(),
            20u);
  // One request came from four changes: the picture file above asked for none. Of the 20 paths,
  // which are all stored in the row, only the first 12 are handed on, /f0 to /f11.
  ASSERT_EQ(w.identity_jobs.size(), 1u);
  EXPECT_EQ(w.identity_jobs[0].size(), 12u);
  EXPECT_EQ(w.identity_jobs[0].back(), "/f11");
}

TEST(Watcher, TheProgramsOwnWriteIsSkippedOnce) {
  WatcherFixture w;
  w.start();
  w.set_cursor();
  // The stamp must be there before the poll, since the watcher looks for it while handling the
  // change.
  w.suppression->lock()->stamp_text("pasted");
  w.change({flavour("public.utf8-plain-text", "pasted")});
  EXPECT_TRUE(w.items().empty());
  EXPECT_TRUE(w.cursor_set());  // the cursor names this very write
  EXPECT_TRUE(w.outcomes.empty());
  EXPECT_EQ(w.suppression->lock()->size(), 0u);
  // The stamp was spent on the first change, so the same text now counts as a copy by someone
  // else: it is stored and the cursor is cleared.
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
  // The key is built from the bytes, so it is taken from what the pasteboard holds after the write
  // and not from the JPEG handed in. It still comes before the poll that has to find it.
  w.suppression->lock()->stamp_image(w.pb->content()[0].data);
  w.loop->poll();
  // The one row is the text from before: both writes were recognised and skipped.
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
  // The same picture counts as a new change, and the reader's flag is down again, so this one is
  // stored. The failed change itself is not retried.
  w.change({flavour("public.png", png_image(1, 1))});
  EXPECT_EQ(w.items().size(), 1u);
}

TEST(Watcher, TheThreadPollsUntilStopped) {
  WatcherFixture w;
  w.pb->copy_text("at start");
  {
    // The test relies on the starting point being taken before the constructor returns. Taken
    // later on the thread, it could include "copied", which would then not be captured.
    watcher::StoppableWatcher thread(w.handler(), 5ms);
    w.pb->copy_text("copied");
    EXPECT_TRUE(w.wait_until([&] { return !w.f.rows("SELECT id FROM items").empty(); }));
  }
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"copied"}}));
}

// A pasteboard that never signals a change: every call goes to the memory
// pasteboard, except the change wake, which keeps the interface's default.
struct SilentPasteboard final : platform::Pasteboard {
  explicit SilentPasteboard(std::shared_ptr<platform::memory::MemoryPasteboard> pb) : inner(std::move(pb)) {}
  std::shared_ptr<platform::memory::MemoryPasteboard> inner;
  // Passing the count on is what lets a poll notice a change here, as no wake will announce one.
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
  // A write is a clear followed by the new content. Waking on the clear would send a reader to an
  // empty pasteboard, so the pair wakes once, at the end, and a write that was refused does not
  // wake at all.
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
    // The subscription lasts as long as this handle, so the result must be kept while wakes are
    // wanted.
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
  // The copy may come before or after the wait begins. Both orders must end in a change, so a wake
  // arriving early has to be remembered.
  EXPECT_EQ(waiter.wait(kLongTick), Woken::Change);
  other.join();
  // That wake is spent.
  EXPECT_EQ(waiter.wait(1ms), Woken::Tick);

  // A stop ends the current wait and every later one, also with a wake pending.
  std::thread stopper([&] { waiter.stop(); });
  EXPECT_EQ(waiter.wait(kLongTick), Woken::Stop);
  stopper.join();
  // This leaves a wake pending, and the stop must win over it. Otherwise a stopping thread could
  // start one more reading.
  pb.copy_text("after the stop");
  EXPECT_EQ(waiter.wait(kLongTick), Woken::Stop);
}

TEST(ChangeWake, ABurstOfCopiesIsReadOnce) {
  WatcherFixture w;
  // The waiter has to exist before the copies, since it only learns of changes made while it is
  // subscribed.
  watcher::ChangeWaiter waiter(*w.pb);
  w.start();
  for (int i = 0; i < 5; ++i) w.pb->copy_text(fmt::format("copy {}", i));
  // The five copies left a single pending wake, so one step waits, polls once and finds "copy 4",
  // the content that was there last.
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
  // Half the tick is 30 seconds. A stop that had to sit out the 60-second tick would not be ready
  // by then.
  EXPECT_EQ(stopped.wait_for(kLongTick / 2), std::future_status::ready);
  stopped.get();
  std::lock_guard lock(w.outcomes_mutex);
  EXPECT_EQ(w.outcomes, std::vector<CaptureOutcome>{Captured{"ID0001"}});
}

TEST(Watcher, APasteboardThatNeverSignalsIsReadOnTheTick) {
  WatcherFixture w;
  // Both names lead to the same content: the test copies through w.pb, and the watcher looks
  // through the wrapper, which passes no wake on.
  auto silent = std::make_shared<SilentPasteboard>(w.pb);
  w.pb->copy_text("at start");
  {
    watcher::StoppableWatcher thread(w.handler(silent), 5ms);
    w.pb->copy_text("copied");
    ASSERT_TRUE(w.wait_for_outcomes(1));
  }
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items"), (std::vector<std::vector<std::string>>{{"copied"}}));
}

// ---- Each change once ----

TEST(Watcher, AJpegOnlyCopyIsStoredAsAPngImageOfItsSize) {
  WatcherFixture w;
  w.start();
  // The uneven size 7 by 5 would reveal width and height swapped during the conversion to PNG.
  w.change({flavour("public.jpeg", jpeg_image(7, 5))});
  EXPECT_EQ(w.f.rows("SELECT kind, image_mime, image_width, image_height FROM items"),
            (std::vector<std::vector<std::string>>{{"image", "image/png", "7", "5"}}));
}

// Another application copies in the middle of a reading: what was read of
// the change before the copy came is stored as that change, never mixed with
// the copy's content, and the copy is stored once, on its own.
TEST(Watcher, ACopyThatCameWhileAChangeWasReadIsStoredOnceAndUnmixed) {
  using Rows = std::vector<std::vector<std::string>>;
  struct Case {
    const char* name;
    std::string_view copied_before;  // the read before which the next copy comes
    Rows stored;                     // text and HTML of each row, in order
  };
  const Rows only_two = {{"two", "<i>two</i>"}};
  // What counts is how far the reading had come. Once the text "one" is read, that change is
  // stored with what was read before the interruption: without HTML when the copy came before the
  // HTML, and with it when the copy came before the RTF. Before the text, there is nothing to
  // store.
  const std::vector<Case> cases = {
      // Nothing of the first change was read: it is gone with its owner.
      {"before the type list", "types", only_two},
      {"before the text", "public.utf8-plain-text", only_two},
      // Its text was read: kept, without the HTML that was the next copy's.
      {"before the HTML", "public.html", {{"one", "NULL"}, {"two", "<i>two</i>"}}},
      {"before the RTF", "public.rtf", {{"one", "<b>one</b>"}, {"two", "<i>two</i>"}}},
  };
  for (const auto& c : cases) {
    WatcherFixture w;
    w.start();
    bool copied = false;
    w.pb->set_before_read([&](std::string_view what) {
      // The hook is called for other reads too, including those of the second copy. The flag
      // limits it to one interruption, and it is set before the copy is made.
      if (copied || what != c.copied_before) return;
      copied = true;
      w.pb->copy({flavour("public.utf8-plain-text", "two"), flavour("public.html", "<i>two</i>")});
    });
    w.change({flavour("public.utf8-plain-text", "one"), flavour("public.html", "<b>one</b>")});
    ASSERT_TRUE(copied) << c.name;
    // The later copy's wake polls again.
    w.loop->poll();
    // A second poll shows that the interrupting copy is not stored again.
    w.loop->poll();
    EXPECT_EQ(w.f.rows("SELECT text_content, text_alt_html FROM items ORDER BY id"), c.stored) << c.name;
    EXPECT_EQ(w.outcomes.size(), c.stored.size()) << c.name;
  }
}

TEST(Watcher, StoringACopyNeverKeepsTheWatcherFromReadingTheNext) {
  WatcherFixture w;
  // Storing is held: the on-copy callback of the first copy waits.
  std::mutex hold_mutex;
  std::condition_variable hold_changed;
  bool held = true;
  auto handler = w.handler();
  // Keeps the fixture's recording callback, which the blocking one below calls once it is let go.
  // It is captured by value because the handler is moved into the watcher.
  auto record = handler.on_copy;
  handler.on_copy = std::make_shared<const watcher::OnCopy>([&, record](const CaptureOutcome& o) {
    {
      std::unique_lock lock(hold_mutex);
      // Holds the storing side just before the outcome is recorded, while the pasteboard must go
      // on being read.
      hold_changed.wait(lock, [&] { return !held; });
    }
    (*record)(o);
  });
  watcher::StoppableWatcher thread(std::move(handler), kLongTick);
  constexpr int kCopies = 10;
  for (int i = 0; i < kCopies; ++i) {
    w.pb->copy_text(fmt::format("copy {}", i));
    // The next copy comes only once this one was read off the pasteboard,
    // as a user copying faster than the history stores would.
    ASSERT_TRUE(w.wait_until([&] { return w.pb->reads_of("public.utf8-plain-text") >= i + 1; })) << i;
  }
  // All ten copies have been read by now and none has been reported, so reading did not wait for
  // storing.
  EXPECT_EQ(w.outcome_count(), 0u);
  {
    std::lock_guard lock(hold_mutex);
    held = false;
  }
  hold_changed.notify_all();
  ASSERT_TRUE(w.wait_for_outcomes(kCopies));
  thread.stop();
  std::vector<std::vector<std::string>> expected;
  for (int i = 0; i < kCopies; ++i) expected.push_back({fmt::format("copy {}", i)});
  // The ids follow the order of copying, so the waiting copies were stored first in, first out.
  EXPECT_EQ(w.f.rows("SELECT text_content FROM items ORDER BY id"), expected);
}

TEST(Watcher, ATextCopiedWhileALargeImageDecodesIsStoredFirst) {
  struct Case {
    const char* name;
    std::vector<Flavour> flavours;
    const char* kind;
  };
  const std::vector<Case> cases = {
      {"an image", {flavour("public.png", png_image(6, 4))}, "image"},
      {"an application's own type with a picture of it",
       {flavour("com.example.drawing", "shapes"), flavour("public.png", png_image(6, 4))},
       "object"},
  };
  for (const auto& c : cases) {
    WatcherFixture w;
    auto decoder = std::make_shared<HeldDecoder>();
    // The decoder is passed in so that the test decides when the picture is finished. The text
    // copied later does not need it.
    auto reader = std::make_shared<clipboard::SystemClipboardReader>(w.pb, decoder);
    watcher::StoppableWatcher thread(w.handler(nullptr, reader), kLongTick);
    w.f.backend.clock.set(1'000);
    w.pb->copy(c.flavours);
    // Once decoding has begun, the image is off the pasteboard and its copy time is taken. Only
    // then may the clock move and the next copy replace it.
    ASSERT_TRUE(decoder->wait_begun(1)) << c.name;
    w.f.backend.clock.set(2'000);
    w.pb->copy_text("copied a second later");
    ASSERT_TRUE(w.wait_for_outcomes(1)) << c.name;
    EXPECT_EQ(w.f.rows("SELECT kind, text_content FROM items"),
              (std::vector<std::vector<std::string>>{{"text", "copied a second later"}}))
        << c.name;
    // The image is stored at 3000 but must show 1000. A time taken while storing would put it
    // above the text.
    w.f.backend.clock.set(3'000);
    decoder->release();
    ASSERT_TRUE(w.wait_for_outcomes(2)) << c.name;
    thread.stop();
    EXPECT_EQ(w.f.rows("SELECT kind, image_width, image_height FROM items WHERE kind <> 'text'"),
              (std::vector<std::vector<std::string>>{{c.kind, "6", "4"}}))
        << c.name;
    // Each keeps the time it was copied at: the text stays the newest.
    EXPECT_EQ(w.f.rows("SELECT kind, captured_at FROM items ORDER BY captured_at DESC"),
              (std::vector<std::vector<std::string>>{{"text", "2000"}, {c.kind, "1000"}}))
        << c.name;
  }
}

TEST(Watcher, ATextCopiedWhileAPdfsPageIsDrawnIsStoredFirst) {
  WatcherFixture w;
  HeldRenderer pages;
  auto handler = w.handler();
  // Only the page drawing is replaced; the rest of the handler stays as the fixture makes it.
  handler.render_pdf = pages.renderer();
  watcher::StoppableWatcher thread(std::move(handler), kLongTick);
  w.f.backend.clock.set(1'000);
  w.pb->copy({flavour("com.adobe.pdf", "%PDF-1.4 slow")});
  // Without this wait, the text could replace the PDF before it was read, and the PDF would be
  // lost.
  ASSERT_TRUE(pages.wait_begun(1));
  w.f.backend.clock.set(2'000);
  w.pb->copy_text("copied while the page is drawn");
  ASSERT_TRUE(w.wait_for_outcomes(1));
  EXPECT_EQ(w.f.rows("SELECT kind, text_content FROM items"),
            (std::vector<std::vector<std::string>>{{"text", "copied while the page is drawn"}}));
  w.f.backend.clock.set(3'000);
  pages.release();
  ASSERT_TRUE(w.wait_for_outcomes(2));
  thread.stop();
  EXPECT_EQ(w.f.rows("SELECT kind, object_label_uti, image_width, image_height FROM items WHERE kind = 'object'"),
            (std::vector<std::vector<std::string>>{{"object", "com.adobe.pdf", "3", "4"}}));
  // Each keeps the time it was copied at: the text stays the newest.
  EXPECT_EQ(w.f.rows("SELECT kind, captured_at FROM items ORDER BY captured_at DESC"),
            (std::vector<std::vector<std::string>>{{"text", "2000"}, {"object", "1000"}}));
  // The page is drawn from bytes read at the time of the copy. By now the pasteboard holds the
  // text, so a second read could not give the PDF.
  EXPECT_EQ(w.pb->reads_of("com.adobe.pdf"), 1);
}

TEST(Watcher, TheProgramsOwnPdfIsDroppedWithoutDrawingItsPage) {
  WatcherFixture w;
  HeldRenderer pages;
  // Released beforehand, because the loop runs on the test thread: a held page would block the
  // only thread that could release it.
  pages.release();
  auto handler = w.handler();
  handler.render_pdf = pages.renderer();
  w.loop.emplace(std::move(handler));
  w.set_cursor();
  const std::vector<Flavour> pdf = {flavour("com.adobe.pdf", "%PDF-1.4 ours")};
  w.suppression->lock()->stamp_bundle(pdf);
  w.change(pdf);
  EXPECT_TRUE(w.items().empty());
  EXPECT_TRUE(w.cursor_set());
  // The key needs just the PDF's own bytes, so the match is found before any page is drawn.
  EXPECT_EQ(pages.pages(), 0);
  // Copied again by another application, it is drawn and stored.
  w.change(pdf);
  EXPECT_EQ(w.f.rows("SELECT kind, image_width FROM items"), (std::vector<std::vector<std::string>>{{"object", "3"}}));
  EXPECT_EQ(pages.pages(), 1);
}

TEST(Watcher, AnImageBeyondTheDecodingLimitIsKeptAsCopiedWithAPlaceholder) {
  struct Case {
    const char* name;
    Bytes bytes;
    std::string type;
    const char* preview;  // width x height
  };
  // At four bytes per pixel, 20000 x 5000 comes to 400,000,000 bytes, above the cap of
  // 134,217,728. The placeholder scales the longer side to 256: 5000 * 256 / 20000 = 64 for the
  // wide one, and 3000 * 256 / 30000 = 25.6, rounded to 26, for the tall one.
  const std::vector<Case> cases = {
      {"a wide PNG", png_header_only(20000, 5000), "public.png", "256x64"},
      {"a tall PNG", png_header_only(3000, 30000), "public.png", "26x256"},
  };
  for (const auto& c : cases) {
    WatcherFixture w;
    auto reader = std::make_shared<clipboard::SystemClipboardReader>(w.pb);
    w.loop.emplace(w.handler(nullptr, reader));
    LogRecorder log;
    w.change({flavour(c.type, c.bytes), flavour("public.utf8-plain-text", "alt text")});
    const auto rows = w.f.rows(
        "SELECT kind, pboard_path, image_byte_size, image_width || 'x' || image_height "
        "FROM items");
    ASSERT_EQ(rows.size(), 1u) << c.name;
    EXPECT_EQ(rows[0][0], "object") << c.name;
    // The byte size is that of the copied image, while width and height in the same row belong to
    // the placeholder.
    EXPECT_EQ(rows[0][2], std::to_string(c.bytes.size())) << c.name;
    EXPECT_EQ(rows[0][3], c.preview) << c.name;
    // The image is kept byte for byte, and the plain text copied beside it is left out of the
    // blob.
    EXPECT_EQ(pboard::read_pboard_blob(w.f.blobs() / rows[0][1]), (std::vector<Flavour>{flavour(c.type, c.bytes)}))
        << c.name;
    const auto header = image_codec::read_header(c.bytes);
    ASSERT_TRUE(header) << c.name;
    // The log carries the real dimensions, which the row does not have.
    EXPECT_TRUE(
        log.has(fmt::format("INFO tervo_lib::clipboard capture.image.over-decode-cap width={} height={} "
                            "bytes={} cap=134217728",
                            header->width, header->height, c.bytes.size())))
        << c.name;
  }
}

TEST(Watcher, AnApplicationsCopyWhosePictureIsTooLargeToDecodeGetsThePlaceholder) {
  WatcherFixture w;
  auto reader = std::make_shared<clipboard::SystemClipboardReader>(w.pb);
  w.loop.emplace(w.handler(nullptr, reader));
  // The private type already makes this an object. The picture serves only as its preview, so
  // being too large changes the preview and not the kind.
  w.change({flavour("com.example.drawing", "shapes"), flavour("public.png", png_header_only(20000, 5000))});
  EXPECT_EQ(w.f.rows("SELECT kind, image_width, image_height FROM items"),
            (std::vector<std::vector<std::string>>{{"object", "256", "64"}}));
}

TEST(Watcher, AnImageThatDoesNotDecodeGivesWayToTheText) {
  WatcherFixture w;
  auto reader = std::make_shared<clipboard::SystemClipboardReader>(w.pb);
  w.loop.emplace(w.handler(nullptr, reader));
  // Unlike a picture that is too large, one that cannot be decoded is dropped, and the change is
  // judged by the text that is left.
  w.change({flavour("public.png", "not a png"), flavour("public.utf8-plain-text", "the text")});
  EXPECT_EQ(w.f.rows("SELECT kind, text_content FROM items"),
            (std::vector<std::vector<std::string>>{{"text", "the text"}}));
}

TEST(Watcher, OnlyAPasteboardThatCannotSignalIsWatchedOnATick) {
  platform::memory::MemoryPasteboard signalling;
  SilentPasteboard silent(std::make_shared<platform::memory::MemoryPasteboard>());
  // No tick means that the watcher waits for a wake alone. A pasteboard that keeps the default
  // subscription cannot give one, so it needs the poll interval to be read at all.
  EXPECT_EQ(watcher::watch_tick(signalling), std::nullopt);
  EXPECT_EQ(watcher::watch_tick(silent), watcher::kPollInterval);
}

}  // namespace
}  // namespace tervo::test
