// The whole road of a real copy on a private Xvfb: an outside client copies,
// the watcher loop reads the X11 pasteboard, the front window comes from
// EWMH, and the row lands in a migrated database.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "core/src/capture/capture_wiring.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/pboard.h"
#include "core/src/capture/suppression.h"
#include "core/src/database/db.h"
#include "core/src/ipc/invoke.h"
#include "core/src/previews/identities.h"
#include "core/src/util/locked.h"
#include "core/tests/support/capture_fixtures.h"
#include "core/tests/support/items_db.h"
#include "engine/src/create.h"
#include "platform/common/png_encode.h"
#include "platform/linux/desktop_entries.h"
#include "platform/linux/pdf_render.h"
#include "platform/linux/tests/pdf_document.h"
#include "platform/linux/tests/x_server.h"
#include "platform/linux/x11_pasteboard.h"
#include "platform/linux/x11_types.h"
#include "platform/linux/x11_windows.h"
#include "shell/headless/headless.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;

// Builds the capture pipeline anew for each test and lets the test drive it by hand. SetUp opens
// the pasteboard and the window system on the private display, puts a probe window in front and
// wires capture; the spawn hook keeps the handler in `loop` and starts no thread. A change is
// therefore handled only when a test calls loop->poll() or loop->step(), directly or through
// wait_for_rows() and settle(). Subclasses change the pasteboard's limits or the PDF renderer
// through the two virtual methods that SetUp calls.
class X11CaptureTest : public XServerTest {
 protected:
  // The front window is read through EWMH, whose active-window property is kept by a window
  // manager; without one the probe window could not be activated or found.
  bool wants_window_manager() const override { return true; }

