// The saved places of the History and Paste Stack windows: one small JSON
// file each in the data folder, written by a saver thread once the window
// has been still for half a second, and flushed at once when the window
// closes and at shutdown.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tervo::window_bounds {

inline constexpr std::string_view kHistoryFile = "history-window.json";
inline constexpr std::string_view kStackFile = "stack-window.json";

// A window's outer top-left corner and inner size, in logical points.
struct Saved {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Saved&, const Saved&) = default;
};

// {"unit":"points","x":..,"y":..,"width":..,"height":..}, compact.
std::string serialise(const Saved& saved);
// The file's text: one object with "unit" "points" and the four integers in
// range, each key once, in any order, other keys ignored; none otherwise.
std::optional<Saved> parse(std::string_view text);

class WindowBounds {
 public:
  // Loads `folder`/`file` and starts the saver thread.
  static std::shared_ptr<WindowBounds> create(const std::filesystem::path& folder, std::string_view file);
  ~WindowBounds();
  WindowBounds(const WindowBounds&) = delete;
  WindowBounds& operator=(const WindowBounds&) = delete;

  // Keeps the geometry as pending and wakes the saver; never touches the file.
  void save(const Saved& geometry);
  // Writes the pending geometry now, if any; each pending geometry is written once.
  void write_pending();
  // The geometry last loaded or handed to the writer.
  std::optional<Saved> saved() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit WindowBounds(std::filesystem::path path) : path_(std::move(path)) {}
  struct Saver;

  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::optional<Saved> saved_;
  std::optional<Saved> pending_;
  std::shared_ptr<Saver> saver_;
};

// The History window's bounds, then the Paste Stack's.
struct WindowGeometry {
  std::shared_ptr<WindowBounds> history;
  std::shared_ptr<WindowBounds> stack;
};

}  // namespace tervo::window_bounds
