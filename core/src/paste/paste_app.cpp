#include "core/src/paste/paste_app.h"

namespace tervo::paste_app {

json::Value Status::to_json() const {
  json::Object out;
  out.set("installed", json::Value(installed));
  out.set("running", json::Value(running));
  return json::Value(std::move(out));
}

Status status(shell::App& app) {
  auto probe = app.try_state<Probe>();
  if (!probe) return {};
  return Status{probe->installed && probe->installed(), probe->running && probe->running()};
}

}  // namespace tervo::paste_app
