#include "core/src/capture/watcher.h"

#include <pthread.h>

#include <algorithm>
#include <exception>

#include "base/log.h"
#include "core/src/capture/object_text.h"
#include "core/src/logging/logging.h"
#include "core/src/settings/privacy_settings.h"

namespace tervo::watcher {

namespace {

constexpr std::string_view kTarget = "tervo_lib::watcher";
constexpr const char* kThreadName = "tervo-clipboard-watch";

bool has(const std::vector<std::string>& types, std::string_view type) {
  return std::find(types.begin(), types.end(), type) != types.end();
}
bool text_available(const std::vector<std::string>& types) { return has(types, platform::kTypeString); }
bool image_available(const std::vector<std::string>& types) {
  return has(types, platform::kTypePng) || has(types, platform::kTypeTiff);
}
bool files_available(const std::vector<std::string>& types) { return has(types, platform::kTypeFileUrl); }

// The file paths of the pasteboard's file URLs, in order.
std::vector<std::string> file_paths(platform::Pasteboard& pasteboard) {
  std::vector<std::string> paths;
  auto urls = pasteboard.read_urls();
  if (!urls) return paths;
  for (auto& url : *urls) {
    if (!url.is_file_url) continue;
    if (url.path) {
      paths.push_back(std::move(*url.path));
    } else if (url.absolute_string) {
      std::string_view s = *url.absolute_string;
      if (s.starts_with("file://")) s.remove_prefix(7);
      paths.emplace_back(s);
    } else {
      paths.emplace_back();
    }
  }
  return paths;
}

void name_this_thread() { pthread_setname_np(pthread_self(), std::string(kThreadName).substr(0, 15).c_str()); }

}  // namespace

std::string suppression_key(const clipboard::ClipboardCapture& capture) {
  struct Key {
    std::string operator()(const clipboard::TextCapture& c) const { return suppression::text_key(c.text); }
    std::string operator()(const clipboard::ImageCapture& c) const { return suppression::image_key(c.bytes); }
    std::string operator()(const clipboard::FilesCapture& c) const { return suppression::files_key(c.paths); }
    std::string operator()(const clipboard::ObjectCapture& c) const { return suppression::bundle_key(c.flavours); }
  };
  return std::visit(Key{}, capture);
}

void CaptureHandler::clear_cursor() {
  if (writer) settings::clear_clipboard_cursor(writer);
}

std::optional<clipboard::TextCapture> CaptureHandler::read_text() {
  auto text = pasteboard->string_for_type(platform::kTypeString);
  if (!text || text->empty()) return std::nullopt;
  clipboard::TextCapture capture{std::move(*text), std::nullopt, std::nullopt};
  if (auto html = pasteboard->string_for_type(platform::kTypeHtml); html && !html->empty())
    capture.html = std::move(*html);
  if (auto rtf = pasteboard->string_for_type(platform::kTypeRtf); rtf && !rtf->empty()) capture.rtf = std::move(*rtf);
  return capture;
}

std::optional<clipboard::ClipboardCapture> CaptureHandler::read_plain(const std::vector<std::string>& types) {
  if (image_available(types)) {
    if (auto image = reader->read_image())
      return clipboard::ImageCapture{std::move(image->bytes), std::move(image->mime), image->width, image->height,
                                     std::nullopt};
  }
  if (text_available(types)) {
    if (auto text = read_text()) return std::move(*text);
  }
  return std::nullopt;
}

std::optional<clipboard::ClipboardCapture> CaptureHandler::read_change(const std::vector<std::string>& types) {
  if (files_available(types)) {
    auto paths = file_paths(*pasteboard);
    if (paths.size() == 1) {
      if (auto picture = reader->read_files_picture(types))
        return clipboard::ImageCapture{std::move(picture->bytes), std::move(picture->mime), picture->width,
                                       picture->height, std::move(paths.front())};
    }
    if (!paths.empty()) return clipboard::FilesCapture{std::move(paths)};
  }

  if (std::all_of(types.begin(), types.end(), [](const std::string& t) { return clipboard::is_generic(t); }))
    return read_plain(types);

  // Rich reading: plain text wins over an application's private flavours.
  if (text_available(types)) {
    if (auto text = read_text()) return std::move(*text);
  }
  std::optional<clipboard::ClipboardImage> preview;
  if (std::any_of(types.begin(), types.end(), [](const std::string& t) { return clipboard::is_generic_raster(t); }))
    preview = reader->read_image();
  if (!preview && has(types, platform::kTypePdf) && render_pdf) {
    if (auto pdf = pasteboard->data_for_type(platform::kTypePdf)) preview = render_pdf(*pdf);
  }
  auto flavours = clipboard::collect_bundle(*pasteboard, types);
  if (std::all_of(flavours.begin(), flavours.end(), [](const platform::Flavour& f) { return clipboard::is_generic(f.type); })) {
    if (preview)
      return clipboard::ImageCapture{std::move(preview->bytes), std::move(preview->mime), preview->width,
                                     preview->height, std::nullopt};
    return read_plain(types);
  }
  clipboard::ObjectCapture object;
  object.text = object_text::object_text(flavours);
  object.label = clipboard::bundle_label(flavours);
  object.flavours = std::move(flavours);
  object.preview = std::move(preview);
  return object;
}

void CaptureHandler::handle(std::uint64_t drive_epoch) {
  auto types = pasteboard->types();
  if (!types) {
    clear_cursor();
    return;
  }
  auto capture = read_change(*types);
  if (!capture) {
    clear_cursor();
    return;
  }

  {
    const std::string key = suppression_key(*capture);
    if (suppression && suppression->lock()->consume(key)) return;  // the program's own write
  }

  capture::PendingIdentity identity{std::nullopt, drive_epoch};
  if (auto* files = std::get_if<clipboard::FilesCapture>(&*capture); files && start_identities) {
    const auto n = std::min(files->paths.size(), kIdentityPaths);
    identity.job = start_identities(std::vector<std::string>(files->paths.begin(), files->paths.begin() + n));
  }

  clear_cursor();
  const capture::CaptureOutcome outcome = service->handle_capture(std::move(*capture), *types, std::move(identity));
  if (on_copy) (*on_copy)(outcome);
}

void CaptureHandler::on_clipboard_change() {
  const bool is_paused = paused && paused->load();
  const std::uint64_t drive_epoch = drive_grants ? drive_grants->read_epoch() : 0;
  if (is_paused) return;
  try {
    handle(drive_epoch);
  } catch (...) {
    LOG_ERROR(kTarget, "capture panicked; watch loop continues");
  }
}

WatchLoop::WatchLoop(CaptureHandler handler) : handler_(std::move(handler)), baseline_(handler_.pasteboard->change_count()) {}

void WatchLoop::poll() {
  const std::int64_t now = handler_.pasteboard->change_count();
  if (baseline_ != 0 && now != baseline_) handler_.on_clipboard_change();
  baseline_ = now;
}

void spawn_clipboard_watcher(CaptureHandler handler) {
  try {
    std::thread([handler = std::move(handler)]() mutable {
      name_this_thread();
      WatchLoop loop(std::move(handler));
      // The loop has no stop: it ends with the process.
      for (;;) {
        std::this_thread::sleep_for(kPollInterval);
        loop.poll();
      }
    }).detach();
  } catch (const std::system_error&) {
    logging::panic("spawn clipboard watch thread");
  }
}

StoppableWatcher::StoppableWatcher(CaptureHandler handler, std::chrono::milliseconds interval) {
  // The baseline is read before the constructor returns.
  thread_ = std::thread([this, loop = WatchLoop(std::move(handler)), interval]() mutable {
    name_this_thread();
    std::unique_lock lock(mutex_);
    while (!cv_.wait_for(lock, interval, [&] { return stopping_; })) {
      lock.unlock();
      loop.poll();
      lock.lock();
    }
  });
}

StoppableWatcher::~StoppableWatcher() { stop(); }

void StoppableWatcher::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace tervo::watcher
