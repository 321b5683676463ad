// The shared-key review port's operations over the committed read frame.
#include "application/committed/resolution_views.h"

#include "infrastructure/committed/browse.h"

namespace tovren::committed_services {
namespace {

// The frame around one operation: the page revision checked against the
// workspace's, then `read` (answering a committed::ResolutionPage). Only the
// key's transactions consult the matching state.
template <typename Row, typename Read>
std::expected<ResolutionViewPage<Row>, ViewError> read_resolution_page(const app::SessionTicket& ticket,
                                                                      const CommittedReadPort& port,
                                                                      const domain::PageDefinition& page,
                                                                      MatchingCheck matching, Read&& read) {
  // The frame's callback can return only success or an error, so the page leaves it through this
  // slot. The frame has finished by the time the slot is inspected, which is why the callbacks may
  // capture the caller's arguments by reference.
  std::optional<ResolutionViewPage<Row>> slot;
  auto done = run_committed_read(ticket, port, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    // A request without a revision accepts whatever the workspace holds. One that carries 7 while
    // the workspace is at 8 is refused before any row is read, so pages of two revisions are not
    // mixed.
    if (page.revision && *page.revision != frame.state.preview_revision) {
      return std::unexpected(domain::view_error("VIEW_STALE"));
    }
    std::expected<committed::ResolutionPage<Row>, ViewError> result = read(frame);
    if (!result) return std::unexpected(std::move(result.error()));
    // The revision answered is the one just compared, taken from the same frame state as the rows,
    // so a caller can send it back with the next page.
    slot.emplace(ResolutionViewPage<Row>{std::move(result->rows), result->total, frame.state.preview_revision});
    return {};
  }, matching);
  if (!done) return std::unexpected(std::move(done.error()));
  // Guards the dereference below: a frame that reports success without a filled slot becomes an
  // error.
  if (!slot) return std::unexpected(domain::persistence_unavailable());
  return std::move(*slot);
}

}  // namespace

// The initializers depend on the member order: freshness_predicate_ is declared before port_, so
// the rules are dereferenced before they are moved into the port. Swapping the two members would
// dereference a moved-from pointer. The rules must not be null.
ResolutionViews::ResolutionViews(std::shared_ptr<app::WorkspaceAccessGate> gate,
                                 std::shared_ptr<const domain::RuleSet> rules)
    : freshness_predicate_(committed::rule_freshness_predicate(*rules)),
      port_(CommittedReadPort::of(std::move(gate), std::move(rules))) {}

std::expected<ResolutionViewPage<committed::SharedKeyRow>, ViewError> ResolutionViews::conflict_keys_page(
    const app::SessionTicket& ticket, const committed::SharedKeyFilter& filter,
    const domain::PageDefinition& page) const {
  // The shared keys carry no current or stale mark, so the matching state is not consulted, here
  // or for the ledger and the holders.
  return read_resolution_page<committed::SharedKeyRow>(
      ticket, port_, page, MatchingCheck::Skip, [&](CommittedReadFrame& frame) {
    return committed::read_shared_keys_page(frame.snapshot.connection(), filter, page);
  });
}

std::expected<ResolutionViewPage<committed::LedgerRow>, ViewError> ResolutionViews::resolutions_ledger_page(
    const app::SessionTicket& ticket, const committed::LedgerFilter& filter,
    const domain::PageDefinition& page) const {
  return read_resolution_page<committed::LedgerRow>(
      ticket, port_, page, MatchingCheck::Skip, [&](CommittedReadFrame& frame) {
    return committed::read_ledger_page(frame.snapshot.connection(), filter, page);
  });
}

std::expected<ResolutionViewPage<committed::KeyTransactionRow>, ViewError> ResolutionViews::key_transactions_page(
    const app::SessionTicket& ticket, std::string_view key, std::optional<std::int64_t> account,
    const domain::PageDefinition& page) const {
  return read_resolution_page<committed::KeyTransactionRow>(
      ticket, port_, page, MatchingCheck::Consult, [&](CommittedReadFrame& frame) {
    const Sha256Digest& fingerprint = port_.matching_fingerprint;
    // The frame consults the matching state only when the classified
    // fingerprint is the port's; the active rule set's must be too.
    const bool current = frame.state.matching_fingerprint == fingerprint &&
                         frame.state.classified_fingerprint == fingerprint && frame.matching_current;
    // The view copies nothing: it points at the member string, which lives as long as this object,
    // or at the fixed expression. Choosing the expression here lets one query serve both cases,
    // with rows still listed when nothing is current.
    const std::string_view freshness =
        current ? std::string_view(freshness_predicate_) : committed::kNeverCurrentExpression;
    return committed::read_key_transactions_page(frame.snapshot.connection(), freshness, fingerprint, key, account,
                                                 page);
  });
}

std::expected<ResolutionViewPage<committed::KeyHolderRow>, ViewError> ResolutionViews::key_holders_page(
    const app::SessionTicket& ticket, std::string_view key, const domain::PageDefinition& page) const {
  return read_resolution_page<committed::KeyHolderRow>(
      ticket, port_, page, MatchingCheck::Skip, [&](CommittedReadFrame& frame) {
    return committed::read_key_holders_page(frame.snapshot.connection(), key, page);
  });
}

std::expected<committed::KeyReview, ViewError> ResolutionViews::key_review(const app::SessionTicket& ticket,
                                                                          std::string_view key) const {
  // A single review has no page, so this goes to the frame directly instead of through
  // read_resolution_page. There is no revision to compare, hence no VIEW_STALE from here; the
  // frame's revision is handed to the read instead.
  std::optional<committed::KeyReview> slot;
  auto done = run_committed_read(ticket, port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    const Sha256Digest& fingerprint = port_.matching_fingerprint;
    // The same three-part test as for the key's transactions; change both together, or the review
    // and the list could disagree about one key.
    const bool current = frame.state.classified_fingerprint == fingerprint &&
                         frame.state.matching_fingerprint == fingerprint && frame.matching_current;
    auto review =
        committed::read_key_review(frame.snapshot.connection(), key, frame.state.preview_revision, current);
    if (!review) return std::unexpected(std::move(review.error()));
    slot.emplace(std::move(*review));
    return {};
  }, MatchingCheck::Consult);
  if (!done) return std::unexpected(std::move(done.error()));
  if (!slot) return std::unexpected(domain::persistence_unavailable());
  return std::move(*slot);
}

}  // namespace tovren::committed_services
