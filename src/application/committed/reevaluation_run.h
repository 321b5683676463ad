// The body of a re-evaluation: everything the re-evaluation job does inside
// its one write transaction (write site W08), from the revision and kind
// checks through the rule-set registration, the adoption's carried-forward
// resolutions or the matching re-evaluation, the new rule state and
// revision and the consistency check, to the move past the cancel point.
//
// Threads: runs on the "operation-job" thread, on the write connection, and
// starts one scoped progress thread that copies the run's counter into the
// operation record every 50 ms; it is joined before the body returns.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>

#include "app/session_events.h"
#include "application/committed/reevaluation_port.h"
#include "base/sqlite_connection.h"
#include "domain/reevaluation.h"
#include "domain/rule_set.h"

namespace tovren::operations {

// What the body needs besides the connection. `closing` is the open
// workspace's close-begun flag, which the cancel check treats as a cancel.
struct ReevaluationRunArgs {
  std::uint8_t kind = 0;
  std::int64_t expected_revision = 0;
  const domain::RuleSet* rules = nullptr;
  const ReevaluationClock* clock = nullptr;
  std::shared_ptr<app::OperationRecord> record;
  const std::atomic<std::uint8_t>* closing = nullptr;
};

// Ok (true) when the run may commit; otherwise the run's error, and the
// caller's transaction rolls everything back. On every exit the record's
// done count is the run's final counter and its total unknown.
std::expected<bool, domain::ReevaluationError> run_reevaluation(sqlite::Connection& connection,
                                                                const ReevaluationRunArgs& args);

}  // namespace tovren::operations
