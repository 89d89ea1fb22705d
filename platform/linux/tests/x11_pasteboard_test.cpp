// The X11 pasteboard against real outside clients on a private Xvfb.
#include "platform/linux/x11_pasteboard.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "platform/linux/tests/x_server.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tervo::test {
namespace {

using platform::Bytes;
using platform::Flavour;
using platform::x11::X11Pasteboard;
using Strings = std::vector<std::string>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A big text with a recognisable end.
std::string big_text(std::size_t size) {
  std::string s;
  s.reserve(size);
  for (std::size_t i = 0; s.size() < size; ++i) s += "line " + std::to_string(i) + " of a large copy\n";
  s.resize(size - 4);
  return s + "END\n";
}

class X11PasteboardTest : public XServerTest {
 protected:
  void SetUp() override {
    XServerTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto opened = X11Pasteboard::open(x.display());
    ASSERT_TRUE(opened) << opened.error();
    pb = *opened;
  }
  void TearDown() override { pb.reset(); }

  // Copies with xclip as another application would and waits for the counter.
  void xclip_copy(const std::string& data, const std::string& target = {}) {
    const auto before = pb->change_count();
    Strings argv = {"xclip", "-selection", "clipboard", "-i"};
    if (!target.empty()) argv.insert(argv.end(), {"-t", target});
    ASSERT_EQ(x.run(argv, data).status, 0);
    ASSERT_TRUE(eventually([&] { return pb->change_count() != before; })) << "no change seen";
  }
  RunResult xclip_out(const std::string& target) {
    return x.run({"xclip", "-selection", "clipboard", "-o", "-t", target});
  }

  std::shared_ptr<X11Pasteboard> pb;
};

TEST_F(X11PasteboardTest, ACounterThatStartsAtOneAndAnEmptySelection) {
  EXPECT_EQ(pb->change_count(), 1);
  EXPECT_EQ(pb->types(), Strings{});
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  EXPECT_EQ(pb->read_urls(), std::nullopt);
}

TEST_F(X11PasteboardTest, TextCopiedByXclipIsReadAsText) {
  xclip_copy("héllo from xclip");
  EXPECT_EQ(pb->types(), Strings{"public.utf8-plain-text"});
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "héllo from xclip");
  EXPECT_EQ(pb->data_for_type("public.html"), std::nullopt);
}

TEST_F(X11PasteboardTest, FlavoursOfOtherTargetsKeepTheirBytes) {
  struct Case {
    std::string target;
    std::string type;
    std::string data;
  };
  const std::string png("\x89PNG\r\n\x1a\n-not-really-an-image", 28);
  for (const Case& c : {Case{"text/html", "public.html", "<b>bold</b>"}, Case{"image/png", "public.png", png},
                        Case{"application/pdf", "com.adobe.pdf", "%PDF-1.4 ..."},
                        Case{"application/x-tervo-test", "org.freedesktop.mime.application.2Fx-tervo-test", "raw"}}) {
    SCOPED_TRACE(c.target);
    xclip_copy(c.data, c.target);
    EXPECT_EQ(pb->types(), Strings{c.type});
    EXPECT_EQ(pb->data_for_type(c.type), bytes_of(c.data));
  }
}

TEST_F(X11PasteboardTest, FilesCopiedAsAUriListAreFileUrls) {
  xclip_copy("# comment\r\nfile:///tmp/a%20b.txt\r\nfile://localhost/etc/hosts\r\nhttps://example.org/x\r\n",
             "text/uri-list");
  EXPECT_EQ(pb->types(), Strings{"public.file-url"});
  auto urls = pb->read_urls();
  ASSERT_TRUE(urls);
  ASSERT_EQ(urls->size(), 3u);
  EXPECT_EQ((*urls)[0], (platform::PasteboardUrl{true, "/tmp/a b.txt", "file:///tmp/a%20b.txt"}));
  EXPECT_EQ((*urls)[1].path, "/etc/hosts");
  EXPECT_EQ((*urls)[2], (platform::PasteboardUrl{false, std::nullopt, "https://example.org/x"}));
  EXPECT_EQ(pb->data_for_type("public.file-url"), bytes_of("file:///tmp/a%20b.txt"));
}

