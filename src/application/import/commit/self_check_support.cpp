// The shared query wrapper and code tables of the self-check.
#include "application/import/commit/self_check_support.h"

#include <algorithm>

namespace tovren::import_commit::self_check {

// Runs one SQLite statement for a check and turns its columns and the staged codes into typed
// values. Failures collect in two flags: ok_ falls on a failed prepare, bind or step and makes
// next() answer kQuery, while decoded_ falls on a read of the wrong storage class and stays down.
// A caller binds in order, calls next() until it has a row, reads, and asks decoded() before using
// the values. The reads use statement_ untested, so they need a row from next(). The decode
// functions at the end keep this order and look at digest sizes first.
Query::Query(sqlite::Connection& connection, std::string_view sql) {
  auto prepared = connection.prepare_cached(sql);
  if (prepared) {
    statement_.emplace(std::move(*prepared));
    ok_ = true;
  }
}

Query& Query::bind(std::int64_t value) {
  // After a failure the statement is left alone, but the index still advances, so binds can be
  // chained without a test between them.
  if (ok_) ok_ = statement_->bind_int64(next_index_, value).has_value();
  ++next_index_;
  return *this;
}

Query& Query::bind(std::string_view value) {
  if (ok_) ok_ = statement_->bind_text(next_index_, value).has_value();
  ++next_index_;
  return *this;
}

Query& Query::bind(std::span<const std::uint8_t> value) {
  if (ok_) ok_ = statement_->bind_blob(next_index_, value).has_value();
  ++next_index_;
  return *this;
}

Query& Query::bind_null() {
  if (ok_) ok_ = statement_->bind_null(next_index_).has_value();
  ++next_index_;
  return *this;
}

Checked<bool> Query::next() {
  // Every parameter of the statement must have been given a value.
  if (!ok_ || statement_->parameter_count() != next_index_ - 1) {
    ok_ = false;
    return fail(kQuery);
  }
  auto step = statement_->step();
  if (!step) {
    ok_ = false;
    return fail(kQuery);
  }
  return *step == sqlite::StepResult::Row;
}

std::int64_t Query::integer(int column) {
  // The type is tested first because SQLite converts on reading, so the text '12' would come back
  // as 12. The 0 returned on a mismatch can be told from a real 0 only through decoded().
  if (statement_->column_type(column) != sqlite::ColumnType::Integer) {
    decoded_ = false;
    return 0;
  }
  return statement_->column_int64(column);
}

std::optional<std::int64_t> Query::optional_integer(int column) {
  // NULL is a proper answer here and leaves decoded_ as it is; any other type that is not an
  // integer still clears it.
  if (statement_->column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
  return integer(column);
}

std::string Query::text(int column) {
  if (statement_->column_type(column) != sqlite::ColumnType::Text) {
    decoded_ = false;
    return {};
  }
  return std::string(statement_->column_text(column));
}

std::optional<std::string> Query::optional_text(int column) {
  if (statement_->column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
  return text(column);
}

std::vector<std::uint8_t> Query::blob(int column) {
  if (statement_->column_type(column) != sqlite::ColumnType::Blob) {
    decoded_ = false;
    return {};
  }
  const auto bytes = statement_->column_blob(column);
  return {bytes.begin(), bytes.end()};
}

std::optional<std::vector<std::uint8_t>> Query::optional_blob(int column) {
  if (statement_->column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
  return blob(column);
}

bool Query::is_null(int column) const { return statement_->column_type(column) == sqlite::ColumnType::Null; }

std::optional<std::size_t> Query::blob_size(int column) const {
  // Leaves decoded_ untouched, so a caller can test the length first and let the later blob read
  // report a wrong type.
  if (statement_->column_type(column) != sqlite::ColumnType::Blob) return std::nullopt;
  return statement_->column_blob(column).size();
}

bool equals_digest(std::span<const std::uint8_t> value, std::span<const std::uint8_t, 32> expected) {
  // The size test must come first: std::equal takes its length from value and would run past the
  // 32 expected bytes if value were longer.
  return value.size() == expected.size() && std::equal(value.begin(), value.end(), expected.begin());
}

namespace {

template <std::size_t N>
std::optional<std::string_view> from_table(const std::array<std::string_view, N>& table, std::int64_t code) {
  // The code is the index: a table of 4 takes 0 to 3, while -1 and 4 give none.
  if (code < 0 || static_cast<std::uint64_t>(code) >= N) return std::nullopt;
  return table[static_cast<std::size_t>(code)];
}

// In this table and the three after it the position is the code, so a new text belongs at the end;
// one put in between would shift the codes behind it.
constexpr std::array<std::string_view, 4> kStates = {"Valid", "Invalid", "UnsupportedFormat", "Ambiguous"};
constexpr std::array<std::string_view, 13> kReasons = {
    "Eligible",      "Empty",          "ControlCharacter", "NoDigits",
    "ContainsLetters", "MalformedPlus", "ServiceOrDialCode", "UnsupportedCharacters",
    "TooFewDigits",  "ForeignNumber",  "UnrecognizedForm", "MissingInternationalPrefix",
    "TrunkPrefixAfterCountryCode"};
constexpr std::array<std::string_view, 5> kStatuses = {"Matched", "Unmatched", "Conflict", "NotMatchable",
                                                       "NotApplicable"};
constexpr std::array<std::string_view, 3> kConflicts = {"Unresolved", "Resolved", "NeedsReview"};

}  // namespace

std::optional<std::string_view> phone_state_text(std::int64_t code) { return from_table(kStates, code); }
std::optional<std::string_view> phone_reason_text(std::int64_t code) { return from_table(kReasons, code); }
std::optional<std::string_view> match_status_text(std::int64_t code) { return from_table(kStatuses, code); }
// Conflict codes count from 1, so 1 reads entry 0, and code 0 becomes -1 and gives none.
std::optional<std::string_view> conflict_text(std::int64_t code) { return from_table(kConflicts, code - 1); }

std::optional<std::string_view> outcome_classification(std::int64_t outcome) {
  switch (outcome) {
    case 0: return "New";
    case 1: return "Duplicate";
    case 2: return "InFileDuplicate";
    case 5: return "EmptyRow";
    default: return std::nullopt;
  }
}

std::optional<std::string_view> card_classification(std::int64_t code) {
  switch (code) {
    case 0: return "New";
    case 1: return "Duplicate";
    case 3: return "Empty";
    default: return std::nullopt;
  }
}

Checked<StagedCard> decode_staged_card(Query& cards) {
  const auto hash_size = cards.blob_size(6);
  // Only a blob of the wrong length stops here. A NULL or another type has no blob size, passes on
  // to blob(6) and ends as kQuery.
  if (hash_size && *hash_size != 32) return fail(kBad);
  StagedCard card;
  card.dup21_hash = cards.blob(6);
  card.card_ordinal = cards.integer(0);
  card.physical_line_start = cards.integer(1);
  card.classification = cards.integer(2);
  card.linked_contact_id = cards.optional_integer(3);
  card.display_name = cards.text(4);
  card.search_name = cards.text(5);
  if (!cards.decoded()) return fail(kQuery);
  return card;
}

Checked<Mat20Row> decode_mat20(Query& rows) {
  // Both digests may be NULL: blob_size gives none for them and optional_blob accepts them.
  for (const int column : {7, 8}) {
    const auto size = rows.blob_size(column);
    if (size && *size != 32) return fail(kBad);
  }
  Mat20Row row;
  row.before_rowgen_hash = rows.optional_blob(7);
  row.after_rowgen_hash = rows.optional_blob(8);
  row.account_id = rows.integer(0);
  row.committed_transaction_id = rows.integer(1);
  row.before_status = rows.integer(2);
  row.before_conflict = rows.integer(3);
  row.after_status = rows.integer(4);
  row.after_conflict = rows.integer(5);
  row.key = rows.optional_text(6);
  if (!rows.decoded()) return fail(kQuery);
  return row;
}

Checked<PerKeyRow> decode_per_key(Query& rows) {
  const auto size = rows.blob_size(2);
  if (size && *size != 32) return fail(kBad);
  PerKeyRow row;
  // Unlike the MAT-20 digests the fingerprint is required, so a NULL clears decoded_ here and ends
  // as kQuery.
  row.matching_fingerprint = rows.blob(2);
  row.key = rows.text(0);
  row.rule_version = rows.text(1);
  row.key_generation_id = rows.optional_integer(3);
  row.decision_id = rows.optional_integer(4);
  row.event_id = rows.optional_integer(5);
  row.state = rows.optional_integer(6);
  row.selected_contact_ref_kind = rows.optional_integer(7);
  row.selected_contact_id = rows.optional_integer(8);
  row.activated_at = rows.optional_text(9);
  if (!rows.decoded()) return fail(kQuery);
  return row;
}

}  // namespace tovren::import_commit::self_check
