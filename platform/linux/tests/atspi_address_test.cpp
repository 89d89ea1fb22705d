// The address search of the accessibility reader over a fake tree (bounds,
// web content skipped, first match), its pure helpers, and the reader when
// no accessibility bus runs.
#include "platform/linux/atspi_address.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "core/tests/support/database_fixtures.h"
#include "platform/linux/tests/tray_host.h"
#include "platform/linux/tests/x_server.h"

namespace tervo::test {
namespace {

using namespace platform::atspi;
using Steady = std::chrono::steady_clock;

constexpr std::uint32_t kComboBox = 11;
constexpr std::uint32_t kFrame = 23;
constexpr std::uint32_t kPanel = 39;
constexpr std::uint32_t kButton = 43;
constexpr std::uint32_t kText = 61;
constexpr std::uint32_t kToolBar = 63;
constexpr std::uint32_t kEntry = 79;
constexpr std::uint32_t kDocumentWeb = 95;

TEST(AtspiAddress, LooksLikeUrl) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"example.com/path", true},
      {"https://localhost:3000/x", true},
      {"127.0.0.1:8765/page.html", true},
      {"a.b:xyz", true},
      {"localhost", false},
      {"localhost:", false},
      {":80", false},
      {"my site.com", false},
      {"example.com\u00A0/x", false},
      {"/tmp/page.html", false},
      {"file:///tmp/page.html", false},
      {"", false},
      {"search words", false},
      {"chrome://newtab/", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(looks_like_url(text), expected) << text;
}

TEST(AtspiAddress, BrowserNames) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"Chromium", true},           {"chromium", true},       {"Google Chrome", true},  {"Google-chrome", true},
      {"google-chrome-beta", true}, {"Brave Browser", true},  {"Brave-browser", true},  {"Vivaldi", true},
      {"Vivaldi-stable", true},     {"Microsoft Edge", true}, {"Microsoft-edge", true}, {"Opera", true},
      {"Opera GX", true},           {"Arc", false},           {"Firefox", true},        {"Firefox ESR", true},
      {"Firefox-esr", true},        {"firefox", true},        {"Xterm", false},         {"", false},
      {"chromium-browser", false},  {"Dia", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_browser(name), expected) << name;
}

TEST(AtspiAddress, RolesAndTrimming) {
  EXPECT_EQ(map_role(kToolBar), Role::tool_bar);
  EXPECT_EQ(map_role(kEntry), Role::text_field);
  EXPECT_EQ(map_role(kText), Role::text_field);
  EXPECT_EQ(map_role(kDocumentWeb), Role::web_area);
  EXPECT_EQ(map_role(kComboBox), Role::combo_box);
  EXPECT_EQ(map_role(kPanel), Role::other);
  EXPECT_EQ(map_role(0), Role::other);
  EXPECT_EQ(trim_white_space("\u3000 example.com/x\u00A0\n"), "example.com/x");
  EXPECT_EQ(trim_white_space(" \u2028 "), "");
}

// A tree by path: each node's role, text and children; reads of nodes marked
// failing fail. Every read is counted and advances a fake clock by `step`.
class FakeTree final : public AccessibleTree {
 public:
  struct Node {
    std::optional<std::uint32_t> role;
    std::optional<std::string> text;
    std::vector<std::string> children;
    bool children_fail = false;
    bool editable = false;
  };

  FakeTree& add(const std::string& path, std::optional<std::uint32_t> role, std::vector<std::string> children = {},
                std::optional<std::string> text = std::nullopt) {
    nodes_[path] = Node{role, std::move(text), std::move(children)};
    return *this;
  }
  Node& node(const std::string& path) { return nodes_.at(path); }

  std::optional<std::vector<Element>> children(const Element& e) override {
    tick(e);
    auto it = nodes_.find(e.path);
    if (it == nodes_.end() || it->second.children_fail) return std::nullopt;
    std::vector<Element> out;
    for (const auto& c : it->second.children) out.push_back({c.empty() ? "" : ":1.1", c});
    return out;
  }
  std::optional<std::uint32_t> role(const Element& e) override {
    tick(e);
    auto it = nodes_.find(e.path);
    return it == nodes_.end() ? std::nullopt : it->second.role;
  }
  bool editable(const Element& e) override {
    tick(e);
    auto it = nodes_.find(e.path);
    return it != nodes_.end() && it->second.editable;
  }
  std::optional<std::string> text(const Element& e) override {
    tick(e);
    text_reads.push_back(e.path);
    auto it = nodes_.find(e.path);
    return it == nodes_.end() ? std::nullopt : it->second.text;
  }

  int reads = 0;
  std::vector<std::string> text_reads;
  std::vector<std::string> visited;  // every element a read was made of
  Steady::time_point now{};
  std::chrono::milliseconds step{0};

