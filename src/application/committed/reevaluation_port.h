// The re-evaluation's port onto the session's workspace: the state read that
// tells whether a re-evaluation is needed or an adoption available, and the
// run of a re-evaluation job (one write transaction, write site W08).
//
// The port reaches the workspace only through workspace leases of the
// session whose ticket it keeps. Callers hold the session's access gate
// around a call: shared around state(), exclusive (the operation's hold)
// around run().
//
// Threads: state() runs on a blocking-pool thread, run() on the
// "operation-job" thread; both block on the lease and the database.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session_controller.h"
#include "app/session_events.h"
#include "domain/reevaluation.h"
#include "domain/rule_set.h"
#include "platform/clock.h"

namespace tovren::operations {

// The session clock: Unix milliseconds with the local offset, or a failure
// (which a re-evaluation answers with CLOCK_UNAVAILABLE).
using ReevaluationClock = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

class ReevaluationPort {
 public:
  ReevaluationPort() = default;
  ReevaluationPort(const ReevaluationPort&) = delete;
  ReevaluationPort& operator=(const ReevaluationPort&) = delete;
  virtual ~ReevaluationPort() = default;

  // The workspace's rule state under `rules` for the session of `caller`,
  // or an outcome code: the session codes of a refused lease or re-check
  // (WORKSPACE_LOCKED, WORKSPACE_BUSY, APP_CLOSING), REEVALUATION_FAILED for
  // everything else (a snapshot that cannot be opened fences the session).
  virtual std::expected<domain::ReevaluationState, std::string> state(const app::SessionTicket& caller,
                                                                      const domain::RuleSet& rules) = 0;

  // Runs the re-evaluation of `kind` (a ReevaluationKind byte; any other
  // value is refused inside the run) against `expected_revision`, under
  // `rules`, publishing progress in `record` and honouring its cancel. Either
  // the whole re-evaluation commits, or nothing of it stays.
  virtual std::expected<void, domain::ReevaluationError> run(std::uint8_t kind, std::int64_t expected_revision,
                                                             const domain::RuleSet& rules,
                                                             const ReevaluationClock& clock,
                                                             const std::shared_ptr<app::OperationRecord>& record) = 0;
};

// The rule state of the workspace_state row: the running rule version is
// `rules`' own; a re-evaluation is required unless the classified
// fingerprint is present, 32 bytes long and equal to the rules' matching
// fingerprint; adoption is available when it is, and the active rule version
// is not the running one.
domain::ReevaluationState reevaluation_state_of(const domain::RuleSet& rules, std::string active_rule_version,
                                                const std::optional<std::vector<std::uint8_t>>& classified_fingerprint,
                                                std::int64_t preview_revision);

// The session's port.
//
// run() takes the lease without waiting (WORKSPACE_LOCKED, WORKSPACE_BUSY,
// APP_CLOSING when refused) and runs the re-evaluation in one write
// transaction of write site W08: the body's own error rolls everything
// back; a commit whose outcome is unknown answers WRITE_UNACKNOWLEDGED (the
// write transaction fences the connection and counts the write); any other
// failure of the write (a connection already fenced among them) is
// REEVALUATION_FAILED, or WORKSPACE_BUSY when the database was busy.
class SessionReevaluationPort final : public ReevaluationPort {
 public:
  // `session` is the ticket of the session whose services built the port.
  explicit SessionReevaluationPort(app::SessionTicket session) : session_(std::move(session)) {}

  std::expected<domain::ReevaluationState, std::string> state(const app::SessionTicket& caller,
                                                              const domain::RuleSet& rules) override;
  std::expected<void, domain::ReevaluationError> run(std::uint8_t kind, std::int64_t expected_revision,
                                                     const domain::RuleSet& rules, const ReevaluationClock& clock,
                                                     const std::shared_ptr<app::OperationRecord>& record) override;

  const app::SessionTicket& session() const { return session_; }

 private:
  const app::SessionTicket session_;
};

}  // namespace tovren::operations
