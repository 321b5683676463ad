// The committed-data reader of a session: one read snapshot of the committed
// workspace per call, handed to the caller's closure as CommittedBrowse
// (with_browse_snapshot: the accounts views) or as CommittedQueries
// (with_query_snapshot: the results page, the status counts, the financial
// summary, the export job). Both faces see the same snapshot, taken by the
// committed read frame (committed_read_frame.h); the closure may call any
// number of operations, all inside one read transaction.
//
// A snapshot whose matching state is not current is still handed over: the
// results operations then count every transaction as not current, and the
// callers that need current match states answer MATCH_STATE_NOT_CURRENT
// themselves (committed_status_counts, accounts_page,
// instant_sale_operational_counts when has_stale_results is true).
//
// Built once per session by the session services registry and shared by
// reference; safe from any thread, one snapshot per calling thread. The
// closure runs at most once; when the frame fails before it (the gate, the
// lease, the snapshot, the workspace state or the matching check) it does not
// run and the frame's ViewError is answered. The closure's own ViewError is
// answered unchanged unless the final session check replaces it.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "app/session_controller.h"
#include "app/workspace_access_gate.h"
#include "application/committed/committed_read_frame.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/browse.h"

namespace tovren::committed_services {

class CommittedReader {
 public:
  using BrowseClosure = std::function<std::expected<void, ViewError>(committed::CommittedBrowse&)>;
  using QueryClosure = std::function<std::expected<void, ViewError>(committed::CommittedQueries&)>;

  // The reader of the session whose gate is `gate`, judging match states
  // with `rules` (the built-in rule set in the program).
  CommittedReader(std::shared_ptr<app::WorkspaceAccessGate> gate, std::shared_ptr<const domain::RuleSet> rules);

  std::expected<void, ViewError> with_browse_snapshot(const app::SessionTicket& ticket,
                                                      const BrowseClosure& closure) const;
  // `beside`: whether the read may run beside a running write (see
  // app::LeasedReadOptions); a long read waits for the write's end instead.
  std::expected<void, ViewError> with_query_snapshot(const app::SessionTicket& ticket, const QueryClosure& closure,
                                                     app::LeaseBeside beside = app::LeaseBeside::Read) const;

  const Sha256Digest& matching_fingerprint() const { return port_.matching_fingerprint; }
  // The kept edges of the results pages this reader read.
  committed::PageBoundaries& page_boundaries() const { return *port_.page_boundaries; }

 private:
  CommittedReadPort port_;
};

namespace detail {

// Runs `entry(closure)`, the closure filling a slot with what `read` gives.
template <typename T, typename Face, typename Entry, typename Read>
std::expected<T, ViewError> read_into_slot(Entry&& entry, Read&& read) {
  std::optional<T> slot;
  auto done = entry([&](Face& face) -> std::expected<void, ViewError> {
    std::expected<T, ViewError> value = read(face);
    if (!value) return std::unexpected(std::move(value.error()));
    slot.emplace(std::move(*value));
    return {};
  });
  if (!done) return std::unexpected(std::move(done.error()));
  if (!slot) return std::unexpected(domain::persistence_unavailable());
  return std::move(*slot);
}

}  // namespace detail

// The value a closure reads from its snapshot, carried out of the frame: the
// closure's value, the frame's or the closure's error, and
// PERSISTENCE_UNAVAILABLE for a read that ended without a value.
template <typename T, typename Read>
std::expected<T, ViewError> read_committed_query(const CommittedReader& reader, const app::SessionTicket& ticket,
                                                 Read&& read) {
  return detail::read_into_slot<T, committed::CommittedQueries>(
      [&](const CommittedReader::QueryClosure& closure) { return reader.with_query_snapshot(ticket, closure); },
      std::forward<Read>(read));
}
template <typename T, typename Read>
std::expected<T, ViewError> read_committed_browse(const CommittedReader& reader, const app::SessionTicket& ticket,
                                                  Read&& read) {
  return detail::read_into_slot<T, committed::CommittedBrowse>(
      [&](const CommittedReader::BrowseClosure& closure) { return reader.with_browse_snapshot(ticket, closure); },
      std::forward<Read>(read));
}

}  // namespace tovren::committed_services