  void SetUp() override {
    XServerTest::SetUp();
    // A skip or fatal failure in the base only returns from the base's SetUp, so it has to be
    // checked before `x` is used here.
    if (IsSkipped() || HasFatalFailure()) return;
    fs::create_directories(items.dir / "xdg/applications");
    // StartupWMClass equals the class given to the TestWindow below, which is how its copies come
    // to be stored under "Probe Editor". The temporary stream closes at the end of the statement,
    // so the entry is complete before the window system opens the folder.
    std::ofstream(items.dir / "xdg/applications/probe.desktop")
        << "[Desktop Entry]\nType=Application\nName=Probe Editor\nExec=probe\nStartupWMClass=TervoProbe\n";
    auto pb = platform::x11::X11Pasteboard::open(x.display(), pasteboard_options());
    ASSERT_TRUE(pb) << pb.error();
    pasteboard = *pb;
    auto windows = platform::x11::X11WindowSystem::open(x.display(), {items.dir / "xdg"});
    ASSERT_TRUE(windows) << windows.error();
    // The title ends up in source_window_title. The window must be in front before a test copies
    // something, since the source is taken from the front window.
    window = std::make_unique<TestWindow>(x, "Report.txt", "tervo-probe", "TervoProbe");
    ASSERT_TRUE(window->activate());

    shell::headless::Options options;
    options.data_dir = items.dir.path();
    shell::headless::HeadlessBuilder builder(options);
    builder.invoke_handler(invoke::invoke_handler());
    builder.build(shell::AppConfig{.version = "1.10.0"});
    app = builder.app();
    // Built once per process and shared by the tests of this fixture and its subclasses; it is
    // const, so no test can change it for the next.
    static const auto engine = std::make_shared<const engine::TervoEngine>(engine::create_tervo_engine());
    auto backend = backend::Backend::production(items.db, app, items.dir.path(), engine);
    // The same window system object fills two of the roles, and the null entries leave the
    // remaining ones without an implementation.
    CapturePlatform platform =
        capture_platform_from({pasteboard, *windows, *windows,
                               std::make_shared<platform::xdg::DesktopInstalledApps>(std::vector{items.dir / "xdg"}),
                               pdf_renderer(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
    // Keeps the handler instead of running it on a watcher thread. It captures the fixture, which
    // is why TearDown drops the loop while the fixture is still whole.
    platform.spawn = [this](watcher::CaptureHandler handler) { loop.emplace(std::move(handler)); };
    platform.start_identities = settled_identities;
    wire_capture(app, items.db.write, backend, items.dir.path(), engine, std::move(platform));
    // Runs the start closure if the wiring left one. By the next line the spawn hook must have
    // run; otherwise `loop` is still empty and the tests would poll an empty optional.
    if (auto closure = app->try_state<CaptureStarter>()->take()) (*closure)();
    ASSERT_TRUE(loop);
  }

  // SetUp calls this and pdf_renderer() rather than the constructor doing so, because an override
  // in a subclass is not reached from a base constructor.
  virtual platform::x11::PasteboardOptions pasteboard_options() const { return {}; }
  virtual std::shared_ptr<platform::PdfRenderer> pdf_renderer() const {
    return std::make_shared<platform::pdf::HelperPdfRenderer>(render_options());
  }
  // Shared with KilledRendererTest, which takes these options and changes only the time limit.
  static platform::pdf::RenderOptions render_options() {
    platform::pdf::RenderOptions pdf;
    pdf.helper = platform::pdf::default_helper();
    return pdf;
  }

  // The program's identity job, answered in full before the capture waits
  // for it: its short budget is not what these tests look at.
  static file_preview::Pending settled_identities(std::vector<std::string> paths) {
    // Starts the real job. An answer that is not Running has nothing left to wait for and is
    // returned as it is; a Running one is drained into a second channel, so the capture finds the
    // messages already there.
    auto pending = file_preview::identity_starter()(std::move(paths));
    auto* running = std::get_if<file_preview::Running>(&pending);
    if (!running) return pending;
    auto settled = std::make_shared<file_preview::IdentityChannel>();
    {
      // The inner block ends the sender before the channel is handed on, so nothing more can be
      // sent once the capture reads it.
      file_preview::IdentityChannel::Sender sender(settled);
      for (;;) {
        // The deadline is computed anew on each pass, so kSettleIdentities bounds the wait for one
        // message, not for the whole job. Any status other than Message ends the loop, and what
        // came before it is kept.
        auto [status, message] = running->receiver->receive_until(std::chrono::steady_clock::now() + kSettleIdentities);
        if (status != file_preview::IdentityChannel::Status::Message) break;
        sender.send(message->first, message->second);
      }
    }
    // Carries a time taken after the draining instead of the first job's own, so the wait above is
    // not counted; the expected count passes through unchanged.
    return file_preview::Running{settled, std::chrono::steady_clock::now(), running->count};
  }
  static constexpr auto kSettleIdentities = kPatience;

  void TearDown() override {
    // The loop goes first because its handler works on the app and the pasteboard. After a skipped
    // SetUp the members are still empty, hence the check on `app`; the resets do nothing then.
    loop.reset();
    if (app) app->shutdown();
    window.reset();
    pasteboard.reset();
  }

  Rows rows(const std::string& sql) {
    // Holds the write connection's lock only until the return, so the next poll can write again.
    // The `test::` below is needed because this method hides the free function of the same name.
    auto conn = items.db.write->lock();
    return test::rows(*conn, sql);
  }
  std::size_t item_count() { return std::stoul(rows("SELECT count(*) FROM items")[0][0]); }

  // Polls the loop as the watcher thread would until `n` rows exist.
  bool wait_for_rows(std::size_t n) {
    // `n` is the total in the table, not the number of new rows, so a second copy waits for 2.
    // More rows than `n` also pass; tests that care compare the full result afterwards.
    return eventually([&] {
      loop->poll();
      return item_count() >= n;
    });
  }
  // Waits until the pasteboard saw a change and the loop handled it.
  void settle(std::int64_t before) {
    // `before` has to be read before the copy is made. Read later it could already include the
    // change, and the wait would run out.
    ASSERT_TRUE(eventually([&] { return pasteboard->change_count() != before; }));
    // For a copy that must not be stored there is no row to wait for, so this poll is what gives
    // the loop its chance to store it wrongly.
    loop->poll();
  }

  // Declared first and so destroyed last: the database and its folder outlive the members below
  // that use them.
  ItemsDb items;
  std::shared_ptr<platform::x11::X11Pasteboard> pasteboard;
  std::unique_ptr<TestWindow> window;
  std::shared_ptr<shell::headless::HeadlessApp> app;
  std::optional<watcher::WatchLoop> loop;
};

TEST_F(X11CaptureTest, TextCopiedByXclipIsStoredWithItsSourceWindow) {
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-i"}, "copied by xclip").status, 0);
  ASSERT_TRUE(wait_for_rows(1));
  // The source columns describe the probe window in front, not xclip, which only owns the
  // selection.
  EXPECT_EQ(rows("SELECT kind, text_content, source_app_name, source_app_key, source_window_title FROM items"),
            (Rows{{"text", "copied by xclip", "Probe Editor", "probe-editor", "Report.txt"}}));
}

TEST_F(X11CaptureTest, ACopyIsStoredOnThePasteboardsWakeWithoutWaitingForTheTick) {
  // The waiter exists before xclip runs, so the wake cannot come before there is something to
  // receive it.
  watcher::ChangeWaiter waiter(*pasteboard);
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-i"}, "woken by xclip").status, 0);
  // A tick long enough that only the wake can end the wait.
  EXPECT_EQ(loop->step(waiter, std::chrono::minutes(1)), watcher::ChangeWaiter::Woken::Change);
  // Read without polling: the one step above must have both noticed and stored the copy.
  EXPECT_EQ(rows("SELECT kind, text_content FROM items"), (Rows{{"text", "woken by xclip"}}));
}

TEST_F(X11CaptureTest, HtmlAndPngCopiesKeepTheirFlavours) {
  {
    // The owner must live until the row exists, since an X11 selection is served by its owner on
    // request. Both targets belong to one copy and give one row.
    RawOwner owner(x.display(), {{"UTF8_STRING", "bold words"}, {"text/html", "<b>bold</b> words"}});
    ASSERT_TRUE(wait_for_rows(1));
  }
  // 6 x 4 pixels of four bytes each, 96 bytes, all 255; the same 6 and 4 are expected in the image
  // columns below.
  const auto png = platform::encode_png(std::vector<std::uint8_t>(6 * 4 * 4, 255), 6, 4).value();
  ASSERT_EQ(
      x.run({"xclip", "-selection", "clipboard", "-t", "image/png", "-i"}, std::string(png.begin(), png.end())).status,
      0);
  ASSERT_TRUE(wait_for_rows(2));
  EXPECT_EQ(rows("SELECT kind, text_content, text_alt_html FROM items WHERE kind = 'text'"),
            (Rows{{"text", "bold words", "<b>bold</b> words"}}));
  EXPECT_EQ(rows("SELECT kind, image_width, image_height FROM items WHERE kind = 'image'"),
            (Rows{{"image", "6", "4"}}));
}

// A GTK 3 program copying a 7 x 5 picture with Gtk.Clipboard.set_image; it
// serves the selection until another client takes it over.
constexpr const char* kGtkImageCopy = R"(
import gi
gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gtk, Gdk, GdkPixbuf, GLib
picture = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 7, 5)
picture.fill(0x336699ff)
clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
clipboard.set_image(picture)
def changed(_clipboard, event):
    if event.owner is None or event.owner.get_window_type() == Gdk.WindowType.FOREIGN:
        Gtk.main_quit()
clipboard.connect("owner-change", changed)
GLib.timeout_add_seconds(60, Gtk.main_quit)
Gtk.main()
)";

TEST_F(X11CaptureTest, AnImageCopiedByAGtkProgramIsStoredAsAnImage) {
  const std::string python = "/usr/bin/python3";
  // Tries the same imports as the copying program, so a missing module skips the test instead of
  // looking like a failed capture.
  if (x.run({python, "-c", "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk"}).status != 0)
    GTEST_SKIP() << "python3-gi with GTK 3 is not installed";
  // The program runs until the selection is taken from it, so it needs its own thread while this
  // one polls. The 90 seconds lie beyond the script's own 60 second limit, so the script ends
  // itself first.
  auto gtk = std::async(std::launch::async, [&] {
    return x.run({python, "-c", kGtkImageCopy}, {}, std::chrono::seconds(90));
  });
  // Kept and asserted later. Returning here would leave the selection with the program, and the
  // future's destructor would then block until the script's own timer ended it.
  const bool stored = wait_for_rows(1);
  // Taking the selection over ends the program.
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-i"}, "after the picture").status, 0);
  EXPECT_EQ(gtk.get().status, 0);
  ASSERT_TRUE(stored);
  // Only the first row is read: the text copy that ended the program came after the picture and is
  // not looked at here.
  EXPECT_EQ(rows("SELECT kind, image_width, image_height FROM items ORDER BY rowid LIMIT 1"),
            (Rows{{"image", "7", "5"}}));
}

TEST_F(X11CaptureTest, BrowserImageCopiesAreStoredAsImages) {
  auto picture_of = [](std::uint32_t width, std::uint32_t height) {
    const auto png = platform::encode_png(std::vector<std::uint8_t>(width * height * 4, 200), width, height).value();
    return std::string(png.begin(), png.end());
  };
  // Each offer carries HTML beside the picture, and the row must still be an image. The sizes
  // differ, 3 x 2 and 4 x 3, so each row can be traced to its offer; the image/bmp bytes are no
  // bitmap, so 4 x 3 can only come from the PNG.
  const std::vector<std::vector<std::pair<std::string, std::string>>> offers = {
      // Chromium
      {{"chromium/x-internal-source-rfh-token", "0123"},
       {"chromium/x-source-url", "https://example.org/"},
       {"text/html", "<img src=\"https://example.org/a.png\">"},
       {"image/png", picture_of(3, 2)}},
      // Firefox
      {{"text/_moz_htmlcontext", "<html><body></body></html>"},
       {"text/_moz_htmlinfo", "0,0"},
       {"text/html", "<img src=\"https://example.org/b.png\">"},
       {"application/x-moz-nativeimage", "native"},
       {"image/png", picture_of(4, 3)},
       {"image/bmp", "BM not really"},
       {"application/x-moz-file-promise-url", "https://example.org/b.png"},
       {"text/x-moz-url-priv", "https://example.org/"}},
  };
  for (std::size_t i = 0; i < offers.size(); ++i) {
    // A new owner on each pass takes the selection; the previous one was dropped only after its
    // row was there.
    RawOwner owner(x.display(), offers[i]);
    ASSERT_TRUE(wait_for_rows(i + 1)) << i;
  }
  EXPECT_EQ(rows("SELECT kind, image_width, image_height FROM items ORDER BY rowid"),
            (Rows{{"image", "3", "2"}, {"image", "4", "3"}}));
}

TEST_F(X11CaptureTest, AnImageOfferedOnlyAsJpegIsStoredAsAnImage) {
  const auto jpeg = jpeg_image(5, 3);
  const std::string bytes(jpeg.begin(), jpeg.end());
  // A viewer's copy, and a browser's that names its JPEG image/jpg.
  const std::vector<std::vector<std::pair<std::string, std::string>>> offers = {
      {{"image/jpeg", bytes}},
      {{"text/html", "<img src=\"https://example.org/c.jpg\">"}, {"image/jpg", bytes}},
  };
  for (std::size_t i = 0; i < offers.size(); ++i) {
    RawOwner owner(x.display(), offers[i]);
    ASSERT_TRUE(wait_for_rows(i + 1)) << i;
  }
  // The stored type is image/png though only JPEG was offered, so the picture was converted. The
  // same bytes copied twice give two rows.
  EXPECT_EQ(rows("SELECT kind, image_mime, image_width, image_height FROM items ORDER BY rowid"),
            (Rows{{"image", "image/png", "5", "3"}, {"image", "image/png", "5", "3"}}));
}

TEST_F(X11CaptureTest, APdfCopyGetsItsFirstPageAsPreview) {
  const auto pdf = make_pdf(100, 50);
  const std::string input(pdf.begin(), pdf.end());
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-t", "application/pdf", "-i"}, input).status, 0);
  ASSERT_TRUE(wait_for_rows(1));
  // The row stays an object, and the image columns describe the preview: a 100 x 50 page is drawn
  // at twice its size, 200 x 100.
  EXPECT_EQ(rows("SELECT kind, object_label_uti, image_width, image_height FROM items"),
            (Rows{{"object", "com.adobe.pdf", "200", "100"}}));
}

// The reads of a change bounded tightly (yet well beyond what xclip takes to
// answer on a busy machine), and a first page that takes longer to draw than
// all of them may.
constexpr auto kReadTimeout = std::chrono::milliseconds(2000);
// Bounds the whole change, where the value above bounds one read. The renderers below use the sum,
// 4000 + 2000 = 6000 ms, which exceeds either limit alone.
constexpr auto kChangeTimeout = std::chrono::milliseconds(4000);

// Gives the pasteboard tight limits, so that a slow page would show up as a failed read if drawing
// time were charged to the clipboard's owner. The subclasses supply the slow renderer.
class SlowPdfPageTest : public X11CaptureTest {
 protected:
  platform::x11::PasteboardOptions pasteboard_options() const override {
    return {.read_timeout = kReadTimeout, .change_timeout = kChangeTimeout};
  }
};

// A stand-in renderer that draws each page only once the change's deadline,
// counted from when it was asked, has passed.
class OverdueRenderer final : public platform::PdfRenderer {
 public:
  std::optional<platform::Image> render_first_page(std::span<const std::uint8_t>) override {
    // Sleeps 6000 ms from the call. The change began no later than the call, so its 4000 ms are
    // over when the page is returned.
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + kChangeTimeout + kReadTimeout);
    ++pages;
    // The bytes of the PDF are ignored. A 3 x 4 page cannot be mistaken for the 200 x 100 one the
    // real renderer makes of the same document.
    return platform::Image{platform::encode_png(std::vector<std::uint8_t>(3 * 4 * 4, 255), 3, 4).value(), "image/png",
                           3, 4};
  }
  std::atomic<int> pages{0};
};

