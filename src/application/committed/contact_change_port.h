// The contact-change port of a session: the database adapter through which
// the contact-change commands read the workspace. Each operation runs its
// reads in its own committed read frame (committed_read_frame.h: a shared
// hold of the session's access gate taken without waiting, the lease
// waiting up to 3 s, the verified snapshot, the second session check), so
// a frame refusal answers with the frame's code and the query message; the
// plans of a preview and of a change's job are made instead on a detached
// snapshot (app/leased_read.h) under the session's write reservation, so
// that the session's other reads are answered while they are made.
//
// Built once per session by the session services registry and shared by
// reference; safe from any thread, one snapshot per calling thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_controller.h"
#include "app/workspace_lease.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_read_frame.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/contact_change_apply.h"
#include "infrastructure/committed/contact_change_outcome.h"
#include "infrastructure/committed/contact_change_records.h"
#include "infrastructure/committed/contact_phone_validation.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::committed_services {

// What became of a request: "Applied" with its outcome, "NotApplied", or
// "Unknown" with the code and message of the failure that left it unknown.
struct ResolvedOutcome {
  std::string state;
  std::optional<committed::ContactChangeOutcome> outcome;
  std::optional<committed::ContactChangeError> unknown_because;
};

// A confirmed change prepared for its write: the plan of its request made
// (and found equal to the kept preview) on a snapshot of the committed write
// `state`, or none when the request has its batch already.
struct PreparedChange {
  std::optional<committed::ContactChangePlan> plan;
  database::TxnRow state;
};

// What the change job hands to confirm: the confirmed preview (a copy the
// job owns), the session clock and the change's progress block; with
// `prepared`, its plan, which the write takes instead of planning again when
// it begins from the very write the plan was made on; with `reservation`
// (the session's write reservation, held by the job), the write's lease is
// not refused for the reservation. The lease waits for the reads in front of
// it for up to `lease_wait` (by default a writer's wait).
struct ConfirmInput {
  const committed::StoredPreview* preview = nullptr;
  committed::ContactChangeClock clock;
  committed::ChangeProgress* progress = nullptr;
  r5::WriteOptions write_options;  // tests only
  const PreparedChange* prepared = nullptr;
  const app::WriteReservation* reservation = nullptr;
  std::optional<std::chrono::milliseconds> lease_wait;  // none: a writer's wait
};

// For tests only: when set, prepare calls it once its plan is made, while
// its snapshot is still open. The program never sets it; an empty function
// removes it.
void set_contact_change_prepare_hook(std::function<void()> hook);

class ContactChangePort {
 public:
  // `session` is the ticket of the session whose services built the port:
  // the confirmation's write takes its lease through it.
  ContactChangePort(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<const domain::RuleSet> rules,
                    std::optional<app::SessionTicket> session = std::nullopt);

  const domain::RuleSet& rules() const { return *port_.rule_set; }

  // The phone validation of a text against `revision`, for `contact_id`
  // when given (committed::validate_phone_reads on the frame's snapshot).
  committed::ContactChangeResult<committed::PhoneValidation> validate_phone(
      const app::SessionTicket& ticket, std::int64_t revision, std::string_view text,
      std::optional<std::int64_t> contact_id) const;

  // The request's fate after the snapshot passes "PRAGMA integrity_check"
  // (one row "ok") and "PRAGMA foreign_key_check" (no row). Every failure,
  // the frame's included, is the state "Unknown", except
  // CONTACT_ACTION_INVALID (an import's restore batch), answered as an error.
  // `caller_holds_gate`: the caller already holds the access gate (a change
  // in doubt holds it exclusively), so the read takes no hold of its own.
  committed::ContactChangeResult<ResolvedOutcome> resolve_outcome(const app::SessionTicket& ticket,
                                                                  std::string_view request_id,
                                                                  bool caller_holds_gate = false) const;

  // The plan of `request` on a snapshot: a request whose batch exists is
  // answered with the plan rebuilt from that batch (no phones, a zero
  // manifest digest, the batch's counts); a request id used for another
  // request is CONTACT_REQUEST_REUSED; otherwise the planner's plan, with
  // VIEW_STALE for another revision. With the session's write reservation
  // (held by the caller) the plan is made on a detached snapshot under a
  // shared hold of the gate, so that the session's other reads are answered
  // while it is made; without, in the committed read frame.
  committed::ContactChangeResult<committed::ContactChangePlan> preview(
      const app::SessionTicket& ticket, const committed::ChangeRequest& request,
      const app::WriteReservation* reservation = nullptr) const;

  // The cheap part of the re-check of a kept preview, which its confirmation
  // answers at once: its request applied already (with this request's
  // digest), or the workspace still at the request's revision (else
  // STALE_PREVIEW). The full re-check is the change job's prepare. Runs under
  // the caller's hold of the gate: the read takes none.
  committed::ContactChangeResult<> precheck(const app::SessionTicket& ticket,
                                            const committed::StoredPreview& preview) const;

  // The change job's preparation of its write, on a detached snapshot (the
  // session's other reads go on meanwhile): a request whose batch exists
  // needs no plan; otherwise the kept request is planned again (STALE_PREVIEW
  // for another revision), cancellably through `progress`, and the plan must
  // be the kept preview's (check_preview_unchanged). Takes no hold of the
  // gate (the job holds it shared) and needs the job's write reservation.
  committed::ContactChangeResult<PreparedChange> prepare(const app::SessionTicket& ticket,
                                                         const committed::StoredPreview& preview,
                                                         const app::WriteReservation& reservation,
                                                         committed::ChangeProgress* progress) const;

  // Whether the kept preview still holds: its request applied already, or
  // planned again (STALE_PREVIEW for another revision) into the same plan
  // (check_preview_unchanged). Runs under the caller's hold of the gate: the
  // read takes none.
  committed::ContactChangeResult<> recheck(const app::SessionTicket& ticket,
                                           const committed::StoredPreview& preview) const;

  // The confirmed change in one write of site W07 through the port's own
  // session ticket (lease never waiting, or waiting its turn under the
  // input's reservation), its body apply_contact_change.
  // Refused leases answer WORKSPACE_LOCKED, WORKSPACE_BUSY or APP_CLOSING;
  // a busy database WORKSPACE_BUSY; the body's own error as it is; a write
  // whose outcome is unknown COMMIT_OUTCOME_UNKNOWN (the write fences the
  // connection and counts the write); every other failure of the write
  // PERSISTENCE_UNAVAILABLE. Runs on the change's own thread; the caller
  // holds the gate exclusively.
  committed::ContactChangeResult<committed::ContactChangeOutcome> confirm(const ConfirmInput& input) const;

  // The workspace's preview revision as decimal text.
  committed::ContactChangeResult<std::string> current_revision(const app::SessionTicket& ticket,
                                                               bool caller_holds_gate = false) const;

  // One page of the contact's change history, newest first
  // (committed::read_contact_history_page on the frame's snapshot).
  committed::ContactChangeResult<committed::ContactHistoryPage> history_page(
      const app::SessionTicket& ticket, std::int64_t contact_id,
      const domain::contact_change::PageRequest& page) const;

 private:
  CommittedReadPort port_;
  CommittedReadPort unheld_;  // the same without a gate: no hold of its own
  std::optional<app::SessionTicket> session_;
};

}  // namespace tovren::committed_services
