/*
 * Reads the address a browser shows in its toolbar by walking its accessibility tree over D-Bus.
 * AddressReader::page_address drives it: it gets a bus connection from Impl, matches the process
 * to a registered application, picks a window, then asks the remembered field or runs
 * find_toolbar_field. The search sees the tree through AccessibleTree, with BusTree turning each
 * read into a synchronous request. One deadline, set on entry, covers connecting, requests and
 * search alike. Impl keeps connections and caches between reads under one mutex, which is released
 * while the tree is read.
 */
#include "platform/linux/atspi_address.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <gio/gio.h>

namespace tervo::platform::atspi {

namespace {

using namespace std::string_view_literals;

// Roles and states of the AT-SPI 2 protocol (AtspiRole, AtspiStateType).
constexpr std::uint32_t kRoleComboBox = 11;
constexpr std::uint32_t kRoleText = 61;
constexpr std::uint32_t kRoleToolBar = 63;
constexpr std::uint32_t kRoleEditBar = 77;
constexpr std::uint32_t kRoleEntry = 79;
constexpr std::uint32_t kRoleDocumentWeb = 95;
constexpr std::uint32_t kStateActive = 1;
// State numbers are bit positions in the first word of the state set, so has_state tests 7 as the
// mask 1 << 7 = 128.
constexpr std::uint32_t kStateEditable = 7;

// The browsers' names as the window side gives them: the names their
// desktop entries carry, their WM_CLASS classes and instances (Firefox ESR:
// "Firefox ESR", "Firefox-esr"). "Dia" is a diagram editor here, not a
// browser.
constexpr std::array kBrowsersEqual = {
    "Orion"sv,         "Whale"sv,
    "Comet"sv,         "Safari"sv,
    "Yandex"sv,        "Helium"sv,
    "Wavebox"sv,       "Chromium"sv,
    "Sidekick"sv,      "Brave Beta"sv,
    "DuckDuckGo"sv,    "Naver Whale"sv,
    "Brave Nightly"sv, "Safari Technology Preview"sv,
    "chromium"sv,
};
// Compared by prefix and with case, which is why both spellings are listed: "Firefox" covers
// "Firefox ESR" and "Firefox-esr", while "firefox" needs its own entry.
constexpr std::array kBrowsersPrefix = {
    "Google Chrome"sv, "Microsoft Edge"sv, "Opera"sv,          "Brave Browser"sv,  "Vivaldi"sv,
    "Google-chrome"sv, "google-chrome"sv,  "Microsoft-edge"sv, "microsoft-edge"sv, "Brave-browser"sv,
    "brave-browser"sv, "vivaldi"sv,        "opera"sv,          "Firefox"sv,        "firefox"sv,
};

// The Unicode White_Space characters in UTF-8.
constexpr std::array kWideWhiteSpace = {
    "\u0085"sv, "\u00A0"sv, "\u1680"sv, "\u2000"sv, "\u2001"sv, "\u2002"sv, "\u2003"sv,
    "\u2004"sv, "\u2005"sv, "\u2006"sv, "\u2007"sv, "\u2008"sv, "\u2009"sv, "\u200A"sv,
    "\u2028"sv, "\u2029"sv, "\u202F"sv, "\u205F"sv, "\u3000"sv,
};

// The range '\t' to '\r' takes in tab, line feed, vertical tab, form feed and carriage return.
// Plain comparisons keep the answer independent of the locale and well defined for the negative
// char values of UTF-8 bytes.
bool ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool has_white_space(std::string_view text) {
  if (std::any_of(text.begin(), text.end(), ascii_white_space)) return true;
  // A byte search is enough: in valid UTF-8 a whole encoded character cannot match starting in the
  // middle of another one.
  return std::any_of(kWideWhiteSpace.begin(), kWideWhiteSpace.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

}  // namespace

bool is_browser(std::string_view app_name) {
  if (std::find(kBrowsersEqual.begin(), kBrowsersEqual.end(), app_name) != kBrowsersEqual.end()) return true;
  return std::any_of(kBrowsersPrefix.begin(), kBrowsersPrefix.end(),
                     [&](std::string_view prefix) { return app_name.starts_with(prefix); });
}

// Repeats until a pass removes nothing, because ASCII and wide white space can alternate: a space,
// U+00A0 and another space before "a.b" take two passes to strip and a third to stop. The result
// is a view into the caller's text and must not outlive it; text made of white space alone comes
// back empty.
std::string_view trim_white_space(std::string_view text) {
  for (bool trimmed = true; trimmed && !text.empty();) {
    trimmed = false;
    if (ascii_white_space(text.front())) {
      text.remove_prefix(1);
      trimmed = true;
    } else if (ascii_white_space(text.back())) {
      text.remove_suffix(1);
      trimmed = true;
    }
    for (std::string_view w : kWideWhiteSpace) {
      if (text.starts_with(w)) {
        text.remove_prefix(w.size());
        trimmed = true;
      }
      if (text.ends_with(w)) {
        text.remove_suffix(w.size());
        trimmed = true;
      }
    }
  }
  return text;
}

bool looks_like_url(std::string_view text) {
  if (has_white_space(text)) return false;
  if (auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  const std::string_view authority = text.substr(0, text.find_first_of("/?#"));
  const auto colon = authority.find(':');
  // Without a colon the position is npos, and substr then takes the whole authority as the host.
  const std::string_view host = authority.substr(0, colon);
  const std::string_view port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
  if (host.empty()) return false;
  // A dot settles it before the port is looked at, so the port matters only for hosts without one.
  if (host.find('.') != std::string_view::npos) return true;
  // The emptiness test is needed because all_of is true for an empty range: "localhost:" would
  // pass without it.
  return !port.empty() && std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Role map_role(std::uint32_t atspi_role) {
  switch (atspi_role) {
    case kRoleToolBar:
      return Role::tool_bar;
    case kRoleEntry:
    case kRoleText:
    case kRoleEditBar:
      return Role::text_field;
    case kRoleComboBox:
      return Role::combo_box;
    case kRoleDocumentWeb:
      return Role::web_area;
    default:
      return Role::other;
  }
}

namespace {

// The element's role as the search sees it: an editable combo box is a text field.
Role role_of(AccessibleTree& tree, const Element& element) {
  // A role that cannot be read counts as other, so the search can still descend into the element
  // instead of giving up.
  const auto number = tree.role(element);
  const Role role = number ? map_role(*number) : Role::other;
  if (role != Role::combo_box) return role;
  // The state costs a further request, so it is asked for combo boxes alone. One that is not
  // editable becomes other, and combo_box itself is never returned from here.
  return tree.editable(element) ? Role::text_field : Role::other;
}

// The text field's trimmed text when it looks like an address.
std::optional<std::string> address_shown(AccessibleTree& tree, const Element& field) {
  const auto text = tree.text(field);
  if (!text) return std::nullopt;
  // The trimmed value points into text, which must stay alive until the copy is made below.
  const std::string_view value = trim_white_space(*text);
  if (!looks_like_url(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> find_toolbar_url(AccessibleTree& tree, const Element& element, int depth,
                                            SearchBounds& bounds, bool in_toolbar) {
  auto found = find_toolbar_field(tree, element, depth, bounds, in_toolbar);
  if (!found) return std::nullopt;
  return std::move(found->address);
}

// Visits children in order and descends into each before its next sibling, so the first match in
// tree order wins. Reading an element's children costs one unit, reading a child's role another
// and its text a third. For a window holding a tool bar whose only child shows an address, a
// budget of 512 falls to 511 and 510 at the window, 509 and 508 at the tool bar, and 507 with the
// text.
std::optional<ToolbarField> find_toolbar_field(AccessibleTree& tree, const Element& element, int depth,
                                               SearchBounds& bounds, bool in_toolbar) {
  // A depth of 1 still examines the direct children; their own calls arrive with 0 and stop here
  // without charging the budget.
  if (depth <= 0 || bounds.exhausted()) return std::nullopt;
  --bounds.budget;
  const auto children = tree.children(element);
  if (!children) return std::nullopt;
  for (const Element& child : *children) {
    if (child.empty()) continue;
    // Checked again for each child, since the bounds are shared and a deeper level may have used
    // them up and returned none.
    if (bounds.exhausted()) return std::nullopt;
    --bounds.budget;
    const Role role = role_of(tree, child);
    bool child_in_toolbar = in_toolbar;
    if (role == Role::web_area) continue;  // web content is never searched
    // A text field outside a tool bar is not read, and one whose text is no address does not end
    // the search: both are still descended into below.
    if (role == Role::text_field) {
      if (in_toolbar) {
        if (bounds.exhausted()) return std::nullopt;
        --bounds.budget;
        if (auto address = address_shown(tree, child)) return ToolbarField{child, std::move(*address)};
      }
    } else if (role == Role::tool_bar) {
      // Set for this child's subtree only; its later siblings keep the in_toolbar value passed in.
      child_in_toolbar = true;
    }
    if (auto found = find_toolbar_field(tree, child, depth - 1, bounds, child_in_toolbar)) return found;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The bus side.

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";

struct VariantDeleter {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

struct ObjectDeleter {
  void operator()(gpointer o) const { g_object_unref(o); }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, ObjectDeleter>;

// The end of one reading, and how long each request in it may take.
struct Limit {
  Clock::time_point deadline;
  std::chrono::milliseconds request;
};

// A synchronous call answered within the request time-out and before the
// deadline; null on any failure or a reply of another type.
VariantPtr call(GDBusConnection* bus, const char* destination, const char* path, const char* interface,
                const char* method, GVariant* parameters, const char* reply_type, const Limit& limit,
                GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START) {
  // The cast truncates, so less than a millisecond left becomes 0 and counts as expired.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit.deadline - Clock::now());
  if (left.count() <= 0) {
    // The call below would consume a floating parameters reference. When it is not made, the
    // reference has to be sunk and released here or the variant would leak.
    if (parameters != nullptr) g_variant_unref(g_variant_ref_sink(parameters));
    return nullptr;
  }
  // With 500 ms for the reading and 200 ms per request, a request begun after 350 ms gets the 150
  // ms that remain.
  const auto timeout = std::min(left, limit.request);
  GError* error = nullptr;
  // GIO checks the reply against reply_type and reports a mismatch as an error. The g_variant_get
  // formats in BusTree rely on that check and must be changed together with the type passed here.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, destination, path, interface, method, parameters, G_VARIANT_TYPE(reply_type),
                                  flags, static_cast<int>(timeout.count()), nullptr, &error);
  g_clear_error(&error);
  return VariantPtr(reply);
}

// The tree of one application on the accessibility bus.
class BusTree final : public AccessibleTree {
 public:
  // The connection is borrowed: whoever builds the tree must hold a reference for as long as the
  // tree is used. The limit is fixed here, so all requests of one tree run towards the same
  // deadline.
  BusTree(GDBusConnection* bus, Limit limit) : bus_(bus), limit_(limit) {}

  std::optional<std::vector<Element>> children(const Element& e) override {
    auto reply = call(bus_, e.bus_name.c_str(), e.path.c_str(), kAccessible, "GetChildren", nullptr, "(a(so))", limit_);
    if (!reply) return std::nullopt;
    std::vector<Element> out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    // The & formats lend pointers into the reply, so the strings are copied into an Element while
    // the reply is still held.
    const gchar* name = nullptr;
    const gchar* path = nullptr;
    // A child under a name that is no bus name is an empty slot.
    while (g_variant_iter_next(iter, "(&s&o)", &name, &path))
      out.push_back(g_dbus_is_name(name) ? Element{name, path} : Element{});
    g_variant_iter_free(iter);
    return out;
  }

  std::optional<std::uint32_t> role(const Element& e) override {
    auto reply = call(bus_, e.bus_name.c_str(), e.path.c_str(), kAccessible, "GetRole", nullptr, "(u)", limit_);
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
  }

  std::optional<std::string> text(const Element& e) override {
    // The offsets 0 and -1 ask for the text from its start to its end.
    auto reply = call(bus_, e.bus_name.c_str(), e.path.c_str(), "org.a11y.atspi.Text", "GetText",
                      g_variant_new("(ii)", 0, -1), "(s)", limit_);
    if (!reply) return std::nullopt;
    const gchar* text = nullptr;
    g_variant_get(reply.get(), "(&s)", &text);
    return std::string(text);
  }

  std::optional<std::string> name(const Element& e) {
    auto reply = call(bus_, e.bus_name.c_str(), e.path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                      g_variant_new("(ss)", kAccessible, "Name"), "(v)", limit_);
    if (!reply) return std::nullopt;
    // The reply is a tuple holding a variant that holds the value, hence two steps to unwrap it,
    // each giving a reference that must be released.
    VariantPtr value(g_variant_get_child_value(reply.get(), 0));
    VariantPtr inner(g_variant_get_variant(value.get()));
    // The reply type promises only some variant, so the content is checked before it is read as a
    // string.
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) return std::nullopt;
    return std::string(g_variant_get_string(inner.get(), nullptr));
  }

  bool editable(const Element& e) override { return has_state(e, kStateEditable); }
  bool active(const Element& e) { return has_state(e, kStateActive); }

  // Whether the element's state set holds `state` (one of the first 32).
  bool has_state(const Element& e, std::uint32_t state) {
    // A failed request reads as "state not set", which callers cannot tell from a real no. The
    // state must stay below 32, as only the first word is examined and a larger shift would be
    // undefined.
    auto reply = call(bus_, e.bus_name.c_str(), e.path.c_str(), kAccessible, "GetState", nullptr, "(au)", limit_);
    if (!reply) return false;
    VariantPtr words(g_variant_get_child_value(reply.get(), 0));
    gsize n = 0;
    // The array is not copied: bits points into words, which must outlive the test below.
    const auto* bits = static_cast<const guint32*>(g_variant_get_fixed_array(words.get(), &n, sizeof(guint32)));
    return n > 0 && (bits[0] & (1u << state)) != 0;
  }

  // The process of a bus name, asked of the bus itself.
  std::optional<std::int32_t> pid_of(const std::string& bus_name) {
    auto reply = call(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)", limit_);
    if (!reply) return std::nullopt;
    guint32 pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<std::int32_t>(pid);
  }

 private:
  GDBusConnection* bus_;
  Limit limit_;
};

}  // namespace

struct AddressReader::Impl {
  Impl(std::string address, AddressLimits limits)
      : limits(limits), session_address(std::move(address)), context(g_main_context_new()) {}
  // The connections go before the context they were made in, and the last pump lets work they left
  // queued there run before the context is released.
  ~Impl() {
    std::lock_guard lock(mutex);
    drop(a11y);
    drop(session);
    pump();
    g_main_context_unref(context);
  }

  AddressLimits limits;
  std::string session_address;
  // Guards the connections, the context and both maps. It stays held while accessibility_bus
  // connects, so other readers wait for that, and their wait counts against their own deadlines.
  std::mutex mutex;
  // The context the connections are made in: never run by the toolkit's
  // main loop; pumped here so that their own bookkeeping is released.
  GMainContext* context;
  ConnectionPtr session;
  ConnectionPtr a11y;
  // The process of each application's unique name on the accessibility bus
  // (a unique name is never given twice on one bus): asked once per
  // application, forgotten with the bus or once the application is gone.
  std::unordered_map<std::string, std::int32_t> pids;
  // The address field a search last found in each window ("bus name" NUL
  // "path" of the window), forgotten with the bus or the application.
  std::unordered_map<std::string, Element> fields;
  // At this size the whole table is dropped rather than its oldest entry; the price is one full
  // search for each window read again.
  static constexpr std::size_t kMostFields = 64;

  // Neither a bus name nor an object path can contain NUL, so the key is unambiguous and
  // keep_pids_of can cut the bus name back out of it.
  static std::string window_key(const Element& window) { return window.bus_name + '\0' + window.path; }

  // Returns a copy, so the caller can query the field after the lock is released even if another
  // thread clears the map.
  std::optional<Element> field_of(const Element& window) {
    std::lock_guard lock(mutex);
    if (auto it = fields.find(window_key(window)); it != fields.end()) return it->second;
    return std::nullopt;
  }

  // No field means the last search found none, so an old entry is removed rather than tried again.
  void remember_field(const Element& window, std::optional<Element> field) {
    std::lock_guard lock(mutex);
    if (!field) {
      fields.erase(window_key(window));
      return;
    }
    if (fields.size() >= kMostFields) fields.clear();
    fields.insert_or_assign(window_key(window), std::move(*field));
  }

  // The lock is not held during the request, so a slow application does not block other readers.
  // Two threads may ask for the same name at once; emplace then keeps the first answer. A failure
  // is not stored and is asked again at the next read.
  std::optional<std::int32_t> pid_of(BusTree& tree, const std::string& bus_name) {
    {
      std::lock_guard lock(mutex);
      if (auto it = pids.find(bus_name); it != pids.end()) return it->second;
    }
    auto pid = tree.pid_of(bus_name);
    if (pid) {
      std::lock_guard lock(mutex);
      pids.emplace(bus_name, *pid);
    }
    return pid;
  }

  void keep_pids_of(const std::vector<Element>& apps) {
    std::lock_guard lock(mutex);
    const auto gone = [&](const std::string& bus_name) {
      return std::none_of(apps.begin(), apps.end(), [&](const Element& e) { return e.bus_name == bus_name; });
    };
    std::erase_if(pids, [&](const auto& known) { return gone(known.first); });
    std::erase_if(fields, [&](const auto& known) { return gone(known.first.substr(0, known.first.find('\0'))); });
  }

  // Runs what is ready and returns without blocking once nothing is left.
  void pump() {
    while (g_main_context_iteration(context, FALSE)) {
    }
  }

  // Closes the connection for every holder of a reference, not just this one, then pumps so that
  // the work left by closing is done.
  void drop(ConnectionPtr& c) {
    if (!c) return;
    if (!g_dbus_connection_is_closed(c.get())) g_dbus_connection_close_sync(c.get(), nullptr, nullptr);
    c.reset();
    pump();
  }

  // A connection to a message bus, given up (cancelled) after the request
  // time-out or at the deadline.
  ConnectionPtr connect(const std::string& address, const Limit& until) {
    const auto limit =
        std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until.deadline - Clock::now()), until.request);
    if (limit.count() <= 0) return nullptr;
    GCancellable* cancel = g_cancellable_new();
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // The connecting call takes no time-out, so this thread cancels it when the limit passes. The
    // wait tests done before sleeping, so a connection finished before the thread gets here is not
    // missed.
    std::thread timer([&] {
      std::unique_lock l(m);
      if (!cv.wait_for(l, limit, [&] { return done; })) g_cancellable_cancel(cancel);
    });
    // GDBus binds a connection to the context that is the thread's default when it is created. The
    // push must be matched by the pop on the same thread, on failure too.
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, cancel, &error);
    g_main_context_pop_thread_default(context);
    {
      std::lock_guard l(m);
      done = true;
    }
    cv.notify_one();
    // Joined before cancel is released and before the locals the timer uses go out of scope.
    timer.join();
    g_clear_error(&error);
    g_object_unref(cancel);
    // With exit-on-close set, GIO would end the whole process when the bus goes away.
    if (c != nullptr) g_dbus_connection_set_exit_on_close(c, FALSE);
    return ConnectionPtr(c);
  }

  // The accessibility bus, connected when needed; null when it does not run.
  ConnectionPtr accessibility_bus(const Limit& limit) {
    // Goes from the session bus to the accessibility bus, reusing whatever is still open. If a
    // later step fails the session connection is kept, so the next read resumes from asking for
    // the address. The caller receives a reference of its own, separate from the one kept here.
    std::lock_guard lock(mutex);
    if (a11y && !g_dbus_connection_is_closed(a11y.get()))
      return ConnectionPtr(static_cast<GDBusConnection*>(g_object_ref(a11y.get())));
    drop(a11y);
    if (session && g_dbus_connection_is_closed(session.get())) drop(session);
    if (!session) {
      std::string address = session_address;
      if (address.empty()) {
        gchar* found = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (found == nullptr) return nullptr;
        address = found;
        g_free(found);
      }
      // Without a session bus there is nothing to ask; none is launched.
      if (address.starts_with("autolaunch:")) return nullptr;
      session = connect(address, limit);
      if (!session) return nullptr;
    }
    // Asked without auto-start: a bus that does not run stays off.
    auto reply =
        call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, "(s)", limit);
    if (!reply) return nullptr;
    const gchar* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    if (address == nullptr || *address == '\0') return nullptr;
    a11y = connect(address, limit);
    if (!a11y) return nullptr;
    // Unique names are unique within one bus only: on a new one, ":1.5" may belong to another
    // application, so what was learned under the old names must go.
    pids.clear();
    fields.clear();
    return ConnectionPtr(static_cast<GDBusConnection*>(g_object_ref(a11y.get())));
  }
};

AddressReader::AddressReader(std::string session_bus, AddressLimits limits)
    : impl_(std::make_unique<Impl>(std::move(session_bus), limits)) {}
// Defined here because destroying the unique_ptr needs the complete Impl.
AddressReader::~AddressReader() = default;

std::optional<std::string> AddressReader::page_address(std::int32_t pid, std::string_view window_title) {
  if (pid <= 0) return std::nullopt;
  // Taken before the bus is requested, so connecting and waiting for the lock use up the same 500
  // ms as the search.
  const Limit limit{Clock::now() + impl_->limits.search, impl_->limits.request};
  const auto deadline = limit.deadline;
  ConnectionPtr bus = impl_->accessibility_bus(limit);
  if (!bus) return std::nullopt;
  BusTree tree(bus.get(), limit);

  // The process's application among those the registry knows.
  const auto apps = tree.children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"});
  if (!apps) return std::nullopt;
  impl_->keep_pids_of(*apps);
  std::optional<Element> app;
  for (const Element& candidate : *apps) {
    if (candidate.empty()) continue;
    if (Clock::now() >= deadline) return std::nullopt;
    // A process id that could not be read compares unequal, so that application is passed over.
    if (impl_->pid_of(tree, candidate.bus_name) == pid) {
      app = candidate;
      break;
    }
  }
  if (!app) return std::nullopt;

  // Its window: the one it marks active, else the one with the window's title.
  const auto frames = tree.children(*app);
  if (!frames) return std::nullopt;
  std::optional<Element> window;
  for (const Element& frame : *frames) {
    if (!frame.empty() && tree.active(frame)) {
      window = frame;
      break;
    }
  }
  // An empty title is not compared, as it would match the first window without a name.
  if (!window && !window_title.empty()) {
    for (const Element& frame : *frames) {
      if (!frame.empty() && tree.name(frame) == window_title) {
        window = frame;
        break;
      }
    }
  }
  if (!window) return std::nullopt;

  // The field found last time, when it still is a text field showing an
  // address.
  if (auto field = impl_->field_of(*window); field && role_of(tree, *field) == Role::text_field) {
    // When the remembered field no longer shows an address, for instance while a search phrase is
    // being typed, the full search below runs in the time that is left.
    if (auto address = address_shown(tree, *field)) return address;
  }

  SearchBounds bounds;
  bounds.budget = kSearchBudget;
  bounds.deadline = deadline;
  auto found = find_toolbar_field(tree, *window, kSearchDepth, bounds, false);
  // Also reached when the search ran out of budget or time; the entry is then forgotten and the
  // next read walks the tree again.
  impl_->remember_field(*window, found ? std::optional<Element>(found->field) : std::nullopt);
  if (!found) return std::nullopt;
  return std::move(found->address);
}

}  // namespace tervo::platform::atspi
