// Re-evaluation starts: the request check, the job, the state read and the
// automatic re-evaluation.
#include "application/committed/reevaluation_start.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "app/application.h"
#include "app/session_services.h"
#include "app/workspace_lease.h"

namespace tovren::operations {
namespace {

constexpr std::string_view kInvalidRequest = "INVALID_REEVALUATION_REQUEST";
constexpr std::string_view kServicesUnavailableNotice = "Tovren: automatic re-evaluation services are unavailable.\n";

// Written by length, because a string_view need not end in a zero byte.
void write_notice(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// Refusals of an automatic start that are no news to anyone: the session is
// going, or another operation (started by the user, or by an earlier opening
// of this session) holds the slot.
bool silent_refusal(std::string_view code) {
  // Any other code, such as WORKSPACE_BUSY or REEVALUATION_FAILED, goes on to be recorded as a
  // failed operation.
  return code == "APP_CLOSING" || code == "JOB_IN_PROGRESS" || code == "WORKSPACE_LOCKED" ||
         code == "JOB_OUTCOME_PENDING";
}

}  // namespace

app::OperationJob reevaluation_job(std::shared_ptr<ReevaluationPort> port, std::shared_ptr<const domain::RuleSet> rules,
                                   ReevaluationClock clock, std::int64_t expected_revision,
                                   domain::ReevaluationKind kind) {
  // The job owns its port, rules and clock, so it does not depend on the services object that
  // started it. The rules are dereferenced unchecked when it runs, so they must not be null.
  return [port = std::move(port), rules = std::move(rules), clock = std::move(clock), expected_revision,
          kind](const std::shared_ptr<app::OperationRecord>& record) -> app::OperationJobResult {
    auto ran = port->run(static_cast<std::uint8_t>(kind), expected_revision, *rules, clock, record);
    if (ran) return app::OperationJobResult::completed("REEVALUATION_COMPLETED");
    // A cancel is told apart by its code alone and ends the operation as cancelled, not failed.
    if (ran.error().code == "REEVALUATION_CANCELLED") return app::OperationJobResult::cancelled(ran.error().code);
    return app::OperationJobResult::failed(std::move(ran.error().code));
  };
}

// A job that does no work and ends at once as failed with the given code, which lets a start that
// was refused still leave an outcome in the operation slot.
app::OperationJob recorded_failure_job(std::string code) {
  return [code = std::move(code)](const std::shared_ptr<app::OperationRecord>&) {
    return app::OperationJobResult::failed(code);
  };
}

std::expected<std::string, std::string> start_reevaluation_job(const ReevaluationServices& services,
                                                               const app::SessionTicket& caller,
                                                               std::string_view kind_text,
                                                               std::string_view revision_text) {
  // The texts are parsed before the services are looked at, so a malformed request gets the same
  // answer whether or not the services are there.
  const std::optional<domain::ReevaluationKind> kind = domain::parse_reevaluation_kind(kind_text);
  if (!kind) return std::unexpected(std::string(kInvalidRequest));
  const std::optional<std::int64_t> revision = domain::parse_reevaluation_revision(revision_text);
  if (!revision) return std::unexpected(std::string(kInvalidRequest));
  if (!services.host || !services.port || !services.rules) return std::unexpected(std::string("INTERNAL_ERROR"));
  // Exclusive admission supplies the access hold that the port's run() expects around it. The
  // revision is not compared here; the job does that inside its transaction, so a stale one
  // surfaces as the job's outcome.
  auto started = services.host->start(caller, static_cast<std::uint8_t>(*kind), app::AdmissionClass::Exclusive,
                                      reevaluation_job(services.port, services.rules, services.clock, *revision, *kind));
  if (!started) return std::unexpected(std::string(started.error().code()));
  return std::move(*started);
}

// The sense is inverted: an empty result means the session is current, and a value is the refusal
// code. A controller that no longer exists counts as locked, and only a closing session gets a
// code of its own.
std::optional<std::string> session_still_current(const app::SessionTicket& ticket) {
  const std::shared_ptr<app::SessionController> controller = ticket.controller.lock();
  if (!controller) return std::string("WORKSPACE_LOCKED");
  auto checked = app::check_workspace_lease(*controller, ticket.epoch);
  if (checked) return std::nullopt;
  return checked.error() == domain::LeaseRefusal::SessionClosing ? std::string("APP_CLOSING")
                                                                  : std::string("WORKSPACE_LOCKED");
}

std::expected<domain::ReevaluationState, std::string> read_reevaluation_state(const ReevaluationServices& services,
                                                                             const app::SessionTicket& ticket) {
  // The hold comes before the port call because state() takes none itself, and it is kept until
  // the read has finished.
  auto hold = app::acquire_access(services.admission, app::AdmissionClass::Shared);
  if (!hold) return std::unexpected(std::string("WORKSPACE_BUSY"));
  if (!services.port || !services.rules) return std::unexpected(std::string("REEVALUATION_FAILED"));
  auto state = services.port->state(ticket, *services.rules);
  hold->release();
  return state;
}

namespace {

// The opening that started the automatic run may still hold the workspace
// exclusively (a restore keeps its hold until it has answered), so a refused
// shared hold is tried again for up to ten seconds while the session stays
// current before the run records the workspace as busy: a failed operation
// recorded only because of the opening's own hold would keep every later
// maintenance request busy until its outcome is taken.
std::expected<domain::ReevaluationState, std::string> read_state_once_free(const ReevaluationServices& services,
                                                                          const app::SessionTicket& ticket) {
  // A steady clock, so that setting the system time neither shortens nor stretches the ten
  // seconds.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    auto state = read_reevaluation_state(services, ticket);
    // Only WORKSPACE_BUSY is retried, whether it came from the gate or from the port. When time
    // runs out or the session has gone, that same busy error is returned, and the caller checks
    // the session again before recording it.
    if (state || state.error() != "WORKSPACE_BUSY" || std::chrono::steady_clock::now() >= end ||
        session_still_current(ticket)) {
      return state;
    }
    // With 10 ms between tries, ten seconds allow at most about a thousand reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

// A returned code is for the caller to report. An empty result covers a started job, nothing to
// do, a silent refusal and a failure that was recorded.
std::optional<std::string> run_automatic_reevaluation(const ReevaluationServices& services,
                                                      const app::SessionTicket& ticket) {
  if (auto refused = session_still_current(ticket)) return refused;
  // An operation already in the slot is left alone, even if its outcome has yet to be taken.
  if (!services.host || services.host->current_handle()) return std::nullopt;

  // Without a state the failure is recorded as a rules re-evaluation.
  domain::ReevaluationKind kind = domain::ReevaluationKind::Rules;
  std::string failure;
  auto state = read_state_once_free(services, ticket);
  if (!state) {
    failure = std::move(state.error());
  } else {
    // Equal fingerprints with differing versions lead to an adoption, equal fingerprints with
    // equal versions to no run, and differing fingerprints to a rules re-evaluation.
    if (state->adoption_available) {
      kind = domain::ReevaluationKind::Adoption;
    } else if (!state->reevaluation_required) {
      return std::nullopt;  // nothing to do
    }
    // Goes through the same text request as any other start, with the revision just read, so a
    // change made in between is caught by the run's revision check.
    auto started = start_reevaluation_job(services, ticket, domain::reevaluation_kind_name(kind), state->revision);
    if (started) return std::nullopt;
    failure = std::move(started.error());
  }

  if (silent_refusal(failure)) return std::nullopt;
  if (auto refused = session_still_current(ticket)) return refused;
  // Started without an access hold, because the failure being recorded may be that the workspace
  // was busy, and asking for a hold could be refused for the same reason.
  auto recorded = services.host->start(ticket, static_cast<std::uint8_t>(kind), app::AdmissionClass::NoHold,
                                       recorded_failure_job(failure));
  // Only an internal error is reported; other refusals of the recording are dropped.
  if (recorded || recorded.error().kind != OperationErrorKind::Internal) return std::nullopt;
  return std::string(recorded.error().code());
}

// Accepts a null application: the registry, services and ticket then stay null and the notice is
// written.
void start_automatic_reevaluation(const std::shared_ptr<app::Application>& application) {
  const std::shared_ptr<app::SessionServices> registry = application ? application->session_services() : nullptr;
  std::shared_ptr<ReevaluationServices> services = registry ? registry->service<ReevaluationServices>() : nullptr;
  std::shared_ptr<app::SessionTicket> ticket = registry ? registry->service<app::SessionTicket>() : nullptr;
  if (!services || !ticket) {
    write_notice(kServicesUnavailableNotice);
    return;
  }
  // Runs on a blocking thread because the state read can sleep and retry for seconds. The closure
  // shares ownership of the services and ticket, so both last until it ends.
  application->runtime().spawn_blocking([services = std::move(services), ticket = std::move(ticket)] {
    if (auto code = run_automatic_reevaluation(*services, *ticket)) {
      write_notice("Tovren: automatic re-evaluation could not start (" + *code + ").\n");
    }
  });
}

}  // namespace tovren::operations
