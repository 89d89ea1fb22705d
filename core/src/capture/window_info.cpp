/*
 * Describes the front window by combining the platform's window query with its separately fetched
 * title and URL. The three public queries each ask for the active window afresh, so their answers
 * may concern different windows. Empty platform strings become absent fields on the way, and app
 * keys for sources and icons come from the same function, so they match.
 */
#include "core/src/capture/window_info.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "core/src/util/base64.h"
#include "engine/src/context/window_title.h"

namespace tervo::window_info {

namespace {

using engine::context::text_detail::to_lower;
using engine::context::text_detail::trim_white_space;

}  // namespace

// Lower-casing comes first so that the suffix test ignores case: "My  Notes.APP" gives "my-notes".
// Only one suffix goes, so "a.app.exe" gives "a.app", and a space before the suffix remains as a
// trailing "-".
std::string derive_app_key(std::string_view name) {
  std::string lower = to_lower(name);
  std::string_view base = lower;
  if (base.size() >= 4 && (base.ends_with(".app") || base.ends_with(".exe"))) base.remove_suffix(4);
  std::string out;
  out.reserve(base.size());
  bool in_space = false;
  for (std::int32_t i = 0, n = static_cast<std::int32_t>(base.size()); i < n;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    // Advances i past one code point and sets c negative for ill-formed UTF-8; such bytes are not
    // white space and are copied unchanged.
    U8_NEXT(base.data(), i, n, c);
    if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
      // Only the first white space of a run writes a dash.
      if (!in_space) out += '-';
      in_space = true;
      continue;
    }
    in_space = false;
    out.append(base.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

std::optional<SourceInfo> to_source_info(std::string_view app_name, std::string_view bundle_file_name,
                                         std::string_view title, std::string_view url) {
  if (app_name.empty()) return std::nullopt;
  SourceInfo info;
  info.app_name = std::string(app_name);
  if (!bundle_file_name.empty()) info.app_key = derive_app_key(bundle_file_name);
  if (!title.empty()) info.window_title = std::string(title);
  if (!url.empty()) info.url = std::string(url);
  return info;
}

std::optional<SourceInfo> ActiveWindowProvider::source_of(const platform::FrontWindow& window) {
  // Must stay alive until the return, because the title and URL below are views that
  // to_source_info copies.
  const platform::WindowStrings strings = windows_->window_strings(window.pid, window.app_name);
  // The title is trimmed; a blank one counts as absent.
  const std::string_view title = strings.title ? trim_white_space(*strings.title) : std::string_view();
  const std::string_view url = strings.url ? std::string_view(*strings.url) : std::string_view();
  return to_source_info(window.app_name, window.bundle_file_name, title, url);
}

std::optional<SourceInfo> ActiveWindowProvider::capture_source() {
  auto window = windows_->active_window();
  if (!window) return std::nullopt;
  return source_of(*window);
}

std::optional<TargetWindow> ActiveWindowProvider::capture_target() {
  auto window = windows_->active_window();
  if (!window) return std::nullopt;
  TargetWindow target;
  // An id of 0 means the platform named no window, so the field stays absent.
  if (window->window != 0) target.window = window->window;
  // Without an application name both info and pid stay absent, but the position and size below are
  // still filled in.
  if (auto source = source_of(*window)) {
    target.info = dto::RawWindowInfo{source->app_name.value_or(""), source->app_key, source->window_title, source->url};
    target.pid = window->pid;
  }
  target.x = static_cast<double>(window->x);
  target.y = static_cast<double>(window->y);
  target.width = static_cast<double>(window->width);
  target.height = static_cast<double>(window->height);
  return target;
}

std::optional<FrontmostIcon> ActiveWindowProvider::frontmost_icon() {
  auto window = windows_->active_window();
  // The key needs the bundle file name, not the application name, so an application with an empty
  // name can still have an icon.
  if (!window || window->bundle_file_name.empty()) return std::nullopt;
  FrontmostIcon icon{derive_app_key(window->bundle_file_name), ""};
  if (!window->bundle_path.empty()) {
    // A missing or empty PNG leaves data_url empty, and the key is still returned.
    if (auto png = icons_->icon_png(window->bundle_path); png && !png->empty())
      icon.data_url = "data:image/png;base64," + base64::encode(*png);
  }
  return icon;
}

}  // namespace tervo::window_info