TEST_F(X11PasteboardTest, ATwentyMegabyteCopyArrivesWhole) {
  // The owner is a loaded machine's xclip sending twenty megabytes in
  // chunks: only the size limits are under test here, not the deadlines.
  auto patient = X11Pasteboard::open(x.display(), {.read_timeout = test::kPatience, .change_timeout = test::kPatience});
  ASSERT_TRUE(patient) << patient.error();
  const std::string text = big_text(20u << 20);
  xclip_copy(text);
  auto read = (*patient)->string_for_type("public.utf8-plain-text");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), text.size());
  EXPECT_TRUE(*read == text);
}

TEST_F(X11PasteboardTest, OurOwnWriteIsServedForEveryTargetAndMovesTheCounter) {
  const auto before = pb->change_count();
  const std::vector<Flavour> flavours = {
      {"public.utf8-plain-text", bytes_of("plain ✓")},
      {"public.html", bytes_of("<i>plain</i>")},
      {"org.freedesktop.mime.application.2Fx-tervo-test", bytes_of("private")},
      {"com.example.private", bytes_of("dotted")},
  };
  ASSERT_TRUE(pb->write_item(flavours));
  EXPECT_TRUE(eventually([&] { return pb->change_count() != before; }));

  auto listed = xclip_out("TARGETS");
  ASSERT_EQ(listed.status, 0);
  for (const char* t : {"TARGETS", "TIMESTAMP", "UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "text/html",
                        "application/x-tervo-test", "com.example.private"})
    EXPECT_NE(listed.out.find(std::string(t) + "\n"), std::string::npos) << t;
  const std::vector<std::pair<std::string, std::string>> served = {
      {"UTF8_STRING", "plain ✓"},    {"text/plain;charset=utf-8", "plain ✓"}, {"text/plain", "plain ✓"},
      {"text/html", "<i>plain</i>"}, {"application/x-tervo-test", "private"}, {"com.example.private", "dotted"}};
  for (const auto& [target, data] : served) {
    auto r = xclip_out(target);
    EXPECT_EQ(r.status, 0) << target;
    EXPECT_EQ(r.out, data) << target;
  }
  // "✓" has no Latin-1 form: STRING is not offered for this text.
  EXPECT_EQ(listed.out.find("\nSTRING\n"), std::string::npos) << listed.out;
  EXPECT_NE(xclip_out("STRING").status, 0);
  // Read back through the reader as well: the names map back.
  EXPECT_EQ(pb->types(),
            (Strings{"public.utf8-plain-text", "public.html", "org.freedesktop.mime.application.2Fx-tervo-test"}));
}

TEST_F(X11PasteboardTest, TextThatFitsLatinOneIsOfferedAsStringToo) {
  const auto before = pb->change_count();
  ASSERT_TRUE(pb->write_item(std::vector<Flavour>{{"public.utf8-plain-text", bytes_of("café ±½")}}));
  EXPECT_TRUE(eventually([&] { return pb->change_count() != before; }));
  auto listed = xclip_out("TARGETS");
  ASSERT_EQ(listed.status, 0);
  EXPECT_NE(listed.out.find("\nSTRING\n"), std::string::npos) << listed.out;
  auto r = xclip_out("STRING");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "caf\xe9 \xb1\xbd");
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "café ±½");
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "café ±½");
}

TEST_F(X11PasteboardTest, ALargeWriteIsSentIncrementally) {
  const std::string text = big_text(20u << 20);
  ASSERT_TRUE(pb->write_item(std::vector<Flavour>{{"public.utf8-plain-text", bytes_of(text)}}));
  auto r = xclip_out("UTF8_STRING");
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out.size(), text.size());
  EXPECT_TRUE(r.out == text);
}

