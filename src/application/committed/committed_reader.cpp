// The committed reader's two snapshot entries.
#include "application/committed/committed_reader.h"

namespace tovren::committed_services {
namespace {

// One committed snapshot over the frame: the freshness predicate rewritten
// for the reader's rule set (built again for every snapshot), the fingerprint,
// the frame's matching-current flag and the port's kept page edges; the
// browse face is handed to `use`.
std::expected<void, ViewError> with_snapshot(
    const CommittedReadPort& port, const app::SessionTicket& ticket,
    const std::function<std::expected<void, ViewError>(committed::CommittedBrowse&)>& use,
    app::LeaseBeside beside = app::LeaseBeside::Read) {
  return run_committed_read(
      ticket, port,
      [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
        committed::CommittedSnapshot snapshot(frame.snapshot, port.matching_fingerprint, frame.matching_current,
                                              committed::rule_freshness_predicate(*port.rule_set));
        snapshot.set_page_boundaries(port.page_boundaries.get());
        committed::CommittedBrowse browse(snapshot);
        return use(browse);
      },
      MatchingCheck::Consult, beside);
}

}  // namespace

CommittedReader::CommittedReader(std::shared_ptr<app::WorkspaceAccessGate> gate,
                                 std::shared_ptr<const domain::RuleSet> rules)
    : port_(CommittedReadPort::of(std::move(gate), std::move(rules))) {}

std::expected<void, ViewError> CommittedReader::with_browse_snapshot(const app::SessionTicket& ticket,
                                                                     const BrowseClosure& closure) const {
  return with_snapshot(port_, ticket, closure);
}

std::expected<void, ViewError> CommittedReader::with_query_snapshot(const app::SessionTicket& ticket,
                                                                    const QueryClosure& closure,
                                                                    app::LeaseBeside beside) const {
  return with_snapshot(
      port_, ticket, [&](committed::CommittedBrowse& browse) -> std::expected<void, ViewError> { return closure(browse); },
      beside);
}

}  // namespace tovren::committed_services
