// The matching explanation and the detail of one committed transaction.
#include <charconv>
#include <utility>

#include "base/hex.h"
#include "domain/signed_decimal.h"
#include "infrastructure/committed/account_overview.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/operational_state.h"
#include "infrastructure/committed/transaction_views.h"

namespace tovren::committed {
namespace {

using sqlite::ColumnType;

// The contact is a LEFT JOIN, so a match without an attributed contact still gives a row, with a
// null name. The occurrence is picked by ?2 alone and not tied to the transaction in ?1, so the
// caller has to pass an occurrence of that same transaction. An occurrence id that does not exist
// removes the row altogether.
constexpr std::string_view kExplanationMatchResultSql =
    "SELECT m.matching_field,m.phone_id,m.normalized_key,m.key_generation_id,m.status,m.conflict_state,m.reason,"
    "m.attributed_contact_id,c.display_name,m.holder_count,m.rule_version,m.matching_fingerprint,o.raw_o FROM "
    "active_match_result m LEFT JOIN contact_effective c ON c.contact_id=m.attributed_contact_id JOIN "
    "transaction_occurrence o ON o.occurrence_id=?2 WHERE m.transaction_id=?1";
constexpr std::string_view kExplanationPhoneEvaluationSql = "SELECT state,reason FROM phone_evaluation WHERE phone_id=?1";
// The selected name is the one stored on the decision, while the holders query takes names from
// contact_effective. The two can differ for the same contact.
constexpr std::string_view kExplanationResolutionSql =
    "SELECT rc.decision_id,rc.state,d.selected_contact_id,d.selected_display_name,d.activated_at FROM "
    "resolution_current rc JOIN resolution_decision d ON d.decision_id=rc.decision_id WHERE rc.normalized_key=?1";
// The third column marks a holder that is not among the resolution_holder rows of decision ?3.
// With a null ?3 the left side of the AND is 0, so every holder gets 0 and the column still has an
// integer type.
constexpr std::string_view kExplanationHoldersSql =
    "SELECT h.contact_id,c.display_name,(?3 IS NOT NULL AND NOT EXISTS(SELECT 1 FROM resolution_holder rh WHERE "
    "rh.decision_id=?3 AND rh.contact_id=h.contact_id)) FROM phone_key_holder h JOIN contact_effective c ON "
    "c.contact_id=h.contact_id WHERE h.normalized_key=?1 ORDER BY h.contact_id LIMIT ?2";
// The ordering ends in entry_id so that ties fall the same way on each read. With the LIMIT this
// decides which entries survive truncation: lower ordinal first, then Imported before other kinds.
constexpr std::string_view kExplanationEntriesSql =
    "SELECT p.raw_value,p.parameters_raw,p.entry_kind,p.entry_id FROM contact_effective_phone p WHERE "
    "p.contact_id=?1 AND p.state='Valid' AND p.normalized_key=?2 ORDER BY p.ordinal,CASE p.entry_kind WHEN "
    "'Imported' THEN 0 ELSE 2 END,p.entry_id LIMIT ?3";
// Uses the same "not in the decision" test as the holders query but has no LIMIT, so it also
// counts holders that were cut from the list.
constexpr std::string_view kExplanationAdditionalSql =
    "SELECT count(*) FROM phone_key_holder h WHERE h.normalized_key=?1 AND NOT EXISTS(SELECT 1 FROM "
    "resolution_holder rh WHERE rh.decision_id=?2 AND rh.contact_id=h.contact_id)";

// The column positions are a contract with read_transaction_detail, which reads them by number
// from 0 to 18. Both subselects look at active occurrences only and give null when there are none.
// Column 18 orders by import first, so the occurrence it names belongs to the import given by
// min(import_id) in column 3.
constexpr std::string_view kDetailTransactionSql =
    "SELECT b.transaction_id,b.account_id,a.raw_d,(SELECT min(import_id) FROM active_transaction_occurrence WHERE "
    "transaction_id=b.transaction_id),b.interpreted_at,b.transaction_type,b.direction,b.currency,b.amount_minor,"
    "b.total_minor,b.balance_before_minor,b.balance_after_minor,b.commission_j_minor,b.commission_k_minor,"
    "b.commission_l_minor,b.commission_m_minor,b.fee_minor,b.interpretation_rule_version,(SELECT occurrence_id FROM "
    "active_transaction_occurrence WHERE transaction_id=b.transaction_id ORDER BY import_id,occurrence_id LIMIT 1) "
    "FROM active_business_transaction b JOIN account a ON a.account_id=b.account_id WHERE b.transaction_number=?1";
constexpr std::string_view kAccountLabelSql = "SELECT label FROM account_label WHERE account_id=?1";
constexpr std::string_view kDetailOccurrenceCountSql =
    "SELECT count(*) FROM active_transaction_occurrence WHERE transaction_id=?1";
// Spliced between finding_select_sql() and finding_order_sql(), so the spaces at both ends are
// needed and the alias f must be the one used there. A finding counts when it sits on one of the
// transaction's active occurrences or names the transaction as related. One that does both still
// comes back once.
constexpr std::string_view kDetailFindingsWhereSql =
    " WHERE f.transaction_occurrence_id IN (SELECT occurrence_id FROM active_transaction_occurrence WHERE "
    "transaction_id=?1) OR f.related_transaction_id=?1 ";

// Each limit asks for one row more than may be shown, and that extra row is how truncation is
// noticed without a second count. If the maximum were 3, the query would fetch up to 4: 3 rows
// back means complete, 4 means keep 3 and set the flag.
constexpr std::int64_t kExplanationHolderLimit = static_cast<std::int64_t>(kMaxExplanationHolders) + 1;
constexpr std::int64_t kExplanationEntryLimit = static_cast<std::int64_t>(kMaxHolderEntries) + 1;
constexpr std::int64_t kDetailFindingLimit = static_cast<std::int64_t>(kMaxDetailFindings) + 1;

// Steps a bound statement: whether a row came.
std::expected<bool, domain::ViewError> detail_next_row(sqlite::Statement& statement) {
  // False means the statement has run out of rows, which is a normal end. Only a failed step
  // becomes an error.
  auto step = statement.step();
  if (!step) return unavailable();
  return *step == sqlite::StepResult::Row;
}

// SQLite types belong to the stored value rather than strictly to the column, so the readers below
// check each column with this before they fetch it. A mismatch is treated as an unusable store,
// not converted.
bool detail_has_type(const sqlite::Statement& row, int column, ColumnType type, bool nullable = false) {
  const ColumnType actual = row.column_type(column);
  return actual == type || (nullable && actual == ColumnType::Null);
}

// Keeps null apart from an empty text. It checks for nothing else, so the caller must have
// verified the column's type first.
std::optional<std::string> detail_optional_text(const sqlite::Statement& row, int column) {
  if (row.column_type(column) == ColumnType::Null) return std::nullopt;
  return std::string(row.column_text(column));
}

// Keeps null apart from a stored 0; the type check is again the caller's part.
std::optional<std::int64_t> detail_optional_integer(const sqlite::Statement& row, int column) {
  if (row.column_type(column) == ColumnType::Null) return std::nullopt;
  return row.column_int64(column);
}

// The text goes through integer minor units and back, so the result has one uniform format
// whatever form was stored. A text that does not parse fails the whole read, unlike
// finding_amount_text, which passes such a text through.
std::expected<std::string, domain::ViewError> detail_money_text(std::string_view stored) {
  const auto value = domain::parse_minor_units(stored);
  if (!value) return unavailable();
  return domain::format_minor_units(*value);
}

// A stored optional amount: null stays null, a text must parse.
std::expected<std::optional<std::string>, domain::ViewError> read_optional_amount(
    const std::optional<std::string>& stored) {
  if (!stored) return std::optional<std::string>();
  auto text = detail_money_text(*stored);
  if (!text) return std::unexpected(text.error());
  return std::optional<std::string>(std::move(*text));
}

std::string detail_revision_text(std::int64_t value) {
  // The longest value is the lowest 64-bit integer, a minus sign and 19 digits, so 20 characters
  // fit in 24 and to_chars cannot run out of room. It writes no terminator, so the length has to
  // come from result.ptr.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

// The view borrows the characters of the given text and must not outlive it.
std::optional<std::string_view> detail_view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

// Whether the transaction's cached result is current (step 1).
std::expected<bool, domain::ViewError> transaction_is_current(sqlite::Connection& connection,
                                                              const FreshnessRule& rule, bool matching_current,
                                                              std::int64_t transaction_id) {
  std::string sql = "WITH fresh AS (SELECT transaction_id, ";
  // The predicate is pasted in as SQL, so it has to be an expression over match_freshness_base,
  // with ?1 as the fingerprint. When matching as a whole is not current, the replacement
  // expression multiplies by 0 and so never yields true. It still mentions ?1, so both variants
  // take the same two parameters.
  sql += matching_current ? rule.predicate : std::string_view("0 * length(?1)");
  // COALESCE turns a transaction without a base row, or a null predicate, into 0. The statement
  // therefore yields one row in each case, and an unknown transaction reads as not current instead
  // of as an error.
  sql += " AS is_current FROM match_freshness_base WHERE transaction_id=?2) SELECT "
         "COALESCE((SELECT is_current FROM fresh),0)";
  auto statement = prepare_bound(connection, sql, SqlParams{sql_blob(rule.fingerprint), transaction_id});
  if (!statement) return std::unexpected(statement.error());
  return step_truth(*statement);
}

std::expected<void, domain::ViewError> read_holder_entries(sqlite::Connection& connection, std::string_view key,
                                                           ExplanationHolder& holder) {
  // The braces follow the numbering in the SQL: contact, key, limit. Only entries that carry this
  // key are read, not all the phones of the contact.
  auto statement = prepare_bound(connection, kExplanationEntriesSql, SqlParams{holder.contact_id, sql_text(key),
                                                                          kExplanationEntryLimit});
  if (!statement) return std::unexpected(statement.error());
  while (true) {
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    const sqlite::Statement& s = *statement;
    if (!detail_has_type(s, 0, ColumnType::Text) || !detail_has_type(s, 1, ColumnType::Text) || !detail_has_type(s, 2, ColumnType::Text) ||
        !detail_has_type(s, 3, ColumnType::Integer)) {
      return unavailable();
    }
    // The kind text and the id together form the reference. A kind the parser does not accept
    // fails the read rather than leaving out the entry.
    auto ref = parse_phone_entry_kind(s.column_text(2), s.column_int64(3));
    if (!ref) return unavailable();
    holder.entries.push_back(HolderPhoneEntry{std::string(s.column_text(0)), std::string(s.column_text(1)), *ref});
  }
  // More rows than the maximum can only be the one extra row asked for by the limit, so it is
  // dropped and reported through the flag.
  if (holder.entries.size() > kMaxHolderEntries) {
    holder.entries.resize(kMaxHolderEntries);
    holder.entries_truncated = true;
  }
  return {};
}

}  // namespace

// Returns holders in contact_id order with their entries still empty; read_matching_explanation
// fills those afterwards. The limit is used as given and truncation is not reported, so a caller
// who wants to know about it passes one more than it will show. Without a decision no holder is
// marked additional.
std::expected<std::vector<ExplanationHolder>, domain::ViewError> read_explanation_holders(
    sqlite::Connection& connection, std::string_view key, std::int64_t limit, std::optional<std::int64_t> decision_id) {
  SqlParams params{sql_text(key), limit};
  // A default value is pushed when there is no decision, so ?3 keeps its place in the list and the
  // IS NOT NULL test in the SQL can switch the marking off.
  params.push_back(decision_id ? SqlValue(*decision_id) : SqlValue());
  auto statement = prepare_bound(connection, kExplanationHoldersSql, params);
  if (!statement) return std::unexpected(statement.error());
  std::vector<ExplanationHolder> holders;
  while (true) {
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    if (!*row) return holders;
    const sqlite::Statement& s = *statement;
    if (!detail_has_type(s, 0, ColumnType::Integer) || !detail_has_type(s, 1, ColumnType::Text) ||
        !detail_has_type(s, 2, ColumnType::Integer)) {
      return unavailable();
    }
    ExplanationHolder holder;
    holder.contact_id = s.column_int64(0);
    holder.display_name = std::string(s.column_text(1));
    holder.additional = s.column_int64(2) != 0;
    holders.push_back(std::move(holder));
  }
}

// Builds the explanation in stages, each using what the one before found: freshness, match row,
// phone evaluation, resolution of the key, holders, their entries, and the additional count. A
// stale or absent match is a successful, default explanation, not an error. A failed query or an
// unexpected column type gives up the whole result, so no half-filled explanation is returned.
std::expected<MatchingExplanation, domain::ViewError> read_matching_explanation(sqlite::Connection& connection,
                                                                               const FreshnessRule& rule,
                                                                               bool matching_current,
                                                                               std::int64_t transaction_id,
                                                                               std::int64_t occurrence_id) {
  // 1.
  auto current = transaction_is_current(connection, rule, matching_current, transaction_id);
  if (!current) return std::unexpected(current.error());
  // Nothing from the cached match is copied when it is stale, so a caller sees only defaults and
  // cannot mistake old values for current ones.
  if (!*current) return MatchingExplanation{};
  // 2.
  MatchingExplanation explanation;
  std::optional<std::int64_t> phone_id;
  {
    auto statement = prepare_bound(connection, kExplanationMatchResultSql, SqlParams{transaction_id, occurrence_id});
    if (!statement) return std::unexpected(statement.error());
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    if (!*row) return MatchingExplanation{};
    const sqlite::Statement& s = *statement;
    // The entries with true may be null: field, phone, key, key generation, conflict state and
    // contact. Status, reason, holder count, rule version, fingerprint and raw value must be
    // there, and the unchecked reads below depend on that.
    if (!detail_has_type(s, 0, ColumnType::Text, true) || !detail_has_type(s, 1, ColumnType::Integer, true) ||
        !detail_has_type(s, 2, ColumnType::Text, true) || !detail_has_type(s, 3, ColumnType::Integer, true) ||
        !detail_has_type(s, 4, ColumnType::Text) || !detail_has_type(s, 5, ColumnType::Text, true) ||
        !detail_has_type(s, 6, ColumnType::Text) || !detail_has_type(s, 7, ColumnType::Integer, true) ||
        !detail_has_type(s, 8, ColumnType::Text, true) || !detail_has_type(s, 9, ColumnType::Integer) ||
        !detail_has_type(s, 10, ColumnType::Text) || !detail_has_type(s, 11, ColumnType::Blob) ||
        !detail_has_type(s, 12, ColumnType::Text)) {
      return unavailable();
    }
    explanation.current = true;
    explanation.matching_field = detail_optional_text(s, 0);
    phone_id = detail_optional_integer(s, 1);
    explanation.normalized_key = detail_optional_text(s, 2);
    explanation.key_generation_id = detail_optional_integer(s, 3);
    explanation.status = std::string(s.column_text(4));
    explanation.conflict_state = detail_optional_text(s, 5);
    explanation.reason = std::string(s.column_text(6));
    explanation.attributed_contact_id = detail_optional_integer(s, 7);
    explanation.attributed_contact = detail_optional_text(s, 8);
    explanation.holder_count = s.column_int64(9);
    explanation.rule_version = std::string(s.column_text(10));
    // The fingerprint is stored as a blob and leaves here as lower-case hex text.
    explanation.matching_fingerprint = hex_lower(s.column_blob(11));
    explanation.raw_value = std::string(s.column_text(12));
  }
  // 9 (checked early: nothing below depends on it).
  if (*explanation.holder_count < 0) return unavailable();
  // 3.
  if (phone_id) {
    auto statement = prepare_bound(connection, kExplanationPhoneEvaluationSql, SqlParams{*phone_id});
    if (!statement) return std::unexpected(statement.error());
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    // A phone id without an evaluation row is accepted: the phone state and reason simply stay
    // unset.
    if (*row) {
      if (!detail_has_type(*statement, 0, ColumnType::Text) || !detail_has_type(*statement, 1, ColumnType::Text)) {
        return unavailable();
      }
      explanation.phone_state = std::string(statement->column_text(0));
      explanation.phone_reason = std::string(statement->column_text(1));
    }
  }
  // 4.
  if (!explanation.normalized_key) return explanation;
  // A reference into explanation, used by all the later steps, so normalized_key must not be
  // reassigned or moved away before they are done. A match without a key has already returned,
  // with no resolution and no holders.
  const std::string& key = *explanation.normalized_key;
  // 5.
  {
    auto statement = prepare_bound(connection, kExplanationResolutionSql, SqlParams{sql_text(key)});
    if (!statement) return std::unexpected(statement.error());
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    // No row means that nobody has decided on this key, and resolution stays unset.
    if (*row) {
      const sqlite::Statement& s = *statement;
      if (!detail_has_type(s, 0, ColumnType::Integer) || !detail_has_type(s, 1, ColumnType::Text) ||
          !detail_has_type(s, 2, ColumnType::Integer) || !detail_has_type(s, 3, ColumnType::Text) ||
          !detail_has_type(s, 4, ColumnType::Text)) {
        return unavailable();
      }
      ResolutionSummary resolution;
      resolution.decision_id = s.column_int64(0);
      resolution.state = std::string(s.column_text(1));
      resolution.selected_contact_id = s.column_int64(2);
      resolution.selected_contact = std::string(s.column_text(3));
      resolution.activated_at = std::string(s.column_text(4));
      explanation.resolution = std::move(resolution);
    }
  }
  // A resolution is reported whatever its state, but only an Active one affects the holders. When
  // this is true, resolution is known to be set, which the dereferences below depend on.
  const bool active = explanation.resolution && explanation.resolution->state == "Active";
  // With decision 7 in state Active this holds 7, and holders missing from decision 7 are marked
  // additional. In another state it is empty, so no holder is marked and step 8 is skipped.
  const std::optional<std::int64_t> active_decision =
      active ? std::optional<std::int64_t>(explanation.resolution->decision_id) : std::nullopt;
  // 6.
  auto holders = read_explanation_holders(connection, key, kExplanationHolderLimit, active_decision);
  if (!holders) return std::unexpected(holders.error());
  // The cut comes before the entries are read, so no query is spent on the holder that is dropped.
  if (holders->size() > kMaxExplanationHolders) {
    holders->resize(kMaxExplanationHolders);
    explanation.holders_truncated = true;
  }
  // 7.
  for (ExplanationHolder& holder : *holders) {
    // Runs one query per kept holder, which makes the holder maximum also the bound on the number
    // of these queries.
    if (auto entries = read_holder_entries(connection, key, holder); !entries) return std::unexpected(entries.error());
  }
  explanation.holders = std::move(*holders);
  // 8.
  if (active) {
    // Counted by SQL and not from the list, because the list may have been truncated. The count
    // can thus be higher than the number of listed holders marked additional.
    auto additional = run_count_query(connection, kExplanationAdditionalSql, SqlParams{sql_text(key), *active_decision});
    if (!additional) return std::unexpected(additional.error());
    if (*additional < 0) return unavailable();
    explanation.resolution->additional_holders = *additional;
  }
  return explanation;
}

// The first rule that fails gives the reason, so the order matters. Currency comes first because a
// stale explanation holds only defaults, and its missing key would otherwise be reported as
// NoValidKey. A current match with no key and a status other than Unmatched reports NoValidKey,
// not NotUnmatched.
SaveContactEligibility save_contact_eligibility(const MatchingExplanation& explanation) {
  if (!explanation.current) return {false, SaveContactReason::NotCurrent};
  if (!explanation.normalized_key) return {false, SaveContactReason::NoValidKey};
  if (explanation.status != "Unmatched") return {false, SaveContactReason::NotUnmatched};
  return {true, SaveContactReason::Eligible};
}

// Fills the detail step by step. Step 1 supplies the transaction id and first occurrence id that
// the later queries bind, and the classification in step 9 needs both the explanation and the
// review state. The first failure ends the read, with no partial detail. The reads are separate
// statements, so they agree with one another only while the connection sees an unchanged database.
std::expected<TransactionDetail, domain::ViewError> read_transaction_detail(sqlite::Connection& connection,
                                                                           std::string_view transaction_number,
                                                                           const FreshnessRule& rule,
                                                                           bool matching_current,
                                                                           std::int64_t preview_revision) {
  TransactionDetail detail;
  std::int64_t first_occurrence_id = 0;
  std::string stored_amount;
  // One slot for each of the columns 9 to 16, kept as stored text until step 12 parses them.
  std::optional<std::string> stored_optional[8];
  // 1.
  {
    auto statement = prepare_bound(connection, kDetailTransactionSql, SqlParams{sql_text(transaction_number)});
    if (!statement) return std::unexpected(statement.error());
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    // The only place that answers NOT_FOUND. Once the transaction row exists, later trouble is
    // reported as a different error.
    if (!*row) return fail_with("NOT_FOUND");
    const sqlite::Statement& s = *statement;
    // Columns 3 and 18 are null when the transaction has no active occurrence. They are required
    // here, so such a transaction is an unusable store and not a detail without raw cells.
    for (const int column : {0, 1, 3, 18}) {
      if (!detail_has_type(s, column, ColumnType::Integer)) return unavailable();
    }
    for (const int column : {2, 4, 5, 6, 7, 8, 17}) {
      if (!detail_has_type(s, column, ColumnType::Text)) return unavailable();
    }
    for (int column = 9; column <= 16; ++column) {
      if (!detail_has_type(s, column, ColumnType::Text, true)) return unavailable();
    }
    detail.transaction_id = s.column_int64(0);
    detail.account_id = s.column_int64(1);
    detail.account = std::string(s.column_text(2));
    detail.introduced_import_id = s.column_int64(3);
    detail.timestamp = std::string(s.column_text(4));
    detail.transaction_type = std::string(s.column_text(5));
    detail.direction = std::string(s.column_text(6));
    detail.interpreted.currency = std::string(s.column_text(7));
    stored_amount = std::string(s.column_text(8));
    // Slot = column - 9, so column 9 goes to slot 0 and column 16 to slot 7. The targets array in
    // step 12 has to list the fields in this same order.
    for (int column = 9; column <= 16; ++column) stored_optional[column - 9] = detail_optional_text(s, column);
    detail.interpreted.rule_version = std::string(s.column_text(17));
    first_occurrence_id = s.column_int64(18);
  }
  // 2.
  {
    auto statement = prepare_bound(connection, kAccountLabelSql, SqlParams{detail.account_id});
    if (!statement) return std::unexpected(statement.error());
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    // An account without a label is normal and leaves label unset.
    if (*row) {
      if (!detail_has_type(*statement, 0, ColumnType::Text)) return unavailable();
      detail.label = std::string(statement->column_text(0));
    }
  }
  // 3.
  auto role = read_account_role(connection, detail.account_id);
  if (!role) return unavailable();
  detail.role = *role;
  // 4.
  {
    // raw_cell_columns() prefixes every column with "o.", so the table here must carry the alias
    // o. The cells are the only columns, hence the offset 0 given to read_raw_cells.
    const std::string sql = "SELECT " + raw_cell_columns() +
                            " FROM active_transaction_occurrence o WHERE o.occurrence_id=?1";
    auto statement = prepare_bound(connection, sql, SqlParams{first_occurrence_id});
    if (!statement) return std::unexpected(statement.error());
    auto row = detail_next_row(*statement);
    if (!row) return std::unexpected(row.error());
    // The id was just read from the same table in step 1, so a missing row means inconsistent data
    // and not an unknown transaction.
    if (!*row) return unavailable();
    auto raw = read_raw_cells(*statement, 0);
    if (!raw) return std::unexpected(raw.error());
    detail.raw = std::move(*raw);
  }
  // 5.
  auto count = run_count_query(connection, kDetailOccurrenceCountSql, SqlParams{detail.transaction_id});
  if (!count) return std::unexpected(count.error());
  if (*count < 0) return unavailable();
  detail.occurrence_count = *count;
  // 6.
  {
    std::string sql(finding_select_sql());
    sql += kDetailFindingsWhereSql;
    sql += finding_order_sql();
    sql += " LIMIT ?2";
    // ?1 appears twice in the condition but is bound once; ?2 is the limit added at the end of the
    // text.
    auto findings = read_finding_rows(connection, sql, SqlParams{detail.transaction_id, kDetailFindingLimit});
    if (!findings) return std::unexpected(findings.error());
    if (findings->size() > kMaxDetailFindings) {
      findings->resize(kMaxDetailFindings);
      detail.findings_truncated = true;
    }
    detail.findings = std::move(*findings);
  }
  // 7.
  auto explanation =
      read_matching_explanation(connection, rule, matching_current, detail.transaction_id, first_occurrence_id);
  if (!explanation) return std::unexpected(explanation.error());
  detail.explanation = std::move(*explanation);
  // 8.
  auto latest = read_latest_review_event(connection, detail.transaction_id);
  if (!latest) return unavailable();
  // A transaction without review events still gets a state from review_state_of, while
  // head_event_id stays unset.
  detail.review.review_state = review_state_of(*latest);
  if (*latest) detail.review.head_event_id = (*latest)->event_id;
  // 9.
  const MatchingExplanation& e = detail.explanation;
  // The explanation may be the default one, so its current flag is passed along with the texts.
  // The views point into detail, which outlives the call.
  auto classified = domain::classify_operational_state(detail_view_of(e.status), detail_view_of(e.conflict_state),
                                                       detail_view_of(e.reason), e.current, detail.direction,
                                                       detail.review.review_state);
  if (!classified) return unavailable();
  detail.review.operational_classification = *classified;
  // 10.
  detail.transaction_number = std::string(transaction_number);
  // 11.
  detail.save_contact = save_contact_eligibility(detail.explanation);
  // 12.
  auto amount = detail_money_text(stored_amount);
  if (!amount) return std::unexpected(amount.error());
  detail.interpreted.amount = std::move(*amount);
  // Listed in the column order of the SELECT. For example, commission_k_minor is column 13, goes
  // to slot 4 and from there to commission_k. Adding or moving an amount means changing the
  // SELECT, the loops over 9 to 16 and this array together.
  std::optional<std::string>* const targets[8] = {
      &detail.interpreted.total,        &detail.interpreted.balance_before, &detail.interpreted.balance_after,
      &detail.interpreted.commission_j, &detail.interpreted.commission_k,   &detail.interpreted.commission_l,
      &detail.interpreted.commission_m, &detail.interpreted.fee};
  for (int i = 0; i < 8; ++i) {
    auto value = read_optional_amount(stored_optional[i]);
    if (!value) return std::unexpected(value.error());
    *targets[i] = std::move(*value);
  }
  // 13.
  detail.revision = detail_revision_text(preview_revision);
  return detail;
}

}  // namespace tovren::committed
