/*
 * Describes the running copy for the self-updater and joins the update services to the
 * application. updater_config looks for the installed tree; an empty install_root marks a copy
 * without one, and unavailable_reason and make both rely on that. make clears old trees first,
 * then creates the services and the checker, whose callback reaches them through weak pointers,
 * and arms the checker before the settings listener is added.
 */
#include "core/src/app/update_wiring.h"

#include <unistd.h>

#include "base/log.h"
#include "core/src/app/app_context.h"
#include "core/src/services/installed_tree.h"
#include "core/src/services/restart.h"

#ifndef TERVO_APP_VERSION
#error "TERVO_APP_VERSION is set by the build"
#endif

namespace tervo::update_wiring {
namespace {

constexpr const char* kWiringLog = "tervo_lib::updates";

shell::SemVer app_version() {
  return shell::SemVer::parse(installed_tree::running_version(TERVO_APP_VERSION)).value_or(shell::SemVer{});
}

}  // namespace

updater::Config updater_config() {
  updater::Config config;
  const auto settings = app_context::updater_settings();
  config.endpoints = settings.endpoints;
  config.pubkey = settings.pubkey;
  config.current_version = app_version();
  config.platform_key = "linux-" + std::string(updater::kArchKey);
  if (const auto& here = installed_tree::running()) {
    config.install_root = here->tree;
    config.command_link = here->command_link.value_or(std::filesystem::path());
    // The download goes beside the tree: for /opt/t/v1 that is /opt/t, the same folder
    // unavailable_reason checks for writing.
    config.download_dir = here->tree.parent_path();
    if (auto exe = restart::running_executable()) config.executable_name = exe->filename().string();
  }
  return config;
}

std::string unavailable_reason(const updater::Config& config) {
  // The empty root must be caught first: access on an empty path fails and would be reported as
  // kNotWritable.
  if (config.install_root.empty()) return std::string(kNotInstalled);
  if (config.pubkey.empty()) return std::string(kNoKey);
  // The installation makes its folder beside the tree, marks the tree and
  // exchanges the two; the download's file lies beside the tree as well.
  for (const auto& folder : {config.install_root, config.install_root.parent_path()}) {
    // Making or renaming an entry in a folder needs both write and search permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) return std::string(kNotWritable);
  }
  return {};
}

notice::FeedConfig feed_config() {
  notice::FeedConfig feed;
  feed.url = "https://" + app_context::release_host() + "/notice.json";
  feed.site = std::string(app_context::kWebSite);
  return feed;
}

Services make(shell::App& app, const std::shared_ptr<settings::SettingsStore>& settings, const updater::Config& updater,
              const notice::FeedConfig& feed) {
  // Weak, so that the callbacks kept by the services do not keep the application alive.
  const std::weak_ptr<shell::App> weak = app.handle();
  updates::UpdatesDeps deps;
  deps.app = weak;
  // Each call builds an updater from the copied configuration.
  deps.updater = [updater] { return updater::build(updater); };
  // The command link names the new program whichever way the tree was
  // replaced.
  const auto executable =
      updater.command_link.empty() ? updater.install_root / updater.executable_name : updater.command_link;
  deps.restart = [weak, executable] {
    if (auto strong = weak.lock()) restart::restart_into(*strong, executable);
  };
  deps.unavailable = unavailable_reason(updater);
  // What earlier installations left (unfinished staging, the tree an update
  // replaced, trees the command link no longer names) that no copy runs from.
  if (!updater.install_root.empty()) {
    const auto link = updater.command_link.empty() ? std::nullopt : std::optional(updater.command_link);
    if (const auto removed = installed_tree::remove_stale(updater.install_root, link, installed_tree::started());
        removed > 0) {
      LOG_INFO(kWiringLog, "updates.stale-removed count={}", removed);
    }
  }
  Services out;
  out.updates = updates::UpdatesService::create(std::move(deps));
  out.notice = notice::NoticeService::create(weak, settings, feed, updater.current_version);
  out.checker = std::make_shared<updates::UpdateChecker>(
      settings, [u = std::weak_ptr(out.updates), n = std::weak_ptr(out.notice)] {
        if (auto s = u.lock()) s->spawn_check();
        if (auto s = n.lock()) s->spawn_fetch();
      });
  // Conditions that already hold at start-up are no change of a setting, so without this call the
  // listener would have nothing to react to and the checker would stay unarmed.
  if (out.checker->conditions()) out.checker->arm();
  settings->subscribe(updates::updates_listener(out.updates, out.checker));
  return out;
}

}  // namespace tervo::update_wiring
