/*
 * Hands front-end requests about updates, notices and the desktop to the services that carry them
 * out. Jobs passed to the blocking pool capture copies of their handles, strings and paths, so
 * they do not depend on the caller's references. Where a command can fail, the error's kind tells
 * a refused argument from an unavailable feature or an internal fault; the void commands report
 * nothing back.
 */
#include "core/src/ipc/support_commands.h"

#include <filesystem>

#include "base/log.h"
#include "core/src/ipc/commands.h"
#include "core/src/services/installed_tree.h"
#include "core/src/services/support.h"
#include "core/src/util/json_decode.h"

namespace tervo::commands {

std::expected<updates::UpdateStateDto, HostError> updates_get_state(
    const std::shared_ptr<updates::UpdatesService>& service) {
  // The reason text doubles as the flag: an empty one means the state may be read.
  if (!service->unavailable().empty()) return std::unexpected(HostError::unavailable(service->unavailable()));
  return service->get_state();
}

void updates_check_now(const std::shared_ptr<updates::UpdatesService>& service,
                       const std::shared_ptr<notice::NoticeService>& notice) {
  service->spawn_check();
  notice->spawn_fetch();
}

void updates_download(const std::shared_ptr<updates::UpdatesService>& service) {
  // The epoch is read when the request is made, not when the spawned work runs, so the download is
  // tied to the epoch the caller saw.
  service->spawn_download_with_epoch(service->epoch());
}

std::optional<notice::NoticeDto> notice_get_active(const std::shared_ptr<notice::NoticeService>& service) {
  return service->active();
}

std::expected<void, HostError> notice_dismiss(const std::shared_ptr<notice::NoticeService>& service,
                                              const std::string& id) {
  return run_blocking([service, id] { return service->dismiss(id); });
}

json::Value app_get_platform() {
  json::Object out;
  out.set("os", json::Value("linux"));
  out.set("arch", json::Value(updater::kArchName));
  return json::Value(std::move(out));
}

std::string app_get_support_email() { return std::string(support::kSupportEmail); }

std::string app_get_release_host() { return installed_tree::release_host(); }

void app_contact_support(const shell::AppHandle& app) {
  (void)async_runtime().spawn_blocking([app] { support::contact_support(*app); }).join();
}

void app_report_bug(const shell::AppHandle& app) {
  auto log_dir = app->app_log_dir();
  // The command returns void, so the log is the one place where a missing folder shows.
  if (!log_dir) {
    LOG_WARN("tervo_lib::commands", "support.report.no-log-dir");
    return;
  }
  std::error_code ec;
  // The error_code overload reports an unusable temporary directory instead of throwing, which
  // lets the report go on with /tmp.
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  (void)async_runtime()
      .spawn_blocking([app, log_dir = *log_dir, temp] { support::report_bug(*app, log_dir, temp); })
      .join();
}

std::expected<void, HostError> app_open_logs_folder(const shell::AppHandle& app) {
  auto log_dir = app->app_log_dir();
  if (!log_dir) return std::unexpected(HostError::internal(log_dir.error().message));
  return run_blocking([app, folder = *log_dir]() -> std::expected<void, HostError> {
    if (auto opened = app->opener().open_path(folder); !opened) {
      return std::unexpected(HostError::unavailable("open logs folder failed: " + opened.error().message));
    }
    return {};
  });
}

std::expected<void, HostError> app_open_external(const shell::AppHandle& app, const std::string& url) {
  if (url.size() < 8 || url.compare(0, 8, "https://") != 0) {
    return std::unexpected(
        HostError::invalid_argument("openExternal requires an https:// URL: " + json_decode::short_prefix(url)));
  }
  return run_blocking([app, url]() -> std::expected<void, HostError> {
    if (auto opened = app->opener().open_url(url); !opened) {
      return std::unexpected(HostError::unavailable("open url failed: " + opened.error().message));
    }
    return {};
  });
}

}  // namespace tervo::commands
