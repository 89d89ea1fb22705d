/*
 * Builds the configuration the shell starts from and checks its built-in values on the way. The
 * version is parsed first, then the policies, updater settings and package identity are filled in,
 * and last the access grants are derived from the window labels. The first invalid value ends the
 * build with a message. The same build can run on a separate thread with a larger stack while the
 * caller waits.
 */
#include "core/src/app/app_context.h"

#include <pthread.h>

#include <cstring>
#include <optional>

#include "core/src/app/embedded_assets.h"
#include "core/src/services/installed_tree.h"
#include "shell/common/labels.h"

#ifndef TERVO_APP_VERSION
#error "TERVO_APP_VERSION is set by the build"
#endif

namespace tervo::app_context {

namespace {

constexpr std::string_view kDistDir = "../../packages/renderer/dist";
constexpr std::string_view kIpcOrigin = "http://ipc.localhost";

// The default is 'none', so a kind of resource that is not listed is refused; a new kind of
// content needs a directive of its own here.
shell::Csp production_policy() {
  return {
      {"base-uri", "'none'"},
      {"connect-src", "'self' tervo: ipc: " + std::string(kIpcOrigin)},
      {"default-src", "'none'"},
      {"font-src", "'self'"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
      {"img-src", "'self' tervo: data:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
}

shell::Csp development_policy() {
  // Starting from the production policy keeps the two in step: a directive added there applies in
  // development too.
  shell::Csp csp = production_policy();
  for (auto& directive : csp) {
    if (directive.name == "connect-src") {
      // The leading space matters, because this text is appended to the existing sources, whereas
      // the script sources below are replaced outright.
      directive.sources += " ws://localhost:* ws://127.0.0.1:* http://localhost:* http://127.0.0.1:*";
    } else if (directive.name == "script-src") {
      directive.sources = "'self' 'unsafe-inline' 'unsafe-eval'";
    }
  }
  return csp;
}

// A label pattern: letters, digits, "-", "_" and "*".
bool valid_pattern(std::string_view pattern) {
  if (pattern.empty()) return false;
  for (char c : pattern) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '*';
    if (!ok) return false;
  }
  return true;
}

// An https address with a host, an optional port and a path.
bool valid_https_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (!url.starts_with(kScheme)) return false;
  const std::string_view rest = url.substr(kScheme.size());
  // For "host:8443/latest.json" after the scheme, the slash is at 9, which leaves "host:8443"; the
  // colon then splits it into host "host" and port "8443". An address without a slash after the
  // host is refused, even if the host is valid.
  const auto slash = rest.find('/');
  if (slash == 0 || slash == std::string_view::npos) return false;
  std::string_view host = rest.substr(0, slash);
  if (const auto colon = host.find(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
    }
    host = host.substr(0, colon);
  }
  if (host.empty()) return false;
  for (char c : host) {
    // Capital letters are refused, so a release host must be written in lower case.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

}  // namespace

std::string release_host() { return installed_tree::release_host(); }

shell::UpdaterSettings updater_settings() {
  shell::UpdaterSettings settings;
  settings.endpoints = {"https://" + release_host() + "/latest.json"};
  if (const auto& here = installed_tree::running()) settings.pubkey = here->product.update_key;
  return settings;
}

std::expected<shell::Context, std::string> build(const shell::AssetTable& assets) {
  shell::Context context;
  const std::string version_text = installed_tree::running_version(TERVO_APP_VERSION);
  auto version = shell::SemVer::parse(version_text);
  if (!version) return std::unexpected("invalid version text: " + version_text);

  context.frontend_dist = std::string(kDistDir);
  context.development = false;
  context.csp_production = production_policy();
  context.csp_development = development_policy();

  context.updater = updater_settings();
  for (const auto& url : context.updater.endpoints) {
    if (!valid_https_url(url)) return std::unexpected("invalid updater endpoint: " + url);
  }

  context.package.product_name = std::string(kProductName);
  context.package.identifier = std::string(kIdentifier);
  context.package.version = std::move(*version);
  context.package.description = std::string(kDescription);
  context.package.package_name = std::string(kPackageName);

  // The windows of the program are the only labels the access list grants to.
  shell::AccessGrant events{"default:events", {}, {}, true};
  shell::AccessGrant drag{"default:drag", {}, {}, true};
  for (const auto& entry : shell::labels::all()) {
    if (!valid_pattern(entry.label)) {
      return std::unexpected("invalid window-label pattern: " + std::string(entry.label));
    }
    events.windows.emplace_back(entry.label);
    drag.windows.emplace_back(entry.label);
  }
  for (auto command : kEventCommands) events.commands.emplace_back(command);
  drag.commands.emplace_back(kDragCommand);
  context.access = {std::move(events), std::move(drag)};

  context.global_api = true;
  context.assets = assets;
  return context;
}

std::expected<shell::Context, std::string> build() { return build(embedded_assets::table()); }

std::expected<shell::Context, std::string> build_on_deep_stack() {
  // The job lives on this function's stack and the new thread writes into it, so the function must
  // not return before the join.
  struct Job {
    std::optional<std::expected<shell::Context, std::string>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // The first failing call leaves its code in rc and the thread is then not created. Pthread
  // functions return the error number and do not set errno, hence strerror(rc) below.
  int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
          static_cast<Job*>(data)->result.emplace(build());
          return nullptr;
        },
        &job);
  }
  // The attributes are needed only while the thread is created, so they can be released while it
  // runs.
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

shell::AppConfig app_config(const shell::Context& context) {
  return shell::AppConfig{context.package.identifier, context.package.product_name,
                          context.package.version.to_string()};
}

}  // namespace tervo::app_context
