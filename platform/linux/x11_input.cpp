/*
 * Finds, activates and watches windows, posts the paste keystroke and grabs key chords on an X
 * server, over one connection that a dedicated thread uses once it runs. Public methods that need
 * the server wrap their work in a job, queue it with run(), wake the thread through a pipe and
 * block until it answers or a timeout gives the fallback. loop() alternates between those jobs and
 * the server's events, which is why the grabs and the key map have no lock, while the job queue
 * and the primary-selection callback have a mutex each. Events end up in the grab handlers or in
 * the two wake lists. start() must succeed before a job is queued, and stop() joins the thread
 * before it frees what the thread uses.
 */
#include "platform/linux/x11_input.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "base/log.h"
#include "platform/linux/x11_connection.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace tervo::platform::x11 {

namespace {

constexpr std::string_view kX11InputLog = "tervo_lib::x11::input";
// The longest a caller blocks for one job. Running out of time does not cancel the job: it stays
// queued and may still take effect later.
constexpr auto kJobTimeout = std::chrono::seconds(2);

// The keysym of an accelerator key name; NoSymbol when unknown.
KeySym keysym_of(std::string_view name) { return XStringToKeysym(std::string(name).c_str()); }

// WM_CLASS names (instance or class, lower case) of the terminals that
// paste the PRIMARY selection on Shift+Insert and have no Control+Shift+V.
constexpr std::string_view kPrimaryTerminals[] = {"xterm",        "uxterm", "urxvt",       "rxvt",
                                                  "rxvt-unicode", "st",     "st-256color", "stterm"};
// ... and of the terminal emulators that paste the clipboard on Control+Shift+V.
constexpr std::string_view kTerminals[] = {"gnome-terminal",
                                           "gnome-terminal-server",
                                           "org.gnome.terminal",
                                           "kgx",
                                           "org.gnome.console",
                                           "ptyxis",
                                           "org.gnome.ptyxis",
                                           "blackbox",
                                           "com.raggesilver.blackbox",
                                           "konsole",
                                           "org.kde.konsole",
                                           "yakuake",
                                           "xfce4-terminal",
                                           "mate-terminal",
                                           "lxterminal",
                                           "qterminal",
                                           "terminator",
                                           "tilix",
                                           "com.gexperts.tilix",
                                           "guake",
                                           "tilda",
                                           "sakura",
                                           "terminology",
                                           "roxterm",
                                           "deepin-terminal",
                                           "kitty",
                                           "alacritty",
                                           "org.alacritty",
                                           "org.wezfurlong.wezterm",
                                           "wezterm",
                                           "wezterm-gui",
                                           "foot",
                                           "footclient",
                                           "termite",
                                           "cool-retro-term",
                                           "contour",
                                           "ghostty"};

// Folds ASCII letters only, whatever the locale, so "XTerm" becomes "xterm" and other bytes pass
// through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The match is on the whole name, not a part of it, and one of the two names is enough.
bool listed(std::span<const std::string_view> names, const std::string& a, const std::string& b) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return n == a || n == b; });
}

struct Grab {
  HotKey key;
  KeyCode code = 0;
  unsigned int mods = 0;
  std::vector<unsigned int> variants;  // the modifier sets grabbed on `code`
  // Runs on the input thread. A handler that called back into a method built on run() would wait
  // for the very thread it is blocking, until the timeout.
  std::shared_ptr<HotKeys::Handler> handler;
  // Set between the reported press and its release, so a key that repeats while held is reported
  // once.
  bool down = false;
};

}  // namespace

// Both names are folded first, as the lists are lower case: class "XTerm" selects Shift+Insert and
// "Alacritty" Control+Shift+V. Unlisted or empty names get plain Control+V.
PasteKeys paste_keys_for(std::string_view instance, std::string_view klass) {
  const std::string a = lower(instance);
  const std::string b = lower(klass);
  if (listed(kPrimaryTerminals, a, b)) return PasteKeys::ShiftInsert;
  if (listed(kTerminals, a, b)) return PasteKeys::ControlShiftV;
  return PasteKeys::ControlV;
}

struct X11Input::Impl {
  explicit Impl(Connection c) : conn(std::move(c)) {}