TEST_F(X11PasteboardTest, FileWritesOfferAUriListAndTheGnomeList) {
  const Strings paths = {"/tmp/one file.txt", "/tmp/ü"};
  ASSERT_TRUE(pb->write_file_urls(paths));
  EXPECT_EQ(xclip_out("text/uri-list").out, "file:///tmp/one%20file.txt\r\nfile:///tmp/%C3%BC\r\n");
  EXPECT_EQ(xclip_out("x-special/gnome-copied-files").out, "copy\nfile:///tmp/one%20file.txt\nfile:///tmp/%C3%BC");
  auto urls = pb->read_urls();
  ASSERT_TRUE(urls);
  ASSERT_EQ(urls->size(), 2u);
  EXPECT_EQ((*urls)[0].path, paths[0]);
  EXPECT_EQ((*urls)[1].path, paths[1]);
}

// Terminals and text fields ask for text: they get the paths, one a line,
// and reading the copy back still finds the file list first.
TEST_F(X11PasteboardTest, FileWritesOfferThePathsAsTextToo) {
  struct Case {
    Strings paths;
    std::string utf8;
    std::optional<std::string> latin1;  // the STRING target, when offered
  };
  const std::vector<Case> cases{
      {{"/tmp/one file.txt", "/tmp/ü"}, "/tmp/one file.txt\n/tmp/ü", std::string("/tmp/one file.txt\n/tmp/\xfc")},
      {{"/home/u/notes.md"}, "/home/u/notes.md", std::string("/home/u/notes.md")},
      {{"/tmp/日本"}, "/tmp/日本", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    ASSERT_TRUE(pb->write_file_urls(c.paths));
    for (const char* target : {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"}) {
      auto r = xclip_out(target);
      EXPECT_EQ(r.status, 0) << target;
      EXPECT_EQ(r.out, c.utf8) << target;
    }
    const std::string listed = "\n" + xclip_out("TARGETS").out;
    EXPECT_EQ(listed.find("\nSTRING\n") != std::string::npos, c.latin1.has_value()) << listed;
    if (c.latin1) {
      EXPECT_EQ(xclip_out("STRING").out, *c.latin1);
    }
    EXPECT_EQ(pb->types(), (Strings{"public.file-url", "public.utf8-plain-text"}));
    auto urls = pb->read_urls();
    ASSERT_TRUE(urls);
    ASSERT_EQ(urls->size(), c.paths.size());
    for (std::size_t i = 0; i < c.paths.size(); ++i) EXPECT_EQ((*urls)[i].path, c.paths[i]);
  }
}

// A client of our own that asks for one target of the clipboard.
class Requestor {
 public:
  explicit Requestor(const std::string& display) {
    dpy_ = XOpenDisplay(display.c_str());
    window_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSync(dpy_, False);
  }
  ~Requestor() {
    XDestroyWindow(dpy_, window_);
    XCloseDisplay(dpy_);
  }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;

  // Asks for `target` and waits for the answer; whether content came.
  bool ask(const char* target) {
    const Atom property = XInternAtom(dpy_, "ASKED", False);
    XConvertSelection(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), XInternAtom(dpy_, target, False), property, window_,
                      CurrentTime);
    XFlush(dpy_);
    XEvent ev;
    if (!eventually([&] { return XCheckTypedWindowEvent(dpy_, window_, SelectionNotify, &ev) == True; })) return false;
    return ev.xselection.property != None;
  }
  std::uint64_t id() const { return window_; }

 private:
  Display* dpy_ = nullptr;
  Window window_ = 0;
};

TEST_F(X11PasteboardTest, ContentTakenByAnotherClientIsCountedForThatClient) {
  ASSERT_TRUE(pb->write_item(std::vector<Flavour>{{"public.utf8-plain-text", bytes_of("taken")}}));
  Requestor target(x.display());
  Requestor bystander(x.display());
  const auto self = static_cast<std::int32_t>(::getpid());
  auto mark = pb->delivery_mark();
  ASSERT_TRUE(mark);
  // Our own reads and the list of targets give nobody content.
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "taken");
  EXPECT_EQ(xclip_out("TARGETS").status, 0);
  EXPECT_TRUE(target.ask("TARGETS"));
  EXPECT_FALSE(target.ask("image/png"));  // not offered
  EXPECT_FALSE(pb->delivered_since(*mark, std::nullopt, std::nullopt));
  EXPECT_FALSE(pb->delivered_since(*mark, std::nullopt, target.id()));

  // The bystander's read counts for it, and for its process (this one).
  ASSERT_TRUE(bystander.ask("UTF8_STRING"));
  EXPECT_TRUE(pb->delivered_since(*mark, std::nullopt, std::nullopt));
  EXPECT_TRUE(pb->delivered_since(*mark, std::nullopt, bystander.id()));
  EXPECT_FALSE(pb->delivered_since(*mark, std::nullopt, target.id()));
  EXPECT_TRUE(pb->delivered_since(*mark, self, std::nullopt));
  EXPECT_FALSE(pb->delivered_since(*mark, 1, target.id()));

  mark = pb->delivery_mark();
  ASSERT_TRUE(target.ask("text/plain;charset=utf-8"));
  EXPECT_TRUE(pb->delivered_since(*mark, std::nullopt, target.id()));
  EXPECT_FALSE(pb->delivered_since(*mark, std::nullopt, bystander.id()));
  // Another program's read counts for no window of ours.
  mark = pb->delivery_mark();
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "taken");
  EXPECT_TRUE(pb->delivered_since(*mark, std::nullopt, std::nullopt));
  EXPECT_FALSE(pb->delivered_since(*mark, self, target.id()));
}

