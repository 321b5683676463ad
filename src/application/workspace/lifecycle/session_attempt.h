// The session attempt shared by unlock and creation: the controller goes to
// the transitional state for the whole attempt (every other unlock, creation
// or session command sees SESSION_BUSY), and the attempt ends either with the
// opened workspace installed (state 2, attempt failure count reset) or with
// the controller back in state 0 and the attempt back-off started
// (20 ms x 2^n after the n-th failure for n <= 5, then 1 s). Every ended
// attempt leaves one session event.
//
// Threads: the controller's mutex is held only inside the calls; the long
// work between begin and finish runs without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/session_controller.h"
#include "domain/outcome_codes.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/keys/failure_backoff.h"

namespace tovren::keys {

// Commit marks carried into the session event of an attempt.
inline constexpr std::uint8_t kCommitNothing = 0;
inline constexpr std::uint8_t kCommitAcknowledged = 1;
inline constexpr std::uint8_t kCommitInDoubt = 2;

// The guard of a begun attempt: the controller it set to state 1. Ending it
// is finish_session_attempt (or session_failure_backoff); a guard dropped
// unfinished fails the attempt with the back-off. Move-only.
class SessionAttempt {
 public:
  SessionAttempt(SessionAttempt&& other) noexcept;
  SessionAttempt& operator=(SessionAttempt&&) = delete;
  SessionAttempt(const SessionAttempt&) = delete;
  SessionAttempt& operator=(const SessionAttempt&) = delete;
  ~SessionAttempt();

  app::SessionController& controller() const { return *controller_; }
  bool finished() const { return controller_ == nullptr; }

 private:
  friend std::expected<SessionAttempt, domain::LeaseRefusal> begin_session_attempt(
      const std::shared_ptr<app::SessionController>&, MonotonicInstant);
  friend void session_failure_backoff(SessionAttempt&, bool, MonotonicInstant);
  SessionAttempt(std::shared_ptr<app::SessionController> controller, MonotonicInstant now)
      : controller_(std::move(controller)), now_(now) {}
  std::shared_ptr<app::SessionController> controller_;
  MonotonicInstant now_;
};

// State 3 or 4: SessionClosing; state 1 or 2, or state 0 before the
// attempt back-off's instant: SessionBusy; otherwise state 1.
std::expected<SessionAttempt, domain::LeaseRefusal> begin_session_attempt(
    const std::shared_ptr<app::SessionController>& controller, MonotonicInstant now);

// The delay the controller waits after its n-th failed attempt (n >= 1).
std::chrono::milliseconds attempt_backoff_delay(std::uint32_t failures) noexcept;

// Success: nothing. Failure: state 0, the attempt failure counter raised
// (saturating) and the next attempt refused until now + the delay. Ends the
// guard either way.
void session_failure_backoff(SessionAttempt& attempt, bool succeeded, MonotonicInstant now);

// What an ended attempt reports: the codes (notices, then the failure's code
// name) recorded in its session event, and the class of the failure for the
// error mapping (5 for a failure of the attempt, the refusal's index for a
// refusal).
struct AttemptOutcome {
  std::vector<std::string> codes;
  std::optional<app::SessionTicket> session;  // set when a session was installed
  std::optional<domain::LeaseRefusal> refusal;
  std::uint8_t failure_class = 5;
  std::uint8_t commit_mark = kCommitNothing;
};

// A refused attempt: records a session event of kind 0 (outcome 0) whose
// only code is the refusal's text and answers that outcome. Nothing else
// changes.
AttemptOutcome refuse_session_attempt(app::SessionController& controller, domain::LeaseRefusal refusal);

// The end of an attempt that got an epoch. With `opened` it installs the
// workspace and the session path under the controller's mutex (state 2,
// attempt failure count 0) and records an event of kind 1 with the notices;
// an install the controller refuses is a failure with SESSION_STORAGE_FAILED.
// Without it, the code name of `failure` is appended to the codes, the event
// is recorded, and the attempt back-off starts.
AttemptOutcome finish_session_attempt(SessionAttempt& attempt, const std::filesystem::path& session_path,
                                      std::uint64_t epoch, std::shared_ptr<app::OpenWorkspace> opened,
                                      std::optional<durability::R5Error> failure, std::uint8_t commit_mark,
                                      const durability::NoticeList& notices, MonotonicInstant now);

// The code texts of a notice list, in order.
std::vector<std::string> notice_codes(const durability::NoticeList& notices);

}  // namespace tovren::keys
