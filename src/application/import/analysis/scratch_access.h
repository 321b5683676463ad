// The small pieces the finding-writing analysis steps share over the scratch
// connection: statements prepared through the cache after the availability
// check, bindings, steps and typed column reads that turn every engine
// failure into the Scratch failure (its detail dropped), the tick that turns
// a cancellation into the Cancelled failure, and the one INSERT that writes a
// staged finding; and the transaction a step runs in.
//
// Contract: used on the attempt's import host thread only, like the scratch
// connection itself.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "application/import/analysis/analysis_context.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis::scratch {

// Scratch when the database is unavailable or the statement does not prepare.
AnalysisResult<sqlite::Statement> prepare(staging::ScratchDb& db, std::string_view sql);

AnalysisResult<void> bind_text(sqlite::Statement& s, int index, std::string_view text);
AnalysisResult<void> bind_int(sqlite::Statement& s, int index, std::int64_t value);
AnalysisResult<void> bind_blob(sqlite::Statement& s, int index, std::span<const std::uint8_t> blob);
// NULL when absent.
AnalysisResult<void> bind_optional_int(sqlite::Statement& s, int index, std::optional<std::int64_t> value);
AnalysisResult<void> bind_optional_text(sqlite::Statement& s, int index, std::optional<std::string_view> text);

// True for a row, false when the statement is done.
AnalysisResult<bool> step_row(sqlite::Statement& s);
// Runs a statement that must give no row.
AnalysisResult<void> run_to_end(sqlite::Statement& s);

// Typed column reads of the current row; another type is a Scratch failure.
AnalysisResult<std::string_view> text_column(const sqlite::Statement& s, int column);
AnalysisResult<std::int64_t> int_column(const sqlite::Statement& s, int column);
// A source row: an integer from 1 to 2^32 - 1.
AnalysisResult<std::uint32_t> row_column(const sqlite::Statement& s, int column);
// A digest: a blob of exactly 32 bytes.
AnalysisResult<std::span<const std::uint8_t>> digest_column(const sqlite::Statement& s, int column);

// Runs `body` (answering an AnalysisResult) inside one transaction of the
// scratch connection, so that its many short statements do not each take
// and give back the file's locks. What the body wrote is committed on every
// path, failures included (a failed step keeps what it wrote). A connection
// already inside a transaction is left to its owner. A failed BEGIN or
// COMMIT is a Scratch failure.
template <typename Body>
auto in_scratch_transaction(staging::ScratchDb& db, Body&& body) -> decltype(body()) {
  auto connection = available_connection(db);
  if (!connection) return std::unexpected(connection.error());
  const bool own = (*connection)->is_autocommit();
  if (own && !(*connection)->exec("BEGIN;")) return std::unexpected(AnalysisError::scratch());
  auto result = body();
  sqlite::Connection* after = db.connection();
  if (own && after != nullptr && !after->is_autocommit() && !after->exec("COMMIT;") && result) {
    return std::unexpected(AnalysisError::scratch());
  }
  return result;
}

// Whose writes a set-aside serves: the statement steps or the contact steps.
enum class AnalysisWrites : std::uint8_t { Statement, Contacts };

// What the analysis' many single-row writes need not pay for before the
// seal: the freeze triggers of the tables it writes (a statement's: the
// updates of transactions and transaction_phones, the inserts of findings,
// the matching evidence and side_by_side_committed; a contact file's: the
// updates of the cards and their phones, the inserts of findings, the
// matching, MAT-20 and shared-key evidence, the prospective contacts and the
// restoration candidates), which refuse a write only
// once a seal row exists, yet while they are there make every single-row
// write open a statement journal and run the trigger's program; and the
// indexes of findings, which nothing reads before the stage summary and the
// seal, and which the findings, written in the order of their groups rather
// than of their rows, would otherwise enter one random index page at a time
// (an import larger than the page cache then reads and writes those pages
// over and over). Set aside when the database holds no seal row (nothing but
// the analysis, under the attempt's lock, writes it until it is sealed): true
// when they were dropped, false when a seal row exists and they stay to
// refuse the writes. Those the findings writer of a statement's load left
// aside for this run (row_sink_findings.h) are aside already. A failed
// statement is a Scratch failure with every trigger and index as it was.
AnalysisResult<bool> set_aside_for_analysis(staging::ScratchDb& db, AnalysisWrites writes = AnalysisWrites::Statement);
// Creates the triggers and indexes set aside again, exactly as the schema
// writes them (the indexes are built from the rows written meanwhile); a
// failure leaves the database aborted, so that it can never be sealed
// without them.
AnalysisResult<void> restore_after_analysis(staging::ScratchDb& db, AnalysisWrites writes = AnalysisWrites::Statement);

