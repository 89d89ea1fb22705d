// Desktop entries, the installed list and the icon lookup over temporary
// data folders; the _NET_WM_ICON choice.
#include "platform/linux/desktop_entries.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/linux/x11_windows.h"

namespace tervo::test {
namespace {

namespace fs = std::filesystem;
using namespace platform::xdg;

struct Dirs {
  fs::path root;
  Dirs() {
    std::string pattern = (fs::temp_directory_path() / "tervo-xdg-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~Dirs() { fs::remove_all(root); }
  fs::path dir(const std::string& name) const { return root / name; }
  void write(const fs::path& file, std::string_view text) const {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
};

TEST(DesktopEntry, TheApplicationGroupIsRead) {
  auto e = parse_desktop_entry(
      "# comment\n[Desktop Entry]\nType=Application\nName=Text  Editor\nName[de]=Texteditor\n"
      "Exec=\"/opt/my app/bin/edit\" --new %U\nTryExec=edit\nIcon=accessories-text-editor\n"
      "StartupWMClass=Gedit\n[Desktop Action new]\nName=Other\nExec=other\n",
      "org.gnome.gedit.desktop", "/x/org.gnome.gedit.desktop");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "Text  Editor");
  EXPECT_EQ(e->exec_program, "/opt/my app/bin/edit");
  EXPECT_EQ(e->try_exec, "edit");
  EXPECT_EQ(e->icon, "accessories-text-editor");
  EXPECT_EQ(e->startup_wm_class, "Gedit");
  EXPECT_FALSE(e->hidden);
}

TEST(DesktopEntry, WhatIsNotAnApplicationIsNone) {
  for (std::string_view text :
       {"[Desktop Entry]\nType=Link\nName=Home\nURL=https://x\n", "[Desktop Entry]\nType=Application\n",
        "Type=Application\nName=No group\n", "[Other]\nType=Application\nName=Elsewhere\n"})
    EXPECT_EQ(parse_desktop_entry(text, "a.desktop", "/a.desktop"), std::nullopt) << text;
}

TEST(DesktopEntry, EarlierFoldersShadowLaterOnesAndHiddenEntriesAreLeftOut) {
  Dirs d;
  d.write(d.dir("home/applications/editor.desktop"), "[Desktop Entry]\nType=Application\nName=My Editor\n");
  d.write(d.dir("home/applications/gone.desktop"), "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
  d.write(d.dir("sys/applications/editor.desktop"), "[Desktop Entry]\nType=Application\nName=Editor\n");
  d.write(d.dir("sys/applications/gone.desktop"), "[Desktop Entry]\nType=Application\nName=Gone\n");
  d.write(d.dir("sys/applications/kde/viewer.desktop"), "[Desktop Entry]\nType=Application\nName=Viewer\n");
  d.write(d.dir("sys/applications/notes.txt"), "[Desktop Entry]\nType=Application\nName=Not a desktop file\n");
  const auto entries = scan_entries({d.dir("home"), d.dir("sys"), d.dir("missing")});
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "My Editor");
  EXPECT_EQ(entries[1].id, "kde-viewer.desktop");

  DesktopInstalledApps apps({d.dir("home"), d.dir("sys")});
  EXPECT_EQ(apps.installed_bundles(), (std::vector<platform::InstalledBundle>{
                                          {"My Editor", d.dir("home/applications/editor.desktop").string()},
                                          {"Viewer", d.dir("sys/applications/kde/viewer.desktop").string()}}));
}

TEST(DesktopEntry, ThePickerOpensTheSystemApplicationsFolderAndReadsTheChosenName) {
  Dirs d;
  d.write(d.dir("home/applications/editor.desktop"), "[Desktop Entry]\nType=Application\nName=My Editor\n");
  d.write(d.dir("sys/applications/term.desktop"), "[Desktop Entry]\nType=Application\nName=Terminal\n");
  d.write(d.dir("sys/applications/link.desktop"), "[Desktop Entry]\nType=Link\nName=Home\nURL=https://x\n");
  DesktopInstalledApps apps({d.dir("home"), d.dir("sys"), d.dir("missing")});
  const auto picker = apps.picker_folder();
  EXPECT_EQ(picker.extensions, std::vector<std::string>{"desktop"});
  EXPECT_EQ(picker.folder, d.dir("sys/applications"));
  EXPECT_EQ(apps.name_of(d.dir("sys/applications/term.desktop")), "Terminal");
  EXPECT_EQ(apps.name_of(d.dir("sys/applications/link.desktop")), std::nullopt);
  EXPECT_EQ(apps.name_of(d.dir("sys/applications/absent.desktop")), std::nullopt);

  // Without any applications folder the system's usual one is offered.
  DesktopInstalledApps none({d.dir("missing")});
  EXPECT_EQ(none.picker_folder().folder, fs::path("/usr/share/applications"));
}

TEST(DesktopEntry, AWindowFindsItsEntry) {
  auto entry = [](std::string id, std::string name, std::string exec, std::string wm_class) {
    DesktopEntry e;
    e.id = std::move(id);
    e.name = std::move(name);
    e.exec_program = std::move(exec);
    e.startup_wm_class = std::move(wm_class);
    return e;
  };
  const std::vector<DesktopEntry> entries = {
      entry("org.gnome.Nautilus.desktop", "Files", "nautilus", ""),
      entry("firefox-esr.desktop", "Firefox ESR", "/usr/lib/firefox-esr/firefox-esr", ""),
      entry("code.desktop", "Visual Studio Code", "/usr/share/code/code", "Code"),
  };
  struct Case {
    std::string instance, klass, exe, want;
  };
  for (const Case& c :
       {Case{"code", "Code", "code", "Visual Studio Code"},
        Case{"org.gnome.Nautilus", "Org.gnome.Nautilus", "nautilus", "Files"},
        Case{"nautilus", "Nautilus", "", "Files"}, Case{"Navigator", "firefox-esr", "firefox-esr", "Firefox ESR"},
        Case{"x", "y", "firefox-esr", "Firefox ESR"}, Case{"x", "y", "z", ""}}) {
    const DesktopEntry* found = match_entry(entries, c.instance, c.klass, c.exe);
    EXPECT_EQ(found ? found->name : "", c.want) << c.klass;
  }
}

TEST(DesktopEntry, IconsArePngFilesOfTheHicolorThemeOrPixmaps) {
  Dirs d;
  const std::string png("\x89PNG\r\n\x1a\n....", 12);
  d.write(d.dir("a/icons/hicolor/32x32/apps/app.png"), png);
  d.write(d.dir("b/icons/hicolor/128x128/apps/app.png"), png);
  d.write(d.dir("b/icons/hicolor/scalable/apps/vector.svg"), "<svg/>");
  d.write(d.dir("b/pixmaps/old.png"), png);
  d.write(d.dir("b/pixmaps/fake.png"), "not a png");
  const std::vector<fs::path> dirs = {d.dir("a"), d.dir("b")};
  EXPECT_EQ(find_icon_png(dirs, "app"), d.dir("b/icons/hicolor/128x128/apps/app.png"));
  EXPECT_EQ(find_icon_png(dirs, "old"), d.dir("b/pixmaps/old.png"));
  EXPECT_EQ(find_icon_png(dirs, "vector"), std::nullopt);
  EXPECT_EQ(find_icon_png(dirs, d.dir("b/pixmaps/old.png").string()), d.dir("b/pixmaps/old.png"));
  EXPECT_EQ(find_icon_png(dirs, "../pixmaps/old"), std::nullopt);
  EXPECT_EQ(find_icon_png(dirs, ""), std::nullopt);
  EXPECT_TRUE(read_png_file(d.dir("b/pixmaps/old.png")));
  EXPECT_FALSE(read_png_file(d.dir("b/pixmaps/fake.png")));
}

TEST(NetWmIcon, TheLargestUpTo256OrElseTheSmallestIsTaken) {
  auto icon = [](unsigned long w, unsigned long h, unsigned long argb) {
    std::vector<unsigned long> v = {w, h};
    v.insert(v.end(), w * h, argb);
    return v;
  };
  auto join = [](std::vector<std::vector<unsigned long>> parts) {
    std::vector<unsigned long> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto a = platform::x11::pick_net_wm_icon(join({icon(16, 16, 0xFF102030), icon(48, 48, 0x80FF0000)}));
  ASSERT_TRUE(a);
  EXPECT_EQ(a->width, 48u);
  EXPECT_EQ(std::vector<std::uint8_t>(a->rgba.begin(), a->rgba.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 128}));
  auto b = platform::x11::pick_net_wm_icon(join({icon(512, 512, 1), icon(300, 300, 2)}));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 300u);
  // A truncated entry ends the list; nothing well-formed gives none.
  auto truncated = icon(8, 8, 3);
  truncated.resize(20);
  EXPECT_FALSE(platform::x11::pick_net_wm_icon(truncated));
  EXPECT_FALSE(platform::x11::pick_net_wm_icon(std::vector<unsigned long>{0, 0}));
  auto c = platform::x11::pick_net_wm_icon(join({icon(4, 4, 5), truncated}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->width, 4u);
}

}  // namespace
}  // namespace tervo::test