  Connection conn;
  Window root = None;
  Atom net_active = None, net_wm_pid = None, net_stacking = None, net_clients = None, net_supported = None;
  // Written in start() before the thread exists and not changed afterwards, so can_post() reads it
  // without a job or a lock.
  bool xtest = false;
  std::thread thread;
  // The read end [0] is polled beside the X socket; poke() writes to [1].
  int wake[2] = {-1, -1};
  std::mutex queue_mutex;
  std::deque<std::function<void()>> queue;
  std::atomic<bool> stopping{false};
  bool lost = false;  // under queue_mutex
  // Must be in place before start(), because the thread reads it without a lock.
  std::function<void()> on_lost;
  std::mutex primary_mutex;
  std::function<bool()> primary_offer;  // under primary_mutex
  ChangeWakes front_wakes;
  ChangeWakes layout_wakes;
  std::vector<Grab> grabs;  // the thread only
  // The keyboard as XKB describes it, kept current from its notifications
  // (the thread only): the symbols of every key, the active group (layout),
  // and whether a change seen in the events at hand is still to be announced.
  int xkb_event = -1;  // the extension's event code; -1 without XKB
  // Owned here and replaced whole by read_keyboard(). Null without XKB or when reading the map
  // failed; code_of() then falls back to Xlib's own lookup.
  XkbDescPtr keymap = nullptr;
  std::vector<unsigned long> keyboard_print;  // what every key types, and the modifier map
  int group = 0;
  bool layout_moved = false;