 private:
  void tick(const Element& e) {
    ++reads;
    visited.push_back(e.path);
    now += step;
  }
  std::map<std::string, Node> nodes_;
};

std::optional<std::string> search(FakeTree& tree, int budget = kSearchBudget, int depth = kSearchDepth,
                                  std::chrono::milliseconds deadline = kSearchDeadline) {
  SearchBounds bounds;
  bounds.budget = budget;
  bounds.now = [&tree] { return tree.now; };
  bounds.deadline = tree.now + deadline;
  return find_toolbar_url(tree, {":1.1", "window"}, depth, bounds, false);
}

// The shape a Chromium window shows: panels, the tool bar with buttons and
// the omnibox, then the page's web content beside it.
FakeTree browser_window() {
  FakeTree t;
  t.add("window", kFrame, {"top"})
      .add("top", kPanel, {"buttons", "toolbar", "content"})
      .add("buttons", kPanel, {"close", "minimize"})
      .add("close", kButton)
      .add("minimize", kButton)
      .add("toolbar", kToolBar, {"back", "location"})
      .add("back", kButton)
      .add("location", kPanel, {"omnibox"})
      .add("omnibox", kEntry, {}, "127.0.0.1:8765/page.html")
      .add("content", kPanel, {"web"})
      .add("web", kDocumentWeb, {"page-toolbar"})
      .add("page-toolbar", kToolBar, {"page-field"})
      .add("page-field", kEntry, {}, "inside.example.com");
  return t;
}

TEST(AtspiAddressSearch, FindsTheOmniboxInTheToolbar) {
  FakeTree t = browser_window();
  EXPECT_EQ(search(t), "127.0.0.1:8765/page.html");
  EXPECT_EQ(t.text_reads, std::vector<std::string>{"omnibox"});
}

TEST(AtspiAddressSearch, NeverEntersWebContent) {
  FakeTree t = browser_window();
  t.node("omnibox").text = "search words";
  EXPECT_EQ(search(t), std::nullopt);
  for (const auto& path : t.visited) {
    EXPECT_NE(path, "page-toolbar");
    EXPECT_NE(path, "page-field");
  }
}

TEST(AtspiAddressSearch, AFieldOutsideEveryToolbarIsNotAnswered) {
  FakeTree t;
  t.add("window", kFrame, {"field", "toolbar"})
      .add("field", kEntry, {}, "outside.example.com")
      .add("toolbar", kToolBar, {"inner"})
      .add("inner", kText, {}, "inside.example.com");
  EXPECT_EQ(search(t), "inside.example.com");
  EXPECT_EQ(t.text_reads, std::vector<std::string>{"inner"});
}

TEST(AtspiAddressSearch, AToolbarFieldThatIsNoAddressIsSearchedFurther) {
  FakeTree t;
  t.add("window", kFrame, {"toolbar"})
      .add("toolbar", kToolBar, {"outer"})
      .add("outer", kEntry, {"nested"}, "  search words ")
      .add("nested", kEntry, {}, "  nested.example.com/x \n");
  EXPECT_EQ(search(t), "nested.example.com/x");
}

TEST(AtspiAddressSearch, AnEditableComboBoxIsATextField) {
  // Firefox's address bar: an editable combo box in the navigation tool bar.
  FakeTree t;
  t.add("window", kFrame, {"toolbar"})
      .add("toolbar", kToolBar, {"choice", "urlbar"})
      .add("choice", kComboBox, {}, "fixed.example.com")
      .add("urlbar", kComboBox, {}, "http://127.0.0.1:8765/page.html");
  t.node("urlbar").editable = true;
  EXPECT_EQ(search(t), "http://127.0.0.1:8765/page.html");
  EXPECT_EQ(t.text_reads, std::vector<std::string>{"urlbar"});
}

TEST(AtspiAddressSearch, TheFirstMatchInDepthFirstOrderWins) {
  FakeTree t;
  t.add("window", kFrame, {"a", "toolbar2"})
      .add("a", kPanel, {"toolbar1"})
      .add("toolbar1", kToolBar, {"f1"})
      .add("f1", kEntry, {}, "first.example.com")
      .add("toolbar2", kToolBar, {"f2"})
      .add("f2", kEntry, {}, "second.example.com");
  EXPECT_EQ(search(t), "first.example.com");
  EXPECT_EQ(t.text_reads, std::vector<std::string>{"f1"});
}

