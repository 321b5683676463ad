// Reading the staged rows and phones.
#include "application/import/commit/staged_rows.h"

#include <algorithm>

namespace tovren::import_commit {
namespace {

// Reads staged rows and their phones out of the scratch database and turns each SQLite row into a
// typed struct or a RowFailure. A pass opens one statement, then either takes whole rows or steps
// to an outcome first and loads the row only if it wants it. Both ways advance the same cursor, so
// the statement itself holds the position of the pass. Columns are read by number, so the order of
// this select list and the indexes 0 to 61 used below must change together.
constexpr std::string_view kStagedRowsSql =
    "SELECT source_row, raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, "
    "raw_n, raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, "
    "raw_ac, raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak, outcome, "
    "related_committed_transaction_id, first_staged_row, interpreted_timestamp, txn_type, direction, amount_minor, "
    "total_minor, balance_before_minor, balance_after_minor, commission_j_minor, commission_k_minor, "
    "commission_l_minor, commission_m_minor, fee_minor, dup15_raw_hash, dup15_value_hash, match_status, "
    "match_conflict_state, match_reason, match_attributed_contact, match_holder_count, match_key, rowgen_hash FROM "
    "transactions ORDER BY source_row ASC;";

// Typed reads that remember the first failure.
class Columns {
 public:
  // Keeps only a reference, so the statement must outlive this reader and must stand on a row
  // while values are read.
  explicit Columns(const sqlite::Statement& s) : s_(s) {}
  std::optional<RowFailure> failure;

  std::int64_t integer(int c) {
    // NULL has its own column type, so a NULL in a required column fails here as Storage; the 0
    // returned is a filler that callers discard once they see `failure`.
    if (s_.column_type(c) != sqlite::ColumnType::Integer) return fail(RowFailure::Storage), 0;
    return s_.column_int64(c);
  }
  std::optional<std::int64_t> optional_integer(int c) {
    // Only NULL becomes an empty value; a text or blob in this column still fails through
    // integer().
    if (s_.column_type(c) == sqlite::ColumnType::Null) return std::nullopt;
    return integer(c);
  }
  std::string text(int c) {
    if (s_.column_type(c) != sqlite::ColumnType::Text) return fail(RowFailure::Storage), std::string();
    return std::string(s_.column_text(c));
  }
  std::optional<std::string> optional_text(int c) {
    if (s_.column_type(c) == sqlite::ColumnType::Null) return std::nullopt;
    return text(c);
  }
  Sha256Digest digest(int c) {
    Sha256Digest out{};
    if (s_.column_type(c) != sqlite::ColumnType::Blob) return fail(RowFailure::Storage), out;
    const auto bytes = s_.column_blob(c);
    // The size is checked before the copy because `out` has a fixed length: a longer blob would be
    // written past its end and a shorter one would leave part of it zero.
    if (bytes.size() != out.size()) return fail(RowFailure::Inconsistent), out;
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }
  std::optional<Sha256Digest> optional_digest(int c) {
    if (s_.column_type(c) == sqlite::ColumnType::Null) return std::nullopt;
    return digest(c);
  }

