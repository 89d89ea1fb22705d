// The update service, the notice service and the daily checker as setup
// makes them: the self-updater over the release host's manifest and the
// build's update key, the notice feed on the same host, the checker armed
// when update checks are on and onboarding is complete, and the settings
// subscription that arms, cancels, resets and re-reads them.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/src/services/notice.h"
#include "core/src/services/update_checker.h"
#include "core/src/services/updater.h"
#include "core/src/services/updates.h"
#include "core/src/settings/settings.h"
#include "shell/include/app.h"

namespace tervo::update_wiring {

struct Services {
  std::shared_ptr<updates::UpdatesService> updates;
  std::shared_ptr<notice::NoticeService> notice;
  std::shared_ptr<updates::UpdateChecker> checker;
};

// Why a copy does not update itself, as the pages say it.
inline constexpr std::string_view kNotInstalled =
    "Updates apply to installed copies only. This copy runs from its build folder.";
inline constexpr std::string_view kNoKey = "This build of Tervo doesn’t update itself: it carries no update key.";
inline constexpr std::string_view kNotWritable =
    "Updates apply to copies you can change. This copy is installed in a folder you can’t write to.";

// The self-updater's configuration of this copy: the manifest on the
// release host, the installed tree's public key, this platform and the
// installed tree of the running executable (none from a build folder).
updater::Config updater_config();
// kNotInstalled without an installed tree, kNoKey without a key,
// kNotWritable when the user cannot write the tree or the folder that holds
// it (a system-wide prefix), else empty.
std::string unavailable_reason(const updater::Config& config);
// The notice feed on the release host and the product's web site.
notice::FeedConfig feed_config();

// Makes the three services over the settings store, arms the checker when
// its conditions hold and subscribes the store; the caller registers them.
Services make(shell::App& app, const std::shared_ptr<settings::SettingsStore>& settings, const updater::Config& updater,
              const notice::FeedConfig& feed);

}  // namespace tervo::update_wiring