class OverduePageTest : public SlowPdfPageTest {
 protected:
  // Hands out the member, so the test can read the page count of the very object the capture uses.
  // Its initializer runs at construction, before SetUp calls this.
  std::shared_ptr<platform::PdfRenderer> pdf_renderer() const override { return renderer; }
  std::shared_ptr<OverdueRenderer> renderer = std::make_shared<OverdueRenderer>();
};

TEST_F(OverduePageTest, APdfWhosePageTakesLongerThanItsReadsIsStoredWholeWithThePage) {
  LogRecorder log;
  const auto pdf = make_pdf(100, 50);
  ASSERT_EQ(
      x.run({"xclip", "-selection", "clipboard", "-t", "application/pdf", "-i"}, std::string(pdf.begin(), pdf.end()))
          .status,
      0);
  ASSERT_TRUE(wait_for_rows(1));
  // Exactly one: the late page was waited for, not given up and asked for again.
  EXPECT_EQ(renderer->pages.load(), 1);
  const auto row = rows("SELECT kind, object_label_uti, image_width, image_height, pboard_path FROM items");
  ASSERT_EQ(row.size(), 1u);
  // The fifth column names the blob, which the test cannot know beforehand, so it is left out here
  // and used to open the blob below.
  EXPECT_EQ(std::vector<std::string>(row[0].begin(), row[0].begin() + 4),
            (std::vector<std::string>{"object", "com.adobe.pdf", "3", "4"}));
  // The path in the row is relative to blobs.noindex. The blob must hold the one offered flavour
  // with its bytes unchanged.
  EXPECT_EQ(pboard::read_pboard_blob(items.dir / "blobs.noindex" / row[0][4]),
            (std::vector<platform::Flavour>{{"com.adobe.pdf", pdf}}));
  EXPECT_TRUE(log.messages_starting("selection owner did not answer").empty());
}