  // Runs on the opener's thread while nothing else uses the connection, so it can talk to the
  // server directly instead of through run().
  std::expected<void, std::string> start() {
    Display* d = conn.get();
    root = DefaultRootWindow(d);
    net_active = conn.atom("_NET_ACTIVE_WINDOW");
    net_wm_pid = conn.atom("_NET_WM_PID");
    net_stacking = conn.atom("_NET_CLIENT_LIST_STACKING");
    net_clients = conn.atom("_NET_CLIENT_LIST");
    net_supported = conn.atom("_NET_SUPPORTED");
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    xtest = XTestQueryExtension(d, &event_base, &error_base, &major, &minor) == True;
    Bool supported = False;
    // With this on, a held key repeats as presses alone, without a release between them. The
    // `down` flag of a grab can then tell a repeat from a new press.
    XkbSetDetectableAutoRepeat(d, True, &supported);
    watch_keyboard();
    // Changes of the active window arrive as property changes on the root window.
    XSelectInput(d, root, PropertyChangeMask);
    XSync(d, False);
    // Non-blocking on both ends: the loop drains the pipe by reading until nothing is left, and
    // poke() must not stall its caller on a full pipe.
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0)
      return std::unexpected("cannot create the input thread's wake pipe");
    // Comes last, since the thread uses the atoms, the pipe and the key map set up above without
    // synchronization.
    thread = std::thread([this] { loop(); });
    return {};
  }

  void stop() {
    if (thread.joinable()) {
      // Set before the poke, so that the thread finds the flag when it wakes; the other way round
      // it could go back to an endless poll.
      stopping = true;
      poke();
      thread.join();
    }
    // Only after the join, as the loop polls these descriptors. Swapping in -1 makes a second call
    // do nothing.
    for (int& fd : wake)
      if (fd >= 0) ::close(std::exchange(fd, -1));
    if (keymap != nullptr) XkbFreeKeyboard(std::exchange(keymap, nullptr), 0, True);
  }

  // Asks for XKB's notifications of a new keyboard, a changed key map and a
  // change of the active group, and reads the keyboard as it is now.
  void watch_keyboard() {
    Display* d = conn.get();
    int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (!XkbQueryExtension(d, &opcode, &xkb_event, &error, &major, &minor)) {
      // The -1 sends on_event() down the core protocol's MappingNotify path, and the key map stays
      // null.
      xkb_event = -1;
      return;
    }
    const unsigned long maps = XkbNewKeyboardNotifyMask | XkbMapNotifyMask;
    XkbSelectEvents(d, XkbUseCoreKbd, maps, maps);
    // Only group changes are asked for; otherwise each press of a modifier key would wake the
    // thread with a state event.
    XkbSelectEventDetails(d, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    (void)read_keyboard();
  }

  // Reads the keyboard again; true when what its keys type or its modifier
  // map differ from before. The server also announces a new keyboard when
  // input merely comes from another device (a synthetic keystroke after
  // the user's typing) with the same keys.
  bool read_keyboard() {
    Display* d = conn.get();
    if (keymap != nullptr) XkbFreeKeyboard(std::exchange(keymap, nullptr), 0, True);
    // May come back null; print_keyboard() and code_of() both check for that.
    keymap = XkbGetMap(d, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
    XkbStateRec state{};
    // On failure the last known group stays in force.
    if (XkbGetState(d, XkbUseCoreKbd, &state) == Success) group = state.group;
    std::vector<unsigned long> print = print_keyboard();
    // Compared before the old print is overwritten. The active group is not part of the print, so
    // a mere layout switch does not count as a change here.
    const bool changed = print != keyboard_print;
    keyboard_print = std::move(print);
    return changed;
  }

  // Flattens the keyboard into numbers that can be compared as a whole. A key with one group of
  // two levels, a and A, adds 1, 2, a, A; the counts keep keys of different shapes from giving the
  // same sequence.
  std::vector<unsigned long> print_keyboard() const {
    std::vector<unsigned long> out;
    if (keymap != nullptr && keymap->map != nullptr) {
      for (int k = keymap->min_key_code; k <= keymap->max_key_code; ++k) {
        const auto code = static_cast<KeyCode>(k);
        const int groups = XkbKeyNumGroups(keymap, code);
        out.push_back(static_cast<unsigned long>(groups));
        for (int g = 0; g < groups; ++g) {
          const int width = XkbKeyGroupWidth(keymap, code, g);
          out.push_back(static_cast<unsigned long>(width));
          for (int level = 0; level < width; ++level) out.push_back(XkbKeySymEntry(keymap, code, level, g));
        }
      }
    }
    if (XModifierKeymap* map = XGetModifierMapping(conn.get())) {
      // The modifier map is eight rows, one per modifier, of max_keypermod key codes each.
      out.insert(out.end(), map->modifiermap, map->modifiermap + 8 * map->max_keypermod);
      XFreeModifiermap(map);
    }
    return out;
  }

  // The group of `code` that `wanted` selects: out-of-range groups wrap,
  // clamp or redirect as the key says; -1 when the key has no group.
  int group_of(KeyCode code, int wanted) const {
    // With two groups on the key and group 2 wanted, wrapping gives 2 % 2 = 0 and clamping gives
    // 1. A wanted group the key has is returned as it is.
    const int groups = XkbKeyNumGroups(keymap, code);
    if (groups == 0) return -1;
    if (wanted < groups) return wanted;
    const unsigned char info = XkbKeyGroupInfo(keymap, code);
    switch (XkbOutOfRangeGroupAction(info)) {
      case XkbClampIntoRange:
        return groups - 1;
      case XkbRedirectIntoRange: {
        const int target = XkbOutOfRangeGroupNumber(info);
        // A redirect can itself name a group this key lacks; the first group is used then.
        return target < groups ? target : 0;
      }
      default:
        return wanted % groups;
    }
  }

  // The key that types `sym` in group `wanted` (wrapped per key when
  // `wrap`, else only keys that have that group), the lowest shift level
  // first; 0 when none does.
  KeyCode code_in_group(KeySym sym, int wanted, bool wrap) const {
    KeyCode best = 0;
    int best_level = 0;
    for (int k = keymap->min_key_code; k <= keymap->max_key_code; ++k) {
      const auto code = static_cast<KeyCode>(k);
      const int g = wrap ? group_of(code, wanted) : (wanted < XkbKeyNumGroups(keymap, code) ? wanted : -1);
      if (g < 0) continue;
      const int width = XkbKeyGroupWidth(keymap, code, g);
      // Once a key is found, later keys are searched only below its level. A symbol at level 1 of
      // key 20 and level 0 of key 30 yields 30, while on equal levels the lower key code wins.
      for (int level = 0; level < width && (best == 0 || level < best_level); ++level) {
        if (XkbKeySymEntry(keymap, code, level, g) != sym) continue;
        best = code;
        best_level = level;
        break;
      }
    }
    return best;
  }

  // The key that types `sym` now: in the active group (layout) when one
  // of its keys does, else in the first group that has it, so a chord on a
  // Latin letter stays on its key while a non-Latin layout is active; 0
  // when no key types it.
  KeyCode code_of(KeySym sym) const {
    // Unused levels hold NoSymbol as well, so searching for it would return some unrelated key.
    if (sym == NoSymbol) return 0;
    if (keymap == nullptr || keymap->map == nullptr) return XKeysymToKeycode(conn.get(), sym);
    // Wrapping matters for keys with fewer groups than the layout list: a key with a single group
    // still types its symbol while group 1 is active.
    if (const KeyCode code = code_in_group(sym, group, true); code != 0) return code;
    // No wrapping here, so each group is tried only on the keys that really have it, and the
    // lowest group wins.
    for (int g = 0; g < XkbNumKbdGroups; ++g) {
      if (const KeyCode code = code_in_group(sym, g, false); code != 0) return code;
    }
    return 0;
  }

  // Whether a grabbed chord sits on another key than the one that types its
  // key now.
  bool a_grab_moved() const {
    // Compares with the code stored when the grab was made. A key that vanished gives 0, which
    // differs from every stored code because grab_job() refuses 0.
    return std::any_of(grabs.begin(), grabs.end(),
                       [this](const Grab& g) { return code_of(keysym_of(g.key.key)) != g.code; });
  }

  // A new keyboard or a changed map: every chord may sit elsewhere now, and
  // a refused one may be free. A change of the active group matters only
  // when it moves a grabbed chord.
  void on_keyboard_event(const XkbEvent& ev) {
    switch (ev.any.xkb_type) {
      case XkbNewKeyboardNotify:
      case XkbMapNotify: {
        // A copy, because Xlib wants a pointer it may write through. The refresh renews Xlib's own
        // cached map, apart from `keymap`.
        XkbMapNotifyEvent map = ev.map;
        XkbRefreshKeyboardMapping(&map);
        // The order counts: read_keyboard() replaces the map that a_grab_moved() then looks keys
        // up in.
        if (read_keyboard() || a_grab_moved()) layout_moved = true;
        return;
      }
      case XkbStateNotify:
        // The group may already be known, since read_keyboard() also stores it; such an event
        // brings nothing new.
        if ((ev.state.changed & XkbGroupStateMask) == 0 || ev.state.group == group) return;
        // Stored before the check, because code_of() searches the active group first.
        group = ev.state.group;
        if (a_grab_moved()) layout_moved = true;
        return;
      default:
        return;
    }
  }

  // The result can be ignored: if the pipe is full, bytes are already waiting in it and will wake
  // the poll.
  void poke() {
    const char c = 1;
    [[maybe_unused]] auto n = ::write(wake[1], &c, 1);
  }

  // Runs `job` on the thread and waits for its answer; `fallback` when the
  // thread does not answer in time.
  template <class R>
  R run(std::function<R()> job, R fallback) {
    // Shared between the caller and the queued job, so the job can still deliver its answer after
    // the caller has given up. It also makes the lambda copyable, which std::function requires and
    // a bare promise is not.
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    {
      std::lock_guard lock(queue_mutex);
      // Tested under the same lock as the insertion, so no job can slip into the queue after
      // lose() has emptied it and then wait in vain.
      if (lost) return fallback;
      queue.emplace_back([job = std::move(job), promise] { promise->set_value(job()); });
    }
    poke();
    if (future.wait_for(kJobTimeout) != std::future_status::ready) return fallback;
    try {
      return future.get();
    } catch (const std::future_error&) {
      return fallback;  // dropped unrun: the connection was lost
    }
  }

  // The server went away: logged once, every waiting and later call answers
  // its fallback, and the owner's handler runs on a thread of its own.
  void lose() {
    // Declared outside the locked block so that the jobs, and whatever they captured, are
    // destroyed without the mutex held.
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(queue_mutex);
      if (lost) return;
      lost = true;
      dropped.swap(queue);
    }
    // Destroying an unrun job breaks its promise. The caller waiting in run() gets a future_error
    // and returns its fallback at once instead of sitting out the timeout.
    dropped.clear();
    LOG_ERROR(kX11InputLog, "x11.input.connection-lost");
    // If the handler destroyed the X11Input on this thread, stop() would make the thread join
    // itself. The new thread gets its own copy of the function, so it does not depend on this
    // object.
    if (on_lost) std::thread(on_lost).detach();
  }

  void loop() {
    pthread_setname_np(pthread_self(), "tervo-x11-input");
    Display* d = conn.get();
    while (!stopping) {
      std::deque<std::function<void()>> jobs;
      {
        std::lock_guard lock(queue_mutex);
        // The jobs are taken out in one swap and run unlocked, so callers can queue more while a
        // slow one runs.
        jobs.swap(queue);
      }
      for (auto& job : jobs) job();
      // Jobs that wait for replies leave events in Xlib's queue, so events are handled after the
      // jobs. The lost check comes first to avoid using a dead connection.
      while (!conn.lost() && XPending(d) > 0) {
        XEvent ev;
        XNextEvent(d, &ev);
        on_event(ev);
      }
      // One switch of keyboard can bring several events. The flag gathers them, and watchers are
      // woken once per batch, when the key map is already current.
      if (std::exchange(layout_moved, false)) {
        LOG_DEBUG(kX11InputLog, "x11.input.layout-changed group={}", group);
        layout_wakes.notify();
      }
      if (!conn.lost()) XFlush(d);
      if (conn.lost()) {
        lose();
        break;
      }
      if (stopping) break;
      // The calls above may have read events off the socket into Xlib's queue. poll() looks only
      // at the socket and would sleep on them.
      if (QLength(d) > 0) continue;
      // The `revents` fields start at zero, so an interrupted poll just leads to another pass.
      pollfd fds[2] = {{ConnectionNumber(d), POLLIN, 0}, {wake[0], POLLIN, 0}};
      ::poll(fds, 2, -1);
      if (fds[1].revents & POLLIN) {
        char buf[64];
        // Emptied before the queue is looked at again, so a job added meanwhile is either found by
        // the next swap or has left a new byte. Several pokes cost one wake-up.
        while (::read(wake[0], buf, sizeof buf) > 0) {
        }
      }
      if (fds[0].revents & (POLLHUP | POLLERR)) {
        lose();
        break;
      }
    }
  }

  // The modifiers that never distinguish a chord: Caps Lock and Num Lock.
  unsigned int numlock_mask() {
    // Finds which modifier bit Num Lock has on this keyboard, as it is not fixed. With four keys
    // per row, a match at index 17 is row 4, so the mask is 1 << 4 = 16. The result is 0 when Num
    // Lock has no key or no row; Caps Lock is added by variants().
    Display* d = conn.get();
    unsigned int mask = 0;
    const KeyCode numlock = code_of(XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(d);
    if (map == nullptr) return 0;
    for (int m = 0; m < 8; ++m) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (numlock != 0 && map->modifiermap[m * map->max_keypermod + k] == numlock) mask = 1u << m;
      }
    }
    XFreeModifiermap(map);
    return mask;
  }

  void on_event(const XEvent& ev) {
    // XKB sends all its events under one event code; the kind is in `xkb_type`.
    if (xkb_event >= 0 && ev.type == xkb_event) {
      on_keyboard_event(reinterpret_cast<const XkbEvent&>(ev));
      return;
    }
    if (ev.type == MappingNotify) {
      // The core protocol's word of the same changes (a server or client
      // without XKB): the modifier map decides the Num Lock variants too.
      XMappingEvent mapping = ev.xmapping;
      XRefreshKeyboardMapping(&mapping);
      // Only the order of the pointer buttons changed.
      if (mapping.request == MappingPointer) return;
      // Without XKB there is no earlier key map to compare with, so each such event counts as a
      // change. With it, the keyboard is read again before the grabs are checked.
      if (xkb_event < 0 || read_keyboard() || a_grab_moved()) layout_moved = true;
      return;
    }
    if (ev.type == PropertyNotify) {
      if (ev.xproperty.window == root && ev.xproperty.atom == net_active) front_wakes.notify();
      return;
    }
    if (ev.type == KeyPress) {
      // Drops Caps Lock, Num Lock and pointer buttons from the state, so all grabbed variants of a
      // chord lead to the same Grab.
      const unsigned int state = ev.xkey.state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
      for (auto& g : grabs) {
        if (g.code != ev.xkey.keycode || g.mods != state || g.down) continue;
        g.down = true;
        (*g.handler)(HotKeyState::Pressed);
        return;
      }
      return;
    }
    if (ev.type == KeyRelease) {
      for (auto& g : grabs) {
        // Modifiers are not compared: the user may let go of Control before the letter, and the
        // release then carries another state than the press did.
        if (g.code != ev.xkey.keycode || !g.down) continue;
        g.down = false;
        (*g.handler)(HotKeyState::Released);
      }
    }
  }

  std::optional<Window> active_window() { return window_property(conn.get(), root, net_active); }

  std::optional<std::int32_t> pid_of(Window w) { return window_pid(conn.get(), w, net_wm_pid); }

  bool wm_supports(Atom atom) {
    // Read afresh on each call, so a change of window manager is noticed.
    auto p = read_property(conn.get(), root, net_supported, false, XA_ATOM);
    if (!p || p->format != 32) return false;
    for (auto a : p->items)
      if (a == atom) return true;
    return false;
  }

  // The top-level windows, topmost last.
  std::vector<Window> client_windows() {
    // The stacking list is preferred, and an empty or malformed list counts as absent. Without
    // either, the root's children are used, which XQueryTree returns bottom to top.
    for (Atom list : {net_stacking, net_clients}) {
      auto p = read_property(conn.get(), root, list, false, XA_WINDOW);
      if (p && p->format == 32 && !p->items.empty()) return {p->items.begin(), p->items.end()};
    }
    std::vector<Window> out;
    Window root_return = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(conn.get(), root, &root_return, &parent, &children, &count) != 0 && children != nullptr) {
      for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attrs{};
        // A child that was destroyed since the query fails here and is skipped, as are unmapped
        // ones.
        if (XGetWindowAttributes(conn.get(), children[i], &attrs) != 0 && attrs.map_state == IsViewable)
          out.push_back(children[i]);
      }
      XFree(children);
    }
    return out;
  }

  // The process's topmost top-level window.
  std::optional<Window> window_of(std::int32_t pid) {
    auto windows = client_windows();
    // Walks backwards, as the topmost window is last. A window whose process is unknown yields an
    // empty optional, which equals no pid.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
      if (pid_of(*it) == pid) return *it;
    }
    return std::nullopt;
  }

  bool activate_job(std::int32_t pid) {
    const auto found = window_of(pid);
    return found && activate_window_job(*found);
  }

  // Whether the window exists and is shown (a withdrawn window cannot take
  // the focus).
  bool viewable(Window w) {
    XWindowAttributes attrs{};
    // A window that is gone leaves a protocol error behind. It is taken right away so that it does
    // not pass for the error of a later request.
    const bool ok = XGetWindowAttributes(conn.get(), w, &attrs) != 0;
    (void)conn.take_error();
    return ok && attrs.map_state == IsViewable;
  }

  // Unlike viewable(), an unmapped window counts too.
  bool exists(Window w) {
    XWindowAttributes attrs{};
    const bool ok = XGetWindowAttributes(conn.get(), w, &attrs) != 0;
    (void)conn.take_error();
    return ok;
  }

  bool activate_window_job(Window target) {
    Display* d = conn.get();
    // A closed window is not asked for: the window manager would focus another.
    if (!viewable(target)) return false;
    // A window manager that lists the message is asked to activate the window. Otherwise it is
    // raised and focused directly, which the server accepts only for a viewable window.
    if (wm_supports(net_active)) {
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = target;
      ev.xclient.message_type = net_active;
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = 2;  // a request on the user's behalf, as a pager makes it
      ev.xclient.data.l[1] = CurrentTime;
      // Sent to the root with the two substructure masks, because that is where a window manager
      // listens for such requests.
      XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    } else {
      XRaiseWindow(d, target);
      XSetInputFocus(d, target, RevertToParent, CurrentTime);
    }
    XSync(d, False);
    (void)conn.take_error();
    // Says that the request went out, not that the focus has moved; a window manager may decline
    // it.
    return true;
  }

  // The keystroke that pastes in the process's topmost window, or in the
  // active window.
  PasteKeys keys_job(std::optional<std::int32_t> pid = std::nullopt) {
    auto w = pid ? window_of(*pid) : active_window();
    if (!w) return PasteKeys::ControlV;
    const auto [instance, klass] = window_class(conn.get(), *w);
    return paste_keys_for(instance, klass);
  }

  // Posts `keys` so that the focused window sees exactly that keystroke:
  // held modifiers outside it go up first and down again after it, its own
  // modifiers are pressed only when not held already, and a grab of ours on
  // the keystroke is lifted for it.
  std::expected<void, std::string> paste_job(PasteKeys keys) {
    Display* d = conn.get();
    if (!xtest) return std::unexpected(std::string("the X server has no XTEST extension"));
    const KeyCode control = code_of(XK_Control_L);
    const KeyCode shift = code_of(XK_Shift_L);
    const KeyCode main = code_of(keys == PasteKeys::ShiftInsert ? XK_Insert : XK_v);
    // Checked before anything is posted, so a missing key leaves no half-finished keystroke
    // behind.
    if (control == 0 || shift == 0 || main == 0)
      return std::unexpected("the keyboard has no key for " + std::string(paste_keys_text(keys)));
    unsigned int wanted = ControlMask;
    if (keys == PasteKeys::ControlShiftV) wanted = ControlMask | ShiftMask;
    if (keys == PasteKeys::ShiftInsert) wanted = ShiftMask;

    char state[32] = {};
    XQueryKeymap(d, state);
    // The keymap has one bit per key code: code 37 is byte 37 / 8 = 4, bit 37 % 8 = 5.
    auto is_down = [&](KeyCode code) { return code != 0 && (state[code / 8] & (1 << (code % 8))) != 0; };
    std::vector<KeyCode> lifted;
    unsigned int held = 0;
    if (XModifierKeymap* map = XGetModifierMapping(d)) {
      for (int m = 0; m < 8; ++m) {
        // Releasing and pressing Caps Lock again would toggle it, so it is left alone even when
        // held.
        if (m == LockMapIndex) continue;
        for (int k = 0; k < map->max_keypermod; ++k) {
          const KeyCode code = map->modifiermap[m * map->max_keypermod + k];
          if (!is_down(code)) continue;
          // Any key of a wanted modifier will do, so a held right Control serves as well as the
          // left one.
          if ((wanted & (1u << m)) != 0) {
            held |= 1u << m;
          } else if (std::find(lifted.begin(), lifted.end(), code) == lifted.end()) {
            lifted.push_back(code);
          }
        }
      }
      XFreeModifiermap(map);
    }
    std::vector<KeyCode> pressed;
    // If the user holds Control and Alt and Control+Shift+V is wanted, Alt goes up, Shift goes
    // down, v is struck, Shift goes up and Alt comes down again. The held Control is not touched.
    if ((wanted & ControlMask) != 0 && (held & ControlMask) == 0) pressed.push_back(control);
    if ((wanted & ShiftMask) != 0 && (held & ShiftMask) == 0) pressed.push_back(shift);
    std::vector<unsigned int> lifted_grabs;
    // With the grab in place the server would hand the keystroke to this client instead of the
    // focused window. grab_job() admits one grab per key and modifier set, so at most one entry
    // matches.
    for (const auto& g : grabs) {
      if (g.code != main || g.mods != wanted) continue;
      lifted_grabs = g.variants;
      for (unsigned int m : lifted_grabs) XUngrabKey(d, main, m, root);
    }

    for (KeyCode code : lifted) XTestFakeKeyEvent(d, code, False, 0);
    for (KeyCode code : pressed) XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, main, True, 0);
    XTestFakeKeyEvent(d, main, False, 0);
    for (auto it = pressed.rbegin(); it != pressed.rend(); ++it) XTestFakeKeyEvent(d, *it, False, 0);
    for (auto it = lifted.rbegin(); it != lifted.rend(); ++it) XTestFakeKeyEvent(d, *it, True, 0);
    // Restored from the same list that was lifted, with the requests kept in order by the
    // connection: the keystroke is over before the grab is back.
    for (unsigned int m : lifted_grabs) XGrabKey(d, main, m, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d, False);
    (void)conn.take_error();
    LOG_DEBUG(kX11InputLog, "x11.input.paste keys={} lifted={}", paste_keys_text(keys), lifted.size());
    return {};
  }

  bool down_in(const char keys[32], KeySym sym) {
    const KeyCode code = code_of(sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
  }

  // Looks keys up by symbol in the current key map and counts a modifier as held when its left or
  // right key is down. A symbol no key types counts as up.
  HeldModifiers held_job() {
    char keys[32] = {};
    XQueryKeymap(conn.get(), keys);
    HeldModifiers held;
    held.shift = down_in(keys, XK_Shift_L) || down_in(keys, XK_Shift_R);
    held.control = down_in(keys, XK_Control_L) || down_in(keys, XK_Control_R);
    held.alt = down_in(keys, XK_Alt_L) || down_in(keys, XK_Alt_R);
    held.super = down_in(keys, XK_Super_L) || down_in(keys, XK_Super_R);
    return held;
  }

  // These are the four bits on_event() keeps from a key event. A bit known to only one of the two
  // places would stop chords from matching.
  static unsigned int mods_of(const HotKey& key) {
    unsigned int mods = 0;
    if (key.shift) mods |= ShiftMask;
    if (key.control) mods |= ControlMask;
    if (key.alt) mods |= Mod1Mask;
    if (key.super) mods |= Mod4Mask;
    return mods;
  }

  // A key grab matches an exact modifier set, so a plain grab would fail while a lock is on.
  // Control (4) with Num Lock at 16 gives 4, 6, 20 and 22.
  std::vector<unsigned int> variants(unsigned int mods) {
    const unsigned int numlock = numlock_mask();
    std::vector<unsigned int> out{mods, mods | LockMask};
    if (numlock != 0) {
      out.push_back(mods | numlock);
      out.push_back(mods | numlock | LockMask);
    }
    return out;
  }

  std::expected<void, std::string> grab_job(const HotKey& key, HotKeys::Handler handler) {
    Display* d = conn.get();
    const KeyCode code = code_of(keysym_of(key.key));
    if (code == 0) return std::unexpected("the keyboard has no key " + key.key);
    const unsigned int mods = mods_of(key);
    // Compared by key code and modifiers rather than by name, since two key names can sit on the
    // same key.
    for (const auto& g : grabs)
      if (g.code == code && g.mods == mods)
        return std::unexpected(std::string("the key combination is already grabbed"));
    // Flushes out and drops errors of earlier requests, so that the error read below can only come
    // from the grabs.
    XSync(d, False);
    (void)conn.take_error();
    const auto all = variants(mods);
    for (unsigned int m : all) XGrabKey(d, code, m, root, False, GrabModeAsync, GrabModeAsync);
    // Grab requests get no reply of their own; the round trip makes sure that a refusal has
    // arrived.
    XSync(d, False);
    if (const unsigned char error = conn.take_error(); error != Success) {
      // Some variants may have been granted before one was refused. All are given back, so a chord
      // is held in every variant or not at all.
      for (unsigned int m : all) XUngrabKey(d, code, m, root);
      XSync(d, False);
      (void)conn.take_error();
      if (error == BadAccess)
        return std::unexpected(std::string("the key combination is taken by another application"));
      return std::unexpected("the X server refused the key combination (error " + std::to_string(error) + ")");
    }
    grabs.push_back(Grab{key, code, mods, all, std::make_shared<HotKeys::Handler>(std::move(handler)), false});
    return {};
  }

  // Uses the key code and variants recorded at grab time, so a chord can be released even after
  // the layout moved its key or Num Lock.
  std::expected<void, std::string> release_job(const HotKey& key) {
    Display* d = conn.get();
    for (auto it = grabs.begin(); it != grabs.end(); ++it) {
      if (!(it->key == key)) continue;
      for (unsigned int m : it->variants) XUngrabKey(d, it->code, m, root);
      XSync(d, False);
      (void)conn.take_error();
      // Invalidates the iterator, so the loop must end here.
      grabs.erase(it);
      return {};
    }
    return std::unexpected(std::string("the key combination is not grabbed"));
  }
};

