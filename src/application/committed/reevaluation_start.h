// Starting re-evaluations: the checked start of a re-evaluation job on the
// session's operation host, the rule-state read under a shared hold, and the
// automatic re-evaluation that runs once when a session opens (after unlock,
// creation or restore) and chooses adoption or a rules re-evaluation from
// the same state.
//
// Threads: start_reevaluation_job runs on the caller's thread and returns as
// soon as the job's thread runs; the state read and the automatic
// re-evaluation block on the lease and run on blocking-pool threads.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_controller.h"
#include "app/session_events.h"
#include "app/workspace_access_gate.h"
#include "application/committed/operation_host.h"
#include "application/committed/reevaluation_port.h"
#include "domain/reevaluation.h"
#include "domain/rule_set.h"

namespace tovren::app {
class Application;
}

namespace tovren::operations {

// The session's re-evaluation services: its operation host, its port, the
// rule set in force (the built-in one), the session clock, and the session's
// access gate (the state reads' shared hold).
struct ReevaluationServices {
  std::shared_ptr<OperationHost> host;
  std::shared_ptr<ReevaluationPort> port;
  std::shared_ptr<const domain::RuleSet> rules;
  ReevaluationClock clock;
  std::shared_ptr<app::WorkspaceAccessGate> admission;
};

// The job a re-evaluation start runs: ReevaluationPort::run with its
// arguments and the operation's record; success is completed
// "REEVALUATION_COMPLETED", the error code "REEVALUATION_CANCELLED" exactly
// is cancelled, any other error is failed with its code (the detail is
// dropped). The job owns its references.
app::OperationJob reevaluation_job(std::shared_ptr<ReevaluationPort> port, std::shared_ptr<const domain::RuleSet> rules,
                                   ReevaluationClock clock, std::int64_t expected_revision, domain::ReevaluationKind kind);

// A job that at once fails with `code`: the record of a re-evaluation that
// could not start.
app::OperationJob recorded_failure_job(std::string code);

// Checks the request and starts reevaluation_job on the host with the
// exclusive hold: "INVALID_REEVALUATION_REQUEST" for a kind other than
// "adoption", "rules" or "rebuild" or a revision that
// domain::parse_reevaluation_revision refuses; then the host's codes
// (WORKSPACE_BUSY, JOB_IN_PROGRESS, JOB_OUTCOME_PENDING, APP_CLOSING,
// INTERNAL_ERROR). Answers the operation's handle.
std::expected<std::string, std::string> start_reevaluation_job(const ReevaluationServices& services,
                                                               const app::SessionTicket& caller,
                                                               std::string_view kind_text,
                                                               std::string_view revision_text);

// Whether work done for `ticket` may still be answered: none when its
// controller lives and check_workspace_lease finds its epoch open;
// otherwise "WORKSPACE_LOCKED" (controller gone, another epoch, no open
// workspace) or "APP_CLOSING" (closing or closed).
std::optional<std::string> session_still_current(const app::SessionTicket& ticket);

// The rule state read under a shared hold of the session's access gate
// (refused while a re-evaluation holds it exclusively: WORKSPACE_BUSY),
// released when the read is done; otherwise the port's answer.
std::expected<domain::ReevaluationState, std::string> read_reevaluation_state(const ReevaluationServices& services,
                                                                             const app::SessionTicket& ticket);

// One automatic re-evaluation for `ticket`'s session; answers the code to
// report, or none (started, nothing to do, or a refusal that stays silent):
// a session check (WORKSPACE_LOCKED, APP_CLOSING); nothing when the host's
// slot holds any operation; the state read; adoption when available, else
// rules when required, else nothing; the start. A start or state failure
// other than APP_CLOSING, JOB_IN_PROGRESS, WORKSPACE_LOCKED or
// JOB_OUTCOME_PENDING is, after a second session check, recorded as a failed
// operation of the chosen kind (rules when the state could not be read)
// carrying that code, which the user collects like any outcome; only an
// INTERNAL_ERROR of that record is reported.
std::optional<std::string> run_automatic_reevaluation(const ReevaluationServices& services,
                                                      const app::SessionTicket& ticket);

// The automatic re-evaluation of the application's current session, as a
// task of the blocking pool: returns at once. Writes "Tovren: automatic
// re-evaluation services are unavailable.\n" to standard error (and starts
// nothing) when the session services lack the re-evaluation services or the
// session ticket, and "Tovren: automatic re-evaluation could not start
// (<code>).\n" when run_automatic_reevaluation reports a code.
void start_automatic_reevaluation(const std::shared_ptr<app::Application>& application);

}  // namespace tovren::operations
