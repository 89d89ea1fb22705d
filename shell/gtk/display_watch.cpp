#include "shell/gtk/display_watch.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include <gdk/gdkx.h>

namespace tervo::shell::gtk {

namespace {

std::mutex g_mutex;
std::function<void()> g_on_lost;

// Xlib ends the process when this returns, so it never does.
int on_io_error(Display*) { end_for_lost_display(); }

}  // namespace

// Any other thread that finds the server gone meanwhile waits here until the end.
void end_for_lost_display() {
  static std::atomic<bool> ending{false};
  if (ending.exchange(true)) {
    for (;;) ::pause();
  }
  std::function<void()> on_lost;
  {
    std::lock_guard lock(g_mutex);
    on_lost = g_on_lost;
  }
  if (on_lost) on_lost();
  std::_Exit(0);
}

void watch_display(std::function<void()> on_lost) {
  {
    std::lock_guard lock(g_mutex);
    g_on_lost = std::move(on_lost);
  }
  GdkDisplay* display = gdk_display_get_default();
  if (display != nullptr && GDK_IS_X11_DISPLAY(display)) XSetIOErrorHandler(&on_io_error);
}

void unwatch_display() {
  std::lock_guard lock(g_mutex);
  g_on_lost = nullptr;
}

}  // namespace tervo::shell::gtk
