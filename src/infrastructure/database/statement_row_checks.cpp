// The set-based identity checks of a marked statement import.
#include "infrastructure/database/statement_row_checks.h"

#include <array>
#include <string_view>

#include "base/sqlite_query.h"

namespace tovren::database {
namespace {

using Failure = std::unexpected<StatementRowCheckError>;

Failure statement_failure() { return Failure(StatementRowCheckError{StatementRowCheckFailure::Statement, {}}); }

// A money text of the statement as the row trigger reads it: digits with at
// most one point, not first, followed by one or two digits.
std::string money_shape(std::string_view x) {
  const std::string v(x);
  return "length(" + v + ")>0 AND instr(" + v + ",char(0))=0 AND " + v + " NOT GLOB '*[^0-9.]*' AND substr(" + v +
         ",1,1)<>'.' AND (instr(" + v + ",'.')=0 OR (instr(substr(" + v + ",instr(" + v + ",'.')+1),'.')=0 AND length(" +
         v + ")-instr(" + v + ",'.') BETWEEN 1 AND 2))";
}

// The minor units of a money text of that shape, as a text without leading
// zeros ("0" for zero).
std::string money_minor(std::string_view x) {
  const std::string v(x);
  return "coalesce(nullif(ltrim(CASE WHEN instr(" + v + ",'.')=0 THEN " + v + "||'00' WHEN length(" + v +
         ")-instr(" + v + ",'.')=1 THEN replace(" + v + ",'.','')||'0' ELSE replace(" + v + ",'.','') END,'0'),''),'0')";
}

struct MoneyColumn {
  std::string_view raw;
  std::string_view stored;
  std::string_view code;
  // Whether an empty cell is stored as NULL (the amount is never empty).
  bool may_be_empty;
};
constexpr std::array<MoneyColumn, 9> kMoneyColumns = {{
    {"raw_e", "amount_minor", "INVALID_MONEY_MAPPING_E", false},
    {"raw_f", "total_minor", "INVALID_MONEY_MAPPING_F", true},
    {"raw_h", "balance_before_minor", "INVALID_MONEY_MAPPING_H", true},
    {"raw_i", "balance_after_minor", "INVALID_MONEY_MAPPING_I", true},
    {"raw_j", "commission_j_minor", "INVALID_MONEY_MAPPING_J", true},
    {"raw_k", "commission_k_minor", "INVALID_MONEY_MAPPING_K", true},
    {"raw_l", "commission_l_minor", "INVALID_MONEY_MAPPING_L", true},
    {"raw_m", "commission_m_minor", "INVALID_MONEY_MAPPING_M", true},
    {"raw_ac", "fee_minor", "INVALID_MONEY_MAPPING_AC", true},
}};

constexpr std::array<std::string_view, 37> kRawColumns = {
    "raw_a",  "raw_b",  "raw_c",  "raw_d",  "raw_e",  "raw_f",  "raw_g",  "raw_h",  "raw_i",  "raw_j",
    "raw_k",  "raw_l",  "raw_m",  "raw_n",  "raw_o",  "raw_p",  "raw_q",  "raw_r",  "raw_s",  "raw_t",
    "raw_u",  "raw_v",  "raw_w",  "raw_x",  "raw_y",  "raw_z",  "raw_aa", "raw_ab", "raw_ac", "raw_ad",
    "raw_ae", "raw_af", "raw_ag", "raw_ah", "raw_ai", "raw_aj", "raw_ak"};

// Each occurrence of the import with the code of the first rule it breaks,
// in the order the row trigger tests them; t is its transaction (the one row
// of that identifier, when there is one) and a that transaction's account. A
// rule the trigger words as "no transaction of the occurrence's identifier
// with ..." reads "not (...)" over t here, as the identifier is the
// transaction's key and the first rule answers every occurrence without its
// transaction; each rule compares texts that are never NULL once t is there
// (with IS where a column may be NULL), so it is true or false, never NULL,
// and is tested as a condition that stops at its first false part. The
// rules of repeated rows keep the trigger's own sub-selects.
std::string occurrence_check_sql() {
  std::string same_cells;
  for (std::string_view column : kRawColumns) {
    same_cells += " AND p." + std::string(column) + " IS o." + std::string(column);
  }
  std::string sql =
      "SELECT code FROM (SELECT o.occurrence_id AS id, CASE"
      " WHEN t.transaction_id IS NULL OR t.transaction_number IS NOT o.raw_a THEN 'TRANSACTION_ID_COLLISION'"
      " WHEN o.classification='New' AND NOT (t.introducing_occurrence_id=o.occurrence_id AND "
      "t.introduced_import_id=o.import_id) THEN 'INTRODUCING_OCCURRENCE_REQUIRED'"
      " WHEN o.classification='Duplicate' AND NOT EXISTS(SELECT 1 FROM business_transaction d JOIN committed_import i "
      "ON i.import_id=d.introduced_import_id WHERE d.transaction_id=o.transaction_id AND "
      "d.introduced_import_id<>o.import_id) THEN 'DUPLICATE_REQUIRES_COMMITTED_ROOT'"
      " WHEN o.classification='InFileDuplicate' AND NOT EXISTS(SELECT 1 FROM transaction_occurrence e WHERE "
      "e.import_id=o.import_id AND e.transaction_id=o.transaction_id AND e.source_record<o.source_record) THEN "
      "'IN_FILE_DUPLICATE_REQUIRES_EARLIER_OCCURRENCE'"
      " WHEN o.classification<>'New' AND NOT EXISTS(SELECT 1 FROM business_transaction r JOIN transaction_occurrence p "
      "ON p.occurrence_id=r.introducing_occurrence_id WHERE r.transaction_id=o.transaction_id" +
      same_cells +
      ") THEN 'TRANSACTION_ID_COLLISION'"
      " WHEN o.classification='New' AND NOT (a.account_id IS NOT NULL AND t.transaction_number IS o.raw_a AND a.raw_d IS "
      "o.raw_d AND t.transaction_type IS o.raw_c AND t.currency IS o.raw_g AND t.direction IS o.raw_ah AND "
      "length(o.raw_b)=16 AND instr(o.raw_b,char(0))=0 AND o.raw_b GLOB "
      "'[0-9][0-9]/[0-9][0-9]/[0-9][0-9][0-9][0-9] [0-9][0-9]:[0-9][0-9]' AND substr(o.raw_b,4,2) BETWEEN '01' AND "
      "'12' AND substr(o.raw_b,1,2) BETWEEN '01' AND '31' AND substr(o.raw_b,12,2) BETWEEN '00' AND '23' AND "
      "substr(o.raw_b,15,2) BETWEEN '00' AND '59' AND t.interpreted_at IS "
      "substr(o.raw_b,7,4)||'-'||substr(o.raw_b,4,2)||'-'||substr(o.raw_b,1,2)||' '||substr(o.raw_b,12,5)) "
      "THEN 'RAW_INTERPRETATION_MISMATCH'"
      " WHEN o.classification='New' AND (o.raw_ai<>'' OR o.raw_aj<>'') THEN 'UNSUPPORTED_REVERSAL_FIELDS'";
  for (const MoneyColumn& m : kMoneyColumns) {
    const std::string raw = "o." + std::string(m.raw);
    const std::string stored = "t." + std::string(m.stored);
    const std::string mapped = money_shape(raw) + " AND " + stored + " IS " + money_minor(raw);
    const std::string rule = m.may_be_empty ? "(" + raw + "='' AND " + stored + " IS NULL) OR (" + raw + "<>'' AND " +
                                                  mapped + ")"
                                            : mapped;
    sql += " WHEN o.classification='New' AND NOT (" + rule + ") THEN '" +
           std::string(m.code) + "'";
  }
  sql +=
      " END AS code FROM transaction_occurrence o LEFT JOIN business_transaction t ON "
      "t.transaction_id=o.transaction_id LEFT JOIN account a ON a.account_id=t.account_id WHERE o.import_id=?1 AND "
      "o.classification<>'EmptyRow') WHERE code IS NOT NULL ORDER BY id LIMIT 1";
  return sql;
}

// The first transaction phone entry of the import from the marked identifier
// on whose cell is not the one its transaction's introducing occurrence
// holds, by the row trigger's own rule.
constexpr std::string_view kPhoneCheckSql =
    "SELECT 'PHONE_TRANSACTION_SOURCE_MISMATCH' FROM phone_entry e WHERE e.phone_id>=?2 AND "
    "e.introduced_import_id=?1 AND e.transaction_id IS NOT NULL AND NOT EXISTS(SELECT 1 FROM business_transaction t "
    "JOIN transaction_occurrence o ON o.occurrence_id=t.introducing_occurrence_id "
    "WHERE t.transaction_id=e.transaction_id AND t.introduced_import_id=e.introduced_import_id AND "
    "e.parameters_raw='' "
    "AND ((e.field_code='O' AND e.source_order=15 AND o.raw_o<>'' AND o.raw_o IS e.raw_value) "
    "OR (e.field_code='P' AND e.source_order=16 AND o.raw_p<>'' AND o.raw_p IS e.raw_value) "
    "OR (e.field_code='Z' AND e.source_order=26 AND o.raw_z<>'' AND o.raw_z IS e.raw_value) "
    "OR (e.field_code='AE' AND e.source_order=31 AND o.raw_ae<>'' AND o.raw_ae IS e.raw_value))) "
    "ORDER BY e.phone_id LIMIT 1";

// Runs a check: the code of its one row, or none.
std::expected<std::optional<std::string>, StatementRowCheckError> first_refusal(sqlite::Connection& connection,
                                                                                std::string_view sql,
                                                                                std::int64_t import_id,
                                                                                std::optional<std::int64_t> first_phone) {
  auto statement = connection.prepare(sql);
  if (!statement || !statement->bind_int64(1, import_id)) return statement_failure();
  if (first_phone && !statement->bind_int64(2, *first_phone)) return statement_failure();
  auto stepped = statement->step();
  if (!stepped) return statement_failure();
  if (*stepped == sqlite::StepResult::Done) return std::optional<std::string>();
  if (statement->column_type(0) != sqlite::ColumnType::Text) return statement_failure();
  return std::optional<std::string>(std::string(statement->column_text(0)));
}

}  // namespace

std::expected<void, StatementRowCheckError> mark_statement_rows(sqlite::Connection& connection,
                                                                std::int64_t import_id, std::int64_t first_phone_id) {
  auto insert = connection.prepare(
      "INSERT INTO statement_rows_unchecked (import_id, first_phone_id, unchecked_until_removed) VALUES (?1, ?2, "
      "-?1);");
  if (!insert || !insert->bind_int64(1, import_id) || !insert->bind_int64(2, first_phone_id)) {
    return statement_failure();
  }
  if (!insert->step() || connection.changes() != 1) return statement_failure();
  return {};
}

std::expected<void, StatementRowCheckError> check_marked_statement_rows(sqlite::Connection& connection,
                                                                        std::int64_t import_id) {
  std::int64_t first_phone = 0;
  {
    auto mark = connection.prepare("SELECT first_phone_id FROM statement_rows_unchecked WHERE import_id=?1;");
    if (!mark || !mark->bind_int64(1, import_id)) return statement_failure();
    auto stepped = mark->step();
    if (!stepped || *stepped != sqlite::StepResult::Row || mark->column_type(0) != sqlite::ColumnType::Integer) {
      return statement_failure();
    }
    first_phone = mark->column_int64(0);
  }
  auto occurrences = first_refusal(connection, occurrence_check_sql(), import_id, std::nullopt);
  if (!occurrences) return std::unexpected(occurrences.error());
  if (*occurrences) return Failure(StatementRowCheckError{StatementRowCheckFailure::Refused, std::move(**occurrences)});
  auto phones = first_refusal(connection, kPhoneCheckSql, import_id, first_phone);
  if (!phones) return std::unexpected(phones.error());
  if (*phones) return Failure(StatementRowCheckError{StatementRowCheckFailure::Refused, std::move(**phones)});
  auto remove = connection.prepare("DELETE FROM statement_rows_unchecked WHERE import_id=?1;");
  if (!remove || !remove->bind_int64(1, import_id) || !remove->step() || connection.changes() != 1) {
    return statement_failure();
  }
  return {};
}

namespace {

// Whether the integer `sql` answers is not 0.
std::expected<bool, StatementRowCheckFailure> any_row(sqlite::Connection& connection, std::string_view sql) {
  auto answer = sqlite::query_int64(connection, sql);
  if (!answer || !*answer) return std::unexpected(StatementRowCheckFailure::Statement);
  return **answer != 0;
}

}  // namespace

std::expected<bool, StatementRowCheckFailure> statement_rows_marked(sqlite::Connection& connection) {
  return any_row(connection, "SELECT EXISTS(SELECT 1 FROM statement_rows_unchecked);");
}

std::expected<bool, StatementRowCheckFailure> bulk_rows_left_to_a_fold(sqlite::Connection& connection) {
  return any_row(connection, "SELECT EXISTS(SELECT 1 FROM change_log_bulk_rows);");
}

}  // namespace tovren::database
