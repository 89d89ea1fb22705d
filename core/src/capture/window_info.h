// What the window in front is: where a copy came from (`capture_source`),
// which window a paste will go to (`capture_target`) and the front
// application's icon (`frontmost_icon`). Also the one normalisation of an
// application name into its app key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/history/dto.h"
#include "core/src/history/storage.h"
#include "platform/include/window_system.h"

namespace tervo::window_info {

// The source of a capture: application name (never empty when given by a
// provider), app key, window title and URL.
using SourceInfo = storage::SourceInfo;

// The front window as a paste target.
struct TargetWindow {
  std::optional<dto::RawWindowInfo> info;  // absent when the application name is empty
  std::optional<std::int32_t> pid;         // present exactly when info is
  std::optional<std::uint64_t> window;     // the window's id when the platform names it
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const TargetWindow&, const TargetWindow&) = default;
};

// The front application's key and its icon as "data:image/png;base64,..."
// (the empty text when no icon could be drawn).
struct FrontmostIcon {
  std::string app_key;
  std::string data_url;
  friend bool operator==(const FrontmostIcon&, const FrontmostIcon&) = default;
};

class WindowInfoProvider {
 public:
  virtual ~WindowInfoProvider() = default;
  virtual std::optional<SourceInfo> capture_source() = 0;
  virtual std::optional<FrontmostIcon> frontmost_icon() = 0;
  virtual std::optional<TargetWindow> capture_target() = 0;
};

// The provider over the platform's active-window query and window strings.
// Stateless apart from the platform objects it uses.
class ActiveWindowProvider final : public WindowInfoProvider {
 public:
  ActiveWindowProvider(std::shared_ptr<platform::WindowSystem> windows, std::shared_ptr<platform::IconSource> icons)
      : windows_(std::move(windows)), icons_(std::move(icons)) {}

  std::optional<SourceInfo> capture_source() override;
  std::optional<FrontmostIcon> frontmost_icon() override;
  std::optional<TargetWindow> capture_target() override;

 private:
  std::optional<SourceInfo> source_of(const platform::FrontWindow& window);

  std::shared_ptr<platform::WindowSystem> windows_;
  std::shared_ptr<platform::IconSource> icons_;
};

// The app key of an application or bundle name: lower-cased (full Unicode
// mapping), one trailing ".app" or ".exe" removed, each run of White_Space
// replaced by one "-" (nothing trimmed). Possibly empty.
std::string derive_app_key(std::string_view name);

// An empty application name gives none; the key comes from the bundle file
// name when that is not empty; title and URL are present when not empty.
std::optional<SourceInfo> to_source_info(std::string_view app_name, std::string_view bundle_file_name,
                                         std::string_view title, std::string_view url);

}  // namespace tervo::window_info