TEST(AtspiAddressSearch, FailedReadsAndEmptySlotsAreSkipped) {
  FakeTree t;
  t.add("window", kFrame, {"", "broken", "unknown-role", "toolbar"})
      .add("broken", kPanel, {"x"})
      .add("unknown-role", std::nullopt, {"toolbar-inside"})
      .add("toolbar-inside", kToolBar, {"blank"})
      .add("blank", kEntry, {}, std::nullopt)
      .add("toolbar", kToolBar, {"f"})
      .add("f", kEntry, {}, "ok.example.com");
  t.node("broken").children_fail = true;
  EXPECT_EQ(search(t), "ok.example.com");
  EXPECT_EQ(t.text_reads, (std::vector<std::string>{"blank", "f"}));
}

// window -> toolbar -> p1 -> ... -> field, with the field `levels` below the window.
FakeTree chain(int levels) {
  FakeTree t;
  std::string parent = "window";
  t.add("window", kFrame);
  for (int i = 1; i < levels; ++i) {
    const std::string name = i == 1 ? "toolbar" : "p" + std::to_string(i);
    t.node(parent).children = {name};
    t.add(name, i == 1 ? kToolBar : kPanel);
    parent = name;
  }
  t.node(parent).children = {"field"};
  t.add("field", kEntry, {}, "deep.example.com");
  return t;
}

TEST(AtspiAddressSearch, DepthBound) {
  FakeTree at_limit = chain(kSearchDepth);
  EXPECT_EQ(search(at_limit), "deep.example.com");
  FakeTree too_deep = chain(kSearchDepth + 1);
  EXPECT_EQ(search(too_deep), std::nullopt);
  EXPECT_TRUE(too_deep.text_reads.empty());
}

TEST(AtspiAddressSearch, VisitBudgetIsSharedByTheWholeSearch) {
  // window (1), toolbar (2), toolbar's own search (3), field (4), its text (5).
  FakeTree enough = chain(2);
  EXPECT_EQ(search(enough, 5), "deep.example.com");
  FakeTree short_by_one = chain(2);
  EXPECT_EQ(search(short_by_one, 4), std::nullopt);
  EXPECT_TRUE(short_by_one.text_reads.empty());

  // Siblings spend the same budget: a wide first subtree uses it up.
  FakeTree wide;
  std::vector<std::string> buttons;
  for (int i = 0; i < 600; ++i) buttons.push_back("b" + std::to_string(i));
  wide.add("window", kFrame, {"panel", "toolbar"})
      .add("panel", kPanel, buttons)
      .add("toolbar", kToolBar, {"f"})
      .add("f", kEntry, {}, "late.example.com");
  for (const auto& b : buttons) wide.add(b, kButton);
  EXPECT_EQ(search(wide), std::nullopt);
  EXPECT_LE(wide.reads, kSearchBudget * 2 + 2);
  EXPECT_TRUE(wide.text_reads.empty());
}

TEST(AtspiAddressSearch, DeadlineStopsTheSearch) {
  // 10 ms per read: the window's children, then the first role read at 20 ms;
  // with a deadline of 25 ms nothing more is read.
  FakeTree t = browser_window();
  t.step = std::chrono::milliseconds(10);
  EXPECT_EQ(search(t, kSearchBudget, kSearchDepth, std::chrono::milliseconds(25)), std::nullopt);
  EXPECT_EQ(t.reads, 3);
  EXPECT_TRUE(t.text_reads.empty());

  FakeTree in_time = browser_window();
  in_time.step = std::chrono::milliseconds(10);
  EXPECT_EQ(search(in_time, kSearchBudget, kSearchDepth, std::chrono::milliseconds(500)), "127.0.0.1:8765/page.html");
}

TEST(AtspiAddressReader, NothingWithoutASessionBus) {
  TempDir dir;
  AddressReader reader("unix:path=" + (dir.path() / "no-such-bus").string());
  const auto start = Steady::now();
  EXPECT_EQ(reader.page_address(::getpid(), "Title"), std::nullopt);
  EXPECT_EQ(reader.page_address(::getpid(), "Title"), std::nullopt);
  // Not one wait for D-Bus's own 25 s time-out.
  EXPECT_LT(Steady::now() - start, std::chrono::milliseconds(12500));
  // A session bus to be launched on demand is not launched.
  AddressReader autolaunch("autolaunch:");
  EXPECT_EQ(autolaunch.page_address(::getpid(), "Title"), std::nullopt);
}

TEST(AtspiAddressReader, NothingWhenNoAccessibilityBusRuns) {
  if (!have_program("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  TempDir dir;
  PrivateSessionBus bus(dir.path());
  ASSERT_FALSE(bus.address().empty());
  AddressReader reader(bus.address());
  EXPECT_EQ(reader.page_address(::getpid(), "Title"), std::nullopt);
  EXPECT_EQ(reader.page_address(0, "Title"), std::nullopt);
}

}  // namespace
}  // namespace tervo::test
