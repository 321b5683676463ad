// The committed readers of one transaction and of one import's findings:
// the findings page of an import, the occurrences page of a transaction
// (every row of an active statement import that carried its number, with
// the 37 raw cells of the row), the explanation of a transaction's phone
// matching, and the whole detail of a transaction, which gathers its
// account, interpreted values, raw cells, findings, occurrence count,
// explanation and instant-sale review.
//
// Each reader is the body of one CommittedViews operation: it runs on the
// read frame's snapshot, after the frame's revision check, with the frame's
// preview revision and matching-current flag, and writes nothing. Every
// failure is a ViewError with the query message: NOT_FOUND and INVALID_PAGE
// where said, PERSISTENCE_UNAVAILABLE for every database failure and every
// stored value that does not read back as its type; nothing partial is
// returned.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "domain/account_policy.h"
#include "domain/committed_vocabulary.h"
#include "domain/contact_phone_ref.h"
#include "domain/operational_classification.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"
#include "infrastructure/committed/occurrence_row.h"
#include "infrastructure/committed/result_rows.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {

inline constexpr std::size_t kRawCellCount = 37;
inline constexpr std::size_t kMaxDetailFindings = 200;
inline constexpr std::size_t kMaxExplanationHolders = 200;
inline constexpr std::size_t kMaxHolderEntries = 20;

using RawCells = std::array<std::string, kRawCellCount>;

// ---- import findings ----

enum class FindingSeverity : std::uint8_t { Warning = 0, Info = 1 };
// "Warning" or "Info".
std::string_view finding_severity_name(FindingSeverity severity);

// The findings a page keeps: of one severity and one code, each when given.
struct FindingFilter {
  std::optional<FindingSeverity> severity;
  std::optional<std::string> code;
  bool operator==(const FindingFilter&) const = default;
};

struct ImportFindingRow {
  std::int64_t finding_id = 0;
  std::int64_t import_id = 0;
  std::string code;
  std::optional<std::string> reason_code;
  std::string severity;
  std::int64_t item_count = 0;
  std::optional<std::string> field;  // the column letters, "A" to "AK"
  std::optional<std::int64_t> source_position;
  std::optional<std::int64_t> related_source_position;
  std::optional<std::int64_t> card_ordinal;
  std::optional<std::int64_t> account_id;
  std::optional<std::string> related_transaction_number;
  std::optional<std::int64_t> related_contact_id;
  std::optional<std::string> expected;
  std::optional<std::string> actual;
  bool operator==(const ImportFindingRow&) const = default;
};

struct ImportFindingsPage {
  std::vector<ImportFindingRow> rows;
  std::int64_t count = 0;
  std::int64_t revision = 0;
};

// The spreadsheet letters of column `ordinal` (1 "A", 27 "AA", 37 "AK");
// none outside 1 to 37.
std::optional<std::string> column_letters(std::int64_t ordinal);

// The select text of the finding rows (with their link joins) and their
// order, shared by the findings page and the transaction detail.
std::string_view finding_select_sql();
std::string_view finding_order_sql();

// Prepares `sql`, binds `params` and maps every row.
std::expected<std::vector<ImportFindingRow>, domain::ViewError> read_finding_rows(sqlite::Connection& connection,
                                                                                 std::string_view sql,
                                                                                 const SqlParams& params);

// The findings of import `import_id` (voided imports too) under `filter`:
// Warning before Info, then by code and finding id. NOT_FOUND without a
// committed_import row; INVALID_PAGE for an offset beyond the signed 64-bit
// range (after the count ran).
std::expected<ImportFindingsPage, domain::ViewError> read_import_findings_page(sqlite::Connection& connection,
                                                                              std::int64_t import_id,
                                                                              const FindingFilter& filter,
                                                                              const domain::PageDefinition& page,
                                                                              std::int64_t preview_revision);

// ---- transaction occurrences ----

// "o.raw_a,o.raw_b,...,o.raw_ak".
const std::string& raw_cell_columns();

// Columns first .. first + 36 of the current row, each a non-null text.
std::expected<RawCells, domain::ViewError> read_raw_cells(const sqlite::Statement& row, int first);

struct OccurrencePage {
  std::vector<OccurrenceRow> rows;
  std::int64_t count = 0;
  std::int64_t revision = 0;
};

// The active occurrences of the transaction numbered `transaction_number`
// (compared byte for byte), by import and source row. NOT_FOUND when no
// active transaction carries the number.
std::expected<OccurrencePage, domain::ViewError> read_transaction_occurrences_page(
    sqlite::Connection& connection, std::string_view transaction_number, const domain::PageDefinition& page,
    std::int64_t preview_revision);

// ---- import occurrences ----

// The classification words of an occurrence filter, by code.
enum class OccurrenceClassification : std::uint8_t {
  New = 0,
  Duplicate = 1,
  InFileDuplicate = 2,
  EmptyRow = 3,
  EmptyCard = 4,
};

