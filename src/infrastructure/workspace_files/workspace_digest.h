// The keyed workspace digest: one 256-bit value and an item count standing
// for every row of every digest table, every row of "main.sqlite_schema" and
// the identity header of "workspace.db". Each item's contribution is
// HMAC-SHA-256 under the row-digest key, read as a big-endian 256-bit number;
// the digest is their sum modulo 2^256, so adding or removing one row changes
// it by that row's value alone and the order of items does not matter.
//
// Two computations must agree: the full one reads the whole database (open,
// integrity checks, creation); the incremental one runs inside every write
// and folds only the write's change log into the acknowledged digest. They
// agree because an insert logs its new image with op 1, a delete its old image
// with op -1, an update both, schema items cannot change inside a write, and
// the identity item is swapped explicitly.
//
// Items (first byte): 1 a row (encode_row_for_digest), 2 a schema row
// (u64 4, then type, name, tbl_name and sql as digest values), 3 the 17-byte
// identity value.
//
// Threads: the connection's single user. The row-digest key is derived per
// use and wiped when dropped; it is never stored.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hmac.h"
#include "base/secret.h"
#include "base/sqlite_connection.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/workspace_connection.h"
#include "infrastructure/workspace_files/rowid_range.h"

namespace tovren::database {
struct DigestTable;
}  // namespace tovren::database

namespace tovren::r5 {

using durability::R5Error;

using DigestBytes = std::array<std::uint8_t, 32>;

struct DigestState {
  DigestBytes digest{};
  std::uint64_t item_count = 0;
  friend bool operator==(const DigestState&, const DigestState&) = default;
};

// HKDF-SHA-256 (no salt) of the 32-byte workspace key material with the fixed
// 19-byte row-digest label, 32 bytes out. The label differs from the anchor
// key's, so the two keys are unrelated. R5_KEY_DERIVATION_FAILED only when the
// cryptographic library itself fails (nothing usable is answered then).
std::expected<SecretBuffer<32>, R5Error> derive_row_digest_key(std::span<const std::uint8_t> key_material);

// Unsigned 256-bit big-endian arithmetic modulo 2^256.
void digest_add(DigestBytes& digest, const std::array<std::uint8_t, 32>& value) noexcept;
void digest_subtract(DigestBytes& digest, const std::array<std::uint8_t, 32>& value) noexcept;

// What a pass over one table's rows for its digest also reads and does with
// each row: the row's columns are the rowid (column 0), then the table's own
// columns in order, then the columns the visitor adds.
class DigestRowVisitor {
 public:
  virtual ~DigestRowVisitor() = default;
  // Added to the select list after the table's own columns: each column
  // written after a comma.
  virtual std::string extra_columns() const = 0;
  // Called with each row once its digest item is made; false fails the pass.
  virtual bool visit(const sqlite::Statement& row) = 0;
};

// The sum and count of the row items under `row_key` of one digest table's
// rows in `rows` (the whole table by default; the parts of a table in ranges
// that together hold every rowid once add up to the whole table's), read in
// rowid order from the table itself (no index): DIGEST_READ_FAILED,
// DIGEST_COUNT_OVERFLOW. With a `visitor`, it reads its columns too and sees
// every row. Reads only.
std::expected<DigestState, R5Error> compute_table_digest(sqlite::Connection& connection,
                                                         std::span<const std::uint8_t> row_key,
                                                         const database::DigestTable& table, RowidRange rows = {},
                                                         DigestRowVisitor* visitor = nullptr);

// A table's part already computed elsewhere from the same state (another
// connection inside the same read), or nothing to have it read here.
using KnownTableDigest = std::function<std::optional<DigestState>(const database::DigestTable&)>;

// The digest of the whole database on `connection` under `row_key`:
// DIGEST_READ_FAILED, DIGEST_COUNT_OVERFLOW, the codes of list_digest_tables.
// Reads only; run it inside a read transaction for a consistent answer. Every
// table of the list that `known` answers is taken as answered (the sum does
// not depend on the order of the items).
std::expected<DigestState, R5Error> compute_full_workspace_digest(sqlite::Connection& connection,
                                                                  std::span<const std::uint8_t> row_key,
                                                                  const KnownTableDigest& known = {});

// The incremental update of one write, folded in one or several passes: each
// fold() adds the images logged since the previous one to a running sum and
// empties the change-log tables, so a long write keeps only the images since
// its last fold in memory; finish() folds what is left, applies the count
// checks and swaps the identity item. However the images are split between
// the passes, the answer is the same: each image adds or subtracts its own
// term and the count moves by one per image. Runs on the record's connection
// in its open transaction, under an authorizer that admits the log tables.
// Errors are those of compute_workspace_digest; after one the fold is spent.
class ChangeLogFold {
 public:
  // Starts from the record's acknowledged digest and count; derives the
  // row-digest key, which it holds (wiped) until destroyed.
  static std::expected<ChangeLogFold, R5Error> begin(const durability::WorkspaceConnection& record);

  std::expected<void, R5Error> fold(durability::WorkspaceConnection& record);
  // Adds the images of the rows of `log`'s table whose rowid is `first` or
  // more, read from the table itself in rowid order, as the images of rows
  // that now exist (the rows the change log left out for the fold to take).
  std::expected<void, R5Error> fold_table_rows(durability::WorkspaceConnection& record,
                                               const durability::ChangeLogTable& log, std::int64_t first);
  // Whether an earlier fold of this write took any image of `table` (the log
  // no longer holds those images).
  bool folded_any(std::string_view table) const;
  std::expected<DigestState, R5Error> finish(durability::WorkspaceConnection& record,
                                             const database::IdentityValue& before,
                                             const database::IdentityValue& after);

 private:
  ChangeLogFold(SecretBuffer<32> key, const DigestBytes& digest, std::uint64_t base_count);
  // Adds (op 1) or takes away (op -1) the image of `table`'s row that `row`
  // holds: its rowid in column `rowid_column`, then its `column_count` values.
  std::expected<void, R5Error> fold_image(std::string_view table, const sqlite::Statement& row, int rowid_column,
                                          std::uint64_t column_count, std::int64_t op);
  // Notes that a fold took an image of `table`.
  void note_folded(const std::string& table);

  SecretBuffer<32> key_;
  HmacSha256 mac_;
  DigestBytes digest_{};
  std::uint64_t base_count_ = 0;
  // The net change of the count, kept apart from the acknowledged count so
  // that neither can wrap while folding.
  std::int64_t delta_ = 0;
  std::vector<std::uint8_t> item_;
  // The tables of which a fold took at least one image.
  std::vector<std::string> folded_tables_;
};

// The incremental update inside a write, in one pass, on the record's
// connection and in its open transaction: the acknowledged digest and count of the record,
// plus every logged image of the record's change log (op 1 added, op -1
// subtracted), with the identity item `before` swapped for `after`. Empties
// the change-log tables as its last step. R5_WRITE_FAILED (statement
// failures, a log query that takes parameters, a non-integer op),
// WORKSPACE_TAMPERED (an op other than 1 and -1), DIGEST_READ_FAILED (a row
// that cannot be encoded), DIGEST_COUNT_OVERFLOW (the count would become
// negative, zero or wider than 64 bits). The record's digest state is never
// changed here; the caller decides.
std::expected<DigestState, R5Error> compute_workspace_digest(durability::WorkspaceConnection& record,
                                                             const database::IdentityValue& before,
                                                             const database::IdentityValue& after);

}  // namespace tovren::r5
