// A browser's page address read from its accessibility tree over the
// accessibility bus (AT-SPI 2), as the address shown in the browser's
// toolbar: the first text field inside a tool bar whose text looks like an
// address.
//
// The bus protocol is spoken directly over D-Bus, on connections of this
// module's own (libatspi is not safe to use from several threads, and the
// toolkit's accessibility bridge uses it on the main thread). Nothing is read
// unless the accessibility bus already runs; it is never started from here.
// Every request is bounded by a 0.2 s time-out and the whole read by a depth,
// a visit budget and a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervo::platform::atspi {

// Whether the application, by the name the window side gives it (desktop
// entry Name, else WM_CLASS class, else the executable's name), is a browser
// whose address is read.
bool is_browser(std::string_view app_name);

// Whether a toolbar text looks like an address: no white space, and a host
// with a dot or followed by a numeric port (after any "scheme://").
bool looks_like_url(std::string_view text);

// The text without Unicode White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// What the search makes of an element's role. A combo box is a text field
// when it is editable (Firefox's address bar is one).
enum class Role { other, tool_bar, text_field, combo_box, web_area };
Role map_role(std::uint32_t atspi_role);

// An accessible object: the bus name of its application and its path.
struct Element {
  std::string bus_name;
  std::string path;
  bool empty() const { return bus_name.empty() || path.empty() || path == "/org/a11y/atspi/null"; }
  friend bool operator==(const Element&, const Element&) = default;
};

// The tree as the search reads it; each read is one request and may fail.
class AccessibleTree {
 public:
  virtual ~AccessibleTree() = default;
  // None when the read failed.
  virtual std::optional<std::vector<Element>> children(const Element& element) = 0;
  virtual std::optional<std::uint32_t> role(const Element& element) = 0;
  // The element's whole text (its Text interface).
  virtual std::optional<std::string> text(const Element& element) = 0;
  // Whether its state says editable (false when unreadable).
  virtual bool editable(const Element& element) = 0;
};

using SteadyClock = std::function<std::chrono::steady_clock::time_point()>;

// The bounds one search shares between all its levels.
struct SearchBounds {
  int budget = 512;  // element visits left
  std::chrono::steady_clock::time_point deadline;
  SteadyClock now = [] { return std::chrono::steady_clock::now(); };
  bool exhausted() const { return budget <= 0 || now() >= deadline; }
};

// Depth-first search below `element` for the first text field inside a tool
// bar whose trimmed text looks like an address. Web content (document web
// elements) is never entered. Each visited element costs one unit of the
// budget, each text read one more; a combo box's state is read with its role.
std::optional<std::string> find_toolbar_url(AccessibleTree& tree, const Element& element, int depth,
                                            SearchBounds& bounds, bool in_toolbar);

// The same search, answering the text field it found with its address.
struct ToolbarField {
  Element field;
  std::string address;
};
std::optional<ToolbarField> find_toolbar_field(AccessibleTree& tree, const Element& element, int depth,
                                               SearchBounds& bounds, bool in_toolbar);

constexpr int kSearchDepth = 12;
constexpr int kSearchBudget = 512;
constexpr std::chrono::milliseconds kSearchDeadline{500};
constexpr std::chrono::milliseconds kRequestTimeout{200};

// How long one reading of an address may take in all, and each request in it.
struct AddressLimits {
  std::chrono::milliseconds search = kSearchDeadline;
  std::chrono::milliseconds request = kRequestTimeout;
};

// Reads addresses over the accessibility bus. One reader per process is
// enough; it is safe to use from several threads at once. Connects lazily
// (to the session bus, to ask it for the accessibility bus's address, then
// to that bus) and connects again once a bus has gone away.
class AddressReader {
 public:
  // `session_bus` is a D-Bus address; empty: the session bus of the
  // environment.
  explicit AddressReader(std::string session_bus = {}, AddressLimits limits = {});
  ~AddressReader();
  AddressReader(const AddressReader&) = delete;
  AddressReader& operator=(const AddressReader&) = delete;

  // The address shown in the toolbar of the window of process `pid` whose
  // title is `window_title` (the application's active window when it marks
  // one). None when the accessibility bus does not run, the process has no
  // accessible application, or nothing was found within the bounds.
  // The field a search found in a window is asked first at the next read of
  // that window (its text, when it is still a text field showing an
  // address): a browser keeps its address field, so a read then costs a few
  // requests instead of a walk through the window's tree.
  std::optional<std::string> page_address(std::int32_t pid, std::string_view window_title);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tervo::platform::atspi
