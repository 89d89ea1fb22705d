// The history filter of the secret items: flagged secret by hand or with a
// detected secret entity. The purge at quit and the purge before a start-up
// snapshot delete what it selects.
#pragma once

#include "core/src/history/dto.h"

namespace tervo::purge_on_quit {

// Entity types ["secret"], every other criterion unset.
dto::HistoryQueryDto secret_filter();

}  // namespace tervo::purge_on_quit
