// The X11 pasteboard against hostile or slow owners on a private Xvfb: an
// incremental reply that drips, one that never ends, one whose owner lost
// the selection, and a password hint that is offered but never answered.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/tests/patience.h"
#include "platform/linux/tests/x_server.h"
#include "platform/linux/x11_pasteboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tervo::test {
namespace {

using platform::x11::PasteboardOptions;
using platform::x11::X11Pasteboard;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How an owner answers a request for one of its targets.
enum class Answer {
  Whole,   // the bytes at once
  Silent,  // never
  Drip,    // incrementally, `chunk` bytes every `interval`, without end
};

struct Offer {
  Answer answer = Answer::Whole;
  std::string data;
};

// A limit no read of these tests comes near unless the bound under test
// fails to end it: the elapsed times are checked against half of it.
constexpr auto kNever = std::chrono::milliseconds(10min);

// Another application takes CLIPBOARD once `ready` holds, and keeps it until
// `done` holds.
class Taker {
 public:
  Taker(const std::string& display, std::function<bool()> ready)
      : thread_([this, display, ready = std::move(ready)] {
          ASSERT_TRUE(eventually(ready));
          Display* dpy = XOpenDisplay(display.c_str());
          const Window win = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
          taking_ = true;
          XSetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False), win, CurrentTime);
          XSync(dpy, False);
          EXPECT_TRUE(eventually([this] { return done_.load(); }));
          XCloseDisplay(dpy);
        }) {}
  ~Taker() {
    done_ = true;
    thread_.join();
  }
  Taker(const Taker&) = delete;
  Taker& operator=(const Taker&) = delete;

  // Whether the take has begun.
  bool taking() const { return taking_; }

 private:
  std::atomic<bool> taking_{false};
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// An outside owner of CLIPBOARD, served from a thread of its own.
class ScriptedOwner {
 public:
  ScriptedOwner(const std::string& display, std::map<std::string, Offer> offers, std::size_t chunk = 1,
                std::chrono::milliseconds interval = 50ms)
      : offers_(std::move(offers)), chunk_(chunk), interval_(interval) {
    dpy_ = XOpenDisplay(display.c_str());
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(dpy_, XInternAtom(dpy_, "CLIPBOARD", False), win_, CurrentTime);
    XSync(dpy_, False);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedOwner() {
    stop_ = true;
    thread_.join();
    XCloseDisplay(dpy_);
  }
  ScriptedOwner(const ScriptedOwner&) = delete;
  ScriptedOwner& operator=(const ScriptedOwner&) = delete;

  // Bytes sent in incremental chunks so far.
  std::size_t dripped() const { return dripped_; }
  // Requests for one of the offered targets (TARGETS aside) so far.
  int asked() const { return asked_; }

 private:
  void serve() {
    const Atom targets = XInternAtom(dpy_, "TARGETS", False);
    const Atom incr = XInternAtom(dpy_, "INCR", False);
    Window drip_to = None;
    Atom drip_property = None, drip_type = None;
    bool may_send = false;
    auto next_send = Clock::now();
    const std::string piece(chunk_, 'x');
    while (!stop_) {
      while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == PropertyNotify && ev.xproperty.window == drip_to && ev.xproperty.atom == drip_property &&
            ev.xproperty.state == PropertyDelete) {
          may_send = true;
          continue;
        }
        if (ev.type != SelectionRequest) continue;
        const auto& req = ev.xselectionrequest;
        XEvent reply{};
        reply.xselection = {SelectionNotify, 0, True, dpy_, req.requestor, req.selection, req.target, None, req.time};
        if (req.target == targets) {
          std::vector<long> list = {static_cast<long>(targets)};
          for (const auto& [t, o] : offers_) list.push_back(static_cast<long>(XInternAtom(dpy_, t.c_str(), False)));
          XChangeProperty(dpy_, req.requestor, req.property, XA_ATOM, 32, PropModeReplace,
                          reinterpret_cast<unsigned char*>(list.data()), static_cast<int>(list.size()));
          reply.xselection.property = req.property;
        } else {
          for (const auto& [t, o] : offers_) {
            if (XInternAtom(dpy_, t.c_str(), False) != req.target) continue;
            ++asked_;
            if (o.answer == Answer::Silent) goto next;
            if (o.answer == Answer::Whole) {
              XChangeProperty(dpy_, req.requestor, req.property, req.target, 8, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(o.data.data()), static_cast<int>(o.data.size()));
            } else {
              XSelectInput(dpy_, req.requestor, PropertyChangeMask);
              const long size = 1 << 20;
              XChangeProperty(dpy_, req.requestor, req.property, incr, 32, PropModeReplace,
                              reinterpret_cast<const unsigned char*>(&size), 1);
              drip_to = req.requestor;
              drip_property = req.property;
              drip_type = req.target;
              may_send = false;
            }
            reply.xselection.property = req.property;
          }
        }
        XSendEvent(dpy_, req.requestor, False, 0, &reply);
        XFlush(dpy_);
      next:;
      }
      if (drip_to != None && may_send && Clock::now() >= next_send) {
        XChangeProperty(dpy_, drip_to, drip_property, drip_type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(piece.data()), static_cast<int>(piece.size()));
        XFlush(dpy_);
        dripped_ += piece.size();
        may_send = false;
        next_send = Clock::now() + interval_;
      }
      std::this_thread::sleep_for(1ms);
    }
  }

  std::map<std::string, Offer> offers_;
  std::size_t chunk_;
  std::chrono::milliseconds interval_;
  Display* dpy_ = nullptr;
  Window win_ = None;
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> dripped_{0};
  std::atomic<int> asked_{0};
  std::thread thread_;
};

