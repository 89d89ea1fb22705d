/*
 * Feeds the stored verbose flag to the logging handle, first directly and then through a
 * subscribed listener.
 */
#include "core/src/settings/subscriptions.h"

namespace tervo::subscriptions {

// The type test comes first, so null or a string gives false without reaching as_bool().
bool holds_true(const json::Value& value) { return value.is_bool() && value.as_bool(); }

settings::Listener log_level_listener(logging::LoggingHandle handle) {
  return [handle = std::move(handle)](std::string_view key, const json::Value& value) {
    if (key == "debug.verboseLogs") handle.apply(holds_true(value));
  };
}

void wire_log_level(settings::SettingsStore& store, const logging::LoggingHandle& handle) {
  handle.apply(holds_true(store.get("debug.verboseLogs")));
  store.subscribe(log_level_listener(handle));
}

}  // namespace tervo::subscriptions