X11Input::X11Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

X11Input::~X11Input() { impl_->stop(); }

std::expected<std::shared_ptr<X11Input>, std::string> X11Input::open(const std::string& display,
                                                                     std::function<void()> on_lost) {
  auto conn = Connection::open(display);
  if (!conn) return std::unexpected(conn.error());
  auto impl = std::make_unique<Impl>(std::move(*conn));
  // Before start(), whose thread may need it at once.
  impl->on_lost = std::move(on_lost);
  if (auto started = impl->start(); !started) return std::unexpected(started.error());
  return std::shared_ptr<X11Input>(new X11Input(std::move(impl)));
}

std::optional<std::int32_t> X11Input::front_pid() {
  // Jobs carry a plain pointer to the Impl. That holds because the destructor joins the thread
  // before the Impl is freed.
  return impl_->run<std::optional<std::int32_t>>(
      [impl = impl_.get()]() -> std::optional<std::int32_t> {
        auto w = impl->active_window();
        if (!w) return std::nullopt;
        return impl->pid_of(*w);
      },
      std::nullopt);
}

bool X11Input::activate(std::int32_t pid) {
  return impl_->run<bool>([impl = impl_.get(), pid] { return impl->activate_job(pid); }, false);
}

std::optional<std::uint64_t> X11Input::front_window() {
  return impl_->run<std::optional<std::uint64_t>>(
      [impl = impl_.get()]() -> std::optional<std::uint64_t> {
        auto w = impl->active_window();
        if (!w) return std::nullopt;
        return static_cast<std::uint64_t>(*w);
      },
      std::nullopt);
}

