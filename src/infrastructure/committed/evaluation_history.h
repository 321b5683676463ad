// The committed readers of the re-evaluation history: the merged history of
// rule re-evaluation runs (reevaluation) and contact-correction evaluations
// (contact_change_evaluation), newest finish first; the rule runs alone, by
// id; the detail of one rule run; and the detail of one history entry of
// either kind in one shape. A rule run that a contact-correction evaluation
// names as its legacy run shows in the history only through that
// correction.
//
// Each reader is the body of one CommittedViews operation on the read
// frame's snapshot (after the frame's revision check for a page) and writes
// nothing. Every failure is a ViewError with the query message: NOT_FOUND
// and INVALID_PAGE where said, PERSISTENCE_UNAVAILABLE for every database
// failure and every stored value that does not read back as its type.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/account_policy.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"

namespace tovren::committed {

// What started an evaluation; the text form is the name.
enum class TriggerKind : std::uint8_t {
  ContactImport = 0,
  ResolutionAction = 1,
  ExplicitRules = 2,
  ExplicitRebuild = 3,
  ContactCorrection = 4,
};
std::string_view trigger_kind_name(TriggerKind kind);
// The five names exactly; PERSISTENCE_UNAVAILABLE for any other text.
std::expected<TriggerKind, domain::ViewError> parse_trigger_kind(std::string_view text);

enum class EvaluationKind : std::uint8_t { Legacy = 0, ContactCorrection = 1 };
std::string_view evaluation_kind_name(EvaluationKind kind);

// One history entry: a rule run (Legacy, its reevaluation_id) or a
// contact-correction evaluation (its batch_id).
struct EvaluationRef {
  EvaluationKind kind = EvaluationKind::Legacy;
  std::int64_t id = 0;
  bool operator==(const EvaluationRef&) const = default;
};

inline constexpr std::int64_t kMaxEvaluationId = 9'007'199'254'740'991;  // 2^53 - 1
inline constexpr std::size_t kMaxEvaluationCountRows = 2'000;
inline constexpr std::size_t kMaxKeyChanges = 200;

struct ReevaluationHistoryRow {
  std::optional<std::int64_t> reevaluation_id;
  EvaluationRef evaluation_ref;
  std::optional<std::int64_t> contact_batch_id;
  TriggerKind trigger = TriggerKind::ExplicitRules;
  std::string started_at;
  std::string finished_at;
  std::string from_rule_version;
  std::string to_rule_version;
  std::int64_t transactions_evaluated = 0;
  std::int64_t phones_evaluated = 0;
  bool operator==(const ReevaluationHistoryRow&) const = default;
};

struct ReevaluationHistoryPage {
  std::vector<ReevaluationHistoryRow> rows;
  std::int64_t total = 0;
  std::int64_t revision = 0;
};

// Columns 0 to 8: id, kind, trigger_kind, started_at, finished_at,
// from_rule_version, to_rule_version, transactions_evaluated,
// phones_evaluated. The id lies in 1 to kMaxEvaluationId.
std::expected<ReevaluationHistoryRow, domain::ViewError> read_evaluation_history_row(const sqlite::Statement& row);

// The merged history, of one trigger kind when given: by finished_at
// descending, Legacy before ContactCorrection at equal times, then the
// larger id first. INVALID_PAGE for an offset beyond the signed 64-bit range.
std::expected<ReevaluationHistoryPage, domain::ViewError> read_reevaluations_page(
    sqlite::Connection& connection, std::optional<TriggerKind> trigger, const domain::PageDefinition& page,
    std::int64_t preview_revision);

struct RuleReevaluationRow {
  std::int64_t reevaluation_id = 0;
  TriggerKind trigger = TriggerKind::ExplicitRebuild;  // one of the four rule kinds
  std::string started_at;
  std::string finished_at;
  std::string from_rule_version;
  std::string to_rule_version;
  std::int64_t transactions_evaluated = 0;
  std::int64_t phones_evaluated = 0;
  bool operator==(const RuleReevaluationRow&) const = default;
};

struct RuleReevaluationPage {
  std::vector<RuleReevaluationRow> rows;
  std::int64_t total = 0;
  std::int64_t revision = 0;
};

std::expected<RuleReevaluationRow, domain::ViewError> read_rule_reevaluation_row(const sqlite::Statement& row);

// Every rule run (also those a correction absorbed), of one rule trigger
// kind when given, by id descending.
std::expected<RuleReevaluationPage, domain::ViewError> read_rule_reevaluations_page(
    sqlite::Connection& connection, std::optional<TriggerKind> trigger, const domain::PageDefinition& page,
    std::int64_t preview_revision);

struct EvaluationPhoneCounts {
  std::int64_t valid = 0;
  std::int64_t invalid = 0;
  std::int64_t unsupported = 0;
  std::int64_t ambiguous = 0;
  std::int64_t unclassified = 0;
  bool operator==(const EvaluationPhoneCounts&) const = default;
};

struct AccountOutcomeCount {
  std::int64_t account_id = 0;
  std::string account;
  std::optional<std::string> label;
  domain::AccountRole role = domain::AccountRole::Legacy;
  std::string side;
  std::string status;
  std::string conflict_state;
  std::int64_t record_count = 0;
  bool operator==(const AccountOutcomeCount&) const = default;
};

struct EvaluationKeyChange {
  std::string key;
  std::optional<std::int64_t> from_generation_id;
  std::int64_t to_generation_id = 0;
  bool operator==(const EvaluationKeyChange&) const = default;
};

// What an evaluation changed, the part both kinds share.
struct EvaluationEffects {
  std::optional<std::int64_t> trigger_import_id;
  std::optional<std::int64_t> trigger_resolution_event_id;
  std::optional<std::string> from_fingerprint;  // lower-case hexadecimal
  std::string to_fingerprint;
  std::int64_t from_preview_revision = 0;
  std::int64_t to_preview_revision = 0;
  EvaluationPhoneCounts phones_before;
  EvaluationPhoneCounts phones_after;
  std::vector<AccountOutcomeCount> counts;
  bool counts_truncated = false;
  std::int64_t key_change_count = 0;
  std::vector<EvaluationKeyChange> key_changes;
  bool key_changes_truncated = false;
  std::int64_t transaction_change_count = 0;
  std::string revision;  // decimal
  bool operator==(const EvaluationEffects&) const = default;
};

struct ReevaluationRunDetail {
  RuleReevaluationRow run;
  EvaluationEffects effects;  // phones_after.unclassified is always 0
};

// One rule run; NOT_FOUND without its reevaluation row.
std::expected<ReevaluationRunDetail, domain::ViewError> read_reevaluation_detail(sqlite::Connection& connection,
                                                                                std::int64_t reevaluation_id,
                                                                                std::int64_t preview_revision);

// The detail of either kind of history entry.
struct ReevaluationDetail {
  ReevaluationHistoryRow row;
  std::optional<std::int64_t> legacy_reevaluation_id;
  EvaluationEffects effects;
};

// A rule run's detail in the shared shape (its trigger parsed again).
std::expected<ReevaluationDetail, domain::ViewError> detail_of_run(const ReevaluationRunDetail& run);

// One contact-correction evaluation by its batch id; NOT_FOUND without an
// evaluation row joined to its batch.
std::expected<ReevaluationDetail, domain::ViewError> read_correction_batch_detail(sqlite::Connection& connection,
                                                                                 std::int64_t batch_id,
                                                                                 std::int64_t preview_revision);

// The transaction changes of a batch's evaluation; works on any connection,
// inside a write too.
std::expected<std::int64_t, domain::ViewError> count_batch_transaction_changes(sqlite::Connection& connection,
                                                                              std::int64_t batch_id);

// The phone counts of one side ("Before" or "After") of a batch; a state
// without a row counts 0.
std::expected<EvaluationPhoneCounts, domain::ViewError> count_phones_by_side(sqlite::Connection& connection,
                                                                        std::int64_t batch_id, std::string_view side);

}  // namespace tovren::committed
