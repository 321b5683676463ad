// The committed views port: the read port through which the view commands
// look at committed contacts, transactions, imports and re-evaluations one
// detail or one page at a time. Every operation runs in its own snapshot of
// the committed read frame (committed_read_frame.h) and receives the
// snapshot, the workspace's preview revision and whether the stored matching
// results are current; a paged operation's page revision is compared with
// the preview revision before any row is read (VIEW_STALE), after the
// workspace state and the matching check, so a failing matching check wins
// over a stale revision. The operations themselves live with their readers
// and call `read_view`.
//
// Paged operations bind the page as "LIMIT ?m OFFSET ?n" after their own
// parameters, and take the count they return from a count statement over
// the same conditions, run before the page statement (run_count_query,
// clone_sql_params in infrastructure/committed/sql_params.h).
//
// Built once per session by the session services registry and shared by
// reference; safe from any thread, one snapshot per calling thread.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_read_frame.h"
#include "domain/contact_filter.h"
#include "domain/page_definition.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/contact_search.h"
#include "infrastructure/committed/contact_views.h"
#include "infrastructure/committed/evaluation_history.h"
#include "infrastructure/committed/import_history.h"
#include "infrastructure/committed/sql_params.h"
#include "infrastructure/committed/transaction_views.h"

namespace tovren::committed_services {

// What an operation's body works with.
struct ViewFrame {
  database::ReadSnapshot& snapshot;
  std::int64_t preview_revision = 0;
  bool matching_current = false;
};

class CommittedViews {
 public:
  using Body = std::function<std::expected<void, ViewError>(ViewFrame&)>;

  CommittedViews(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<const domain::RuleSet> rules);

  // The freshness row predicate for the port's rule set, built once (the
  // transaction detail evaluates it for one transaction).
  const std::string& freshness_predicate() const { return freshness_predicate_; }
  const Sha256Digest& matching_fingerprint() const { return port_.matching_fingerprint; }
  const std::shared_ptr<const domain::RuleSet>& rule_set() const { return port_.rule_set; }

  // The committed contacts (infrastructure/committed/contact_views.h,
  // contact_search.h), each in a frame of its own.
  std::expected<committed::ContactsPage, ViewError> contacts_page(const app::SessionTicket& ticket,
                                                                  const domain::ContactFilterDefinition& filter,
                                                                  const domain::PageDefinition& page) const;
  std::expected<committed::ContactSearchPage, ViewError> search_contacts(const app::SessionTicket& ticket,
                                                                         const domain::ContactFilterDefinition& filter,
                                                                         const domain::PageDefinition& page) const;
  std::expected<committed::ContactOverview, ViewError> contact_overview(const app::SessionTicket& ticket,
                                                                        std::int64_t contact_id) const;
  std::expected<committed::ContactDetail, ViewError> contact_detail(const app::SessionTicket& ticket,
                                                                    std::int64_t contact_id) const;
  std::expected<committed::ContactPropertiesPage, ViewError> contact_properties_page(
      const app::SessionTicket& ticket, std::int64_t contact_id, const domain::PageDefinition& page) const;

  // One committed transaction and one import's findings
  // (infrastructure/committed/transaction_views.h), each in a frame of its
  // own. The transaction number is compared byte for byte.
  std::expected<committed::TransactionDetail, ViewError> transaction_detail(const app::SessionTicket& ticket,
                                                                            std::string_view transaction_number) const;
  std::expected<committed::OccurrencePage, ViewError> transaction_occurrences_page(
      const app::SessionTicket& ticket, std::string_view transaction_number, const domain::PageDefinition& page) const;
  std::expected<committed::OccurrencePage, ViewError> import_occurrences_page(
      const app::SessionTicket& ticket, std::int64_t import_id,
      const std::vector<committed::OccurrenceClassification>& filter, const domain::PageDefinition& page) const;
  std::expected<committed::ImportFindingsPage, ViewError> import_findings_page(
      const app::SessionTicket& ticket, std::int64_t import_id, const committed::FindingFilter& filter,
      const domain::PageDefinition& page) const;

  // The import history and one import's detail
  // (infrastructure/committed/import_history.h), each in a frame of its own.
  std::expected<committed::ImportHistoryPage, ViewError> imports_page(const app::SessionTicket& ticket,
                                                                      const committed::ImportFilter& filter,
                                                                      const domain::PageDefinition& page) const;
  std::expected<committed::ImportDetail, ViewError> import_detail(const app::SessionTicket& ticket,
                                                                  std::int64_t import_id) const;

  // The re-evaluation history (infrastructure/committed/evaluation_history.h):
  // the merged history, the rule runs alone, one rule run, and one entry of
  // either kind (a Legacy reference reads the rule run in its own frame).
  std::expected<committed::ReevaluationHistoryPage, ViewError> reevaluations_page(
      const app::SessionTicket& ticket, std::optional<committed::TriggerKind> trigger,
      const domain::PageDefinition& page) const;
  std::expected<committed::RuleReevaluationPage, ViewError> rule_reevaluations_page(
      const app::SessionTicket& ticket, std::optional<committed::TriggerKind> trigger,
      const domain::PageDefinition& page) const;
  std::expected<committed::ReevaluationRunDetail, ViewError> reevaluation_detail(const app::SessionTicket& ticket,
                                                                                 std::int64_t reevaluation_id) const;
  std::expected<committed::ReevaluationDetail, ViewError> correction_batch_detail(
      const app::SessionTicket& ticket, const committed::EvaluationRef& ref) const;

  // The frame of one operation; `page` is given by paged operations only.
  std::expected<void, ViewError> read_view(const app::SessionTicket& ticket, const domain::PageDefinition* page,
                                           const Body& body) const;

  // read_view of a body that answers a value: `read` (frame -> expected<T>)
  // runs in the frame and its value is handed back.
  template <typename T, typename Read>
  std::expected<T, ViewError> read_view_value(const app::SessionTicket& ticket, const domain::PageDefinition* page,
                                              Read&& read) const {
    std::optional<T> value;
    auto done = read_view(ticket, page, [&](ViewFrame& frame) -> std::expected<void, ViewError> {
      auto result = read(frame);
      if (!result) return std::unexpected(std::move(result.error()));
      value = std::move(*result);
      return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    if (!value) return std::unexpected(domain::persistence_unavailable());
    return std::move(*value);
  }

 private:
  std::string freshness_predicate_;
  CommittedReadPort port_;
};

using committed::page_window;

}  // namespace tovren::committed_services