// The program's own renderer killed at its limit, as a PDF too heavy to
// draw in time is: the PDF is kept without a preview, and the log blames the
// renderer, never the clipboard's owner.
class KilledRendererTest : public SlowPdfPageTest {
 protected:
  std::shared_ptr<platform::PdfRenderer> pdf_renderer() const override {
    // The real renderer with its limit raised to 6000 ms, so that it is still drawing when the
    // change's 4000 ms have passed.
    auto options = render_options();
    options.timeout = kChangeTimeout + kReadTimeout;
    return std::make_shared<platform::pdf::HelperPdfRenderer>(std::move(options));
  }
};

TEST_F(KilledRendererTest, APdfWhosePageIsNeverDrawnIsKeptWithoutAPreview) {
  LogRecorder log;
  const auto pdf = make_pdf_bomb();
  ASSERT_EQ(
      x.run({"xclip", "-selection", "clipboard", "-t", "application/pdf", "-i"}, std::string(pdf.begin(), pdf.end()))
          .status,
      0);
  ASSERT_TRUE(wait_for_rows(1));
  const auto row = rows("SELECT kind, object_label_uti, image_path, pboard_path FROM items");
  ASSERT_EQ(row.size(), 1u);
  // The text "NULL" is how the query helper shows an SQL null: no preview image was stored.
  EXPECT_EQ(std::vector<std::string>(row[0].begin(), row[0].begin() + 3),
            (std::vector<std::string>{"object", "com.adobe.pdf", "NULL"}));
  EXPECT_EQ(pboard::read_pboard_blob(items.dir / "blobs.noindex" / row[0][3]),
            (std::vector<platform::Flavour>{{"com.adobe.pdf", pdf}}));
  // Exactly one warning is expected, and its number is computed from the same constants as the
  // limit: "killed after 6000 ms".
  EXPECT_EQ(log.messages_starting("pdf preview renderer killed"),
            std::vector<std::string>{"WARN tervo_lib::pdf_preview pdf preview renderer killed after " +
                                     std::to_string((kChangeTimeout + kReadTimeout).count()) + " ms"});
  EXPECT_TRUE(log.messages_starting("selection owner did not answer").empty());
}

