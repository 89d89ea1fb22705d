/*
 * Sets one criterion, `has`; query building widens "secret" to items flagged by hand.
 */
#include "core/src/history/purge_on_quit.h"

namespace tervo::purge_on_quit {

dto::HistoryQueryDto secret_filter() {
  dto::HistoryQueryDto filter;
  filter.has = std::vector<std::string>{"secret"};
  return filter;
}

}  // namespace tervo::purge_on_quit
