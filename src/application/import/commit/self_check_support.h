// What the checks of the self-check share: the result bytes, a prepared
// query with positional binds and typed column reads that turn every failure
// into the query-failure byte, single-row counts, and the code-to-text tables
// of staged codes.
//
// Contract: a Query lives on the caller's thread for one statement run; it is
// released (back to the connection's cache) when it goes out of scope, on
// every path. Nothing here writes.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"

namespace tovren::import_commit::self_check {

using Byte = std::uint8_t;
inline constexpr Byte kPass = 255;
inline constexpr Byte kQuery = 29;
inline constexpr Byte kBad = 31;

template <typename T>
using Checked = std::expected<T, Byte>;

inline std::unexpected<Byte> fail(Byte kind) { return std::unexpected(kind); }

// One statement: prepared (through the cache) and bound in order with ?1,
// ?2, ...; next() steps it. Any prepare, bind or step failure makes ok()
// false and next() answer kQuery. The typed reads check the column's storage
// class and remember a decode failure (decoded() false afterwards).
class Query {
 public:
  Query(sqlite::Connection& connection, std::string_view sql);

  Query& bind(std::int64_t value);
  Query& bind(std::string_view value);
  Query& bind(std::span<const std::uint8_t> value);
  Query& bind_null();
  Query& bind(const std::optional<std::int64_t>& value) { return value ? bind(*value) : bind_null(); }
  Query& bind(const std::optional<std::string>& value) {
    return value ? bind(std::string_view(*value)) : bind_null();
  }
  Query& bind(const std::string& value) { return bind(std::string_view(value)); }
  Query& bind(const char* value) { return bind(std::string_view(value)); }

  bool ok() const { return ok_; }
  // True for a row, false at the end; kQuery on a failure.
  Checked<bool> next();

  std::int64_t integer(int column);
  std::optional<std::int64_t> optional_integer(int column);
  std::string text(int column);
  std::optional<std::string> optional_text(int column);
  std::vector<std::uint8_t> blob(int column);
  std::optional<std::vector<std::uint8_t>> optional_blob(int column);
  bool is_null(int column) const;
  // The length of a blob column; none when it is not a blob.
  std::optional<std::size_t> blob_size(int column) const;
  bool decoded() const { return decoded_; }

 private:
  std::optional<sqlite::Statement> statement_;
  bool ok_ = false;
  bool decoded_ = true;
  int next_index_ = 1;
};

// A single-row query whose first column is a signed 64-bit integer (a count);
// no row, a NULL or any failure is kQuery.
template <typename... Args>
Checked<std::int64_t> single_integer(sqlite::Connection& connection, std::string_view sql, const Args&... args) {
  Query q(connection, sql);
  (q.bind(args), ...);
  auto row = q.next();
  if (!row || !*row) return fail(kQuery);
  const std::int64_t value = q.integer(0);
  if (!q.decoded()) return fail(kQuery);
  return value;
}

// 32 bytes equal to `expected` (a value of another length never equals).
bool equals_digest(std::span<const std::uint8_t> value, std::span<const std::uint8_t, 32> expected);

// The texts of staged codes; none for a code outside its table.
std::optional<std::string_view> phone_state_text(std::int64_t code);
std::optional<std::string_view> phone_reason_text(std::int64_t code);
std::optional<std::string_view> match_status_text(std::int64_t code);
// Code 0 has no conflict state (none); 1 to 3 their texts.
std::optional<std::string_view> conflict_text(std::int64_t code);

// The classification text of a staged outcome that may be committed (0, 1,
// 2, 5); none for 3, 4 and every other value.
std::optional<std::string_view> outcome_classification(std::int64_t outcome);
// The classification text of a committed card (0, 1, 3); none otherwise.
std::optional<std::string_view> card_classification(std::int64_t code);

// One read of a table's rows in card-ordinal order (the ordinal in column
// 0), walked alongside the staged cards, which come in ascending ordinal:
// each card takes the rows of its own ordinal, in the query's order, and the
// rows of ordinals no card asks for are passed over, as a read per card never
// sees them. A failed step or an ordinal that is not an integer is kQuery.
class CardWalk {
 public:
  CardWalk(sqlite::Connection& connection, std::string_view sql) : rows_(connection, sql) {}
  Query& rows() { return rows_; }

