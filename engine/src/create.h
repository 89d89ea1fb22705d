// Assembly of the content engine with its built-in rules and components.
#pragma once

#include "engine/src/engine.h"

namespace tervo::engine {

// Builds the engine once at start-up: the built-in context rules, then the
// format detectors, entity extractors, language detectors and text-action
// providers, each group in its fixed order (which is behaviour: run order,
// tie order and catalogue order). A rule or component whose id is already
// taken is left out silently.
TervoEngine create_tervo_engine();

}  // namespace tervo::engine
