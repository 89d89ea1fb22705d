/*
 * Opens and closes X connections and reads window properties and client identities over them. Xlib
 * has one error handler for the whole process, so the sets below tell our displays from those of
 * other code: for ours an error is stored until take_error collects it, and a lost server becomes
 * a flag that lost reports. The free functions take a bare Display and answer nullopt, or an empty
 * WindowClass, where a window has nothing usable.
 */
#include "platform/linux/x11_connection.h"

#include <poll.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>

#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>

namespace tervo::platform::x11 {

namespace {

// Guards the sets and the map below. The handlers lock it from inside Xlib calls and it is not
// recursive, so Xlib must not be called with it held where an error could be reported.
std::mutex g_mutex;
std::set<Display*> g_ours;
// A newer error overwrites one not yet taken.
std::map<Display*, unsigned char> g_errors;  // the last error code of each of ours
std::set<Display*> g_lost;                   // ours whose server went away
XErrorHandler g_previous = nullptr;
XIOErrorHandler g_previous_io = nullptr;

// After the process's I/O error handler: where Xlib would end the process,
// the connection is only marked lost; its calls answer at once from then on.
void on_io_exit(Display* dpy, void*) {
  std::lock_guard lock(g_mutex);
  g_lost.insert(dpy);
}

int on_error(Display* dpy, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_ours.contains(dpy)) {
      // Storing the code and returning keeps the process alive; Xlib's default handler would end
      // it.
      g_errors[dpy] = event->error_code;
      return 0;
    }
    // Copied under the lock but called after its release, so the other handler is free to take its
    // time or use our connections.
    previous = g_previous;
  }
  return previous != nullptr ? previous(dpy, event) : 0;
}

// The process's I/O error handler until another one replaces it (the
// shell's, which ends the program cleanly): for ours it returns, so that
// Xlib goes on to on_io_exit; other displays keep the handler they had.
int on_io_error(Display* dpy) {
  XIOErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_mutex);
    if (g_ours.contains(dpy)) return 0;
    previous = g_previous_io;
  }
  return previous != nullptr ? previous(dpy) : 0;
}

void install_handler() {
  // Installing twice would return on_error as its own predecessor, and an error on a foreign
  // display would then recurse without end.
  static std::once_flag once;
  std::call_once(once, [] {
    g_previous = XSetErrorHandler(on_error);
    g_previous_io = XSetIOErrorHandler(on_io_error);
  });
}

}  // namespace

std::expected<Connection, std::string> Connection::open(const std::string& display) {
  install_handler();
  // A null name makes Xlib use the DISPLAY variable, which is why the message below reads the same
  // variable.
  Display* dpy = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (dpy == nullptr) {
    const char* name = display.empty() ? std::getenv("DISPLAY") : display.c_str();
    return std::unexpected(std::string("cannot open X display ") + (name != nullptr ? name : "(DISPLAY not set)"));
  }
  // This handler belongs to one display, unlike the two process-wide ones, so it is set for each
  // connection.
  XSetIOErrorExitHandler(dpy, &on_io_exit, nullptr);
  std::lock_guard lock(g_mutex);
  g_ours.insert(dpy);
  return Connection(dpy);
}

Connection::~Connection() {
  if (dpy_ == nullptr) return;
  // Closed before it is forgotten: closing still talks to the server, and an error raised then
  // must find the display among ours.
  XCloseDisplay(dpy_);
  std::lock_guard lock(g_mutex);
  g_ours.erase(dpy_);
  g_errors.erase(dpy_);
  g_lost.erase(dpy_);
}

bool Connection::lost() const {
  std::lock_guard lock(g_mutex);
  return g_lost.contains(dpy_);
}

// Returns the last error and clears it, or Success when there is none. Errors arrive
// asynchronously, so one from a request without a reply shows only after a round trip such as
// XSync.
unsigned char Connection::take_error() const {
  std::lock_guard lock(g_mutex);
  auto it = g_errors.find(dpy_);
  if (it == g_errors.end()) return Success;
  const unsigned char code = it->second;
  g_errors.erase(it);
  return code;
}

