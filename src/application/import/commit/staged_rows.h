// The staged statement rows as the commit reads them, one at a time in
// source-row order: the 62 columns of the scratch table `transactions`, the
// staged phones of a row, the row counter that paces the commit's progress
// reports, and the failure convention of the row writers.
//
// Contract: the readers run on the attempt's scratch connection on its host
// thread; they never write.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::import_commit {

// The staged outcome codes.
inline constexpr std::int64_t kOutcomeNew = 0;
inline constexpr std::int64_t kOutcomeDuplicate = 1;
inline constexpr std::int64_t kOutcomeInFileDuplicate = 2;
inline constexpr std::int64_t kOutcomeCollision = 3;
inline constexpr std::int64_t kOutcomeInvalid = 4;
inline constexpr std::int64_t kOutcomeEmpty = 5;

// How a row pass ended when it did not succeed: a failed statement (storage),
// staged data that break the commit's rules (inconsistent) or a row the
// workspace refused (constraint).
enum class RowFailure : std::uint8_t { Storage = 0, Inconsistent = 1, Constraint = 2 };

template <typename T = void>
using RowResult = std::expected<T, RowFailure>;

struct StagedRow {
  std::int64_t source_row = 0;
  std::array<std::string, 37> raw;  // raw_a .. raw_ak
  std::int64_t outcome = 0;
  std::optional<std::int64_t> related_committed_transaction_id;
  std::optional<std::int64_t> first_staged_row;
  std::optional<std::string> interpreted_timestamp;
  std::optional<std::int64_t> txn_type;
  std::optional<std::int64_t> direction;
  std::array<std::optional<std::string>, 9> amounts;  // amount_minor .. fee_minor
  Sha256Digest dup15_raw_hash{};
  Sha256Digest dup15_value_hash{};
  std::optional<std::int64_t> match_status;
  std::optional<std::int64_t> match_conflict_state;
  std::optional<std::string> match_reason;
  std::optional<std::int64_t> match_attributed_contact;
  std::optional<std::int64_t> match_holder_count;
  std::optional<std::string> match_key;
  std::optional<Sha256Digest> rowgen_hash;
};

// The staged-row query, prepared with no parameters (a statement that
// declares one fails as Storage).
RowResult<sqlite::Statement> open_staged_rows(sqlite::Connection& scratch);
// The next row, none at the end. A column of the wrong storage class is
// Storage; a hash that is not 32 bytes Inconsistent.
RowResult<std::optional<StagedRow>> next_staged_row(sqlite::Statement& rows);
// The same in two steps, for a pass that writes only rows of some outcomes:
// the next row's outcome (none at the end; Storage when it is not an
// integer), then, for a row the pass writes, the whole row it stands on (as
// next_staged_row reads it).
RowResult<std::optional<std::int64_t>> next_staged_outcome(sqlite::Statement& rows);
RowResult<StagedRow> current_staged_row(const sqlite::Statement& rows);

struct StagedPhone {
  std::int64_t phone_column = 0;  // 0 O, 1 P, 2 Z, 3 AE
  std::int64_t state = 0;         // PhoneState code
  std::int64_t reason = 0;        // PhoneReason code
  std::optional<std::string> normalized_key;
};
// The row's staged phones in phone-column order (Storage on any failure).
RowResult<std::vector<StagedPhone>> read_staged_txn_phones(sqlite::Connection& scratch, std::int64_t source_row);
// The column-O phone among a row's staged phones (a row holds at most one
// per column), null when it has none.
const StagedPhone* column_o_phone(const std::vector<StagedPhone>& phones);

// The commit's progress: one shared row counter (saturating) and the sink
// that receives (stage 3, count, total 0) at every 1000th row and once after
// the occurrence pass. The sink may be empty.
struct CommitProgress {
  std::function<void(std::uint8_t, std::uint64_t, std::uint64_t)> sink;
  std::uint64_t rows = 0;
  // Folds the write's change log so far into its digest (empty: never), so
  // that the row images of a long commit do not pile up in memory; a failed
  // fold fails the write at its digest step.
  std::function<void()> fold;

  static constexpr std::uint8_t kCommitStage = 3;
  static constexpr std::uint64_t kFoldRows = 8192;
  void tick() {
    if (rows != std::numeric_limits<std::uint64_t>::max()) ++rows;
    if (rows % 1000 == 0) report();
    if (fold && rows % kFoldRows == 0) fold();
  }
  void report() const {
    if (sink) sink(kCommitStage, rows, 0);
  }
};

// A failed execute: Constraint when the library's primary result code is
// SQLITE_CONSTRAINT (a trigger's abort included), Storage otherwise.
RowFailure failure_of_execute(const sqlite::SqliteError& error);

}  // namespace tovren::import_commit
