// The headless shell's own classes: the recorded plugins and panels, and the
// helpers its sources share. Included only by shell/headless sources.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/common/panels.h"
#include "shell/headless/headless.h"

namespace tervo::shell::headless {

// The builder's registration name of a plugin ("plugin:dialog", ...).
const char* plugin_name(Plugin::Kind kind);

// Dialogs answered from the test's script; every request is recorded.
class HeadlessApp::DialogsImpl final : public Dialogs {
 public:
  std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) override;
  std::optional<std::filesystem::path> pick_file(const OpenFileRequest& request) override;
  std::optional<PickedApplication> pick_application(const ApplicationRequest& request) override;
  void alert(const AlertRequest& request) override;

  mutable std::mutex mutex;
  std::deque<std::optional<std::filesystem::path>> save_script;
  std::deque<std::optional<std::filesystem::path>> pick_script;
  std::vector<SaveFileRequest> save_requests;
  std::vector<OpenFileRequest> pick_requests;
  std::deque<std::optional<PickedApplication>> application_script;
  std::vector<ApplicationRequest> application_requests;
  std::vector<AlertRequest> alerts;
};

// Records what would be opened; fails while a failure is set.
class HeadlessApp::OpenerImpl final : public Opener {
 public:
  std::expected<void, ShellError> open_url(std::string_view url, std::optional<std::string> with) override;
  std::expected<void, ShellError> open_path(const std::filesystem::path& path,
                                            std::optional<std::string> with) override;
  std::expected<void, ShellError> reveal(const std::filesystem::path& path) override;
  std::expected<void, ShellError> record(std::string entry);

  mutable std::mutex mutex;
  std::optional<std::string> failure;
  std::vector<std::string> opened;
};

// Accelerators held by handlers; a test presses them or marks them taken.
class HeadlessApp::ShortcutsImpl final : public GlobalShortcuts {
 public:
  std::expected<void, ShellError> register_shortcut(std::string_view accelerator, ShortcutHandler handler) override;
  std::expected<void, ShellError> unregister(std::string_view accelerator) override;
  bool is_registered(std::string_view accelerator) const override;
  void on_layout_changed(KeyboardLayoutHandler handler) override;

  mutable std::mutex mutex;
  std::map<std::string, ShortcutHandler> handlers;
  std::set<std::string> taken;
  KeyboardLayoutHandler layout_handler;
};

// A window turned into a panel: showing and hiding go to the window; the key
// flag and the settings are recorded.
class HeadlessPanel final : public Panel {
 public:
  HeadlessPanel(std::shared_ptr<Window> window, PanelClass panel_class);

  const std::string& label() const override { return label_; }
  PanelClass panel_class() const override { return class_; }
  void show() override;
  void hide() override;
  void show_and_make_key() override;
  void make_key() override;
  void resign_key() override;
  bool is_key() const override;
  bool is_visible() const override;
  std::expected<void, ShellError> set_style_mask(std::uint64_t mask) override;
  void set_hides_on_deactivate(bool on) override;
  void set_collection_behaviour(std::uint64_t bits) override;
  void round_chrome() override;

  common::PanelState state() const;

 private:
  std::shared_ptr<Window> window_;
  const std::string label_;
  const PanelClass class_;
  mutable std::mutex mutex_;
  bool key_ = false;
  common::PanelState state_;
};

class HeadlessApp::PanelsImpl final : public Panels {
 public:
  explicit PanelsImpl(HeadlessApp& app) : app_(app) {}

  std::expected<std::shared_ptr<Panel>, ShellError> convert(Window& window, PanelClass panel_class) override;
  std::shared_ptr<Panel> get(const std::string& label) const override;
  std::shared_ptr<Window> to_window(const std::string& label) override;

  std::shared_ptr<HeadlessPanel> find(std::string_view label) const { return registry_.get(label); }
  void clear() { registry_.clear(); }

 private:
  HeadlessApp& app_;
  common::PanelRegistry<HeadlessPanel> registry_;
};

}  // namespace tervo::shell::headless
