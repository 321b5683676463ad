// The result and occurrence row query: its statement, the typed reads of its
// 95 columns and the values derived from them.
#include "infrastructure/committed/result_rows.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <utility>

#include "base/decimal_text.h"
#include "base/hex.h"
#include "domain/signed_decimal.h"
#include "domain/utf8.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/snapshot_freshness.h"

namespace tovren::committed {
namespace result_rows_impl {
namespace {

constexpr std::int64_t kMaxRowTransactionId = 9'007'199'254'740'991;  // 2^53 - 1
constexpr std::string_view kDebit = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";  // مدين

// Column letters A .. AK in lower case.
constexpr std::array<std::string_view, kRawColumnCount> kRawLetters = {
    "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p", "q", "r", "s",
    "t", "u", "v", "w", "x", "y", "z", "aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak"};
enum RawColumn : std::size_t { O = 14, Q = 16, R = 17, U = 20, X = 23, AE = 30 };

// Column indexes of the statement, in select order.
enum Column : int {
  kAccountId = 0,
  kRawD = 1,
  kTransactionNumber = 2,
  kRawB = 3,
  kTransactionType = 4,
  kDirection = 5,
  kIsCurrent = 7,
  kStatus = 8,
  kConflictState = 9,
  kAttributedName = 10,
  kNormalizedKey = 11,
  kAdditionalHolders = 12,
  kFirstRaw = 13,
  kTransactionId = 50,
  kFirstImportId = 51,
  kInterpretedAt = 52,
  kFirstAmount = 53,
  kMatchingField = 62,
  kPhoneState = 63,
  kPhoneReason = 64,
  kHolderCount = 65,
  kAttributedId = 66,
  kResolutionState = 67,
  kSelectedContactId = 68,
  kSelectedDisplayName = 69,
  kActivatedAt = 70,
  kMatchingFingerprint = 71,
  kInputFingerprint = 72,
  kFileName = 73,
  kSourceKind = 74,
  kSourceRecord = 75,
  kOccurrenceCount = 76,
  kLabel = 77,
  kOccurrenceImportId = 78,
  kOccurrenceFileName = 79,
  kOccurrenceSourceRecord = 80,
  kOccurrenceClassification = 81,
  kRawO = 82,
  kRole = 83,
  kReviewKind = 84,
  kReviewDecidedAt = 85,
  kReason = 86,
  kUnderlyingStatus = 87,
  kUnderlyingConflict = 88,
  kUnderlyingReason = 89,
  kDecisionKey = 90,
  kDecisionRuleVersion = 91,
  kApprovalTime = 92,
  kRevocationTime = 93,
  kBatchId = 94,
};

// Typed reads of one row that remember whether any read failed; a failed
// read gives an empty value.
class Columns {
 public:
  explicit Columns(const sqlite::Statement& row) : row_(row) {}

  bool failed() const { return failed_; }