TEST_F(X11CaptureTest, ACopyMarkedByAPasswordManagerIsSkipped) {
  {
    const auto before = pasteboard->change_count();
    RawOwner owner(x.display(), {{"UTF8_STRING", "hunter2"}, {"x-kde-passwordManagerHint", "secret"}});
    // Settles while the owner is alive, so the loop reads the offer with its hint and decides on
    // it, rather than finding an empty clipboard.
    settle(before);
  }
  // A later ordinary copy is stored, and the secret never was.
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-i"}, "ordinary").status, 0);
  ASSERT_TRUE(wait_for_rows(1));
  EXPECT_EQ(rows("SELECT text_content FROM items"), (Rows{{"ordinary"}}));
}

TEST_F(X11CaptureTest, TheProgramsOwnWriteIsServedButNotCapturedAgain) {
  auto suppression = app->try_state<Locked<suppression::SuppressionBuffer>>();
  ASSERT_TRUE(suppression);
  clipboard::SystemClipboardWriter writer(pasteboard);
  // The stamp must be in the buffer before the write, because the poll that sees the change looks
  // for it there. The lock lasts for this statement only and is free again when the loop polls.
  suppression->lock()->stamp_text("written by us");
  const auto before = pasteboard->change_count();
  ASSERT_TRUE(writer.write_text("written by us", std::string("<p>written by us</p>"), std::nullopt));
  settle(before);
  // xclip asks for each target from outside, so the pasteboard has to answer as the selection's
  // owner. The text is searched for, not compared, because the HTML has tags around it.
  for (const char* target : {"UTF8_STRING", "text/plain", "text/html"}) {
    auto out = x.run({"xclip", "-selection", "clipboard", "-o", "-t", target});
    EXPECT_EQ(out.status, 0) << target;
    EXPECT_NE(out.out.find("written by us"), std::string::npos) << target;
  }
  // Our write took effect without a row; the next outside copy is stored.
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-i"}, "theirs").status, 0);
  ASSERT_TRUE(wait_for_rows(1));
  EXPECT_EQ(rows("SELECT text_content FROM items"), (Rows{{"theirs"}}));
}