// A clear the owner reads late (one queued while it took the selection
// again) or one another client sends says the selection was lost when it
// was not: what we own is still served.
TEST_F(X11PasteboardTest, AClearTheServerDoesNotStandBehindKeepsOurCopy) {
  ASSERT_TRUE(pb->write_item(std::vector<Flavour>{{"public.utf8-plain-text", bytes_of("ours")}}));
  Display* dpy = XOpenDisplay(x.display().c_str());
  ASSERT_NE(dpy, nullptr);
  const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
  const Window owner = XGetSelectionOwner(dpy, clipboard);
  ASSERT_NE(owner, None);
  XEvent clear{};
  clear.xselectionclear.type = SelectionClear;
  clear.xselectionclear.window = owner;
  clear.xselectionclear.selection = clipboard;
  clear.xselectionclear.time = CurrentTime;
  XSendEvent(dpy, owner, False, NoEventMask, &clear);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  // The owner reads its events in order: the request comes after the clear.
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "ours");
}

TEST_F(X11PasteboardTest, AnImageWithItsFileUrlOffersBothListFormats) {
  ASSERT_TRUE(pb->write_item(
      std::vector<Flavour>{{"public.png", bytes_of("png")}, {"public.file-url", bytes_of("file:///tmp/a%20b.png")}}));
  EXPECT_EQ(xclip_out("image/png").out, "png");
  EXPECT_EQ(xclip_out("text/uri-list").out, "file:///tmp/a%20b.png\r\n");
  EXPECT_EQ(xclip_out("x-special/gnome-copied-files").out, "copy\nfile:///tmp/a%20b.png");
}

TEST_F(X11PasteboardTest, AnotherApplicationsCopyEndsOurOwnership) {
  ASSERT_TRUE(pb->write_item(std::vector<Flavour>{{"public.utf8-plain-text", bytes_of("ours")}}));
  xclip_copy("theirs");
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "theirs");
  ASSERT_TRUE(pb->clear());
  EXPECT_TRUE(eventually([&] { return pb->types() == Strings{}; }));
  EXPECT_NE(xclip_out("UTF8_STRING").status, 0);
}

