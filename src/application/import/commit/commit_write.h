// The commit's write transaction (write site W01): the workspace's write
// discipline (lease without waiting, sequence and nonce, digest, anchors
// before and after "COMMIT;") around the commit engine, and how each way it
// ends becomes the commit's result.
//
// Contract: runs on the attempt's host thread; takes the workspace lease
// itself and never waits for it; holds the workspace connection from before
// "BEGIN IMMEDIATE;" until after the second anchor.
#pragma once

#include <cstdint>
#include <optional>

#include "application/import/commit/commit_error.h"
#include "application/import/commit/engine.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_commit {

struct CommitWriteResult {
  enum class Kind : std::uint8_t {
    Committed,       // the import is durable: `outcome`
    Failed,          // nothing changed: `error`
    Unacknowledged,  // the commit may or may not be durable
  };
  Kind kind = Kind::Failed;
  std::optional<EngineOutcome> outcome;
  std::optional<CommitError> error;
};

// The engine's failure kinds come back as they are. Of the write's own ends:
// a refused lease is NotCommittable (locked, stale epoch, closing),
// EnginePersistence (busy) or OutcomeUnknown (an earlier write in doubt, a
// failed session store); a busy database, or a failed draw of the write's
// nonce before anything began, EnginePersistence; every other failure of the
// discipline OutcomeUnknown; and from the first anchor write on, an
// unacknowledged result.
CommitWriteResult run_commit_write(r5::WriteAdmission& admission, EngineInputs& inputs,
                                   const r5::WriteOptions& options = {});

// For benchmarks: the page-cache bound, in KiB, the commits of a statement
// take from now on in this process (0, the start: the program's own bound).
// A smaller import committed with a bound as much smaller as its file has the
// ratio of cache to file of a larger import, and reads its pages from the
// file again as often.
void set_statement_commit_cache_kib(std::int64_t kib);

}  // namespace tovren::import_commit
