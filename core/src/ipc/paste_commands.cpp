#include "core/src/ipc/paste_commands.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/suppression.h"
#include "core/src/ipc/commands.h"
#include "core/src/paste/dismiss.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/keystroke.h"
#include "core/src/paste/paste.h"
#include "core/src/settings/privacy_settings.h"

namespace tervo::commands {

namespace {

constexpr const char* kPasteCommandsLog = "tervo_lib::commands";
constexpr auto kHandshake = std::chrono::seconds(2);
constexpr auto kSnapshotWait = std::chrono::milliseconds(250);

using SuppressionRef = std::shared_ptr<Locked<suppression::SuppressionBuffer>>;

struct Services {
  std::shared_ptr<db::Db> db;
  SuppressionRef suppression;
  std::shared_ptr<clipboard::ClipboardWriter> writer;
};

std::expected<Services, HostError> services(shell::App& app) {
  Services s{app.try_state<db::Db>(), app.try_state<Locked<suppression::SuppressionBuffer>>(),
             app.try_state<clipboard::ClipboardWriter>()};
  if (!s.db || !s.suppression || !s.writer) return std::unexpected(HostError::internal("paste services not managed"));
  return s;
}

std::expected<std::filesystem::path, HostError> data_dir(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(HostError::internal(dir.error().message));
  return *dir;
}

std::string opt_bool(std::optional<bool> v) { return v ? (*v ? "true" : "false") : "null"; }

// The one-shot handshake of a dismissal.
struct Handshake {
  std::mutex mutex;
  std::condition_variable cv;
  bool signalled = false;
  bool dropped = false;
};

}  // namespace

WriteJob text_write_job(shell::App& app, std::string text, std::optional<std::string> html) {
  auto s = services(app);
  if (!s) return [error = s.error()]() -> std::expected<void, HostError> { return std::unexpected(error); };
  return [s = *s, text = std::move(text), html = std::move(html)]() -> std::expected<void, HostError> {
    settings::clear_clipboard_cursor(s.db->write);
    return paste::write_text_suppressed(*s.suppression, *s.writer, text, html, std::nullopt);
  };
}

WriteJob item_write_job(shell::App& app, std::filesystem::path data_dir, std::string id, bool plain) {
  auto s = services(app);
  if (!s) return [error = s.error()]() -> std::expected<void, HostError> { return std::unexpected(error); };
  return [s = *s, data_dir = std::move(data_dir), id = std::move(id), plain]() -> std::expected<void, HostError> {
    settings::clear_clipboard_cursor(s.db->write);
    auto written = paste::write_item_suppressed(*s.db->reader1, data_dir, *s.suppression, *s.writer, id, plain);
    if (written) settings::set_clipboard_cursor(s.db->write, id);
    return written;
  };
}

std::expected<void, HostError> spawn_write(WriteJob job) { return run_blocking(std::move(job)); }

std::expected<void, HostError> clipboard_write_text(const shell::AppHandle& app, std::string text,
                                                    std::optional<std::string> html) {
  return spawn_write(text_write_job(*app, std::move(text), std::move(html)));
}

std::expected<void, HostError> clipboard_write_item(const shell::AppHandle& app, std::string id,
                                                    std::optional<bool> plain) {
  auto dir = data_dir(*app);
  if (!dir) return std::unexpected(dir.error());
  return spawn_write(item_write_job(*app, std::move(*dir), std::move(id), plain.value_or(false)));
}

std::string focus_snapshot(shell::App& app) {
  struct Channel {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<std::string> text;
  };
  auto channel = std::make_shared<Channel>();
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotWait;
  const bool posted = app.run_on_main_thread([channel, handle = app.handle()] {
    shell::App& a = *handle;
    std::string front = "none";
    auto desktop = a.try_state<frontmost::Desktop>();
    if (desktop && desktop->windows) {
      if (auto w = desktop->windows->active_window()) front = fmt::format("{}/{}", w->app_name, w->pid);
    }
    std::string popup_key = "null";
    if (auto popup = a.window("popup")) {
      if (auto focused = popup->is_focused()) popup_key = *focused ? "true" : "false";
    }
    std::string last = "None";
    if (auto record = a.try_state<frontmost::LastFrontmost>(); record && record->pid()) {
      last = fmt::format("Some({})", *record->pid());
    }
    const bool trusted = desktop && desktop->can_post();
    std::string text =
        fmt::format("frontmost={} popup_key={} last_frontmost_pid={} ax_trusted={}", front, popup_key, last, trusted);
    std::lock_guard lock(channel->mutex);
    channel->text = std::move(text);
    channel->cv.notify_all();
  });
  if (!posted) return "probe=main-thread-unreachable";
  std::unique_lock lock(channel->mutex);
  if (!channel->cv.wait_until(lock, deadline, [&] { return channel->text.has_value(); })) return "probe=timeout";
  return *channel->text;
}

std::expected<void, HostError> run_paste_tail(const shell::AppHandle& app, std::string_view label, WriteJob job,
                                              bool synth) {
  std::string_view surface;
  void (*dismiss)(shell::App&) = nullptr;
  if (label == "popup") {
    surface = "SmartPaste";
    dismiss = &paste::dismiss_popup_terminal;
  } else if (label == "history") {
    surface = "History";
    dismiss = &paste::dismiss_history_terminal;
  } else {
    return spawn_write(std::move(job));
  }
  auto handshake = std::make_shared<Handshake>();
  // The handshake is dropped unsignalled when the task dies unrun.
  struct Signal {
    std::shared_ptr<Handshake> h;
    bool sent = false;
    ~Signal() {
      if (sent || !h) return;
      std::lock_guard lock(h->mutex);
      h->dropped = true;
      h->cv.notify_all();
    }
  };
  auto signal = std::make_shared<Signal>();
  signal->h = handshake;
  const bool posted = app->run_on_main_thread([handle = app, dismiss, signal] {
    dismiss(*handle);
    std::lock_guard lock(signal->h->mutex);
    signal->sent = true;
    signal->h->signalled = true;
    signal->h->cv.notify_all();
  });
  if (!posted) return std::unexpected(HostError::internal("the event loop has ended"));
  signal.reset();
  return run_blocking([app, handshake, surface, synth, job = std::move(job)]() -> std::expected<void, HostError> {
    {
      std::unique_lock lock(handshake->mutex);
      const bool done =
          handshake->cv.wait_for(lock, kHandshake, [&] { return handshake->signalled || handshake->dropped; });
      if (!done || !handshake->signalled) LOG_WARN(kPasteCommandsLog, "paste.dismiss-handshake-timeout");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    if (log::enabled(log::Level::Debug, kPasteCommandsLog)) {
      LOG_DEBUG(kPasteCommandsLog, "paste.tail.focus surface={} synth={} {}", surface, synth, focus_snapshot(*app));
    }
    auto result = job();
    LOG_DEBUG(kPasteCommandsLog, "paste.tail.write ok={}", result.has_value());
    if (result && synth) {
      result = keystroke::synth_with_warning(*app,
                                             surface == "SmartPaste" ? keystroke::From::Popup : keystroke::From::Other);
      LOG_DEBUG(kPasteCommandsLog, "paste.tail.synth ok={}", result.has_value());
    }
    LOG_DEBUG(kPasteCommandsLog, "paste.tail.end ok={}", result.has_value());
    return result;
  });
}

std::expected<void, HostError> paste_apply(const shell::AppHandle& app, const std::shared_ptr<shell::Window>& window,
                                           std::string text, std::optional<bool> synth,
                                           std::optional<std::string> html) {
  const std::string label = window->label();
  std::size_t chars = 0;
  for (const unsigned char c : text) chars += (c & 0xC0) != 0x80;
  LOG_DEBUG(kPasteCommandsLog, "paste.apply.request kind=text chars={} synth={} sender={}", chars, opt_bool(synth),
            log::quote_value(label));
  return run_paste_tail(app, label, text_write_job(*app, std::move(text), std::move(html)), synth.value_or(true));
}

std::expected<void, HostError> paste_apply_item(const shell::AppHandle& app,
                                                const std::shared_ptr<shell::Window>& window, std::string id,
                                                std::optional<bool> synth, std::optional<bool> plain) {
  const std::string label = window->label();
  LOG_DEBUG(kPasteCommandsLog, "paste.apply.request kind=item id={} synth={} plain={} sender={}", log::quote_value(id),
            opt_bool(synth), opt_bool(plain), log::quote_value(label));
  auto dir = data_dir(*app);
  if (!dir) return std::unexpected(dir.error());
  return run_paste_tail(app, label, item_write_job(*app, std::move(*dir), std::move(id), plain.value_or(false)),
                        synth.value_or(true));
}

std::string permissions_query(shell::App& app, std::string_view permission) {
  if (permission != "accessibility") return "not-applicable";
  auto desktop = app.try_state<frontmost::Desktop>();
  return desktop && desktop->trusted && desktop->trusted() ? "granted" : "denied";
}

std::expected<void, HostError> permissions_open_settings(std::string_view permission) {
  if (permission != "accessibility") return {};
  return std::unexpected(HostError::unavailable(
      "open System Settings failed: no setting grants it here; pasting needs the X server's XTEST extension"));
}

}  // namespace tervo::commands