class X11ReadBoundsTest : public XServerTest {
 protected:
  std::shared_ptr<X11Pasteboard> open(PasteboardOptions options) {
    auto opened = X11Pasteboard::open(x.display(), options);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? *opened : nullptr;
  }
  // Waits until the pasteboard saw the owner's take.
  static void wait_change(X11Pasteboard& pb, std::int64_t before) {
    ASSERT_TRUE(eventually([&] { return pb.change_count() != before; })) << "no change seen";
  }
};

TEST_F(X11ReadBoundsTest, ADrippingOwnerCostsOneDeadlineForTheWholeChange) {
  // Each chunk comes well within the per-chunk timeout; only the change's
  // deadline can end the read.
  auto pb = open({.read_timeout = kNever, .change_timeout = 1500ms});
  ASSERT_TRUE(pb);
  const auto before = pb->change_count();
  ScriptedOwner owner(x.display(), {{"UTF8_STRING", {Answer::Drip, {}}}, {"text/html", {Answer::Whole, "<p>"}}}, 1,
                      20ms);
  wait_change(*pb, before);
  const auto start = Clock::now();
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  // The deadline is spent: the other reads of the same change end at once.
  EXPECT_EQ(pb->data_for_type("public.html"), std::nullopt);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 1400ms);
  EXPECT_LT(took, kNever / 2);
  EXPECT_GT(owner.dripped(), 5u);
}

// What a reader does between two readings of one change (drawing a page,
// say) never counts against the change's owner: each reading has the whole
// deadline.
TEST_F(X11ReadBoundsTest, EachReadingOfAChangeHasTheWholeDeadline) {
  // Long enough for any answer of an idle owner on a busy machine.
  constexpr auto kChangeTimeout = 3s;
  auto pb = open({.read_timeout = kChangeTimeout, .change_timeout = kChangeTimeout});
  ASSERT_TRUE(pb);
  const auto before = pb->change_count();
  ScriptedOwner owner(x.display(), {{"text/html", {Answer::Whole, "<p>x</p>"}}});
  wait_change(*pb, before);
  const std::string html = "<p>x</p>";
  const platform::Bytes expected(html.begin(), html.end());
  const auto first = Clock::now();
  pb->begin_reads();
  EXPECT_EQ(pb->data_for_type("public.html"), expected);
  (void)pb->reads_change();
  // Past the deadline of the first reading.
  std::this_thread::sleep_until(first + 2 * kChangeTimeout);
  pb->begin_reads();
  EXPECT_EQ(pb->data_for_type("public.html"), expected);
  EXPECT_EQ(pb->reads_change(), (platform::Pasteboard::ReadsOfChange{pb->change_count(), false}));
}

TEST_F(X11ReadBoundsTest, AnEndlessStreamStopsAtTheSizeLimit) {
  auto pb = open({.read_timeout = kNever, .change_timeout = kNever, .max_read_bytes = 1 << 20});
  ASSERT_TRUE(pb);
  const auto before = pb->change_count();
  ScriptedOwner owner(x.display(), {{"UTF8_STRING", {Answer::Drip, {}}}}, 64 << 10, 0ms);
  wait_change(*pb, before);
  const auto start = Clock::now();
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  EXPECT_LT(Clock::now() - start, kNever / 2);
  EXPECT_GE(owner.dripped(), std::size_t{1} << 20);
}

