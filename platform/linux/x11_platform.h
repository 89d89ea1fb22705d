// The real desktop platform on an X display: the CLIPBOARD pasteboard, the
// EWMH window information with icons, the installed applications from the
// desktop entries, the PDF first-page renderer, and the focus, keyboard and
// hot keys.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "platform/include/services.h"

namespace tervo::platform::x11 {

// Connects to the display (empty: $DISPLAY); an error text when there is no
// display to connect to or it lacks what the platform needs. `on_lost` runs
// once, on a thread of its own, when the input side finds the server gone.
std::expected<Services, std::string> make_x11_platform(const std::string& display = {},
                                                       std::function<void()> on_lost = {});

}  // namespace tervo::platform::x11
