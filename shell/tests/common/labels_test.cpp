#include "shell/common/labels.h"

#include <vector>

#include <gtest/gtest.h>

namespace tervo::shell::labels {
namespace {

// The expected values for one label. `panel_class` is empty for an ordinary window, and the checks
// on the panel's class are then skipped.
struct Row {
  std::string_view label;
  Kind kind;
  std::optional<PanelClass> panel_class;
  LogicalSize inner_size;
  bool visible;
  bool regular;
};

// The program's five surfaces.
const Row kRows[] = {
    {"firstrun", Kind::Window, std::nullopt, {560, 660}, true, true},
    {"history", Kind::Window, std::nullopt, {820, 540}, true, false},
    {"popup", Kind::Panel, PanelClass::Popup, {480, 428}, false, false},
    {"settings", Kind::Window, std::nullopt, {720, 640}, true, true},
    {"stack", Kind::Panel, PanelClass::Stack, {320, 320}, false, false},
};

TEST(LabelsTest, EachLabelHasItsKindSurfaceAndWindow) {
  // Equal sizes make the loop below complete: an entry added to the table without a row here fails
  // the test.
  ASSERT_EQ(all().size(), std::size(kRows));
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.label);
    const Label* entry = find(row.label);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->label, row.label);
    EXPECT_EQ(entry->kind, row.kind);
    EXPECT_EQ(entry->surface, row.label);
    EXPECT_EQ(entry->regular, row.regular);
    EXPECT_EQ(entry->panel.has_value(), row.kind == Kind::Panel);
    if (row.panel_class) {
      EXPECT_EQ(entry->panel->panel_class, *row.panel_class);
    }

    const WindowConfig config = window_config(*entry);
    EXPECT_EQ(config.label, row.label);
    EXPECT_EQ(config.url, "index.html?surface=" + std::string(row.label));
    // A round trip: the address that window_config writes must be one that surface_of can read
    // back.
    EXPECT_EQ(surface_of(config.url), std::string(row.label));
    EXPECT_EQ(config.inner_size, row.inner_size);
    EXPECT_EQ(config.visible, row.visible);
    // Panels float without a frame and keep their page running while hidden.
    EXPECT_EQ(config.decorations, row.kind == Kind::Window);
    EXPECT_EQ(config.always_on_top, row.kind == Kind::Panel);
    EXPECT_EQ(config.background_throttling, row.kind == Kind::Window);
  }
}

TEST(LabelsTest, LabelsAreComparedWhole) {
  // Near misses: "History" differs in case, "popup " has a trailing space, "pop" is only the
  // beginning of a label and "stacks" runs past the end of one.
  for (std::string_view label : {"", "History", "popup ", "pop", "stacks", "index"}) {
    EXPECT_EQ(find(label), nullptr) << label;
  }
}

