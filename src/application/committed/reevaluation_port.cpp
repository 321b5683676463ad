// The session's re-evaluation port: the rule-state read and the run of a
// re-evaluation in its write transaction.
#include "application/committed/reevaluation_port.h"

#include <algorithm>
#include <charconv>

#include "app/leased_read.h"
#include "app/workspace_lease.h"
#include "application/committed/reevaluation_run.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "infrastructure/committed/reevaluation_state_row.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::operations {
namespace {

// Fallback code: state() hands it to the snapshot read as its failure code, and run() answers it
// when no more specific code applies.
constexpr std::string_view kStateFailure = "REEVALUATION_FAILED";

std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;  // 24 characters hold every 64-bit value
  // to_chars writes no terminating zero, so the string is built from the range it reports. The
  // longest value, -9223372036854775808, takes 20 characters.
  return std::string(buffer, end);
}

}  // namespace

domain::ReevaluationState reevaluation_state_of(const domain::RuleSet& rules, std::string active_rule_version,
                                                const std::optional<std::vector<std::uint8_t>>& classified_fingerprint,
                                                std::int64_t preview_revision) {
  const Sha256Digest target = rules.matching_fingerprint();
  // The size test must come first: this three-iterator std::equal reads as many bytes from the
  // stored fingerprint as the target has, so a shorter blob would be read past its end. An absent
  // or wrongly sized fingerprint counts as changed.
  const bool unchanged = classified_fingerprint && classified_fingerprint->size() == target.size() &&
                         std::equal(target.begin(), target.end(), classified_fingerprint->begin());
  domain::ReevaluationState state;
  state.running_rule_version = std::string(rules.rule_version());
  state.reevaluation_required = !unchanged;
  // Compared before the next line moves active_rule_version away. With equal fingerprints, active
  // "A" and running "B" give adoption available and nothing required; active "B" gives neither.
  // With different fingerprints only reevaluation_required is set, so the two flags are never both
  // true.
  state.adoption_available = unchanged && active_rule_version != state.running_rule_version;
  state.active_rule_version = std::move(active_rule_version);
  // Kept as decimal text because an automatic start passes it on unchanged as the revision text of
  // its request.
  state.revision = decimal(preview_revision);
  return state;
}

std::expected<domain::ReevaluationState, std::string> SessionReevaluationPort::state(const app::SessionTicket& caller,
                                                                                     const domain::RuleSet& rules) {
  // The caller holds the access gate already: the read takes no hold of its
  // own.
  app::LeasedReadOptions options = app::committed_read_options(nullptr);
  return app::read_with_snapshot<domain::ReevaluationState>(
      caller, kStateFailure,
      [&rules](database::ReadSnapshot& snapshot) -> std::expected<domain::ReevaluationState, std::string> {
        auto row = committed::read_reevaluation_state_row(snapshot.connection());
        if (!row) return std::unexpected(std::move(row.error().code));
        return reevaluation_state_of(rules, std::move(row->active_rule_version), row->classified_fingerprint,
                                     row->preview_revision);
      },
      options);
}

std::expected<void, domain::ReevaluationError> SessionReevaluationPort::run(
    std::uint8_t kind, std::int64_t expected_revision, const domain::RuleSet& rules, const ReevaluationClock& clock,
    const std::shared_ptr<app::OperationRecord>& record) {
  const auto error_of = [](std::string_view code) {
    return std::unexpected(domain::ReevaluationError{std::string(code), std::nullopt});
  };
  // 1: the lease, never waiting; a refusal is recorded by take_workspace_lease.
  auto lease = app::take_workspace_lease(session_, app::kLeaseModeWrite);
  if (!lease) {
    switch (lease.error().refusal) {
      case domain::LeaseRefusal::WorkspaceLocked:
      case domain::LeaseRefusal::SessionStaleEpoch: return error_of("WORKSPACE_LOCKED");
      case domain::LeaseRefusal::SessionBusy: return error_of("WORKSPACE_BUSY");
      case domain::LeaseRefusal::SessionClosing: return error_of("APP_CLOSING");
      default: return error_of(kStateFailure);
    }
  }
  // A granted lease can still come without an open connection. It is given back here because the
  // release further down is not reached.
  if (!lease->workspace() || !lease->workspace()->connection) {
    app::release_workspace_lease(std::move(*lease));
    return error_of("WORKSPACE_LOCKED");
  }
  // 2: the write; the lease is handed to it and released when it ends.
  ReevaluationRunArgs args;
  args.kind = kind;
  args.expected_revision = expected_revision;
  // The rules and clock are borrowed, not copied; both belong to the caller and outlive the
  // transaction, which ends before run() returns.
  args.rules = &rules;
  args.clock = &clock;
  args.record = record;
  args.closing = &lease->workspace()->closing;
  // This shared reference keeps the workspace alive, and with it the closing flag that args points
  // into, while the body polls that flag.
  const std::shared_ptr<app::OpenWorkspace> workspace = lease->workspace();
  auto admission = keys::admission_over_lease(*lease);
  auto outcome = r5::r5_write_transaction(
      *admission, r5::WriteSite::W08,
      [&args](sqlite::Connection& connection) { return run_reevaluation(connection, args); });
  // The admission was built over the lease, so it goes before the lease is moved out and released.
  admission.reset();
  app::release_workspace_lease(std::move(*lease));
  // The order decides the answer: an unknown commit is reported ahead of a body error or a busy
  // database, and a body error is passed on whole rather than reduced to its code.
  if (outcome.committed()) return {};
  if (outcome.unknown()) return error_of("WRITE_UNACKNOWLEDGED");
  if (outcome.body_error) return std::unexpected(std::move(*outcome.body_error));
  if (outcome.busy()) return error_of("WORKSPACE_BUSY");
  return error_of(kStateFailure);
}

}  // namespace tovren::operations
