#include "core/src/paste/paste_app.h"

namespace tervo::paste_app {

json::Value PasteAppStatus::to_json() const {
  json::Object out;
  out.set("installed", json::Value(installed));
  out.set("running", json::Value(running));
  return json::Value(std::move(out));
}

PasteAppStatus PasteAppProbe::status() const {
  // Each test is independent: a running copy need not resolve to an
  // installed application.
  return PasteAppStatus{installed_ ? installed_() : false, running_ ? running_() : false};
}

PasteAppStatus status(shell::App& app) {
  auto probe = app.try_state<PasteAppProbe>();
  return probe ? probe->status() : PasteAppStatus{};
}

}  // namespace tervo::paste_app
