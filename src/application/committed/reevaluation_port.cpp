// The session's re-evaluation port: the rule-state read.
#include "application/committed/reevaluation_port.h"

#include <algorithm>
#include <charconv>

#include "app/leased_read.h"
#include "infrastructure/committed/reevaluation_state_row.h"

namespace tovren::operations {
namespace {

constexpr std::string_view kStateFailure = "REEVALUATION_FAILED";

std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)error;  // 24 characters hold every 64-bit value
  return std::string(buffer, end);
}

}  // namespace

domain::ReevaluationState reevaluation_state_of(const domain::RuleSet& rules, std::string active_rule_version,
                                                const std::optional<std::vector<std::uint8_t>>& classified_fingerprint,
                                                std::int64_t preview_revision) {
  const Sha256Digest target = rules.matching_fingerprint();
  const bool unchanged = classified_fingerprint && classified_fingerprint->size() == target.size() &&
                         std::equal(target.begin(), target.end(), classified_fingerprint->begin());
  domain::ReevaluationState state;
  state.running_rule_version = std::string(rules.rule_version());
  state.reevaluation_required = !unchanged;
  state.adoption_available = unchanged && active_rule_version != state.running_rule_version;
  state.active_rule_version = std::move(active_rule_version);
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

std::expected<void, domain::ReevaluationError> SessionReevaluationPort::run(std::uint8_t, std::int64_t,
                                                                           const domain::RuleSet&,
                                                                           const ReevaluationClock&,
                                                                           const std::shared_ptr<app::OperationRecord>&) {
  return std::unexpected(domain::ReevaluationError{"NOT_AVAILABLE", std::string("ReevaluationWriterMissing")});
}

}  // namespace tovren::operations