// The copy supplies the terminating NUL that a string_view may lack. False creates the atom when
// the server does not know it yet.
Atom Connection::atom(std::string_view name) const { return XInternAtom(dpy_, std::string(name).c_str(), False); }

std::string Connection::atom_name(Atom atom) const {
  char* name = XGetAtomName(dpy_, atom);
  if (name == nullptr) return {};
  std::string out(name);
  XFree(name);
  return out;
}

bool Connection::wait_event(std::chrono::steady_clock::time_point deadline) const {
  for (;;) {
    // Asked before poll, since events Xlib has already read into its queue no longer make the
    // socket readable. XPending also flushes requests still waiting to be sent.
    if (XPending(dpy_) > 0) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // The result of poll is not needed: after a signal, a timeout or data that holds no event, the
    // loop checks again. The wait is capped at INT_MAX milliseconds, about 24 days, and simply
    // resumes if the deadline is later.
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
  }
}

std::optional<Property> read_property(Display* dpy, Window window, Atom property, bool remove, Atom type,
                                      std::size_t max_bytes, bool* too_large) {
  Property out;
  if (too_large != nullptr) *too_large = false;
  // Counted in 32-bit units whatever the property's format.
  long offset = 0;
  for (;;) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // Read in pieces of 4 MiB (the length is in 32-bit units).
    const int status = XGetWindowProperty(dpy, window, property, offset, 1L << 20, False, type, &actual, &format,
                                          &count, &after, &data);
    if (status != Success) return std::nullopt;
    // No type means the property does not exist. A property of another type than asked for comes
    // back with its real type and no values, so callers must also check for emptiness.
    if (actual == None) {
      if (data != nullptr) XFree(data);
      return std::nullopt;
    }
    out.type = actual;
    out.format = format;
    // What this piece and the rest of the property hold, in bytes: a
    // property larger than the limit is given up before the rest is read.
    const std::size_t piece = static_cast<std::size_t>(count) * static_cast<std::size_t>(std::max(format, 8) / 8);
    // Values already kept count at their size in memory, 8 bytes each on 64-bit Linux, while the
    // new piece and the rest count at their size on the wire.
    if (out.bytes.size() + out.items.size() * sizeof(unsigned long) + piece + after > max_bytes) {
      if (data != nullptr) XFree(data);
      if (remove) XDeleteProperty(dpy, window, property);
      if (too_large != nullptr) *too_large = true;
      return std::nullopt;
    }
    if (format == 8) {
      out.bytes.insert(out.bytes.end(), data, data + count);
      // For 10 MiB of bytes the first piece brings 4,194,304 and leaves 6,291,456; the offset
      // moves to 1,048,576 units, and two more reads finish it.
      offset += static_cast<long>(count / 4);
    } else if (format == 16) {
      const auto* values = reinterpret_cast<const short*>(data);
      // Going through unsigned short prevents sign extension: 0xFFFF is kept as 65535.
      for (unsigned long i = 0; i < count; ++i) out.items.push_back(static_cast<unsigned short>(values[i]));
      offset += static_cast<long>(count / 2);
    } else if (format == 32) {
      // Xlib delivers 32-bit values as an array of long, so on 64-bit systems each takes 8 bytes;
      // reading them as 32-bit integers would give wrong values.
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      out.items.insert(out.items.end(), values, values + count);
      offset += static_cast<long>(count);
    }
    if (data != nullptr) XFree(data);
    // A format-8 read that ended off a 4-byte boundary has no more to give.
    if (after == 0 || count == 0) break;
    if (format == 8 && count % 4 != 0) break;
  }
  // Deleted only after the last piece, since each piece is read from the same property. A failed
  // read leaves it in place.
  if (remove) XDeleteProperty(dpy, window, property);
  return out;
}

