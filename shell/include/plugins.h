// The shell's plugins as the core uses them: dialogs, the opener, the
// global-shortcut layer, the single-instance guard, and the plugin list the
// builder installs in order.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/include/types.h"

namespace tervo::shell {

class App;

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct SaveFileRequest {
  std::string default_name;
  std::optional<FileFilter> filter;  // none: no file-type filter
  std::string title;                 // empty: the toolkit's own
  std::optional<std::filesystem::path> start_dir;
};

struct OpenFileRequest {
  std::optional<FileFilter> filter;
  std::optional<std::filesystem::path> start_dir;
};

// The desktop's installed applications, chosen by name and icon.
struct ApplicationRequest {
  std::string title;
};

struct PickedApplication {
  std::filesystem::path entry;  // the application's desktop entry file
  std::string icon_png;         // its icon as the chooser showed it; empty when it has none
  friend bool operator==(const PickedApplication&, const PickedApplication&) = default;
};

// A modal alert with one button.
struct AlertRequest {
  std::string title;
  std::string body;
  std::string button;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Block the calling thread (never the main thread) until the user answers;
  // none when cancelled or when the answer is not a local path.
  virtual std::optional<std::filesystem::path> save_file(const SaveFileRequest& request) = 0;
  virtual std::optional<std::filesystem::path> pick_file(const OpenFileRequest& request) = 0;
  virtual std::optional<PickedApplication> pick_application(const ApplicationRequest& request) = 0;
  // Main thread only; returns when the button is pressed.
  virtual void alert(const AlertRequest& request) = 0;
};

// Opens addresses and files with the desktop's default handlers; never through a shell.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, ShellError> open_url(std::string_view url,
                                                   std::optional<std::string> with = std::nullopt) = 0;
  virtual std::expected<void, ShellError> open_path(const std::filesystem::path& path,
                                                    std::optional<std::string> with = std::nullopt) = 0;
  virtual std::expected<void, ShellError> reveal(const std::filesystem::path& path) = 0;
};

enum class ShortcutState { Pressed, Released };
using ShortcutHandler = std::function<void(App& app, std::string_view accelerator, ShortcutState state)>;
using KeyboardLayoutHandler = std::function<void(App& app)>;

// System-wide hot keys. Registration and removal run on the main thread.
class GlobalShortcuts {
 public:
  virtual ~GlobalShortcuts() = default;
  // Fails with the layer's text when the accelerator cannot be parsed or the
  // chord is taken.
  virtual std::expected<void, ShellError> register_shortcut(std::string_view accelerator, ShortcutHandler handler) = 0;
  virtual std::expected<void, ShellError> unregister(std::string_view accelerator) = 0;
  virtual bool is_registered(std::string_view accelerator) const = 0;
  // What runs on the main thread after the keyboard's mapping or layout
  // changed: a chord registered before may sit on another key now, until it
  // is unregistered and registered again. Changes that come together may be
  // announced once. One handler; a later call replaces it.
  virtual void on_layout_changed(KeyboardLayoutHandler handler) = 0;
};

// Called in the running instance each time the executable is launched again.
using SecondInstanceHandler =
    std::function<void(App& app, const std::vector<std::string>& args, const std::string& cwd)>;

// One entry of the builder's ordered plugin list.
struct Plugin {
  enum class Kind { SingleInstance, Dialog, Opener, GlobalShortcut, Updater, Panel };
  Kind kind;
  SecondInstanceHandler on_second_instance;  // SingleInstance only

  static Plugin single_instance(SecondInstanceHandler handler) { return {Kind::SingleInstance, std::move(handler)}; }
  static Plugin dialog() { return {Kind::Dialog, {}}; }
  static Plugin opener() { return {Kind::Opener, {}}; }
  static Plugin global_shortcut() { return {Kind::GlobalShortcut, {}}; }
  static Plugin updater() { return {Kind::Updater, {}}; }
  static Plugin panel() { return {Kind::Panel, {}}; }
};

}  // namespace tervo::shell
