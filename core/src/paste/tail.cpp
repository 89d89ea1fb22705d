/*
 * Pastes in a fixed order: the surface goes away, the content reaches the clipboard, then the
 * keystroke is sent. The write is a closure made beforehand by one of the builders, which use
 * with_services to bind the database, the suppression buffer and the writer; the clipboard is
 * untouched until that closure is called. Work on windows goes to the main thread with a bounded
 * wait, and when no answer comes, main_thread_alive tells a late thread from an ended one.
 */
#include "core/src/paste/tail.h"

#include "base/log.h"
#include "core/src/capture/clipboard.h"
#include "core/src/capture/suppression.h"
#include "core/src/database/db.h"
#include "core/src/paste/dismiss.h"
#include "core/src/paste/frontmost.h"
#include "core/src/paste/keystroke.h"
#include "core/src/paste/paste.h"
#include "core/src/settings/privacy_settings.h"

namespace tervo::paste {

namespace {

constexpr const char* kTailLog = "tervo_lib::commands";

struct Services {
  std::shared_ptr<db::Db> db;
  std::shared_ptr<Locked<suppression::SuppressionBuffer>> suppression;
  std::shared_ptr<clipboard::ClipboardWriter> writer;
};

std::expected<Services, HostError> services(shell::App& app) {
  Services s{app.try_state<db::Db>(), app.try_state<Locked<suppression::SuppressionBuffer>>(),
             app.try_state<clipboard::ClipboardWriter>()};
  // One missing service fails the whole lookup, so a step's body can dereference all three
  // pointers without a check.
  if (!s.db || !s.suppression || !s.writer) return std::unexpected(HostError::internal("paste services not managed"));
  return s;
}

// A step that answers the error of its missing services.
template <class Body>
WriteStep with_services(shell::App& app, Body body) {
  // The lookup happens while the step is built, but its failure is stored and comes out when the
  // step is called, so the builders have no error of their own to return.
  auto s = services(app);
  if (!s) return [error = s.error()]() -> std::expected<void, HostError> { return std::unexpected(error); };
  return [s = *s, body = std::move(body)]() -> std::expected<void, HostError> {
    // Cleared before the body runs, so a failed write leaves no cursor on an item the clipboard
    // may no longer hold.
    settings::clear_clipboard_cursor(s.db->write);
    return body(s);
  };
}

enum class Dismissal { Done, TimedOut, Unreachable };

// Dismisses the surface for good on the main thread and waits until the
// dismissal has run.
Dismissal await_dismissal(shell::App& app, Surface surface) {
  // The closure owns a handle and the surface instead of referring to this frame, which may be
  // gone if it runs after the wait has ended.
  auto done = shell::run_on_main_sync(
      app,
      [handle = app.handle(), surface] {
        if (surface == Surface::SmartPaste) {
          dismiss_popup_terminal(*handle);
        } else {
          dismiss_history_terminal(*handle);
        }
        return true;
      },
      kDismissWait);
  if (done) return Dismissal::Done;
  return frontmost::main_thread_alive(app) ? Dismissal::TimedOut : Dismissal::Unreachable;
}

}  // namespace

std::string_view surface_text(Surface surface) { return surface == Surface::SmartPaste ? "SmartPaste" : "History"; }

std::optional<Surface> surface_of_label(std::string_view label) {
  if (label == "popup") return Surface::SmartPaste;
  if (label == "history") return Surface::History;
  return std::nullopt;
}

WriteStep text_write(shell::App& app, std::string text, std::optional<std::string> html) {
  return with_services(app, [text = std::move(text), html = std::move(html)](const Services& s) {
    return write_text_suppressed(*s.suppression, *s.writer, text, html, std::nullopt);
  });
}

WriteStep item_write(shell::App& app, std::filesystem::path data_dir, std::string id, bool plain) {
  return with_services(app, [data_dir = std::move(data_dir), id = std::move(id), plain](const Services& s) {
    auto written = write_item_suppressed(*s.db->reader1, data_dir, *s.suppression, *s.writer, id, plain);
    if (written) settings::set_clipboard_cursor(s.db->write, id);
    return written;
  });
}

WriteStep files_write(shell::App& app, std::vector<std::string> paths) {
  return with_services(app, [paths = std::move(paths)](const Services& s) {
    return write_files_suppressed(*s.suppression, *s.writer, paths);
  });
}

std::expected<void, HostError> run_tail(shell::App& app, Surface surface, const WriteStep& write, bool synth) {
  switch (await_dismissal(app, surface)) {
    case Dismissal::Done:
      break;
    // The write goes ahead although the dismissal may still be pending.
    case Dismissal::TimedOut:
      LOG_WARN(kTailLog, "paste.dismiss-handshake-timeout");
      break;
    // Returning before write() leaves the cursor as it was too, since the step is what clears it.
    case Dismissal::Unreachable:
      return std::unexpected(HostError::internal("the event loop has ended"));
  }
  // The snapshot is a second wait on the main thread, up to 250 ms on top of the dismissal's 2000
  // ms, so it is taken only when the line will be logged.
  if (log::enabled(log::Level::Debug, kTailLog)) {
    LOG_DEBUG(kTailLog, "paste.tail.focus surface={} synth={} {}", surface_text(surface), synth, focus_snapshot(app));
  }
  auto result = write();
  LOG_DEBUG(kTailLog, "paste.tail.write ok={}", result.has_value());
  // After a failed write the keystroke would paste whatever the clipboard held before. From here
  // `result` is the keystroke's, so an error can be returned although the content was written.
  if (result && synth) {
    result = keystroke::synth_with_warning(
        app, surface == Surface::SmartPaste ? keystroke::From::Popup : keystroke::From::Other);
    LOG_DEBUG(kTailLog, "paste.tail.synth ok={}", result.has_value());
  }
  LOG_DEBUG(kTailLog, "paste.tail.end ok={}", result.has_value());
  return result;
}

std::string focus_snapshot(shell::App& app) {
  auto text = shell::run_on_main_sync(
      app,
      [handle = app.handle()] {
        shell::App& a = *handle;
        std::string front = "none";
        auto desktop = a.try_state<frontmost::Desktop>();
        if (desktop && desktop->windows) {
          if (auto w = desktop->windows->active_window()) front = fmt::format("{}/{}", w->app_name, w->pid);
        }
        // Stays "null" both when there is no popup window and when its focus cannot be read.
        std::string popup_key = "null";
        if (auto popup = a.window("popup")) {
          if (auto focused = popup->is_focused()) popup_key = *focused ? "true" : "false";
        }
        std::string last = "None";
        if (auto record = a.try_state<frontmost::LastFrontmost>(); record && record->pid()) {
          last = fmt::format("Some({})", *record->pid());
        }
        const bool trusted = desktop && desktop->can_post();
        return fmt::format("frontmost={} popup_key={} last_frontmost_pid={} ax_trusted={}", front, popup_key, last,
                           trusted);
      },
      kSnapshotWait);
  if (text) return std::move(*text);
  return frontmost::main_thread_alive(app) ? "probe=timeout" : "probe=main-thread-unreachable";
}

}  // namespace tervo::paste
