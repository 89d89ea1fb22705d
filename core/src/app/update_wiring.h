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

// The self-updater's configuration of this build: the manifest on the
// release host, the build's public key (none by default: every check then
// fails as unverifiable without a request), this platform and the tree of
// the running executable.
updater::Config updater_config();
// The notice feed on the release host and the product's web site.
notice::FeedConfig feed_config();

// Makes the three services over the settings store, arms the checker when
// its conditions hold and subscribes the store; the caller registers them.
Services make(shell::App& app, const std::shared_ptr<settings::SettingsStore>& settings, const updater::Config& updater,
              const notice::FeedConfig& feed);

}  // namespace tervo::update_wiring