// PCManFM ends both its lists with a NUL where the last line end would be.
// Its copy of five files is stored with the five clean paths and their
// identities, and the item written back offers all five in both lists.
TEST_F(X11CaptureTest, FilesCopiedInPcmanfmAreStoredCleanAndPasteBackWhole) {
  const fs::path folder = items.dir / "Documents";
  fs::create_directories(folder);
  std::vector<std::string> paths, urls;
  // The space and the non-ASCII letter make a file's URL differ from its path, so storing an
  // undecoded URL would fail the comparison.
  for (const char* name : {"a b.txt", "notes.txt", "pic.png", "report.csv", "ü.txt"}) {
    std::ofstream(folder / name) << name;
    paths.push_back((folder / name).string());
    urls.push_back(platform::path_to_file_url(paths.back()));
  }
  // Puts the separator between the URLs only, and `end` after the last: two URLs a and b with head
  // "copy\n" and separator "\n" give "copy\na\nb" plus `end`.
  auto joined = [&](std::string_view head, std::string_view separator, std::string_view end) {
    std::string out(head);
    for (std::size_t i = 0; i < urls.size(); ++i) out += (i == 0 ? "" : std::string(separator)) + urls[i];
    return out + std::string(end);
  };
  // Built with a length because the literal "\0" would turn into an empty string.
  const std::string nul(1, '\0');
  {
    RawOwner pcmanfm(x.display(), {{"text/uri-list", joined("", "\r\n", nul)},
                                   {"x-special/gnome-copied-files", joined("copy\n", "\n", nul)}});
    ASSERT_TRUE(wait_for_rows(1));
  }
  json::Array expected_paths, expected_identities;
  for (const auto& path : paths) {
    expected_paths.emplace_back(path);
    struct stat status {};
    // The identity expected for each file is its inode number, and lstat reads the entry itself
    // rather than what a link points to.
    ASSERT_EQ(::lstat(path.c_str(), &status), 0);
    json::Object identity;
    identity.set("ino", static_cast<std::uint64_t>(status.st_ino));
    expected_identities.emplace_back(std::move(identity));
  }
  const auto row = rows("SELECT id, kind, files_paths_json, files_identity_json FROM items");
  ASSERT_EQ(row.size(), 1u);
  EXPECT_EQ(row[0][1], "files");
  // Compared as JSON text, so the order of the files counts as well as their paths; the identities
  // below must follow the same order.
  EXPECT_EQ(row[0][2], json::dump(json::Value(std::move(expected_paths))));
  EXPECT_EQ(row[0][3], json::dump(json::Value(std::move(expected_identities))));

  // Written back as the clipboard write command does it.
  app->manage(std::shared_ptr<db::Db>(std::shared_ptr<void>(), &items.db));
  // Writes through the same pasteboard that the loop watches, so the command's write comes back as
  // a change. The database and the writer must both be managed by the app before the command is
  // called.
  app->manage<clipboard::ClipboardWriter>(std::make_shared<clipboard::SystemClipboardWriter>(pasteboard));
  const auto before = pasteboard->change_count();
  json::Object args;
  args.set("id", json::Value(row[0][0]));
  auto answer = app->call("history", "clipboard_write_item", json::Value(std::move(args)));
  ASSERT_TRUE(answer);
  ASSERT_TRUE(answer->ok) << json::dump(answer->value);
  // The loop has to handle our own write before the row count at the end can show that it was not
  // stored.
  settle(before);
  // The NUL is gone from both lists: text/uri-list now ends each line with CR LF, the last
  // included, while the gnome list ends right after its last URL.
  EXPECT_EQ(x.run({"xclip", "-selection", "clipboard", "-o", "-t", "text/uri-list"}).out, joined("", "\r\n", "\r\n"));
  EXPECT_EQ(x.run({"xclip", "-selection", "clipboard", "-o", "-t", "x-special/gnome-copied-files"}).out,
            joined("copy\n", "\n", ""));
  EXPECT_EQ(item_count(), 1u);  // our own write is not stored again
}

}  // namespace
}  // namespace tervo::test
