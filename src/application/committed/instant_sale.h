// The instant-sale review of a session: the write port that records one
// approval or revocation in one write transaction of the session (write site
// W05) and summarises or confirms a bulk approval (write site W06), the read port that pages a transaction's review history in one read
// snapshot, and the service the commands fetch, which holds the two ports
// with the session's access gate and clock.
//
// The ports take no hold of the gate themselves: the commands hold it around
// each call, exclusively for a review and shared for a history read, and
// never wait for it. A refused lease maps as the session check does
// (WORKSPACE_LOCKED, WORKSPACE_BUSY, APP_CLOSING; PERSISTENCE_UNAVAILABLE for
// the others); a busy database is WORKSPACE_BUSY; a write whose outcome is in
// doubt, and any other failure of the write transaction's own steps, is
// PERSISTENCE_UNAVAILABLE. Every message is the workspace query's, except
// ACCOUNT_SCOPE_REQUIRED's own.
//
// Threads: shared by the session's commands; each call runs on the calling
// thread (a blocking-pool thread of the command).
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "domain/instant_sale_bulk.h"
#include "domain/instant_sale_review.h"
#include "domain/rule_set.h"
#include "domain/view_error.h"
#include "infrastructure/committed/frequent_notices.h"
#include "infrastructure/committed/instant_sale_history.h"
#include "infrastructure/committed/instant_sale_review.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "platform/clock.h"

namespace tovren::committed_services {

class InstantSaleReview {
 public:
  InstantSaleReview(app::SessionTicket ticket, std::shared_ptr<const domain::RuleSet> rules,
                    r5::WriteOptions options = {})
      : ticket_(std::move(ticket)), rules_(std::move(rules)), options_(std::move(options)) {}

  // The request's own checks, then the body of committed::record_review_body
  // in a write transaction of the session, which commits whenever the body
  // answers an outcome (a replayed one included).
  std::expected<domain::ReviewOutcome, domain::ViewError> record_review(
      const domain::ReviewRequest& request, const committed::DecisionTime& decision_time) const;

  // The request's own checks, then in one read snapshot of the session: the
  // account (ACCOUNT_SCOPE_REQUIRED), the revision (VIEW_STALE), the members
  // and their summary.
  std::expected<domain::BulkSummary, domain::ViewError> bulk_summary(const domain::BulkApprovalRequest& request) const;

  // The request's own checks (the batch id and digest included), then the
  // body of committed::confirm_bulk_approval in a write transaction of the
  // session (write site W06), which commits whenever the body answers a
  // confirmation (a repeated one included).
  std::expected<domain::BulkConfirmation, domain::ViewError> bulk_confirm(
      const domain::BulkApprovalRequest& request, const committed::DecisionTime& decision_time) const;

 private:
  app::SessionTicket ticket_;
  std::shared_ptr<const domain::RuleSet> rules_;
  r5::WriteOptions options_;
};

class InstantSaleHistory {
 public:
  // The request's own checks before any lease, then committed::read_history_page
  // on a read snapshot of the ticket's session.
  std::expected<committed::HistoryPage, domain::ViewError> history_page(
      const app::SessionTicket& ticket, const committed::HistoryRequest& request) const;
};

// The frequent-number notices of a session: the candidate pages, read in one
// read snapshot each, and the ignore, written in one write transaction
// (write site W09). Like the review ports they take no hold of the gate.
class FrequentNotices {
 public:
  FrequentNotices(app::SessionTicket ticket, std::shared_ptr<const domain::RuleSet> rules,
                  r5::WriteOptions options = {})
      : ticket_(std::move(ticket)), rules_(std::move(rules)), options_(std::move(options)) {}

  std::expected<committed::NoticePage, domain::ViewError> notice_candidates(
      std::uint32_t limit, const std::optional<committed::NoticeCursor>& after) const;

  // The decision time is asked only when a row is to be written.
  std::expected<committed::NoticeIgnoreResult, domain::ViewError> ignore_number(
      std::string_view phone_key, const committed::DecisionTime& decision_time) const;

 private:
  app::SessionTicket ticket_;
  std::shared_ptr<const domain::RuleSet> rules_;
  r5::WriteOptions options_;
};

using InstantSaleClock = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

struct InstantSaleService {
  std::shared_ptr<app::WorkspaceAccessGate> gate;
  std::shared_ptr<InstantSaleReview> review;
  std::shared_ptr<InstantSaleHistory> history;
  InstantSaleClock clock;
};

struct FrequentNoticeService {
  std::shared_ptr<app::WorkspaceAccessGate> gate;
  std::shared_ptr<FrequentNotices> notices;
  InstantSaleClock clock;
};

// The decision-time callable of a review: each call reads the service's
// clock and renders the 29-character local timestamp; a failed reading is
// CLOCK_UNAVAILABLE.
committed::DecisionTime decision_timestamp(const InstantSaleClock& clock);
inline committed::DecisionTime decision_timestamp(const InstantSaleService& service) {
  return decision_timestamp(service.clock);
}

}  // namespace tovren::committed_services
