// The end of the X session: when the connection to the X server is lost
// (logout), `on_lost` runs once, on the thread that noticed, and the process
// then ends with status 0. Nothing may touch the display from `on_lost`.
// No GTK or X11 types here.
#pragma once

#include <functional>

namespace tervo::shell::gtk {

// Replaces the handler of the default GDK display's connection loss.
void watch_display(std::function<void()> on_lost);
// Forgets `on_lost` (the application is going away).
void unwatch_display();
// Another connection to the same X server found it gone: the same end as
// the default display's loss (`on_lost` once, then the process ends with
// status 0). Any thread; never returns.
[[noreturn]] void end_for_lost_display();

}  // namespace tervo::shell::gtk