// The occurrences of import `import_id` (voided imports too) in file order:
// the statement rows of a statement import, the cards of a contact import
// ("ContactsVcf"), kept to the classifications listed when any is (a list
// none of whose words applies to the import's kind keeps nothing).
// NOT_FOUND without a committed_import row; INVALID_PAGE for an offset
// beyond the signed 64-bit range (after the count ran).
std::expected<OccurrencePage, domain::ViewError> read_import_occurrences_page(
    sqlite::Connection& connection, std::int64_t import_id, const std::vector<OccurrenceClassification>& filter,
    const domain::PageDefinition& page, std::int64_t preview_revision);

// ---- matching explanation ----

struct HolderPhoneEntry {
  std::string raw;
  std::string parameters;
  domain::PhoneRef phone_ref;
  bool operator==(const HolderPhoneEntry&) const = default;
};

struct ExplanationHolder {
  std::int64_t contact_id = 0;
  std::string display_name;
  bool additional = false;
  std::vector<HolderPhoneEntry> entries;
  bool entries_truncated = false;
  bool operator==(const ExplanationHolder&) const = default;
};

struct ResolutionSummary {
  std::int64_t decision_id = 0;
  std::string state;  // "Active", "NeedsReview" or "Revoked"
  std::int64_t selected_contact_id = 0;
  std::string selected_contact;
  std::string activated_at;
  std::int64_t additional_holders = 0;
  bool operator==(const ResolutionSummary&) const = default;
};

struct MatchingExplanation {
  bool current = false;
  std::optional<std::string> matching_field;
  std::optional<std::string> raw_value;
  std::optional<std::string> phone_state;
  std::optional<std::string> phone_reason;
  std::optional<std::string> normalized_key;
  std::optional<std::string> status;
  std::optional<std::string> conflict_state;
  std::optional<std::string> reason;
  std::optional<std::int64_t> attributed_contact_id;
  std::optional<std::string> attributed_contact;
  std::optional<std::int64_t> holder_count;
  std::vector<ExplanationHolder> holders;
  bool holders_truncated = false;
  std::optional<ResolutionSummary> resolution;
  std::optional<std::string> rule_version;
  std::optional<std::string> matching_fingerprint;  // 64 lower-case hex digits
  std::optional<std::int64_t> key_generation_id;
  bool operator==(const MatchingExplanation&) const = default;
};

// What the explanation needs of the port: the freshness row predicate
// (over match_freshness_base, ?1 the fingerprint) and the fingerprint.
struct FreshnessRule {
  std::string_view predicate;
  const Sha256Digest& fingerprint;
};

// The explanation of transaction `transaction_id`, whose first active
// occurrence is `occurrence_id`: empty (current false) when matching is not
// current for the workspace, when the transaction's own result is stale, or
// when it has no match result.
std::expected<MatchingExplanation, domain::ViewError> read_matching_explanation(sqlite::Connection& connection,
                                                                               const FreshnessRule& rule,
                                                                               bool matching_current,
                                                                               std::int64_t transaction_id,
                                                                               std::int64_t occurrence_id);

// The current holders of `key` in contact order, at most `limit`, each with
// whether it is outside the holder set of the active decision
// `decision_id` (none: no active decision); entries are left empty.
std::expected<std::vector<ExplanationHolder>, domain::ViewError> read_explanation_holders(
    sqlite::Connection& connection, std::string_view key, std::int64_t limit, std::optional<std::int64_t> decision_id);

// ---- transaction detail ----

struct InterpretedValues {
  std::string currency;
  std::string amount;
  std::optional<std::string> total;
  std::optional<std::string> balance_before;
  std::optional<std::string> balance_after;
  std::optional<std::string> commission_j;
  std::optional<std::string> commission_k;
  std::optional<std::string> commission_l;
  std::optional<std::string> commission_m;
  std::optional<std::string> fee;
  std::string rule_version;
  bool operator==(const InterpretedValues&) const = default;
};

struct ReviewSummary {
  domain::ReviewState review_state = domain::ReviewState::NoReview;
  domain::OperationalClassification operational_classification = domain::OperationalClassification::NotCurrent;
  std::optional<std::int64_t> head_event_id;
  bool operator==(const ReviewSummary&) const = default;
};

struct TransactionDetail {
  SaveContactEligibility save_contact;
  std::int64_t transaction_id = 0;
  std::string transaction_number;
  std::int64_t account_id = 0;
  std::string account;
  std::optional<std::string> label;
  domain::AccountRole role = domain::AccountRole::Legacy;
  std::int64_t introduced_import_id = 0;
  std::string timestamp;
  std::string transaction_type;
  std::string direction;
  RawCells raw;
  InterpretedValues interpreted;
  std::vector<ImportFindingRow> findings;
  bool findings_truncated = false;
  std::int64_t occurrence_count = 0;
  MatchingExplanation explanation;
  ReviewSummary review;
  std::string revision;
};

// Whether a contact can be saved from a transaction with `explanation`.
SaveContactEligibility save_contact_eligibility(const MatchingExplanation& explanation);

// The detail of the active transaction numbered `transaction_number`
// (compared byte for byte); NOT_FOUND when none carries it.
std::expected<TransactionDetail, domain::ViewError> read_transaction_detail(sqlite::Connection& connection,
                                                                           std::string_view transaction_number,
                                                                           const FreshnessRule& rule,
                                                                           bool matching_current,
                                                                           std::int64_t preview_revision);

}  // namespace tovren::committed
