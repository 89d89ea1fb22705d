/*
 * Checks the tray's menu builder and its choice of icon frame by calling them directly, without
 * starting the program. The menu test builds three states, flattens the first two to a list of ids
 * so that order and separators are compared together, then looks at single items. The icon test
 * maps states to frame numbers and afterwards reads the header of each frame's PNG.
 */
#include "core/src/windows/tray.h"

#include <gtest/gtest.h>

namespace tervo::tray {
namespace {

// An item without an id, such as the Pause submenu, is listed by its title. Children of a submenu
// are not descended into, so tests look at those through items.
std::vector<std::string> ids(const shell::Menu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu) {
    if (item.kind == shell::MenuItem::Kind::Predefined) {
      out.push_back("—");
    } else {
      out.push_back(item.id.empty() ? item.title : item.id);
    }
  }
  return out;
}

TEST(TrayMenu, ItsBlocksFollowTheState) {
  const MenuAccelerators keys{"Super+Shift+P", "CommandOrControl+Shift+H", std::nullopt};
  auto fresh = build_menu(false, std::nullopt, UpdateOffer::None, keys, false);
  EXPECT_EQ(ids(fresh), (std::vector<std::string>{"Pause", "—", "open-history", "paste-stack", "—", "browse-actions",
                                                  "about", "settings", "—", "quit"}));
  EXPECT_EQ(fresh[0].items.back().id, "pause-indefinite");
  EXPECT_EQ(fresh[0].items.back().accelerator, "Super+Shift+P");
  EXPECT_EQ(fresh[2].accelerator, "CommandOrControl+Shift+H");
  EXPECT_EQ(fresh[3].accelerator, std::nullopt);
  EXPECT_EQ(fresh[5].title, "Browse Actions…");

  auto paused = build_menu(true, keystroke_warning(true), UpdateOffer::Install, keys, false);
  EXPECT_EQ(ids(paused), (std::vector<std::string>{"warning-header", "warning-dismiss", "—", "update-install", "—",
                                                   "resume", "—", "open-history", "paste-stack", "—", "browse-actions",
                                                   "about", "settings", "—", "quit"}));
  EXPECT_FALSE(paused[0].enabled);
  EXPECT_EQ(paused[0].title, "Last paste failed. The copy is on the clipboard; Ctrl+V to paste manually.");
  // Index 5 is "resume": while paused it carries the pause shortcut that the submenu's last item
  // had in the fresh menu.
  EXPECT_EQ(paused[5].accelerator, "Super+Shift+P");

  auto permission = build_menu(false, keystroke_warning(false), UpdateOffer::Downloading, {}, true);
  EXPECT_EQ(permission[0].id, "warning-permission");
  EXPECT_EQ(permission[0].title, "Can’t paste for you: this X server has no XTEST extension");
  EXPECT_EQ(permission[0].icon_png, warning_icon_png(true));
  // Nothing on this desktop grants XTEST: the warning offers only its dismissal.
  EXPECT_EQ(ids(permission[0].items), std::vector<std::string>{"warning-dismiss"});
  EXPECT_EQ(permission[2].id, "update-downloading");
  EXPECT_FALSE(permission[2].enabled);
}

TEST(TrayIcon, TheFrameFollowsWarningPauseAndBadgeInThatOrder) {
  struct Case {
    TrayUiState state;
    bool dark;
    int frame;
  };
  const std::vector<Case> cases{
      {{}, false, 0},
      {{.paused = true}, false, 1},
      {{.paused = true, .warning_shown = true}, false, 2},
      {{.paused = true, .warning_shown = true}, true, 3},
      {{.update_badge = true}, false, 4},
      {{.update_badge = true}, true, 5},
      {{.paused = true, .update_badge = true}, true, 1},
  };
  // A warning wins over pause, giving 2 or 3 by darkness, and pause wins over the badge, giving 1
  // even when dark.
  for (const auto& c : cases) EXPECT_EQ(frame_for(c.state, c.dark), c.frame);
  for (int i = 0; i < 6; ++i) {
    const std::string& png = frame_png(i);
    // Width and height occupy bytes 16 to 23 of a PNG, so a shorter string could not be compared
    // below. The expected text needs its explicit length 8 because it contains zero bytes.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\0\x24\0\0\0\x24", 8));  // 36 x 36
  }
  EXPECT_NE(frame_png(2), frame_png(3));
}

}  // namespace
}  // namespace tervo::tray
