// The committed-transaction reads: one occurrence query per key (number or
// id) sharing the column order, and the two candidate queries served by the
// digest indexes ix_tx_possible_raw and ix_tx_possible_value.
#include "infrastructure/committed/committed_transactions.h"

#include <utility>

namespace tovren::committed {
namespace {

// Result columns 0 to 36 are the raw texts, 37 is transaction_id and 38 is introduced_import_id;
// read_occurrence reads them by these positions. The inner join gives no row when the introducing
// occurrence is missing. The closing space separates the text from the WHERE that is appended.
constexpr std::string_view kOccurrenceColumns =
    "SELECT o.raw_a, o.raw_b, o.raw_c, o.raw_d, o.raw_e, o.raw_f, o.raw_g, o.raw_h, o.raw_i, o.raw_j, o.raw_k, "
    "o.raw_l, o.raw_m, o.raw_n, o.raw_o, o.raw_p, o.raw_q, o.raw_r, o.raw_s, o.raw_t, o.raw_u, o.raw_v, o.raw_w, "
    "o.raw_x, o.raw_y, o.raw_z, o.raw_aa, o.raw_ab, o.raw_ac, o.raw_ad, o.raw_ae, o.raw_af, o.raw_ag, o.raw_ah, "
    "o.raw_ai, o.raw_aj, o.raw_ak, b.transaction_id, b.introduced_import_id FROM business_transaction b JOIN "
    "transaction_occurrence o ON o.occurrence_id = b.introducing_occurrence_id ";

// The text is joined once, on the first call, and the reference stays valid for the rest of the
// program.
const std::string& occurrence_by_number_sql() {
  static const std::string sql = std::string(kOccurrenceColumns) + "WHERE b.transaction_number = ?1;";
  return sql;
}

const std::string& occurrence_by_id_sql() {
  static const std::string sql = std::string(kOccurrenceColumns) + "WHERE b.transaction_id = ?1;";
  return sql;
}

// read_committed_candidate reads these columns by position, so their order must match its indexes
// 0 to 13. The value query below must list the same columns in the same order, as one reader
// serves both.
constexpr std::string_view kRawCandidatesSql =
    "SELECT transaction_id, transaction_number, account_id, introduced_import_id, introducing_occurrence_id, "
    "interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, balance_before_minor, "
    "balance_after_minor, fee_minor FROM business_transaction WHERE other_fields_raw_hash = ?1 ORDER BY "
    "transaction_id ASC;";
constexpr std::string_view kValueCandidatesSql =
    "SELECT transaction_id, transaction_number, account_id, introduced_import_id, introducing_occurrence_id, "
    "interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, balance_before_minor, "
    "balance_after_minor, fee_minor FROM business_transaction WHERE other_fields_value_hash = ?1 ORDER BY "
    "transaction_id ASC;";

// The first row of a bound occurrence query.
ReadResult<std::optional<CandidateOccurrence>> read_occurrence(sqlite::Statement& s) {
  // Steps once. No row is a success with an empty optional, which lets callers tell "not found"
  // from a storage failure.
  auto step = s.step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  if (*step != sqlite::StepResult::Row) return std::optional<CandidateOccurrence>();
  CandidateOccurrence occurrence;
  // Column i goes to raw[i], so the array length must equal the number of raw columns in the
  // SELECT.
  for (std::size_t i = 0; i < occurrence.raw.size(); ++i) {
    const int column = static_cast<int>(i);
    // NULL fails here as well; a blank cell passes only as an empty text.
    if (s.column_type(column) != sqlite::ColumnType::Text) return std::unexpected(WorkspaceReadError::storage());
    occurrence.raw[i] = std::string(s.column_text(column));
  }
  // The two ids follow the 37 raw texts. Adding or removing a raw column means changing the
  // SELECT, the array length and these indexes together.
  if (s.column_type(37) != sqlite::ColumnType::Integer || s.column_type(38) != sqlite::ColumnType::Integer) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  occurrence.transaction_id = s.column_int64(37);
  occurrence.introduced_import_id = s.column_int64(38);
  return std::optional<CandidateOccurrence>(std::move(occurrence));
}

// Leaves `out` untouched on a type mismatch and reports it as false, so the reads can be chained
// with &&.
bool read_int(const sqlite::Statement& s, int column, std::int64_t& out) {
  if (s.column_type(column) != sqlite::ColumnType::Integer) return false;
  out = s.column_int64(column);
  return true;
}

bool read_text(const sqlite::Statement& s, int column, std::string& out) {
  if (s.column_type(column) != sqlite::ColumnType::Text) return false;
  out = std::string(s.column_text(column));
  return true;
}

bool read_optional_text(const sqlite::Statement& s, int column, std::optional<std::string>& out) {
  if (s.column_type(column) == sqlite::ColumnType::Null) {
    out.reset();
    return true;
  }
  // Read into a local first, so a mismatch leaves `out` as it was.
  std::string text;
  if (!read_text(s, column, text)) return false;
  out = std::move(text);
  return true;
}

}  // namespace

ReadResult<std::optional<CandidateOccurrence>> read_committed_occurrence_raw(sqlite::Connection& connection,
                                                                             std::string_view number) {
  auto s = connection.prepare_cached(occurrence_by_number_sql());
  if (!s) return std::unexpected(WorkspaceReadError::storage(s.error()));
  if (auto b = s->bind_text(1, number); !b) return std::unexpected(WorkspaceReadError::storage(b.error()));
  // The result owns copies of all its texts, so it stays valid after the local statement is gone.
  return read_occurrence(*s);
}

ReadResult<std::optional<CandidateOccurrence>> read_candidate_occurrence_raw(sqlite::Connection& connection,
                                                                             std::int64_t transaction_id) {
  auto s = connection.prepare_cached(occurrence_by_id_sql());
  if (!s) return std::unexpected(WorkspaceReadError::storage(s.error()));
  if (auto b = s->bind_int64(1, transaction_id); !b) return std::unexpected(WorkspaceReadError::storage(b.error()));
  return read_occurrence(*s);
}

// Only prepares and binds; no row is fetched yet. An error in running the query therefore shows up
// in the first read_committed_candidate call, not here.
ReadResult<CandidateRows> open_candidate_rows(sqlite::Connection& connection, CandidateDigest kind,
                                              std::span<const std::uint8_t> digest) {
  // Every kind other than Raw selects the value hash query, so a further kind would need its own
  // branch.
  auto s = connection.prepare_cached(kind == CandidateDigest::Raw ? kRawCandidatesSql : kValueCandidatesSql);
  if (!s) return std::unexpected(WorkspaceReadError::storage(s.error()));
  if (auto b = s->bind_blob(1, digest); !b) return std::unexpected(WorkspaceReadError::storage(b.error()));
  return CandidateRows(std::move(*s));
}

ReadResult<std::optional<CommittedCandidate>> read_committed_candidate(CandidateRows& rows) {
  // The statement inside `rows` holds the position: each call moves it one row on, and the
  // returned candidate owns its texts.
  sqlite::Statement& s = rows.statement_;
  auto step = s.step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  if (*step != sqlite::StepResult::Row) return std::optional<CommittedCandidate>();
  CommittedCandidate c;
  // The chain stops at the first column of a wrong type. The partly filled candidate is then
  // discarded and the caller gets a storage error, not a row with default values.
  const bool read = read_int(s, 0, c.transaction_id) && read_text(s, 1, c.transaction_number) &&
                    read_int(s, 2, c.account_id) && read_int(s, 3, c.introduced_import_id) &&
                    read_int(s, 4, c.introducing_occurrence_id) && read_text(s, 5, c.interpreted_at) &&
                    read_text(s, 6, c.transaction_type) && read_text(s, 7, c.direction) &&
                    read_text(s, 8, c.currency) && read_text(s, 9, c.amount_minor) &&
                    read_optional_text(s, 10, c.total_minor) && read_optional_text(s, 11, c.balance_before_minor) &&
                    read_optional_text(s, 12, c.balance_after_minor) && read_optional_text(s, 13, c.fee_minor);
  if (!read) return std::unexpected(WorkspaceReadError::storage());
  return std::optional<CommittedCandidate>(std::move(c));
}

}  // namespace tovren::committed
