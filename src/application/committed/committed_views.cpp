// The committed views port's frame.
#include "application/committed/committed_views.h"

#include "infrastructure/committed/browse.h"

namespace tovren::committed_services {

// One rule set supplies both the freshness text and the read port, and read_view puts the revision
// check between the frame and an operation's body. freshness_predicate_ is declared before port_,
// so *rules is read before the pointer is moved away.
CommittedViews::CommittedViews(std::shared_ptr<app::WorkspaceAccessGate> gate,
                               std::shared_ptr<const domain::RuleSet> rules)
    : freshness_predicate_(committed::rule_freshness_predicate(*rules)),
      port_(CommittedReadPort::of(std::move(gate), std::move(rules))) {}

std::expected<void, ViewError> CommittedViews::read_view(const app::SessionTicket& ticket,
                                                         const domain::PageDefinition* page, const Body& body) const {
  return run_committed_read(ticket, port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    // A page without a revision accepts the current state. Revision 7 against a workspace at 8
    // ends here.
    if (page != nullptr && page->revision && *page->revision != frame.state.preview_revision) {
      return std::unexpected(domain::view_error("VIEW_STALE"));
    }
    ViewFrame view{frame.snapshot, frame.state.preview_revision, frame.matching_current};
    return body(view);
  });
}

}  // namespace tovren::committed_services