 private:
  // Example: a 31-byte hash at column 53 records Inconsistent, then an integer in the text column
  // 57 replaces it with Storage; in the opposite order Storage stays.
  void fail(RowFailure kind) {
    // A storage failure outranks inconsistent data found earlier in the row.
    if (!failure || kind == RowFailure::Storage) failure = kind;
  }
  const sqlite::Statement& s_;
};

}  // namespace

// The statement is handed to the caller unstepped, so the first next_staged_row or
// next_staged_outcome call lands on the lowest source_row.
RowResult<sqlite::Statement> open_staged_rows(sqlite::Connection& scratch) {
  auto statement = scratch.prepare(kStagedRowsSql);
  if (!statement || statement->parameter_count() != 0) return std::unexpected(RowFailure::Storage);
  return std::move(*statement);
}

RowResult<std::optional<StagedRow>> next_staged_row(sqlite::Statement& rows) {
  auto step = rows.step();
  if (!step) return std::unexpected(RowFailure::Storage);
  // The end of the rows is a success holding an empty optional, so callers must test for the error
  // first and for the empty value second.
  if (*step == sqlite::StepResult::Done) return std::optional<StagedRow>();
  auto row = current_staged_row(rows);
  if (!row) return std::unexpected(row.error());
  return std::optional<StagedRow>(std::move(*row));
}

// Reads just column 38 and so spares skipped rows the copying of their texts. To load the row
// afterwards call current_staged_row; next_staged_row would step again and pass over it.
RowResult<std::optional<std::int64_t>> next_staged_outcome(sqlite::Statement& rows) {
  auto step = rows.step();
  if (!step) return std::unexpected(RowFailure::Storage);
  if (*step == sqlite::StepResult::Done) return std::optional<std::int64_t>();
  if (rows.column_type(38) != sqlite::ColumnType::Integer) return std::unexpected(RowFailure::Storage);
  return std::optional<std::int64_t>(rows.column_int64(38));
}

// Does not step, so the last step on `rows` must have produced a row. Every column is read even
// after a failure, and `failure` is tested once at the end, which lets a later Storage failure
// outrank an earlier Inconsistent one.
RowResult<StagedRow> current_staged_row(const sqlite::Statement& rows) {
  Columns c(rows);
  StagedRow row;
  row.source_row = c.integer(0);
  // raw_a (i = 0) is column 1 and raw_ak (i = 36) is column 37, right before the outcome at 38.
  for (int i = 0; i < 37; ++i) row.raw[static_cast<std::size_t>(i)] = c.text(1 + i);
  row.outcome = c.integer(38);
  row.related_committed_transaction_id = c.optional_integer(39);
  row.first_staged_row = c.optional_integer(40);
  row.interpreted_timestamp = c.optional_text(41);
  row.txn_type = c.optional_integer(42);
  row.direction = c.optional_integer(43);
  // amount_minor (i = 0) is column 44 and fee_minor (i = 8) is column 52, so the hashes start at
  // 53.
  for (int i = 0; i < 9; ++i) row.amounts[static_cast<std::size_t>(i)] = c.optional_text(44 + i);
  row.dup15_raw_hash = c.digest(53);
  row.dup15_value_hash = c.digest(54);
  row.match_status = c.optional_integer(55);
  row.match_conflict_state = c.optional_integer(56);
  row.match_reason = c.optional_text(57);
  row.match_attributed_contact = c.optional_integer(58);
  row.match_holder_count = c.optional_integer(59);
  row.match_key = c.optional_text(60);
  row.rowgen_hash = c.optional_digest(61);
  if (c.failure) return std::unexpected(*c.failure);
  return row;
}

RowResult<std::vector<StagedPhone>> read_staged_txn_phones(sqlite::Connection& scratch, std::int64_t source_row) {
  auto statement = scratch.prepare_cached(
      "SELECT phone_column, state, reason, normalized_key FROM transaction_phones WHERE source_row = ?1 ORDER BY "
      "phone_column ASC;");
  if (!statement || !statement->bind_int64(1, source_row)) return std::unexpected(RowFailure::Storage);
  std::vector<StagedPhone> phones;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(RowFailure::Storage);
    // A row without phones ends here on the first step and yields an empty vector, not a failure.
    if (*step == sqlite::StepResult::Done) return phones;
    Columns c(*statement);
    StagedPhone phone;
    phone.phone_column = c.integer(0);
    phone.state = c.integer(1);
    phone.reason = c.integer(2);
    phone.normalized_key = c.optional_text(3);
    if (c.failure) return std::unexpected(RowFailure::Storage);
    phones.push_back(std::move(phone));
  }
}

// Extended codes count by their primary code: SQLITE_CONSTRAINT_UNIQUE (2067) has 19,
// SQLITE_CONSTRAINT, in its low byte.
RowFailure failure_of_execute(const sqlite::SqliteError& error) {
  return sqlite::sqlite_error_kind(error.code) == sqlite::SqliteErrorKind::Constraint ? RowFailure::Constraint
                                                                                    : RowFailure::Storage;
}

// The pointer refers into the caller's vector, so it is valid only while that vector lives and is
// not changed; do not pass a temporary and keep the result.
const StagedPhone* column_o_phone(const std::vector<StagedPhone>& phones) {
  for (const StagedPhone& p : phones) {
    if (p.phone_column == 0) return &p;
  }
  return nullptr;
}

}  // namespace tovren::import_commit
