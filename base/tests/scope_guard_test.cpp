#include "base/scope_guard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tervo {
namespace {

// Makes a step, then gives up (undoing it) or keeps it; the undo runs after
// the answer is made, once.
std::string step(std::vector<std::string>& log, bool keep) {
  log.push_back("made");
  ScopeGuard undo([&] { log.push_back("undone"); });
  if (!keep) return "failed";
  undo.dismiss();
  return "kept";
}

TEST(ScopeGuard, UndoesOnEveryWayOutUnlessDismissed) {
  std::vector<std::string> log;
  EXPECT_EQ(step(log, false), "failed");
  EXPECT_EQ(log, (std::vector<std::string>{"made", "undone"}));

  log.clear();
  EXPECT_EQ(step(log, true), "kept");
  EXPECT_EQ(log, (std::vector<std::string>{"made"}));
}

TEST(ScopeGuard, GuardsUndoInTheReverseOrderOfTheirSteps) {
  std::vector<int> undone;
  {
    ScopeGuard first([&] { undone.push_back(1); });
    ScopeGuard second([&] { undone.push_back(2); });
  }
  EXPECT_EQ(undone, (std::vector<int>{2, 1}));
}

}  // namespace
}  // namespace tervo
