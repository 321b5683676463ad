// A hook for tests only: when set, commit_self_check calls it first, inside
// the commit's write body, with the context it was given, so that a test can
// change what one step checks and see that step's answer and the rollback.
// The program never sets it.
//
// Contract: set and cleared by a test on its own thread while no commit
// runs; an empty function removes it.
#pragma once

#include <functional>

#include "application/import/commit/self_check.h"

namespace tovren::import_commit {

using SelfCheckHook = std::function<void(const SelfCheckContext&)>;
void set_self_check_hook(SelfCheckHook hook);

// Also for tests and benchmarks only: called inside a statement commit's
// write body just before it writes the import's rows, so that the time from
// here to the self-check hook is the time of the commit's own inserts (the
// rows, their findings, acknowledgements and summaries). Same contract as
// above.
using RowWritesHook = std::function<void()>;
void set_row_writes_hook(RowWritesHook hook);
// What the commit calls there: the hook when one is set.
void call_row_writes_hook();

}  // namespace tovren::import_commit
