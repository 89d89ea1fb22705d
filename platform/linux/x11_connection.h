// Internal to the X11 backend (includes Xlib): an owned display connection
// whose protocol errors are ignored, and small property helpers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tervo::platform::x11 {

// One connection. Protocol errors on it (a requestor window that went away,
// a window destroyed while it was read) are ignored, never fatal; other
// displays keep the handler they had. When the server goes away, the
// process's I/O error handler runs as usual (the shell's ends the program
// cleanly); where Xlib would then end the process, the connection is marked
// lost instead.
class Connection {
 public:
  static std::expected<Connection, std::string> open(const std::string& display);
  Connection(Connection&& other) noexcept : dpy_(std::exchange(other.dpy_, nullptr)) {}
  Connection& operator=(Connection&&) = delete;
  ~Connection();

  Display* get() const { return dpy_; }
  Atom atom(std::string_view name) const;
  std::string atom_name(Atom atom) const;
  // Waits until an event is queued or the deadline passes; false on timeout.
  bool wait_event(std::chrono::steady_clock::time_point deadline) const;
  // The code of the last protocol error on this connection since the last
  // call (Success when none came); XSync first to see a request's error.
  unsigned char take_error() const;
  // Whether Xlib found the server gone on this connection.
  bool lost() const;

 private:
  explicit Connection(Display* dpy) : dpy_(dpy) {}
  Display* dpy_;
};

// A whole property of a window: its type, format and items (bytes for
// format 8, 16/32-bit values as unsigned long for the others).
struct Property {
  Atom type = None;
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> items;
};
// A property holding more than `max_bytes` is given up (none, and
// `too_large` set when given) without reading the rest of it.
std::optional<Property> read_property(Display* dpy, Window window, Atom property, bool remove = false,
                                      Atom type = AnyPropertyType, std::size_t max_bytes = SIZE_MAX,
                                      bool* too_large = nullptr);

// Convenience readers; none when absent or of another shape.
std::optional<unsigned long> cardinal_property(Display* dpy, Window window, Atom property);
std::optional<Window> window_property(Display* dpy, Window window, Atom property);
std::optional<std::string> text_property(Display* dpy, Window window, Atom property);

// The process of the local client that created `window`, from the X
// Resource extension; none for a remote client, a window that is gone, or a
// server without the extension.
std::optional<std::int32_t> client_pid(Display* dpy, Window window);
// The client that created `window`, from the X Resource extension: its
// resource base (the same for every window of one connection) and its
// process when local; none for a window that is gone or a server without
// the extension.
struct ClientOf {
  unsigned long base = 0;
  std::optional<std::int32_t> pid;
};
std::optional<ClientOf> client_of(Display* dpy, Window window);
// The window's process: its _NET_WM_PID (`net_wm_pid`) when set, else its
// client's process (client_pid).
std::optional<std::int32_t> window_pid(Display* dpy, Window window, Atom net_wm_pid);

// The window's WM_CLASS: instance and class, empty when unset.
struct WindowClass {
  std::string instance;
  std::string klass;
};
WindowClass window_class(Display* dpy, Window window);

}  // namespace tervo::platform::x11
