// The bodies of the update, notice and application commands: the update
// state and its requests, the active notice and its dismissal, the platform
// facts, the support address and mail, the bug report, the log folder and
// external web addresses.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "core/src/services/notice.h"
#include "core/src/services/updates.h"
#include "core/src/util/host_error.h"
#include "shell/include/app.h"

namespace tervo::commands {

// updates_get_state: a copy of the update state; unavailable, with the
// reason's words, in a copy that does not update itself.
std::expected<updates::UpdateStateDto, HostError> updates_get_state(
    const std::shared_ptr<updates::UpdatesService>& service);
// updates_check_now: a check (unless one is running or an update is
// pending), then a notice fetch; the outcomes arrive as events.
void updates_check_now(const std::shared_ptr<updates::UpdatesService>& service,
                       const std::shared_ptr<notice::NoticeService>& notice);
// updates_download: the download of an available release, in the current epoch.
void updates_download(const std::shared_ptr<updates::UpdatesService>& service);

// notice_get_active: the active notice or null.
std::optional<notice::NoticeDto> notice_get_active(const std::shared_ptr<notice::NoticeService>& service);
// notice_dismiss: on the blocking pool; the store's error when it refuses.
std::expected<void, HostError> notice_dismiss(const std::shared_ptr<notice::NoticeService>& service,
                                              const std::string& id);

// app_get_platform: {"os": "linux", "arch": "x64"} on the x86-64 build.
json::Value app_get_platform();
// app_get_support_email: the support address.
std::string app_get_support_email();
// app_get_release_host: the host this copy reads its updates and notices
// from (the installed tree's), which the pages name.
std::string app_get_release_host();
// app_contact_support and app_report_bug: on the blocking pool; always null.
void app_contact_support(const shell::AppHandle& app);
void app_report_bug(const shell::AppHandle& app);
// app_open_logs_folder: the log folder in the file manager.
std::expected<void, HostError> app_open_logs_folder(const shell::AppHandle& app);
// app_open_external: an "https://" address in the default browser.
std::expected<void, HostError> app_open_external(const shell::AppHandle& app, const std::string& url);

}  // namespace tervo::commands
