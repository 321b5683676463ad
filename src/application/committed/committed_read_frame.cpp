// The committed read frame over the session's leased read.
#include "application/committed/committed_read_frame.h"

#include <optional>
#include <string>

#include "app/leased_read.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::committed_services {
namespace {

// Runs a body on one snapshot after reading the workspace state and, if asked, settling whether
// the matching state is current. That answer is remembered in a one-entry memo keyed by the
// transaction row, so reads of an unchanged workspace can skip the check. Errors leave the leased
// read as bare codes and are turned back into view errors at the end.
constexpr std::string_view kUnavailable = "PERSISTENCE_UNAVAILABLE";

}  // namespace

std::optional<bool> MatchingStateMemo::find(const database::TxnRow& state) const {
  const std::lock_guard lock(mutex_);
  // Nullopt means not known, which differs from a known false: after keep(A, false), find(A) gives
  // false and find(B) gives nullopt.
  if (!state_ || *state_ != state) return std::nullopt;
  return current_;
}

void MatchingStateMemo::keep(const database::TxnRow& state, bool current) {
  // Both fields change under one lock, so find can't pair a new state with the old answer.
  const std::lock_guard lock(mutex_);
  state_ = state;
  current_ = current;
}

CommittedReadPort CommittedReadPort::of(std::shared_ptr<app::WorkspaceAccessGate> gate,
                                        std::shared_ptr<const domain::RuleSet> rules) {
  CommittedReadPort port;
  // This must come before rules is moved below, or it would dereference an empty pointer; rules
  // must not be null.
  port.matching_fingerprint = rules->matching_fingerprint();
  port.access_gate = std::move(gate);
  port.rule_set = std::move(rules);
  return port;
}

std::expected<void, ViewError> run_committed_read(const app::SessionTicket& ticket, const CommittedReadPort& port,
                                                  const CommittedReadBody& body, MatchingCheck matching,
                                                  app::LeaseBeside beside) {
  app::LeasedReadOptions options = app::committed_read_options(port.access_gate);
  options.rule_set = port.rule_set;
  options.beside = beside;
  // The body's own error keeps its message; the frame's failures are codes.
  std::optional<ViewError> body_error;
  auto done = app::run_leased_read(
      ticket, kUnavailable,
      [&](database::ReadSnapshot& snapshot) -> std::expected<void, std::string> {
        auto state = committed::read_workspace_state(snapshot.connection());
        if (!state) return std::unexpected(std::string(kUnavailable));
        // Stays false both when the check was not requested and when the fingerprints differ, and
        // the body can't tell these apart.
        bool matching_current = false;
        if (matching == MatchingCheck::Consult && state->classified_fingerprint == port.matching_fingerprint) {
          auto committed_state = database::read_r5_txn_row(snapshot.connection());
          if (!committed_state) return std::unexpected(std::string(kUnavailable));
          // This tests for presence, not for truth, so a remembered false also counts as a hit.
          if (auto kept = port.matching_memo->find(*committed_state)) {
            matching_current = *kept;
          } else {
            auto current = committed::matching_state_is_current(snapshot.connection(), port.matching_fingerprint);
            if (!current) return std::unexpected(std::string(kUnavailable));
            matching_current = *current;
            // Key and answer come from the same snapshot, so they agree even if a write commits
            // meanwhile.
            port.matching_memo->keep(*committed_state, matching_current);
          }
        }
        CommittedReadFrame frame{snapshot, std::move(*state), matching_current};
        auto result = body(frame);
        if (!result) {
          body_error = std::move(result.error());
          // The code is copied, leaving body_error whole for the comparison after the read.
          return std::unexpected(body_error->code);
        }
        return {};
      },
      options);
  if (done) return {};
  // The body's message is used only if its code is the one that came out; a different code from
  // the frame takes over with its own message.
  if (body_error && body_error->code == done.error()) return std::unexpected(std::move(*body_error));
  return std::unexpected(domain::view_error(done.error()));
}

}  // namespace tovren::committed_services
