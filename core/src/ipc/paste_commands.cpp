/*
 * Carries out the clipboard and paste commands by building a write step and running it on the
 * blocking pool. The clipboard commands only write, while the paste commands pass the step on with
 * the calling window's label, which decides whether the paste tail runs too. Item writes need the
 * app's data directory, so a failure there ends the command before anything is written.
 */
#include "core/src/ipc/paste_commands.h"

#include "base/log.h"
#include "base/utf8.h"
#include "core/src/ipc/commands.h"
#include "core/src/paste/frontmost.h"

namespace tervo::commands {

namespace {

constexpr const char* kPasteCommandsLog = "tervo_lib::commands";

std::expected<std::filesystem::path, HostError> data_dir(shell::App& app) {
  auto dir = app.app_data_dir();
  if (!dir) return std::unexpected(HostError::internal(dir.error().message));
  return *dir;
}

// Keeps an absent value apart from false in the log, since an absent synth later counts as true.
std::string opt_bool(std::optional<bool> v) { return v ? (*v ? "true" : "false") : "null"; }

}  // namespace

std::expected<void, HostError> spawn_write(paste::WriteStep step) { return run_blocking(std::move(step)); }

std::expected<void, HostError> clipboard_write_text(const shell::AppHandle& app, std::string text,
                                                    std::optional<std::string> html) {
  return spawn_write(paste::text_write(*app, std::move(text), std::move(html)));
}

std::expected<void, HostError> clipboard_write_item(const shell::AppHandle& app, std::string id,
                                                    std::optional<bool> plain) {
  auto dir = data_dir(*app);
  if (!dir) return std::unexpected(dir.error());
  return spawn_write(paste::item_write(*app, std::move(*dir), std::move(id), plain.value_or(false)));
}

std::expected<void, HostError> run_paste_tail(const shell::AppHandle& app, std::string_view label,
                                              paste::WriteStep step, bool synth) {
  const auto surface = paste::surface_of_label(label);
  // A label that matches no paste surface gets the write alone, and synth then has no effect.
  if (!surface) return spawn_write(std::move(step));
  return run_blocking(
      [app, surface = *surface, synth, step = std::move(step)] { return paste::run_tail(*app, surface, step, synth); });
}

std::expected<void, HostError> paste_apply(const shell::AppHandle& app, const std::shared_ptr<shell::Window>& window,
                                           std::string text, std::optional<bool> synth,
                                           std::optional<std::string> html) {
  const std::string label = window->label();
  // Counted before the text is moved into the step; the log gets this number and not the text.
  const std::size_t chars = utf8::char_count(text);
  LOG_DEBUG(kPasteCommandsLog, "paste.apply.request kind=text chars={} synth={} sender={}", chars, opt_bool(synth),
            log::quote_value(label));
  // An absent synth means true, so only an explicit false turns it off.
  return run_paste_tail(app, label, paste::text_write(*app, std::move(text), std::move(html)), synth.value_or(true));
}

std::expected<void, HostError> paste_apply_item(const shell::AppHandle& app,
                                                const std::shared_ptr<shell::Window>& window, std::string id,
                                                std::optional<bool> synth, std::optional<bool> plain) {
  const std::string label = window->label();
  LOG_DEBUG(kPasteCommandsLog, "paste.apply.request kind=item id={} synth={} plain={} sender={}", log::quote_value(id),
            opt_bool(synth), opt_bool(plain), log::quote_value(label));
  // The request is logged first, so a call that fails here still leaves its line.
  auto dir = data_dir(*app);
  if (!dir) return std::unexpected(dir.error());
  return run_paste_tail(app, label, paste::item_write(*app, std::move(*dir), std::move(id), plain.value_or(false)),
                        synth.value_or(true));
}

std::string permissions_query(shell::App& app, std::string_view permission) {
  if (permission != "accessibility") return "not-applicable";
  auto desktop = app.try_state<frontmost::Desktop>();
  // A missing desktop state, an unset check and a check that answers false all give "denied".
  return desktop && desktop->trusted && desktop->trusted() ? "granted" : "denied";
}

std::expected<void, HostError> permissions_open_settings(std::string_view permission) {
  // Other permissions succeed without doing anything, while "accessibility" always gets the error
  // below.
  if (permission != "accessibility") return {};
  return std::unexpected(HostError::unavailable(
      "open System Settings failed: no setting grants it here; pasting needs the X server's XTEST extension"));
}

}  // namespace tervo::commands
