// The read port of the shared-key review: the list of shared keys, the
// ledger of resolution decisions, and one key's transactions and holders.
// Every operation runs in its own snapshot of the committed read frame
// (committed_read_frame.h: the access gate shared, the lease, the verified
// snapshot, the workspace state), then compares a page revision with the
// workspace's preview revision (VIEW_STALE) before it reads a row, and
// answers its rows, the number of rows that pass its filter over all pages,
// and that preview revision. Every failure is a ViewError with the query
// message.
//
// Only the transactions of a key consult the matching state. They report
// their cached results as current only while the workspace as a whole is in
// a current matching state under the port's rule set (both workspace
// fingerprints are the port's own and the matching state check holds);
// otherwise every row reads as not current.
//
// Built once per session by the session services registry over the
// session's access gate; safe from any thread, one snapshot per call.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_read_frame.h"
#include "domain/page_definition.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/key_review.h"
#include "infrastructure/committed/resolution_views.h"

namespace tovren::committed_services {

// One page as the port answers it.
template <typename Row>
struct ResolutionViewPage {
  std::vector<Row> rows;
  std::int64_t total = 0;
  std::int64_t revision = 0;  // the workspace's preview revision
};

class ResolutionViews {
 public:
  ResolutionViews(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<const domain::RuleSet> rules);

  std::expected<ResolutionViewPage<committed::SharedKeyRow>, ViewError> conflict_keys_page(
      const app::SessionTicket& ticket, const committed::SharedKeyFilter& filter,
      const domain::PageDefinition& page) const;
  std::expected<ResolutionViewPage<committed::LedgerRow>, ViewError> resolutions_ledger_page(
      const app::SessionTicket& ticket, const committed::LedgerFilter& filter,
      const domain::PageDefinition& page) const;
  // `key` a normalized key; `account` 1 or more when given.
  std::expected<ResolutionViewPage<committed::KeyTransactionRow>, ViewError> key_transactions_page(
      const app::SessionTicket& ticket, std::string_view key, std::optional<std::int64_t> account,
      const domain::PageDefinition& page) const;
  std::expected<ResolutionViewPage<committed::KeyHolderRow>, ViewError> key_holders_page(
      const app::SessionTicket& ticket, std::string_view key, const domain::PageDefinition& page) const;

  // The review of one key (a normalized key) in one snapshot; its rules are
  // current only under the same judgement as the key's transactions.
  std::expected<committed::KeyReview, ViewError> key_review(const app::SessionTicket& ticket,
                                                            std::string_view key) const;

  const Sha256Digest& matching_fingerprint() const { return port_.matching_fingerprint; }

 private:
  std::string freshness_predicate_;
  CommittedReadPort port_;
};

}  // namespace tovren::committed_services