TEST_F(X11PasteboardTest, TheTypeListOfAnApplicationWithManyTargets) {
  const auto before = pb->change_count();
  RawOwner owner(x.display(), {{"TIMESTAMP", ""},
                               {"MULTIPLE", ""},
                               {"SAVE_TARGETS", ""},
                               {"UTF8_STRING", "text"},
                               {"COMPOUND_TEXT", "text"},
                               {"STRING", "text"},
                               {"text/plain", "text"},
                               {"text/html", "<p>text</p>"},
                               {"x-kde-passwordManagerHint", "secret"},
                               {"chromium/x-source-url", "https://example.org"}});
  ASSERT_TRUE(eventually([&] { return pb->change_count() != before; }));
  // The browser's bookkeeping target is no content of its own.
  EXPECT_EQ(pb->types(), (Strings{"public.utf8-plain-text", "public.html", "org.nspasteboard.ConcealedType"}));
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "text");
}

TEST_F(X11PasteboardTest, APasswordHintOtherThanSecretIsNotTheConcealedMarker) {
  const auto before = pb->change_count();
  RawOwner owner(x.display(), {{"UTF8_STRING", "text"}, {"x-kde-passwordManagerHint", "public"}});
  ASSERT_TRUE(eventually([&] { return pb->change_count() != before; }));
  EXPECT_EQ(pb->types(), Strings{"public.utf8-plain-text"});
}

TEST_F(X11PasteboardTest, LatinOneStringsAreReadAsUtf8) {
  const auto before = pb->change_count();
  RawOwner owner(x.display(), {{"STRING", "caf\xe9"}});
  ASSERT_TRUE(eventually([&] { return pb->change_count() != before; }));
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "café");
}

TEST_F(X11PasteboardTest, AnOwnerThatNeverAnswersCostsTheDeadlineOnly) {
  // Only the read timeout can end the wait: the change's is ten minutes.
  constexpr auto kChangeTimeout = std::chrono::minutes(10);
  auto opened = X11Pasteboard::open(x.display(),
                                    {.read_timeout = std::chrono::milliseconds(200), .change_timeout = kChangeTimeout});
  ASSERT_TRUE(opened);
  auto quick = *opened;
  // An owner that takes the selection and never answers a request.
  Display* dpy = XOpenDisplay(x.display().c_str());
  const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
  const auto before = quick->change_count();
  XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), win, CurrentTime);
  XSync(dpy, False);
  ASSERT_TRUE(eventually([&] { return quick->change_count() != before; }));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(quick->types(), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - start, kChangeTimeout / 2);
  XCloseDisplay(dpy);
}

// Counts the wakes of a pasteboard's change subscription.
class WakeCounter {
 public:
  explicit WakeCounter(platform::Pasteboard& pb)
      : subscription_(pb.subscribe_changes([this] {
          {
            std::lock_guard lock(mutex_);
            ++wakes_;
          }
          woken_.notify_all();
        })) {}
  // Waits until `n` wakes came; false when the test's patience ran out first.
  bool wait_for(int n) {
    std::unique_lock lock(mutex_);
    return woken_.wait_for(lock, kPatience, [&] { return wakes_ >= n; });
  }
  int wakes() {
    std::lock_guard lock(mutex_);
    return wakes_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  int wakes_ = 0;
  platform::ChangeSubscription subscription_;
};

TEST_F(X11PasteboardTest, OwnerChangesWakeTheWaitersButOurOwnClearDoesNot) {
  WakeCounter counter(*pb);
  // Another application's copy.
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-i"}, "theirs").status, 0);
  ASSERT_TRUE(counter.wait_for(1));
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "theirs");

