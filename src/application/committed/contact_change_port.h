// The contact-change port of a session: the database adapter through which
// the contact-change commands read the workspace. Each operation runs its
// reads in its own committed read frame (committed_read_frame.h: a shared
// hold of the session's access gate taken without waiting, the lease
// waiting up to 3 s, the verified snapshot, the second session check), so
// a frame refusal answers with the frame's code and the query message.
//
// Built once per session by the session services registry and shared by
// reference; safe from any thread, one snapshot per calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_read_frame.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/contact_change_outcome.h"
#include "infrastructure/committed/contact_change_records.h"
#include "infrastructure/committed/contact_phone_validation.h"

namespace tovren::committed_services {

// What became of a request: "Applied" with its outcome, "NotApplied", or
// "Unknown" with the code and message of the failure that left it unknown.
struct ResolvedOutcome {
  std::string state;
  std::optional<committed::ContactChangeOutcome> outcome;
  std::optional<committed::ContactChangeError> unknown_because;
};

class ContactChangePort {
 public:
  ContactChangePort(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<const domain::RuleSet> rules);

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
  committed::ContactChangeResult<ResolvedOutcome> resolve_outcome(const app::SessionTicket& ticket,
                                                                  std::string_view request_id) const;

  // One page of the contact's change history, newest first
  // (committed::read_contact_history_page on the frame's snapshot).
  committed::ContactChangeResult<committed::ContactHistoryPage> history_page(
      const app::SessionTicket& ticket, std::int64_t contact_id,
      const domain::contact_change::PageRequest& page) const;

 private:
  CommittedReadPort port_;
};

}  // namespace tovren::committed_services
