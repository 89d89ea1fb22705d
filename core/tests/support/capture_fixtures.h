// Shared pieces of the capture tests: encoded test images, a headless
// application with the capture wired over the memory platform and a
// migrated database, and small fakes of the capture's collaborators.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/src/capture/capture.h"
#include "core/src/capture/capture_wiring.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/watcher.h"
#include "core/src/capture/window_info.h"
#include "core/tests/support/database_fixtures.h"
#include "core/tests/support/items_db.h"
#include "platform/memory/memory_pasteboard.h"
#include "platform/memory/memory_pdf_renderer.h"
#include "platform/memory/memory_window_system.h"
#include "shell/headless/headless.h"

namespace tervo::test {

using platform::Bytes;
using platform::Flavour;

Bytes bytes_of(std::string_view text);
Flavour flavour(std::string type, std::string_view data);
Flavour flavour(std::string type, Bytes data);

// Straight RGBA pixels of the given size, filled with one colour.
Bytes solid_rgba(std::uint32_t width, std::uint32_t height, std::uint8_t r, std::uint8_t g, std::uint8_t b,
                 std::uint8_t a);
// Encoded images of the given size.
Bytes png_image(std::uint32_t width, std::uint32_t height);
Bytes jpeg_image(std::uint32_t width, std::uint32_t height);
Bytes tiff_image(std::uint32_t width, std::uint32_t height);
// A 1 x 1 PNG file whose IHDR claims this size (its pixels do not match).
Bytes png_header_only(std::uint32_t width, std::uint32_t height);

// The window of an application as the memory window system shows it.
platform::FrontWindow app_window(std::int32_t pid, std::string name, std::string bundle_file_name);

// A window-information provider that answers from fields.
struct ScriptedProvider final : window_info::WindowInfoProvider {
  std::optional<window_info::SourceInfo> source;
  std::optional<window_info::FrontmostIcon> icon;
  int icon_requests = 0;
  std::optional<window_info::SourceInfo> capture_source() override { return source; }
  std::optional<window_info::FrontmostIcon> frontmost_icon() override {
    ++icon_requests;
    return icon;
  }
  std::optional<window_info::TargetWindow> capture_target() override { return std::nullopt; }
};

// A capture service over a migrated database with a recording backend,
// counting ids and a fake classifier; its parts stay reachable.
struct ServiceFixture {
  ServiceFixture();
  ItemsDb items;
  BackendFixture backend{items};
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::shared_ptr<settings::SharedPrivacySettings> privacy =
      std::make_shared<settings::SharedPrivacySettings>(settings::PrivacySettings{});
  std::shared_ptr<icons::IconAttempts> attempts = std::make_shared<icons::IconAttempts>();
  std::shared_ptr<file_preview::DriveGrants> grants = std::make_shared<file_preview::DriveGrants>();
  std::shared_ptr<capture::CaptureService> service;

  std::filesystem::path blobs() const { return items.dir.path() / "blobs.noindex"; }
  std::filesystem::path icon_dir() const { return items.dir.path() / "icons.noindex"; }
  capture::CaptureOutcome handle(clipboard::ClipboardCapture capture, std::vector<std::string> types = {},
                                 capture::PendingIdentity identity = {});
  // The rows of the items table as "id|kind|engine_version".
  std::vector<std::vector<std::string>> rows(const std::string& sql);
};

// The capture wired into a headless application over the memory platform:
// the watcher's loop is driven by poll(), never by a thread.
struct WiredCapture {
  WiredCapture();
  ~WiredCapture();
  ItemsDb items;
  std::shared_ptr<shell::headless::HeadlessApp> app;
  std::shared_ptr<platform::memory::MemoryPasteboard> pasteboard =
      std::make_shared<platform::memory::MemoryPasteboard>();
  std::shared_ptr<platform::memory::MemoryWindowSystem> windows =
      std::make_shared<platform::memory::MemoryWindowSystem>();
  std::shared_ptr<platform::memory::MemoryIconSource> icons = std::make_shared<platform::memory::MemoryIconSource>();
  std::shared_ptr<platform::memory::MemoryInstalledApps> installed =
      std::make_shared<platform::memory::MemoryInstalledApps>();
  std::shared_ptr<platform::memory::MemoryPdfRenderer> pdf = std::make_shared<platform::memory::MemoryPdfRenderer>();
  std::optional<watcher::WatchLoop> loop;

  // Builds the application, wires the capture and (when asked) goes live.
  void wire(bool go_live = true);
  void poll() { loop->poll(); }
  std::vector<std::vector<std::string>> rows(const std::string& sql);
  std::vector<std::string> event_names() const;
};

}  // namespace tervo::test
