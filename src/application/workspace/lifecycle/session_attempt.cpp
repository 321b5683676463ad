// The session attempt of unlock and creation on the session controller.
#include "application/workspace/lifecycle/session_attempt.h"

#include <limits>
#include <utility>

#include "app/session_events.h"

namespace tovren::keys {

// Moving empties the source's controller pointer, so one guard alone stays responsible for ending
// the attempt and the moved-from destructor does nothing.
SessionAttempt::SessionAttempt(SessionAttempt&& other) noexcept
    : controller_(std::move(other.controller_)), now_(other.now_) {}

SessionAttempt::~SessionAttempt() {
  // A guard that was finished or moved from holds no controller and is skipped. The back-off
  // counts from the instant the attempt began, the one instant the guard knows.
  if (controller_) session_failure_backoff(*this, false, now_);
}

std::expected<SessionAttempt, domain::LeaseRefusal> begin_session_attempt(
    const std::shared_ptr<app::SessionController>& controller, MonotonicInstant now) {
  if (!controller) return std::unexpected(domain::LeaseRefusal::SessionStorageFailed);
  if (auto begun = controller->begin_open(now); !begun) return std::unexpected(begun.error());
  return SessionAttempt(controller, now);
}

// The count already includes the failure just made: 1 gives 40 ms, 5 gives 640 ms, and 6 or more
// gives 1000 ms. The cap also keeps the shift small for a saturated counter.
std::chrono::milliseconds attempt_backoff_delay(std::uint32_t failures) noexcept {
  if (failures >= 6) return std::chrono::milliseconds(1000);
  return std::chrono::milliseconds(20LL << failures);
}

void session_failure_backoff(SessionAttempt& attempt, bool succeeded, MonotonicInstant now) {
  // Taking the pointer out first marks the guard finished, so neither a second call nor the
  // destructor can count the same failure again.
  std::shared_ptr<app::SessionController> controller = std::move(attempt.controller_);
  if (!controller || succeeded) return;
  std::uint32_t failures = controller->unlock_failures();
  if (failures != std::numeric_limits<std::uint32_t>::max()) ++failures;
  controller->abandon_open(now + attempt_backoff_delay(failures));
}

std::vector<std::string> notice_codes(const durability::NoticeList& notices) {
  std::vector<std::string> codes;
  codes.reserve(notices.size());
  for (const durability::StartupNotice& notice : notices) codes.emplace_back(notice.code);
  return codes;
}

// Works without a guard and so ends no attempt. A caller that has already begun one must also call
// session_failure_backoff, as unlock does when no epoch is left.
AttemptOutcome refuse_session_attempt(app::SessionController& controller, domain::LeaseRefusal refusal) {
  AttemptOutcome outcome;
  outcome.codes.emplace_back(domain::lease_refusal_code(refusal));
  outcome.refusal = refusal;
  outcome.failure_class = static_cast<std::uint8_t>(refusal);
  app::record_session_event(controller, std::nullopt, app::kEventOutcomeNotCommitted, outcome.codes);
  return outcome;
}

AttemptOutcome finish_session_attempt(SessionAttempt& attempt, const std::filesystem::path& session_path,
                                      std::uint64_t epoch, std::shared_ptr<app::OpenWorkspace> opened,
                                      std::optional<durability::R5Error> failure, std::uint8_t commit_mark,
                                      const durability::NoticeList& notices, MonotonicInstant now) {
  AttemptOutcome outcome;
  outcome.codes = notice_codes(notices);
  outcome.commit_mark = commit_mark;
  // Once session_failure_backoff has emptied the guard, this reference relies on the caller's own
  // shared pointer to keep the controller alive.
  app::SessionController& controller = attempt.controller();
  if (opened && !failure) {
    if (controller.install_open(std::move(opened), session_path, epoch)) {
      app::record_session_event(controller, epoch, commit_mark, outcome.codes);
      session_failure_backoff(attempt, true, now);
      auto ticket = controller.capture();
      if (ticket) outcome.session = std::move(*ticket);
      return outcome;
    }
    outcome.codes.emplace_back(domain::lease_refusal_code(domain::LeaseRefusal::SessionStorageFailed));
  } else {
    // With neither a workspace nor a failure given, R5WriteFailed stands in, so the last code of a
    // failed attempt names a failure and not a notice.
    outcome.codes.emplace_back(durability::r5_error_code(failure.value_or(durability::R5Error::R5WriteFailed)));
  }
  app::record_session_event(controller, epoch, commit_mark, outcome.codes);
  session_failure_backoff(attempt, false, now);
  return outcome;
}

}  // namespace tovren::keys
