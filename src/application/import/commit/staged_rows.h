// The staged statement rows as the commit reads them, one at a time in
// source-row order: the 62 columns of the scratch table `transactions`, the
// staged phones of a row, the row counter that paces the commit's progress
// reports, and the failure convention of the row writers.
//
// Contract: the readers run on the attempt's scratch connection on its host
// thread; they never write.
#pragma once

#include <algorithm>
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

// The commit's progress, in units of work: a row pass counts one unit per
// staged record (one shared row counter, saturating), and each step that is
// no row pass (the seal's re-verification, a check of the whole import, the
// write's own end after the body) counts as one pass. `plan` sets the units
// in all once the staged header is read: the records times the commit's
// steps, row passes included. The sink receives (stage 3, units done, units
// in all) at the plan, at every 1000th row, after each step and once after
// the occurrence pass; the units in all are 0 before the plan (not known).
// The body never reports the last step, the write's own end: its reports
// stay below the units in all until the confirm settles the commit. The sink
// may be empty.
struct CommitProgress {
  std::function<void(std::uint8_t, std::uint64_t, std::uint64_t)> sink;
  std::uint64_t rows = 0;
  // Folds the write's change log so far into its digest (empty: never), so
  // that the row images of a long commit do not pile up in memory; a failed
  // fold fails the write at its digest step.
  std::function<void()> fold;
  std::uint64_t pass = 0;   // units of one step: the staged records, at least 1
  std::uint64_t total = 0;  // units in all; 0 before the plan
  std::uint64_t steps = 0;  // steps that are no row pass, done so far

  static constexpr std::uint8_t kCommitStage = 3;
  static constexpr std::uint64_t kFoldRows = 8192;
  void plan(std::uint64_t records, std::uint64_t all_steps) {
    pass = records > 0 ? records : 1;
    total = saturating_product(pass, all_steps);
    report();
  }
  void tick() {
    if (rows != std::numeric_limits<std::uint64_t>::max()) ++rows;
    if (rows % 1000 == 0) report();
    if (fold && rows % kFoldRows == 0) fold();
  }
  void step_done() {
    ++steps;
    report();
  }
  std::uint64_t done() const {
    const std::uint64_t stepped = saturating_product(pass, steps);
    const std::uint64_t sum = rows > std::numeric_limits<std::uint64_t>::max() - stepped
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : rows + stepped;
    // Below the units in all: only the settled commit is complete.
    return total == 0 ? sum : std::min(sum, total - 1);
  }
  void report() const {
    if (sink) sink(kCommitStage, done(), total);
  }

 private:
  static std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
    if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
    return a * b;
  }
};

// The steps of a commit, row passes included (see CommitProgress): a
// statement's seal and rechecks, its three row passes (rechecked match
// results, new rows, occurrences), the check of its rows with the findings
// and summaries, the self-check, the import row with the last checks, and
// the write's own end; a contact file's seal and rechecks, its card pass,
// its keys and matches, the self-check, the import row and the write's end.
inline constexpr std::uint64_t kStatementCommitSteps = 8;
inline constexpr std::uint64_t kContactCommitSteps = 6;

// A failed execute: Constraint when the library's primary result code is
// SQLITE_CONSTRAINT (a trigger's abort included), Storage otherwise.
RowFailure failure_of_execute(const sqlite::SqliteError& error);

}  // namespace tovren::import_commit