  std::int64_t integer(int column) {
    if (row_.column_type(column) != sqlite::ColumnType::Integer) return fail(std::int64_t{0});
    return row_.column_int64(column);
  }
  std::optional<std::int64_t> optional_integer(int column) {
    if (row_.column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
    return integer(column);
  }
  std::string text(int column) {
    if (row_.column_type(column) != sqlite::ColumnType::Text) return fail(std::string());
    const std::string_view value = row_.column_text(column);
    if (!domain::is_valid_utf8(value)) return fail(std::string());
    return std::string(value);
  }
  std::optional<std::string> optional_text(int column) {
    if (row_.column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
    return text(column);
  }
  // Upper-case hexadecimal of an optional blob; empty when NULL.
  std::string optional_blob_hex(int column) {
    if (row_.column_type(column) == sqlite::ColumnType::Null) return {};
    if (row_.column_type(column) != sqlite::ColumnType::Blob) return fail(std::string());
    return hex_upper(row_.column_blob(column));
  }

 private:
  template <typename T>
  T fail(T value) {
    failed_ = true;
    return value;
  }

  const sqlite::Statement& row_;
  bool failed_ = false;
};

std::string decimal_or_empty(const std::optional<std::int64_t>& value) { return value ? integer_text(*value) : std::string(); }
std::string or_empty(std::optional<std::string> value) { return value ? std::move(*value) : std::string(); }
std::optional<std::string> present_unless_empty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// "Conflict/<state>" for a conflict, else the status.
std::string format_decision_status(const std::optional<std::string>& status, const std::optional<std::string>& state) {
  if (status && *status == "Conflict") return "Conflict/" + or_empty(state);
  return or_empty(status);
}

// Reads the current row into `row`; a failure is the query's error.
std::expected<void, domain::ViewError> read_row(const sqlite::Statement& statement, bool occurrence_layout,
                                                CommittedResultRow& row) {
  Columns c(statement);
  row.transaction_id = c.integer(kTransactionId);
  if (c.failed() || row.transaction_id < 1 || row.transaction_id > kMaxRowTransactionId) return unavailable();

  const std::optional<std::string> review_kind = c.optional_text(kReviewKind);
  if (!review_kind) {
    row.review_state = domain::ReviewState::NoReview;
  } else if (*review_kind == "Approved") {
    row.review_state = domain::ReviewState::Approved;
  } else if (*review_kind == "Revoked") {
    row.review_state = domain::ReviewState::Revoked;
  } else {
    return unavailable();
  }

  row.current = c.integer(kIsCurrent) != 0;
  const std::optional<std::string> status = c.optional_text(kStatus);
  const std::optional<std::string> conflict_state = c.optional_text(kConflictState);
  const std::optional<std::string> reason = c.optional_text(kReason);
  row.direction = c.text(kDirection);
  if (c.failed()) return unavailable();
  auto classified = domain::classify_operational_state(view_of(status), view_of(conflict_state), view_of(reason),
                                                       row.current, row.direction, row.review_state);
  if (!classified) return unavailable();
  row.operational_classification = *classified;

  const std::optional<std::string> attributed_name = c.optional_text(kAttributedName);
  const std::optional<std::string> key = c.optional_text(kNormalizedKey);
  const std::int64_t additional_holders = c.integer(kAdditionalHolders);
  if (key && row.current) {
    const bool eligible = status && *status == "Unmatched";
    row.save_contact = {eligible, eligible ? SaveContactReason::Eligible : SaveContactReason::NotUnmatched};
  } else {
    row.save_contact = {false, row.current ? SaveContactReason::NoValidKey : SaveContactReason::NotCurrent};
  }

  const auto role = domain::account_role_from_name(c.text(kRole));
  if (c.failed() || !role) return unavailable();
  row.role = *role;

  for (std::size_t i = 0; i < kRawColumnCount; ++i) row.raw[i] = c.text(kFirstRaw + static_cast<int>(i));
  if (row.direction == kDebit) {
    row.source_name = present_unless_empty(row.raw[X]);
    row.source_party_data = present_unless_empty(row.raw[Q]);
    row.source_party_details = present_unless_empty(row.raw[R]);
    row.source_phone = present_unless_empty(row.raw[AE]);
  } else {
    row.source_name = present_unless_empty(row.raw[U]);
    row.source_party_data = present_unless_empty(row.raw[O]);
  }

  if (row.current) {
    row.status = status;
    row.conflict_state = conflict_state;
    row.attributed_contact = attributed_name;
    row.phone_key = key;
    row.additional_holder_count = additional_holders;
  }

  row.account_id = c.integer(kAccountId);
  row.account = c.text(kRawD);
  row.transaction_number = c.text(kTransactionNumber);
  row.timestamp = c.text(kRawB);
  row.transaction_type = c.text(kTransactionType);
  row.interpreted_at = c.text(kInterpretedAt);
  row.label = c.optional_text(kLabel);
  row.review_decided_at = c.optional_text(kReviewDecidedAt);
  const std::int64_t first_import_id = c.integer(kFirstImportId);

  std::string* money[] = {&row.amount_text,         &row.total_text,        &row.balance_before_text,
                          &row.balance_after_text,  &row.fee_text,          &row.commission_j_text,
                          &row.commission_k_text,   &row.commission_l_text, &row.commission_m_text};
  for (int i = 0; i < 9; ++i) {
    const std::optional<std::string> stored = c.optional_text(kFirstAmount + i);
    if (c.failed()) return unavailable();
    auto text = format_minor_amount(stored);
    if (!text) return std::unexpected(text.error());
    *money[i] = std::move(*text);
  }
  row.amount = row.amount_text;

  const std::optional<std::string> matching_field = c.optional_text(kMatchingField);
  if (matching_field) {
    if (*matching_field == "O") row.matching_value = c.text(kRawO);
    row.phone_state = or_empty(c.optional_text(kPhoneState));
    row.phone_reason = or_empty(c.optional_text(kPhoneReason));
  }
  row.key_text = or_empty(key);
  row.status_text = or_empty(status);
  row.conflict_state_text = or_empty(conflict_state);
  row.holder_count_text = decimal_or_empty(c.optional_integer(kHolderCount));

  const std::optional<std::string>& current_status = row.status;  // absent unless current
  const std::optional<std::int64_t> attributed_id = c.optional_integer(kAttributedId);
  if (current_status && *current_status == "Matched") {
    row.matched_contact_id = decimal_or_empty(attributed_id);
    row.matched_contact_name = or_empty(attributed_name);
  }
  const std::optional<std::string> resolution_state = c.optional_text(kResolutionState);
  if (resolution_state) {
    row.resolution_state = *resolution_state;
  } else if (current_status && *current_status == "Conflict") {
    row.resolution_state = "None";
  }
  const std::optional<std::int64_t> selected_id = c.optional_integer(kSelectedContactId);
  const std::optional<std::string> selected_name = c.optional_text(kSelectedDisplayName);
  row.selected_contact_id = decimal_or_empty(selected_id);
  const bool active = resolution_state && *resolution_state == "Active";
  if (active && attributed_id && selected_id && *attributed_id == *selected_id && attributed_name &&
      !attributed_name->empty()) {
    row.selected_contact_name = *attributed_name;
  } else {
    row.selected_contact_name = or_empty(selected_name);
  }
  row.resolution_activated_at = or_empty(c.optional_text(kActivatedAt));
  if (active) row.additional_holder_count_text = integer_text(additional_holders);
  row.matching_fingerprint_hex = c.optional_blob_hex(kMatchingFingerprint);
  row.input_fingerprint_hex = c.optional_blob_hex(kInputFingerprint);

  row.first_import_id_text = integer_text(first_import_id);
  row.file_name = c.text(kFileName);
  row.source_kind = c.text(kSourceKind);
  row.source_record_text = integer_text(c.integer(kSourceRecord));
  row.occurrence_count_text = integer_text(c.integer(kOccurrenceCount));
  if (c.failed()) return unavailable();

  if (occurrence_layout) {
    Columns o(statement);
    OccurrenceMetadata place;
    place.selected_import_id = o.integer(kOccurrenceImportId);
    place.selected_file_name = o.text(kOccurrenceFileName);
    place.source_record = o.integer(kOccurrenceSourceRecord);
    place.occurrence_classification = o.text(kOccurrenceClassification);
    if (o.failed()) return fail_with("EXPORT_FAILED");
    row.occurrence = std::move(place);
  }

  row.review_state_label = std::string(review_state_label(row.review_state));
  row.operational_classification_label = std::string(operational_classification_label(row.operational_classification));
  row.approval_time = or_empty(c.optional_text(kApprovalTime));
  row.revocation_time = or_empty(c.optional_text(kRevocationTime));
  row.batch_id = or_empty(c.optional_text(kBatchId));
  row.decision_status = format_decision_status(c.optional_text(kUnderlyingStatus), c.optional_text(kUnderlyingConflict));
  row.decision_reason = or_empty(c.optional_text(kUnderlyingReason));
  row.decision_key = or_empty(c.optional_text(kDecisionKey));
  row.decision_rule_version = or_empty(c.optional_text(kDecisionRuleVersion));
  if (c.failed()) return unavailable();
  return {};
}

}  // namespace
}  // namespace result_rows_impl

std::string_view save_contact_reason_name(SaveContactReason reason) {
  switch (reason) {
    case SaveContactReason::Eligible: return "Eligible";
    case SaveContactReason::NotCurrent: return "NotCurrent";
    case SaveContactReason::NotUnmatched: return "NotUnmatched";
    case SaveContactReason::NoValidKey: return "NoValidKey";
  }
  return "NotCurrent";
}

std::string_view review_state_label(domain::ReviewState state) {
  switch (state) {
    case domain::ReviewState::Approved: return "\xD9\x85\xD8\xB9\xD8\xAA\xD9\x85\xD8\xAF";  // معتمد
    case domain::ReviewState::Revoked: return "\xD9\x85\xD9\x84\xD8\xBA\xD9\x8A";           // ملغي
    case domain::ReviewState::NoReview: return "";
  }
  return "";
}

std::string_view operational_classification_label(domain::OperationalClassification classification) {
  using C = domain::OperationalClassification;
  switch (classification) {
    case C::ContactMatched: return "مطابق";
    case C::ResolvedByDecision: return "محلول بقرارك";
    case C::ConflictUnresolved: return "تعارض";
    case C::ConflictNeedsReview: return "يحتاج إعادة تأكيد";
    case C::CompletedInstantSale: return "بيع فوري مكتمل";
    case C::AwaitingDecision: return "بانتظار قرار";
    case C::NotMatchableNeutral: return "غير قابل للمطابقة";
    case C::NoMatchingNeeded: return "لا تحتاج مطابقة";
    case C::NotCurrent: return "غير محدّثة";
  }
  return "";
}

std::expected<std::string, domain::ViewError> format_minor_amount(const std::optional<std::string>& stored) {
  if (!stored || stored->empty()) return std::string();
  const auto value = domain::parse_minor_units(*stored);
  if (!value) return unavailable();
  return domain::format_minor_units(*value);
}

namespace {

// The join of the results layout's o: the transaction's first active
// occurrence. b is an active transaction exactly when it has one, so the
// join keeps the active transactions only.
const std::string kFirstOccurrenceJoin =
    " JOIN transaction_occurrence o ON o.occurrence_id=" + std::string(kFirstActiveOccurrenceSql) + "\n";

// The most rows a page chooses by transaction id before it reads their
// columns; a longer window is read in one statement.
constexpr std::int64_t kChosenWindowRows = 1000;

// What the choice of a window reads of each row: its id, and the sort key
// its page keeps at its edges (in every sort's index; an amount order adds
// the amount).
constexpr std::string_view kChosenColumns = "SELECT b.transaction_id,b.interpreted_at,b.transaction_number";

// Whether the filter selects by one account and nothing else (its sort
// aside): its window is then decided by the account's sort index and the
// settled freshness alone.
bool selects_one_account_alone(const domain::CommittedFilter& filter) {
  domain::CommittedFilter bare;
  bare.accounts = filter.accounts;
  bare.sort = filter.sort;
  return filter.accounts && filter.accounts->size() == 1 && filter == bare;
}

// Whether the filter keeps the transactions of one account by their own
// columns alone (type, direction, period), in either order: its window is
// then walked off the account's index of that order (its time index, or its
// amount index), each row tested for being active only when an import was
// ever voided (see inactive_transactions_sql).
bool walks_one_account_by_own_columns(const domain::CommittedFilter& filter) {
  if (!filter.accounts || filter.accounts->size() != 1) return false;
  domain::CommittedFilter own_columns;
  own_columns.sort = filter.sort;
  own_columns.accounts = filter.accounts;
  own_columns.types = filter.types;
  own_columns.directions = filter.directions;
  own_columns.from = filter.from;
  own_columns.to = filter.to;
  return filter == own_columns;
}

// The transactions that are not active, among those of a voided import: a
// transaction always has its introducing occurrence and every occurrence
// belongs to a committed import, so a transaction with no active occurrence
// has an occurrence of a voided import; the derived state holds exactly the
// active ones.
constexpr std::string_view kInactiveTransactionsSql =
    "SELECT vo.transaction_id FROM import_void vv JOIN transaction_occurrence vo INDEXED BY ix_occ_import "
    "ON vo.import_id=vv.import_id WHERE vo.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM "
    "transaction_view_state vs WHERE vs.transaction_id=vo.transaction_id)";

}  // namespace

std::string result_row_query_sql(const CommittedSnapshot& snapshot, const ResultRowStatement& statement) {
  const std::string_view raw_alias = statement.occurrence_layout ? "so" : "o";
  std::string raw_columns;
  for (const std::string_view letter : result_rows_impl::kRawLetters) {
    if (!raw_columns.empty()) raw_columns += ',';
    raw_columns.append(raw_alias).append(".raw_").append(letter);
  }
  std::string sql = statement.fresh_table.empty() ? snapshot.fresh_table() : statement.fresh_table;
  sql += " SELECT b.account_id,a.raw_d,b.transaction_number,o.raw_b,b.transaction_type,b.direction,o.raw_e,\n"
         "            f.is_current,m.status,m.conflict_state,";
  sql += kAttributedContactNameSql;
  sql += ",m.normalized_key,\n"
         "            (SELECT count(*) FROM phone_key_holder h JOIN resolution_current rc2 ON "
         "rc2.normalized_key=h.normalized_key\n"
         "             WHERE h.normalized_key=m.normalized_key AND rc2.state='Active' AND NOT EXISTS\n"
         "               (SELECT 1 FROM resolution_holder rh WHERE rh.decision_id=rc2.decision_id AND "
         "rh.contact_id=h.contact_id)),\n"
         "            ";
  sql += raw_columns;
  sql += ", b.transaction_id, o.import_id,\n"
         "            b.interpreted_at, b.amount_minor, b.total_minor, b.balance_before_minor, b.balance_after_minor,\n"
         "            b.fee_minor, b.commission_j_minor, b.commission_k_minor, b.commission_l_minor, "
         "b.commission_m_minor,\n"
         "            m.matching_field, pev.state, pev.reason, m.holder_count, m.attributed_contact_id,\n"
         "            rc.state, rd.selected_contact_id, rd.selected_display_name, rd.activated_at,\n"
         "            m.matching_fingerprint, m.input_fingerprint,\n"
         "            ci.filename, ci.source_kind, o.source_record,\n"
         // The transaction's occurrences in imports that are not voided,
         // found through its own occurrences: through the view, SQLite
         // probes every active import for each row.
         "            (SELECT count(*) FROM transaction_occurrence occ INDEXED BY occurrence_active_membership "
         "WHERE occ.transaction_id=b.transaction_id AND EXISTS(SELECT 1 FROM committed_import oci WHERE "
         "oci.import_id=occ.import_id) AND NOT EXISTS(SELECT 1 FROM import_void ov WHERE ov.import_id=occ.import_id)),\n"
         "            (SELECT al.label FROM account_label al WHERE al.account_id=b.account_id),\n"
         "            ";
  sql += statement.occurrence_layout ? "so.import_id,sci.filename,so.source_record,so.classification"
                                     : "NULL,NULL,NULL,NULL";
  sql += ", o.raw_o, ";
  sql += account_role_sql("a");
  sql += ", review.kind, review.decided_at, m.reason,\n"
         "            review.underlying_status, review.underlying_conflict_state, review.underlying_reason,\n"
         "            review.phone_key, review.rule_version,\n"
         "            (SELECT decided_at FROM instant_sale_review_event INDEXED BY ix_review_event_txn\n"
         "             WHERE transaction_id=b.transaction_id AND kind='Approved' ORDER BY event_id DESC LIMIT 1),\n"
         "            (SELECT decided_at FROM instant_sale_review_event INDEXED BY ix_review_event_txn\n"
         "             WHERE transaction_id=b.transaction_id AND kind='Revoked' ORDER BY event_id DESC LIMIT 1),\n"
         "            (SELECT batch_id FROM instant_sale_review_event INDEXED BY ix_review_event_txn\n"
         "             WHERE transaction_id=b.transaction_id AND kind='Approved' ORDER BY event_id DESC LIMIT 1)\n"
         "            ";
  sql += " FROM business_transaction b\n";
  sql += kFirstOccurrenceJoin;
  sql += " JOIN account a ON a.account_id=b.account_id\n"
         " LEFT JOIN match_result m ON m.transaction_id=b.transaction_id\n"
         " JOIN fresh f ON f.transaction_id=b.transaction_id\n"
         " JOIN committed_import ci ON ci.import_id=o.import_id\n"
         " LEFT JOIN phone_evaluation pev ON pev.phone_id=m.phone_id\n"
         " LEFT JOIN resolution_current rc ON rc.normalized_key=m.normalized_key\n"
         " LEFT JOIN resolution_decision rd ON rd.decision_id=rc.decision_id";
  if (statement.occurrence_layout) {
    sql += " JOIN active_transaction_occurrence so ON so.transaction_id=b.transaction_id JOIN active_import sci ON "
           "sci.import_id=so.import_id";
  }
  sql += " LEFT JOIN instant_sale_review_event review ON review.event_id=(\n"
         "    SELECT max(event_id) FROM instant_sale_review_event INDEXED BY ix_review_event_txn\n"
         "    WHERE transaction_id=b.transaction_id)";
  sql += " WHERE " + statement.conditions.where() + " ORDER BY " + statement.order_by + " LIMIT " + statement.limit +
         " OFFSET " + statement.offset;
  return sql;
}

std::expected<void, domain::ViewError> run_result_row_query(CommittedSnapshot& snapshot,
                                                            const ResultRowStatement& statement,
                                                            const ResultRowSink& sink) {
  auto prepared =
      prepare_bound(snapshot.connection(), result_row_query_sql(snapshot, statement), statement.conditions.parameters);
  if (!prepared) return std::unexpected(prepared.error());
  for (;;) {
    auto step = prepared->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) return {};
    CommittedResultRow row;
    if (auto read = result_rows_impl::read_row(*prepared, statement.occurrence_layout, row); !read) return read;
    const std::int64_t transaction_id = row.transaction_id;
    const std::int64_t first_import_id = prepared->column_int64(result_rows_impl::kFirstImportId);
    auto flow = sink(std::move(row), transaction_id, first_import_id);
    if (!flow) return std::unexpected(std::move(flow.error()));
    if (*flow == RowFlow::Stop) return {};
  }
}

std::expected<void, ViewError> CommittedQueries::results_page(const domain::CommittedFilter& filter,
                                                              std::int64_t offset, std::optional<std::int64_t> limit,
                                                              const ResultRowSink& sink,
                                                              std::optional<std::uint64_t> total) {
  auto window = results_page_query(filter, offset, limit);
  if (!window) return std::unexpected(window.error());
  if (!limit || *limit < 0 || *limit > kChosenWindowRows) {
    ResultRowStatement statement{std::move(window->conditions), std::move(window->order_by), std::move(window->limit),
                                 std::move(window->offset), false, {}};
    return run_result_row_query(snapshot_, statement, sink);
  }
  // A window nearer the end than the start is the same rows chosen in the
  // reversed order from the end (every sort ends in the transaction number),
  // so that the walk to it passes the fewer rows; its columns are then read
  // in the page's own order.
  if (!total) {
    auto derived = derived_results_count(filter);
    if (!derived) return std::unexpected(derived.error());
    total = *derived;
  }
  std::string order_by = window->order_by;
  std::string window_limit = window->limit;
  std::string window_offset = window->offset;
  std::int64_t skipped = offset;
  std::int64_t rows = *limit;
  bool reversed = false;
  if (total && *total <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    const auto rows_in_all = static_cast<std::int64_t>(*total);
    if (offset >= rows_in_all) return {};
    rows = std::min(*limit, rows_in_all - offset);
    const std::int64_t from_end = rows_in_all - offset - rows;
    if (from_end < offset) {
      order_by = results_order_by_reversed(filter.sort);
      window_limit = push_param(window->conditions.parameters, rows);
      window_offset = push_param(window->conditions.parameters, from_end);
      skipped = from_end;
      reversed = true;
    }
  }
  // A kept row of the listing nearer than either end starts the walk: the
  // rows after its key (or before it, read in the reversed order) are those
  // after (or before) its position, as every sort ends in the transaction
  // number. An edge after the window is a row of the listing, so the window
  // before it is whole even without the count.
  const bool by_amount =
      filter.sort == domain::ResultsSort::AmountAscending || filter.sort == domain::ResultsSort::AmountDescending;
  // In the newest-first order the rows after an edge have earlier keys.
  const bool time_descending = filter.sort == domain::ResultsSort::NewestFirst;
  PageBoundaries* const kept = snapshot_.page_boundaries();
  std::optional<database::TxnRow> state;
  // From an edge in an amount order: the edge, whether the walk goes to
  // greater keys, and whether it starts at the edge's own row.
  struct AmountWalk {
    PageEdge edge;
    bool greater = true;
    bool at_edge = false;
  };
  std::optional<AmountWalk> amount_walk;
  if (kept != nullptr) {
    auto txn = database::read_r5_txn_row(snapshot_.connection());
    if (!txn) return unavailable();
    state = *txn;
    const std::int64_t last = offset + rows - 1;
    const NearestPageEdges near = kept->nearest(*state, filter, offset, last);
    std::optional<std::pair<PageEdge, bool>> start;  // the edge and whether it is before the window
    std::int64_t walk = skipped;
    if (near.before && offset - near.before->position < walk) {
      walk = offset - near.before->position;
      start.emplace(*near.before, true);
    }
    if (near.after && near.after->position - last < walk) {
      walk = near.after->position - last;
      start.emplace(*near.after, false);
    }
    if (start) {
      const auto& [edge, before] = *start;
      // At the edge itself its row is the window's first (or last) row;
      // past it, the walk starts at the row after (or before) it.
      const bool at_edge = walk == 0;
      reversed = !before;
      order_by = before ? std::string(window->order_by) : results_order_by_reversed(filter.sort);
      skipped = at_edge ? 0 : walk - 1;
      if (by_amount) {
        amount_walk = AmountWalk{edge, (filter.sort == domain::ResultsSort::AmountAscending) == before, at_edge};
      } else {
        const std::string time = push_param(window->conditions.parameters, edge.key.interpreted_at);
        const std::string number = push_param(window->conditions.parameters, edge.key.transaction_number);
        window->conditions.conditions.push_back(std::string("(b.interpreted_at,b.transaction_number)") +
                                                (before != time_descending ? ">" : "<") + (at_edge ? "=" : "") + "(" + time + "," +
                                                number + ")");
        window_limit = push_param(window->conditions.parameters, rows);
        window_offset = push_param(window->conditions.parameters, skipped);
      }
      kept->count_start(before);
    }
  }
  // The window's transactions first, through only the joins that decide
  // which rows there are and how they sort (every left join of the row query
  // is on a unique key, and its first occurrence and import are there for
  // every active transaction, which the fresh row already requires), then
  // their columns.
  const std::string where = window->conditions.where();
  const bool settled = snapshot_.settle_freshness(filter.accounts);
  const std::string fresh = settled ? snapshot_.fresh_table_for(filter.accounts) : snapshot_.fresh_table();
  auto by_index = account_index_source(filter, filter.sort);
  if (!by_index) return std::unexpected(by_index.error());
  const std::string columns = std::string(kChosenColumns) + (by_amount ? ",b.amount_minor" : "");
  // The statement that chooses the rows of `chosen_where` in `chosen_order`.
  const auto chosen_sql = [&](const std::string& chosen_where, const std::string& chosen_order,
                              const std::string& chosen_limit, const std::string& chosen_offset) {
    const std::string tail =
        " ORDER BY " + chosen_order + " LIMIT " + chosen_limit + " OFFSET " + chosen_offset;
    if (settled && selects_one_account_alone(filter)) {
      // The account's sort index holds the account, both sort keys and the
      // transaction id, and the settled table says which of its transactions
      // are active: the window is counted off the index without reading a
      // row of the table, however far from the start it lies.
      return columns + " FROM business_transaction b\n JOIN account a ON a.account_id=b.account_id\n WHERE " +
             chosen_where + " AND " + std::string(kSnapshotFreshFunction) +
             "(b.transaction_id) IS NOT NULL AND ?1 IS NOT NULL" + tail;
    }
    if (*by_index) {
      // The walk to the window reads the account's index of the order alone
      // (and the rows' own columns for a type or direction), not the derived
      // row of each transaction it passes, which in an amount order lie at
      // random in that table.
      return columns + (*by_index)->from + " WHERE " + chosen_where + " AND ?1 IS NOT NULL" + (*by_index)->active +
             tail;
    }
    // A window far from the start is chosen from the settled table walked in
    // the order the rows are stored, then sorted: walking the sort's index
    // that far would visit the table's pages at random.
    const bool walked = settled && skipped >= snapshot_.walked_window_offset();
    // With the derived state, conditions that keep one phone key's results
    // read that key's results first (see view_state_results_from).
    const bool key_first = !walked && snapshot_.reads_view_state() && filter.search &&
                           filter.search->form == domain::SearchTarget::Form::PhoneKey && filter.search->key &&
                           where.find("m.normalized_key=?") != std::string::npos;
    // So do conditions that keep a range of transaction numbers read that
    // range of the number's index first.
    const bool number_first = !walked && !key_first && snapshot_.reads_view_state() && filter.search &&
                              filter.search->form == domain::SearchTarget::Form::TransactionPrefix &&
                              where.find(kNumberRangeLowSql) != std::string::npos;
    std::string sql = (walked ? snapshot_.walked_fresh_table() : fresh) + " " + columns;
    sql += walked         ? " FROM fresh f CROSS JOIN business_transaction b ON b.transaction_id=f.transaction_id\n"
           : key_first    ? " FROM match_result m INDEXED BY ix_match_key\n"
                            " CROSS JOIN business_transaction b ON b.transaction_id=m.transaction_id\n"
           : number_first ? std::string(kNumberIndexSource)
                          : " FROM business_transaction b\n";
    if (names_alias_o(where)) sql += kFirstOccurrenceJoin;
    sql += " JOIN account a ON a.account_id=b.account_id\n";
    if (!key_first) sql += " LEFT JOIN match_result m ON m.transaction_id=b.transaction_id\n";
    if (!walked) sql += " JOIN fresh f ON f.transaction_id=b.transaction_id";
    return sql + " WHERE " + chosen_where + tail;
  };
  ResultRowStatement statement;
  statement.conditions.parameters.push_back(sql_blob(snapshot_.matching_fingerprint()));
  std::string ids;
  std::optional<PageSortKey> first_key;  // of the first and the latest row chosen
  std::optional<PageSortKey> latest_key;
  std::int64_t chosen_rows = 0;
  // Runs one choosing statement: its first `pass` rows are passed over, the
  // rest taken; answers the rows it stepped.
  const auto choose = [&](const std::string& sql, const SqlParams& params,
                          std::int64_t pass) -> std::expected<std::int64_t, ViewError> {
    auto ids_statement = prepare_bound(snapshot_.connection(), sql, params);
    if (!ids_statement) return std::unexpected(ids_statement.error());
    std::int64_t stepped = 0;
    for (;;) {
      auto step = ids_statement->step();
      if (!step) return unavailable();
      if (*step != sqlite::StepResult::Row) break;
      if (ids_statement->column_type(0) != sqlite::ColumnType::Integer) return unavailable();
      if (stepped++ < pass) continue;
      if (!ids.empty()) ids += ',';
      ids += push_param(statement.conditions.parameters, ids_statement->column_int64(0));
      ++chosen_rows;
      if (state) {
        const int key_columns = by_amount ? 4 : 3;
        for (int c = 1; c < key_columns; ++c) {
          if (ids_statement->column_type(c) != sqlite::ColumnType::Text) return unavailable();
        }
        latest_key = PageSortKey{std::string(ids_statement->column_text(1)), std::string(ids_statement->column_text(2)),
                                 by_amount ? std::string(ids_statement->column_text(3)) : std::string()};
        if (!first_key) first_key = latest_key;
      }
    }
    return stepped;
  };
  if (!amount_walk) {
    auto done = choose(chosen_sql(where, order_by, window_limit, window_offset), window->conditions.parameters, 0);
    if (!done) return std::unexpected(done.error());
  } else {
    // An amount order sorts by the amount's length first, and an index
    // range cannot start from a key that holds an expression: the walk reads
    // the rest of the edge's length (a range of the amount, time and number
    // after its length) and then the lengths beyond it, each from its index.
    const PageEdge& edge = amount_walk->edge;
    const bool greater = amount_walk->greater;
    const std::string direction = greater ? " ASC" : " DESC";
    const auto length_of = static_cast<std::int64_t>(edge.key.amount_minor.size());
    SqlParams same_length = clone_sql_params(window->conditions.parameters);
    const std::string length = push_param(same_length, length_of);
    const std::string amount = push_param(same_length, edge.key.amount_minor);
    const std::string time = push_param(same_length, edge.key.interpreted_at);
    const std::string number = push_param(same_length, edge.key.transaction_number);
    const std::string rest_limit = push_param(same_length, skipped + rows);
    const std::string rest_offset = push_param(same_length, std::int64_t{0});
    const std::string rest_where = where + " AND length(b.amount_minor)=" + length +
                                   " AND (b.amount_minor,b.interpreted_at,b.transaction_number)" +
                                   (greater ? ">" : "<") + (amount_walk->at_edge ? "=" : "") + "(" + amount + "," +
                                   time + "," + number + ")";
    const std::string rest_order = "b.amount_minor COLLATE BINARY" + direction + ",b.interpreted_at" + direction +
                                   ",b.transaction_number COLLATE BINARY" + direction;
    auto stepped = choose(chosen_sql(rest_where, rest_order, rest_limit, rest_offset), same_length, skipped);
    if (!stepped) return std::unexpected(stepped.error());
    if (chosen_rows < rows) {
      SqlParams beyond = clone_sql_params(window->conditions.parameters);
      const std::string beyond_length = push_param(beyond, length_of);
      const std::string beyond_limit = push_param(beyond, rows - chosen_rows);
      const std::string beyond_offset = push_param(beyond, std::max<std::int64_t>(0, skipped - *stepped));
      const std::string beyond_where = where + " AND length(b.amount_minor)" + (greater ? ">" : "<") + beyond_length;
      const std::string beyond_order(results_order_by(greater ? domain::ResultsSort::AmountAscending
                                                              : domain::ResultsSort::AmountDescending));
      auto more = choose(chosen_sql(beyond_where, beyond_order, beyond_limit, beyond_offset), beyond, 0);
      if (!more) return std::unexpected(more.error());
    }
  }
  if (ids.empty()) return {};
  if (state && first_key && latest_key) {
    // The window's first and last rows in the listing's order.
    const PageSortKey& head = reversed ? *latest_key : *first_key;
    const PageSortKey& tail = reversed ? *first_key : *latest_key;
    kept->keep(*state, filter, {PageEdge{offset, head}, PageEdge{offset + chosen_rows - 1, tail}});
  }
  statement.conditions.conditions = {"1=1", "b.transaction_id IN (" + ids + ")"};
  statement.order_by = std::move(window->order_by);
  statement.limit = "-1";
  statement.offset = "0";
  if (settled) statement.fresh_table = fresh;
  return run_result_row_query(snapshot_, statement, sink);
}

std::expected<std::optional<CommittedQueries::AccountIndexSource>, ViewError> CommittedQueries::account_index_source(
    const domain::CommittedFilter& filter, domain::ResultsSort order) {
  if (!snapshot_.reads_view_state() || !walks_one_account_by_own_columns(filter)) {
    return std::optional<AccountIndexSource>();
  }
  // The derived state holds the active transactions, and while no import
  // was ever voided every transaction is active.
  auto voided = prepare_bound(snapshot_.connection(), "SELECT EXISTS(SELECT 1 FROM import_void)", SqlParams{});
  if (!voided) return std::unexpected(voided.error());
  auto any_voided = step_truth(*voided);
  if (!any_voided) return std::unexpected(any_voided.error());
  AccountIndexSource source{order == domain::ResultsSort::Canonical || order == domain::ResultsSort::NewestFirst
                                ? " FROM business_transaction b INDEXED BY ix_tx_account_time"
                                : " FROM business_transaction b INDEXED BY ix_tx_account_amount",
                            {}};
  if (*any_voided) source.active = " AND b.transaction_id NOT IN (" + std::string(kInactiveTransactionsSql) + ")";
  return std::optional<AccountIndexSource>(std::move(source));
}

std::expected<void, ViewError> CommittedQueries::import_occurrence_rows(std::int64_t import_id,
                                                                        const ResultRowSink& sink) {
  ResultRowStatement statement;
  statement.conditions.conditions = {"so.import_id=?2 AND so.classification IN ('New','Duplicate','InFileDuplicate')"};
  statement.conditions.parameters = {sql_blob(snapshot_.matching_fingerprint()), import_id};
  statement.order_by = "so.source_record ASC";
  statement.limit = "-1";
  statement.offset = "0";
  statement.occurrence_layout = true;
  return run_result_row_query(snapshot_, statement, sink);
}

}  // namespace tovren::committed