// Single-row UPDATEs of `transactions` by source_row, all of one form, held
// and written up to 64 rows to one "UPDATE transactions SET ... FROM (VALUES
// ...) AS v WHERE transactions.source_row = v.column1;": each row is written
// with exactly the values its own UPDATE would write, and the statement's
// constraint checks, ephemeral tables and journal are paid once per batch
// instead of once per row. A row already held is written before it is held
// again, so the later values win as they would one by one. The caller
// flushes before anything reads or writes the held rows' columns, and at the
// end of its step on every path.
class RowUpdateBatch {
 public:
  using Value = std::variant<std::monostate, std::int64_t, std::string, Sha256Digest>;
  static constexpr std::size_t kRows = 64;

  // `assignments` sets the columns from v.column2 on ("outcome = v.column2,
  // match_reason = v.column3"); every row gives `values` values for them.
  RowUpdateBatch(std::string assignments, std::size_t values)
      : assignments_(std::move(assignments)), values_(values) {}

  // Holds the row's values (exactly `values` of them), writing the held rows
  // first when the batch is full or already holds `source_row`.
  AnalysisResult<void> add(staging::ScratchDb& db, std::int64_t source_row, std::vector<Value> values);
  // Writes the held rows; nothing when none are held.
  AnalysisResult<void> flush(staging::ScratchDb& db);
  bool empty() const { return rows_.empty(); }

 private:
  std::string assignments_;
  std::size_t values_;
  std::vector<std::int64_t> rows_;
  std::vector<Value> held_;
  std::vector<std::string> sql_;  // by batch size - 1, made when first needed
};

// Flushes `batch` after `result`, keeping the first failure.
template <typename T>
AnalysisResult<T> flushed(staging::ScratchDb& db, RowUpdateBatch& batch, AnalysisResult<T>&& result) {
  auto written = batch.flush(db);
  if (!result || written) return std::move(result);
  return std::unexpected(written.error());
}

// One unit of work; the Cancelled failure when cancellation was requested.
AnalysisResult<void> tick(AnalysisContext& context);

// Adds one to a counter that stops at its largest value.
inline void saturating_increment(std::uint64_t& counter) {
  if (counter != UINT64_MAX) ++counter;
}
inline void saturating_add(std::uint64_t& counter, std::uint64_t amount) {
  counter = UINT64_MAX - counter < amount ? UINT64_MAX : counter + amount;
}

// A Warning finding of the analysis (severity 0), with the next finding_id.
struct StagedFinding {
  std::string_view code;
  std::uint8_t location_kind = 1;  // 0 the file, 1 a statement row
  std::uint32_t row = 0;
  std::optional<std::uint32_t> related_staged_row;
  std::optional<std::int64_t> related_committed_transaction_id;
  std::optional<std::string_view> account;
  std::uint64_t item_count = 1;
};

// "INSERT INTO findings (...) VALUES ((SELECT ifnull(max(finding_id), 0) + 1
// FROM findings), ?1, NULL, ?2, ?3, ?4, NULL, NULL, NULL, ?5, ?6, NULL, ?7,
// ?8, NULL, NULL);" through the statement cache.
AnalysisResult<void> insert_finding(staging::ScratchDb& db, const StagedFinding& finding);

}  // namespace tovren::analysis::scratch