TEST(LabelsTest, SurfaceIsReadFromThePageAddress) {
  // An empty value and a missing parameter are different results: "surface=" gives an empty
  // string, an address without the parameter gives none. The parameter name is compared whole, so
  // "surfaces" and "asurface" do not count. The fragment is no part of the query: "stack#top"
  // yields "stack", and a surface named only after the "#" is not found.
  const struct {
    std::string_view url;
    std::optional<std::string> surface;
  } cases[] = {
      {"index.html?surface=popup", "popup"},
      {"tervo-app://localhost/index.html?surface=settings&section=about", "settings"},
      {"index.html?mode=wizard&surface=firstrun", "firstrun"},
      {"index.html?surface=stack#top", "stack"},
      {"index.html?surface=", ""},
      {"index.html", std::nullopt},
      {"index.html?surfaces=popup", std::nullopt},
      {"index.html?x=1&asurface=popup", std::nullopt},
      {"index.html#surface=popup", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(surface_of(c.url), c.surface) << c.url;
}

// Records what the conversion applies, in order.
class RecordingPanel final : public Panel {
 public:
  // The log is kept by reference, so the registry that owns it must outlive the panel.
  RecordingPanel(std::string label, PanelClass panel_class, std::vector<std::string>& log, bool mask_fails)
      : label_(std::move(label)), class_(panel_class), log_(log), mask_fails_(mask_fails) {}
  const std::string& label() const override { return label_; }
  PanelClass panel_class() const override { return class_; }
  void show() override {}
  void hide() override {}
  void show_and_make_key() override {}
  void make_key() override {}
  void resign_key() override {}
  bool is_key() const override { return false; }
  bool is_visible() const override { return false; }
  // A refused mask returns before it is logged, so the log holds only the settings that were
  // accepted.
  std::expected<void, ShellError> set_style_mask(std::uint64_t mask) override {
    if (mask_fails_) return std::unexpected(ShellError{"style mask refused"});
    log_.push_back("mask:" + std::to_string(mask));
    return {};
  }
  void set_hides_on_deactivate(bool on) override { log_.push_back(on ? "hides:yes" : "hides:no"); }
  void set_collection_behaviour(std::uint64_t bits) override { log_.push_back("collection:" + std::to_string(bits)); }
  void round_chrome() override { log_.push_back("round"); }

 private:
  std::string label_;
  PanelClass class_;
  std::vector<std::string>& log_;
  bool mask_fails_;
};

class RecordingPanels final : public Panels {
 public:
  // Logs the conversion before making the panel and hands the panel the same log, so "convert"
  // comes ahead of the panel's own entries. The panel takes its label from the window, which lets
  // a test see that the right window was passed on.
  std::expected<std::shared_ptr<Panel>, ShellError> convert(Window& window, PanelClass panel_class) override {
    log.push_back(std::string("convert:") + (panel_class == PanelClass::Popup ? "popup" : "stack"));
    return std::make_shared<RecordingPanel>(window.label(), panel_class, log, mask_fails);
  }
  // Finds nothing even after a conversion, so the code under test has to use the panel that
  // convert returned.
  std::shared_ptr<Panel> get(const std::string&) const override { return nullptr; }
  std::shared_ptr<Window> to_window(const std::string&) override { return nullptr; }
  std::vector<std::string> log;
  // Copied into each panel as it is made, so it must be set before the conversion.
  bool mask_fails = false;
};

// A window with nothing but a label. Its operations succeed without effect and leave no trace in
// the log.
class LabelledWindow final : public Window {
 public:
  explicit LabelledWindow(std::string label) : label_(std::move(label)) {}
  const std::string& label() const override { return label_; }
  std::expected<void, ShellError> show() override { return {}; }
  std::expected<void, ShellError> hide() override { return {}; }
  std::expected<void, ShellError> close() override { return {}; }
  std::expected<void, ShellError> set_focus() override { return {}; }
  std::expected<bool, ShellError> is_visible() const override { return false; }
  std::expected<bool, ShellError> is_focused() const override { return false; }
  std::expected<void, ShellError> set_always_on_top(bool) override { return {}; }
  std::expected<void, ShellError> set_size(LogicalSize) override { return {}; }
  std::expected<void, ShellError> set_position(LogicalPosition) override { return {}; }
  std::expected<PhysicalPosition, ShellError> outer_position() const override { return PhysicalPosition{}; }
  std::expected<PhysicalSize, ShellError> inner_size() const override { return PhysicalSize{}; }
  std::expected<double, ShellError> scale_factor() const override { return 1.0; }
  std::expected<std::optional<Monitor>, ShellError> current_monitor() const override {
    return std::optional<Monitor>();
  }
  std::expected<void, ShellError> set_theme(Theme) override { return {}; }
  std::expected<void, ShellError> set_background_colour(Rgba) override { return {}; }
  std::expected<void, ShellError> start_dragging() override { return {}; }
  void on_window_event(EventListener) override {}

 private:
  std::string label_;
};

// The style masks are sums of bits: 128 alone is non-activating, and 136 is 128 + 8,
// non-activating and resizable. The collection value 257 is 256 + 1. The whole log is compared, so
// an extra, missing or swapped call fails the test.
TEST(LabelsTest, ConversionAppliesTheLabelsPanelSettingsInOrder) {
  const struct {
    std::string_view label;
    std::vector<std::string> applied;
  } cases[] = {
      // The popup keeps the panel's own hides-on-deactivate and collection behaviour.
      {"popup", {"convert:popup", "mask:128", "round"}},
      {"stack", {"convert:stack", "mask:136", "hides:no", "collection:257", "round"}},
  };
  for (const auto& c : cases) {
    RecordingPanels panels;
    LabelledWindow window{std::string(c.label)};
    auto panel = convert_to_panel(panels, window);
    ASSERT_TRUE(panel.has_value()) << c.label;
    EXPECT_EQ((*panel)->label(), c.label);
    EXPECT_EQ(panels.log, c.applied) << c.label;
  }
}

TEST(LabelsTest, ConversionFailsForWindowsAndStopsAtARefusedStyleMask) {
  // Three labels of ordinary windows and one that is not in the table get the same error.
  for (std::string_view label : {"history", "settings", "firstrun", "unknown"}) {
    RecordingPanels panels;
    LabelledWindow window{std::string(label)};
    auto panel = convert_to_panel(panels, window);
    ASSERT_FALSE(panel.has_value());
    EXPECT_EQ(panel.error().message, "window " + std::string(label) + " is not a panel");
    // An empty log shows that the label is checked before convert is called, so the window is left
    // as it was.
    EXPECT_TRUE(panels.log.empty());
  }
  RecordingPanels panels;
  panels.mask_fails = true;
  LabelledWindow stack{"stack"};
  auto panel = convert_to_panel(panels, stack);
  ASSERT_FALSE(panel.has_value());
  EXPECT_EQ(panel.error().message, "style mask refused");
  // The window had been converted by the time the mask was refused. The later steps, from "hides"
  // to "round", were not applied.
  EXPECT_EQ(panels.log, std::vector<std::string>{"convert:stack"});
}

}  // namespace
}  // namespace tervo::shell::labels