bool X11Input::activate_window(std::uint64_t window) {
  // Zero is X's None and names no window, so the thread is not bothered.
  if (window == 0) return false;
  return impl_->run<bool>(
      [impl = impl_.get(), window] { return impl->activate_window_job(static_cast<Window>(window)); }, false);
}

bool X11Input::window_exists(std::uint64_t window) {
  if (window == 0) return false;
  return impl_->run<bool>([impl = impl_.get(), window] { return impl->exists(static_cast<Window>(window)); }, false);
}

ChangeSubscription X11Input::watch_front(ChangeWake wake) { return impl_->front_wakes.add(std::move(wake)); }

bool X11Input::can_post() { return impl_->xtest; }

std::expected<void, std::string> X11Input::post_paste() {
  using R = std::expected<void, std::string>;
  // Choosing the keys and posting them are two jobs, because the offer has to run between them, on
  // the caller's thread, while the input thread stays free.
  const PasteKeys keys = impl_->run<PasteKeys>([impl = impl_.get()] { return impl->keys_job(); }, PasteKeys::ControlV);
  if (keys == PasteKeys::ShiftInsert) {
    std::function<bool()> offer;
    {
      std::lock_guard lock(impl_->primary_mutex);
      // Copied so that the call happens without the mutex; an offer that sets a new one would
      // otherwise deadlock.
      offer = impl_->primary_offer;
    }
    // Nothing is posted without a successful offer, as the terminal would then paste whatever the
    // primary selection held before.
    if (!offer || !offer()) return std::unexpected(std::string("the primary selection could not be set"));
  }
  return impl_->run<R>([impl = impl_.get(), keys] { return impl->paste_job(keys); },
                       R(std::unexpected(std::string("the X input thread did not answer"))));
}