  // Our write: the clear and the write both move the counter, only the
  // write wakes, and by then its content is offered.
  const auto before = pb->change_count();
  ASSERT_TRUE(pb->clear());
  ASSERT_TRUE(pb->write_item(std::vector<Flavour>{{"public.utf8-plain-text", bytes_of("ours")}}));
  ASSERT_TRUE(counter.wait_for(2));
  EXPECT_EQ(pb->change_count(), before + 2);
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "ours");

  // A clear left alone moves the counter quietly; the copy after it wakes.
  ASSERT_TRUE(pb->clear());
  ASSERT_EQ(x.run({"xclip", "-selection", "clipboard", "-i"}, "theirs again").status, 0);
  ASSERT_TRUE(counter.wait_for(3));
  EXPECT_EQ(pb->change_count(), before + 4);
  EXPECT_EQ(counter.wakes(), 3);
}

// ---- Which change a read saw ----

// Another application's copy through a connection of its own.
struct OutsideOwner {
  explicit OutsideOwner(const std::string& display) {
    auto opened = X11Pasteboard::open(display);
    EXPECT_TRUE(opened) << opened.error();
    if (opened) pb = *opened;
  }
  void copy(std::string_view text) {
    const platform::Flavour item[] = {{"public.utf8-plain-text", platform::Bytes(text.begin(), text.end())}};
    ASSERT_TRUE(pb->write_item(item));
  }
  std::shared_ptr<X11Pasteboard> pb;
};

TEST_F(X11PasteboardTest, AReadBelongsToTheChangeWhoseOwnerAnsweredIt) {
  EXPECT_TRUE(pb->signals_changes());
  OutsideOwner first(x.display()), second(x.display());
  ASSERT_TRUE(first.pb && second.pb);
  const auto before = pb->change_count();
  first.copy("first");
  ASSERT_TRUE(eventually([&] { return pb->change_count() == before + 1; }));

  using Reads = platform::Pasteboard::ReadsOfChange;
  // The next copy is taken before the reads begin, however late the counter
  // moves: the reads belong to it.
  pb->begin_reads();
  second.copy("second");
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "second");
  EXPECT_EQ(pb->reads_change(), (Reads{before + 2, false}));

  // The next copy cuts a reading short: the reads after it answer none, and
  // the reading belongs to the change it began with.
  ASSERT_TRUE(eventually([&] { return pb->change_count() == before + 2; }));
  pb->begin_reads();
  ASSERT_TRUE(pb->types());
  first.copy("third");
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  EXPECT_EQ(pb->types(), std::nullopt);
  EXPECT_EQ(pb->reads_change(), (Reads{before + 2, true}));
  // Reads outside a reading of a change answer from the current owner.
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "third");

  // Reads that all saw the current change belong to it.
  ASSERT_TRUE(eventually([&] { return pb->change_count() == before + 3; }));
  pb->begin_reads();
  ASSERT_TRUE(pb->types());
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), "third");
  EXPECT_EQ(pb->reads_change(), (Reads{before + 3, false}));
}

TEST_F(X11PasteboardTest, ACopyLargerThanTheMostAChangeKeepsIsNotRead) {
  EXPECT_EQ(platform::x11::PasteboardOptions{}.max_read_bytes, std::size_t{32} << 20);
  // The same bound, made small so that the copies around it are cheap to
  // make and to read.
  constexpr std::size_t kMost = std::size_t{1} << 20;
  pb.reset();
  auto opened = X11Pasteboard::open(x.display(), {.max_read_bytes = kMost});
  ASSERT_TRUE(opened) << opened.error();
  pb = *opened;
  const std::string text = big_text(kMost + 1);
  xclip_copy(text);
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  // One byte less arrives.
  xclip_copy(text.substr(1));
  auto read = pb->string_for_type("public.utf8-plain-text");
  ASSERT_TRUE(read);
  EXPECT_EQ(read->size(), kMost);
}

}  // namespace
}  // namespace tervo::test
