// Settings listeners that start-up installs to keep other parts of the
// program in step with the settings.
#pragma once

#include "core/src/logging/logging.h"
#include "core/src/settings/settings.h"

namespace tervo::subscriptions {

// Whether a setting's value is the JSON boolean true.
bool holds_true(const json::Value& value);

// The settings stage of logging: applies `debug.verboseLogs` once, then
// subscribes the listener that reapplies it on every change of that key (a
// TERVO_LOG_LEVEL given at start keeps precedence inside apply()).
void wire_log_level(settings::SettingsStore& store, const logging::LoggingHandle& handle);

// The listener alone: for "debug.verboseLogs", apply(verbose = value is true).
settings::Listener log_level_listener(logging::LoggingHandle handle);

}  // namespace tervo::subscriptions
