// Latency of the X11 input side on the display in $DISPLAY (run it under
// `xvfb-run -a`): a hot key pressed through XTest until its handler runs,
// and the paste keystroke from the call until the focused window has seen
// it, into an ordinary window (Control+V) and into a terminal
// (Control+Shift+V, chosen by its WM_CLASS).
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/linux/x11_input.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using tervo::platform::HotKey;
using tervo::platform::HotKeyState;
using tervo::platform::x11::X11Input;

// An X server whose last client leaves resets itself (Xvfb does unless told
// -noreset), refusing connections meanwhile: one connection stays open for
// the whole run so that the runs between repetitions find it up.
Display* const kServerHeld = XOpenDisplay(nullptr);

std::shared_ptr<X11Input> input_or_skip(benchmark::State& state) {
  auto input = X11Input::open();
  if (!input) state.SkipWithError(input.error().c_str());
  return input ? *input : nullptr;
}

void BM_HotKeyPressToHandler(benchmark::State& state) {
  auto input = input_or_skip(state);
  if (!input) return;
  std::mutex mutex;
  std::condition_variable cv;
  int presses = 0;
  const HotKey chord{true, false, true, false, "F7"};
  if (!input->grab(chord, [&](HotKeyState s) {
        if (s != HotKeyState::Pressed) return;
        std::lock_guard lock(mutex);
        ++presses;
        cv.notify_all();
      })) {
    state.SkipWithError("grab failed");
    return;
  }
  Display* d = XOpenDisplay(nullptr);
  const KeyCode super = XKeysymToKeycode(d, XK_Super_L), alt = XKeysymToKeycode(d, XK_Alt_L),
                f7 = XKeysymToKeycode(d, XK_F7);
  for (auto _ : state) {
    int before = 0;
    {
      std::lock_guard lock(mutex);
      before = presses;
    }
    XTestFakeKeyEvent(d, super, True, 0);
    XTestFakeKeyEvent(d, alt, True, 0);
    XTestFakeKeyEvent(d, f7, True, 0);
    XFlush(d);
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, std::chrono::seconds(2), [&] { return presses > before; });
    }
    state.PauseTiming();
    XTestFakeKeyEvent(d, f7, False, 0);
    XTestFakeKeyEvent(d, alt, False, 0);
    XTestFakeKeyEvent(d, super, False, 0);
    XSync(d, False);
    state.ResumeTiming();
  }
  XCloseDisplay(d);
  (void)input->release(chord);
}
BENCHMARK(BM_HotKeyPressToHandler)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(false);

// Argument 0: an ordinary window; 1: a terminal emulator's.
void BM_PasteIntoFocusedWindow(benchmark::State& state) {
  auto input = input_or_skip(state);
  if (!input) return;
  Display* d = XOpenDisplay(nullptr);
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, 0, 0);
  const long pid = 777001;
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  std::string instance = state.range(0) == 1 ? "kitty" : "editor";
  std::string klass = state.range(0) == 1 ? "kitty" : "Editor";
  XClassHint hint{instance.data(), klass.data()};
  XSetClassHint(d, w, &hint);
  // No window manager under xvfb-run: the bench names the active window itself.
  XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&w), 1);
  XSelectInput(d, w, KeyPressMask | KeyReleaseMask);
  XMapRaised(d, w);
  XSync(d, False);
  XSetInputFocus(d, w, RevertToParent, CurrentTime);
  XSync(d, False);
  const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
  for (auto _ : state) {
    // The call as the core makes it: the focus check, then the chord.
    (void)input->front_pid();
    if (!input->post_paste()) {
      state.SkipWithError("post failed");
      break;
    }
    for (;;) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type == KeyRelease && ev.xkey.keycode == control) break;
    }
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
}
BENCHMARK(BM_PasteIntoFocusedWindow)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(false);

}  // namespace