void X11Input::set_primary_offer(std::function<bool()> offer) {
  std::lock_guard lock(impl_->primary_mutex);
  impl_->primary_offer = std::move(offer);
}

PasteKeys X11Input::paste_keys(std::optional<std::int32_t> pid) {
  return impl_->run<PasteKeys>([impl = impl_.get(), pid] { return impl->keys_job(pid); }, PasteKeys::ControlV);
}

HeldModifiers X11Input::held_modifiers() {
  return impl_->run<HeldModifiers>([impl = impl_.get()] { return impl->held_job(); }, HeldModifiers{});
}

bool X11Input::key_down(std::string_view key) {
  // The name is resolved here, but its key code only inside the job, since the key map belongs to
  // the input thread.
  const KeySym sym = keysym_of(key);
  if (sym == NoSymbol) return false;
  return impl_->run<bool>(
      [impl = impl_.get(), sym] {
        char keys[32] = {};
        XQueryKeymap(impl->conn.get(), keys);
        return impl->down_in(keys, sym);
      },
      false);
}

std::expected<void, std::string> X11Input::grab(const HotKey& key, Handler handler) {
  using R = std::expected<void, std::string>;
  // Mutable because the handler is moved on into grab_job(), which works as the job runs at most
  // once.
  return impl_->run<R>([impl = impl_.get(), key,
                        handler = std::move(handler)]() mutable { return impl->grab_job(key, std::move(handler)); },
                       R(std::unexpected(std::string("the X input thread did not answer"))));
}

ChangeSubscription X11Input::watch_layout(ChangeWake wake) { return impl_->layout_wakes.add(std::move(wake)); }

std::expected<void, std::string> X11Input::release(const HotKey& key) {
  using R = std::expected<void, std::string>;
  return impl_->run<R>([impl = impl_.get(), key] { return impl->release_job(key); },
                       R(std::unexpected(std::string("the X input thread did not answer"))));
}

}  // namespace tervo::platform::x11