TEST_F(X11ReadBoundsTest, AnEndlessStreamStopsAtTheMostOneChangeKeeps) {
  // Only the default size limit (32 MiB) can end this read in time.
  auto pb = open({.read_timeout = kNever, .change_timeout = kNever});
  ASSERT_TRUE(pb);
  const auto before = pb->change_count();
  ScriptedOwner owner(x.display(), {{"UTF8_STRING", {Answer::Drip, {}}}}, 256 << 10, 0ms);
  wait_change(*pb, before);
  const auto start = Clock::now();
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  EXPECT_LT(Clock::now() - start, kNever / 2);
  // The reader stopped within one chunk of the limit.
  EXPECT_GE(owner.dripped(), std::size_t{32} << 20);
  EXPECT_LE(owner.dripped(), (std::size_t{32} << 20) + (std::size_t{512} << 10));
}

TEST_F(X11ReadBoundsTest, ATransferEndsWhenItsOwnerLosesTheSelection) {
  // The owner goes on sending after it lost the selection: only the loss
  // can end the read before the deadlines.
  auto pb = open({.read_timeout = kNever, .change_timeout = kNever});
  ASSERT_TRUE(pb);
  const auto before = pb->change_count();
  ScriptedOwner owner(x.display(), {{"UTF8_STRING", {Answer::Drip, {}}}}, 1, 20ms);
  wait_change(*pb, before);
  // Another application copies while the first one sends.
  Taker other(x.display(), [&] { return owner.dripped() > 0; });
  const auto start = Clock::now();
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  EXPECT_LT(Clock::now() - start, kNever / 2);
  EXPECT_TRUE(other.taking());
}

TEST_F(X11ReadBoundsTest, AnOwnerThatNeverAnswersIsWaitedForBrieflyOnceAnotherCopied) {
  auto pb = open({.read_timeout = kNever, .change_timeout = kNever});
  ASSERT_TRUE(pb);
  const auto before = pb->change_count();
  ScriptedOwner owner(x.display(), {{"UTF8_STRING", {Answer::Silent, {}}}});
  wait_change(*pb, before);
  // Another application copies once the read asked the owner.
  Taker other(x.display(), [&] { return owner.asked() > 0; });
  const auto start = Clock::now();
  EXPECT_EQ(pb->string_for_type("public.utf8-plain-text"), std::nullopt);
  EXPECT_TRUE(other.taking());
  // Not the read timeout: the wait ended soon after the other copy.
  EXPECT_LT(Clock::now() - start, kNever / 2);
}

TEST_F(X11ReadBoundsTest, APasswordHintThatIsNeverAnsweredMeansConcealed) {
  // The program's own read timeout: the hint's read must run out, while
  // the list of targets, answered at once, comes well within it.
  auto pb = open({.read_timeout = 2000ms});
  ASSERT_TRUE(pb);
  const auto before = pb->change_count();
  ScriptedOwner owner(
      x.display(), {{"UTF8_STRING", {Answer::Whole, "hunter2"}}, {"x-kde-passwordManagerHint", {Answer::Silent, {}}}});
  wait_change(*pb, before);
  const auto types = pb->types();
  ASSERT_TRUE(types);
  EXPECT_NE(std::find(types->begin(), types->end(), "org.nspasteboard.ConcealedType"), types->end());
}

TEST_F(X11ReadBoundsTest, APasswordHintAnsweredInTimeDecides) {
  for (const auto& [hint, concealed] : {std::pair{"secret", true}, std::pair{"public", false}}) {
    SCOPED_TRACE(hint);
    auto pb = open({.read_timeout = kPatience});
    ASSERT_TRUE(pb);
    const auto before = pb->change_count();
    ScriptedOwner owner(
        x.display(), {{"UTF8_STRING", {Answer::Whole, "text"}}, {"x-kde-passwordManagerHint", {Answer::Whole, hint}}});
    wait_change(*pb, before);
    const auto types = pb->types();
    ASSERT_TRUE(types);
    EXPECT_EQ(std::find(types->begin(), types->end(), "org.nspasteboard.ConcealedType") != types->end(), concealed);
  }
}

}  // namespace
}  // namespace tervo::test