  // True when the next unread row belongs to `card`.
  Checked<bool> at(std::int64_t card) {
    for (;;) {
      if (!held_) {
        if (ended_) return false;
        auto row = rows_.next();
        if (!row) return fail(kQuery);
        if (!*row) {
          ended_ = true;
          return false;
        }
        ordinal_ = rows_.integer(0);
        if (!rows_.decoded()) return fail(kQuery);
        held_ = true;
      }
      if (ordinal_ == card) return true;
      if (ordinal_ > card) return false;
      held_ = false;
    }
  }
  // Moves past the row `at` stands on.
  void take() { held_ = false; }

 private:
  Query rows_;
  std::int64_t ordinal_ = 0;
  bool held_ = false;
  bool ended_ = false;
};

// The staged card row, read by every card walk.
inline constexpr std::string_view kStagedCardsSql =
    "SELECT card_ordinal, physical_line_start, classification, linked_contact_id, display_name, search_name, "
    "dup21_hash FROM contact_cards ORDER BY card_ordinal ASC;";
struct StagedCard {
  std::int64_t card_ordinal = 0;
  std::int64_t physical_line_start = 0;
  std::int64_t classification = 0;
  std::optional<std::int64_t> linked_contact_id;
  std::string display_name;
  std::string search_name;
  std::vector<std::uint8_t> dup21_hash;
};
// Decodes the current row of kStagedCardsSql: the hash first (not 32 bytes:
// kBad), then the other columns (kQuery).
Checked<StagedCard> decode_staged_card(Query& cards);

// The MAT-20 evidence of a contact import.
inline constexpr std::string_view kMat20Sql =
    "SELECT account_id, committed_transaction_id, before_status, before_conflict, after_status, after_conflict, "
    "key, before_rowgen_hash, after_rowgen_hash FROM matching_mat20_transactions ORDER BY account_id ASC, "
    "committed_transaction_id ASC;";
struct Mat20Row {
  std::int64_t account_id = 0;
  std::int64_t committed_transaction_id = 0;
  std::int64_t before_status = 0;
  std::int64_t before_conflict = 0;
  std::int64_t after_status = 0;
  std::int64_t after_conflict = 0;
  std::optional<std::string> key;
  std::optional<std::vector<std::uint8_t>> before_rowgen_hash;
  std::optional<std::vector<std::uint8_t>> after_rowgen_hash;
};
// The digests first (present and not 32 bytes: kBad), then the rest (kQuery).
Checked<Mat20Row> decode_mat20(Query& rows);

// The staged per-key evidence.
inline constexpr std::string_view kPerKeySql =
    "SELECT key, rule_version, matching_fingerprint, key_generation_id, decision_id, event_id, state, "
    "selected_contact_ref_kind, selected_contact_id, activated_at FROM matching_per_key ORDER BY key ASC;";
struct PerKeyRow {
  std::string key;
  std::string rule_version;
  std::vector<std::uint8_t> matching_fingerprint;
  std::optional<std::int64_t> key_generation_id;
  std::optional<std::int64_t> decision_id;
  std::optional<std::int64_t> event_id;
  std::optional<std::int64_t> state;
  std::optional<std::int64_t> selected_contact_ref_kind;
  std::optional<std::int64_t> selected_contact_id;
  std::optional<std::string> activated_at;
};
// The fingerprint first (not 32 bytes: kBad), then the rest (kQuery).
Checked<PerKeyRow> decode_per_key(Query& rows);

}  // namespace tovren::import_commit::self_check
