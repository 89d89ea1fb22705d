// A fault handler's trial: a handler that suspects a part of its own (a
// trigger, say) turns it off and answers Retry after asking for a trial
// here; the statement then runs once more, and the trial's end is told
// whether it went through, failed again, or could not run again (the
// failure rolled the transaction back, or was the COMMIT's, and no
// WholeWrite ran the whole write again), and answers whose the failure is:
// NotMine (a sign of a damaged database, as usual) or Claimed. Only the
// connection layer and the handlers that ask for trials include this.
#pragma once

#include <functional>

#include "core/src/database/sqlite.h"

namespace tervo::sqlite {

enum class TrialOutcome { WentThrough, FailedAgain, NotMade };
using TrialEnd = std::function<FaultVerdict(const Error& first, TrialOutcome outcome)>;

struct Trial {
  TrialEnd end;
  // What the handler could not do inside the failed write's transaction,
  // made after it ended and before the whole write runs again; a trial with
  // one waits for the whole write (see WholeWrite) wherever one runs.
  std::function<void(sqlite3*)> before_again;
};

// Asked for by a fault handler, on the thread of the failed step, before it
// answers Retry.
void ask_trial(Trial trial);
// For the connection layer, after a Retry: the trial asked for, if any.
Trial take_trial();

}  // namespace tervo::sqlite
