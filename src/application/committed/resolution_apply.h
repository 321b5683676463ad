// Applying one shared-key decision (resolution_apply): the writer port,
// which runs the decision body in one write transaction of the session
// (write site W04) and answers its outcome, and the service the command
// calls, which enters the session's access gate exclusively without waiting
// (WORKSPACE_BUSY while any reader or writer is in), reads the clock
// (CLOCK_UNAVAILABLE), formats the decision time and calls the writer.
// Every failure carries the resolution message. A refused lease maps as the
// session check does; a busy database is WORKSPACE_BUSY; a write whose
// outcome is in doubt is PERSISTENCE_UNAVAILABLE.
//
// Threads: shared by the session's commands; each call runs on the calling
// thread (a blocking-pool thread of the command).
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "domain/rule_set.h"
#include "domain/view_error.h"
#include "infrastructure/committed/resolution_writer.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "platform/clock.h"

namespace tovren::committed_services {

class ResolutionWriter {
 public:
  ResolutionWriter(app::SessionTicket ticket, std::shared_ptr<const domain::RuleSet> rules,
                   r5::WriteOptions options = {})
      : ticket_(std::move(ticket)), rules_(std::move(rules)), options_(std::move(options)) {}

  std::expected<committed::ResolutionApplied, domain::ViewError> apply_resolution(
      const committed::ResolutionRequest& request, std::string_view decision_time) const;

 private:
  app::SessionTicket ticket_;
  std::shared_ptr<const domain::RuleSet> rules_;
  r5::WriteOptions options_;
};

using ResolutionClock = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

class ResolutionApplyService {
 public:
  ResolutionApplyService(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<ResolutionWriter> writer,
                         ResolutionClock clock)
      : gate_(std::move(gate)), writer_(std::move(writer)), clock_(std::move(clock)) {}

  std::expected<committed::ResolutionApplied, domain::ViewError> apply(
      const committed::ResolutionRequest& request) const;

 private:
  std::shared_ptr<app::WorkspaceAccessGate> gate_;
  std::shared_ptr<ResolutionWriter> writer_;
  ResolutionClock clock_;
};

}  // namespace tovren::committed_services
