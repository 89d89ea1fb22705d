// The table of surfaces in the headless shell: a window built from a label's
// entry shows that label's surface, and a panel label converts into a panel
// of its class with its settings.
#include <gtest/gtest.h>

#include "shell/common/labels.h"
#include "shell/headless/headless.h"

namespace tervo::shell::headless {
namespace {

TEST(HeadlessSurfacesTest, EachLabelOpensAsItsKindWithItsSurface) {
  HeadlessBuilder builder;
  builder.build(AppConfig{});
  auto app = builder.app();
  for (const labels::Label& entry : labels::all()) {
    SCOPED_TRACE(entry.label);
    auto window = app->create_window(labels::window_config(entry));
    ASSERT_TRUE(window.has_value());
    const auto snapshot = app->headless_window(entry.label)->snapshot();
    EXPECT_EQ(labels::surface_of(snapshot.config.url), std::string(entry.surface));
    EXPECT_EQ(snapshot.visible, entry.visible);
    EXPECT_EQ(snapshot.size, entry.inner_size);
    EXPECT_EQ(snapshot.always_on_top, entry.always_on_top);

    auto panel = labels::convert_to_panel(app->panels(), **window);
    EXPECT_EQ(panel.has_value(), entry.kind == labels::Kind::Panel);
    const auto recorded = app->panel_snapshot(entry.label);
    ASSERT_EQ(recorded.has_value(), entry.kind == labels::Kind::Panel);
    EXPECT_EQ(app->panels().get(std::string(entry.label)) != nullptr, entry.kind == labels::Kind::Panel);
    if (!recorded) continue;
    const labels::PanelSettings& traits = *entry.panel;
    EXPECT_EQ(recorded->panel_class, traits.panel_class);
    EXPECT_EQ(recorded->settings.style_mask, traits.style_mask);
    // Unset in the table: left as a new panel has it.
    EXPECT_EQ(recorded->settings.hides_on_deactivate, traits.hides_on_deactivate.value_or(true));
    EXPECT_EQ(recorded->settings.collection_behaviour, traits.collection_behaviour.value_or(0));
    EXPECT_TRUE(recorded->settings.rounded_chrome);
    EXPECT_FALSE(recorded->key);
    EXPECT_FALSE(recorded->visible);
  }
  app->shutdown();
}

}  // namespace
}  // namespace tervo::shell::headless