std::optional<unsigned long> cardinal_property(Display* dpy, Window window, Atom property) {
  auto p = read_property(dpy, window, property, false, XA_CARDINAL);
  if (!p || p->format != 32 || p->items.empty()) return std::nullopt;
  return p->items.front();
}

std::optional<Window> window_property(Display* dpy, Window window, Atom property) {
  auto p = read_property(dpy, window, property, false, XA_WINDOW);
  // A stored None names no window, so it counts as absent.
  if (!p || p->format != 32 || p->items.empty() || p->items.front() == None) return std::nullopt;
  return static_cast<Window>(p->items.front());
}

std::optional<std::string> text_property(Display* dpy, Window window, Atom property) {
  auto p = read_property(dpy, window, property);
  if (!p || p->format != 8) return std::nullopt;
  // The bytes are taken unconverted, whatever their encoding. An existing but empty property gives
  // an empty string, not nullopt.
  return std::string(p->bytes.begin(), p->bytes.end());
}

// Asks the server through the X-Resource extension which process owns the window, and takes the
// first positive pid. Without the extension there is no answer.
std::optional<std::int32_t> client_pid(Display* dpy, Window window) {
  int event_base = 0;
  int error_base = 0;
  if (window == None || XResQueryExtension(dpy, &event_base, &error_base) == 0) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(dpy, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<std::int32_t> out;
  for (long i = 0; i < count && !out; ++i) {
    if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
    if (const pid_t pid = XResGetClientPid(&values[i]); pid > 0) out = static_cast<std::int32_t>(pid);
  }
  XResClientIdsDestroy(count, values);
  return out;
}

std::optional<ClientOf> client_of(Display* dpy, Window window) {
  int event_base = 0;
  int error_base = 0;
  if (window == None || XResQueryExtension(dpy, &event_base, &error_base) == 0) return std::nullopt;
  XResClientIdSpec spec{window, XRES_CLIENT_ID_XID_MASK | XRES_CLIENT_ID_PID_MASK};
  long count = 0;
  XResClientIdValue* values = nullptr;
  if (XResQueryClientIds(dpy, 1, &spec, &count, &values) != Success) return std::nullopt;
  std::optional<ClientOf> out;
  // Two passes, so the order of the server's answers does not matter: the first finds the client's
  // base, without which there is no result, and the second adds a pid if one is given.
  for (long i = 0; i < count; ++i) {
    if (XResGetClientIdType(&values[i]) == XRES_CLIENT_ID_XID) {
      if (!out) out.emplace();
      out->base = values[i].spec.client;
    }
  }
  for (long i = 0; i < count && out; ++i) {
    if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
    if (const pid_t pid = XResGetClientPid(&values[i]); pid > 0) out->pid = static_cast<std::int32_t>(pid);
  }
  XResClientIdsDestroy(count, values);
  return out;
}

std::optional<std::int32_t> window_pid(Display* dpy, Window window, Atom net_wm_pid) {
  // The window's own property is tried first. Zero or a value above 2,147,483,647 cannot be a pid
  // here, so the server is asked instead.
  if (auto pid = cardinal_property(dpy, window, net_wm_pid); pid && *pid != 0 && *pid <= INT_MAX)
    return static_cast<std::int32_t>(*pid);
  return client_pid(dpy, window);
}

WindowClass window_class(Display* dpy, Window window) {
  WindowClass out;
  XClassHint hint{};
  // Without a class hint both names stay empty. Otherwise Xlib allocates the two strings
  // separately, and each must be freed.
  if (XGetClassHint(dpy, window, &hint) == 0) return out;
  if (hint.res_name != nullptr) {
    out.instance = hint.res_name;
    XFree(hint.res_name);
  }
  if (hint.res_class != nullptr) {
    out.klass = hint.res_class;
    XFree(hint.res_class);
  }
  return out;
}

}  // namespace tervo::platform::x11
