// The statement row sink: the staging pass hands every worksheet row to
// stage_statement_row, which interprets it, computes its two DUP-15 digests
// and writes it with its phone columns into the scratch database, 1000 rows
// per explicit transaction. The metadata pass uses count_metadata_row, which
// only counts.
//
// Contract:
// - Runs on the attempt's import host thread, on the ScratchDb's connection.
// - Every failed statement sets the ScratchDb's aborted flag; aborted is
//   final, and every later sink call refuses with 16.
// - Calling order of one pass: stage_statement_row for each row in row order,
//   then commit_row_sink, then write_statement_findings; on any unsuccessful
//   end the pass calls insert_probe_transaction.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "domain/interpretation/statement_row.h"
#include "domain/rule_set.h"
#include "domain/statement_time.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::staging {

// The answer that ends a pass; the context's flags say why.
struct SinkAbort {};
using SinkResult = std::expected<void, SinkAbort>;

enum class SinkFailure : std::uint8_t {
  InsertFailed = 11,
  TransactionFailed = 12,
  Aborted = 16,
};

// Counts of one pass; every increment saturates at 2^32 - 1.
struct SheetRowStats {
  std::uint32_t rows_seen = 0;
  std::uint32_t empty_rows = 0;
  std::uint32_t absent_rows = 0;
  std::uint32_t out_of_range_rows = 0;
  std::uint32_t hidden_rows = 0;
  std::uint32_t next_row = 0;
};

// The sink over one ScratchDb for one staging pass.
//
// The indexes of `transactions` are built after the bulk load: the first row
// of a pass drops them and commit_row_sink creates them again from the same
// statements before it answers. Until then only the sink's inserts use the
// table (nothing reads the scratch database during the pass, and a pass that
// ends otherwise leaves the database aborted), so no reader and no stored
// result can tell; the index pages are written once instead of in every
// batch.
//
// For the same reason the two insert triggers that freeze `transactions` and
// `transaction_phones` after the seal are dropped with the indexes and
// created again, from the schema's own statements, by commit_row_sink. Their
// condition (a seal row exists) is tested instead once at the start of every
// batch, and a batch that finds a seal fails as the trigger's refused insert
// would. A table with an insert trigger makes SQLite open a statement journal
// for every single-row insert and scan the child table on every insert into
// the parent; without them each insert writes its row only.
struct StagedPhoneRow {
  std::uint8_t phone_column = 0;
  std::uint8_t state = 0;
  std::uint8_t reason = 0;
  std::optional<std::string> normalized_key;
};

// A phone row of the open batch not yet written: its rows are written many
// to a statement (a row's transaction is always written before it), and
// every one of them before the batch commits.
struct HeldPhoneRow {
  std::uint32_t source_row = 0;
  StagedPhoneRow phone;
};

struct SinkState {
  explicit SinkState(ScratchDb& scratch) : db(&scratch), batch_size(scratch.batch_size()) {}
  ScratchDb* db;
  std::size_t batch_size;
  std::uint64_t rows_since_commit = 0;
  std::uint64_t rows_total = 0;
  bool batch_open = false;
  bool build_indexes_after_load = true;  // off for the probe row
  bool indexes_dropped = false;
  bool insert_triggers_dropped = false;
  std::vector<HeldPhoneRow> held_phones;
};

// One row as written into `transactions`: the matching columns stay NULL
// unless `provisional_new`, the row of outcome 0 with the matching columns of
// a lone new row of its number.
struct StagedRow {
  std::uint32_t source_row = 0;
  bool present = true;
  bool hidden = false;
  std::array<std::string, domain::interpretation::kStatementColumnCount> raw;
  std::uint8_t outcome = 5;
  bool provisional_new = false;
  std::optional<std::string> interpreted_timestamp;
  std::optional<std::int64_t> timestamp_sort_key;
  std::optional<std::uint8_t> txn_type;
  std::optional<std::uint8_t> direction;
  bool currency_is_ils = false;
  std::array<std::optional<std::string>, 9> money;
  Sha256Digest dup15_raw{};
  Sha256Digest dup15_value{};
  std::vector<StagedPhoneRow> phones;
};

struct SinkContext {
  SinkState* state = nullptr;
  std::function<bool()> cancelled;               // the attempt's cancellation check
  std::function<void(std::uint64_t)> progress;  // rows staged, after every 1000th
  bool was_cancelled = false;                    // set by the sink
  bool failed = false;                           // set by the sink
  bool stopped = false;                          // set whenever the sink answers SinkAbort
  std::uint64_t rows_staged = 0;                 // saturating
  std::uint32_t blocking_rows = 0;               // rows with a RecordBlocking finding; saturating
  const domain::RuleSet* rules = nullptr;
  KeptRowFindings* kept = nullptr;               // the staged rows' findings, for the findings writer
};

struct MetadataContext {
  std::function<bool()> cancelled;
  const domain::RuleSet* rules = nullptr;
  bool stopped = false;
  std::uint32_t blocking_rows = 0;
};

// "DD/MM/YYYY hh:mm", every field zero-padded (the statement's own form).
std::string statement_time_text(const domain::StatementTime& time);

// The staged row of a statement row under the rule set (interpretation,
// digests, outcome 5 / 4 / provisionally 0, phone rows). Pure.
// With `kept`, the row's findings are recorded there for the findings writer.
StagedRow build_staged_row(const domain::interpretation::StatementRow& row, const domain::RuleSet& rules,
                           bool* record_blocking = nullptr, KeptRowFindings* kept = nullptr);

SinkResult stage_statement_row(SinkContext& context, const domain::interpretation::StatementRow& row,
                               SheetRowStats& stats);

// stage_statement_row in its two halves, for a reader that runs ahead of the
// store on a thread of its own: prepare_statement_row counts the row and
// builds its staged row (pure but for `stats` and `kept`);
// store_prepared_row then makes every check and write stage_statement_row
// makes after that, in the same order (the blocking count, the cancellation
// check, the insert, the staged count and the progress report).
struct PreparedRow {
  StagedRow staged;
  bool blocking = false;
};
PreparedRow prepare_statement_row(const domain::interpretation::StatementRow& row, const domain::RuleSet& rules,
                                  KeptRowFindings* kept, SheetRowStats& stats);
SinkResult store_prepared_row(SinkContext& context, const PreparedRow& row);
SinkResult count_metadata_row(MetadataContext& context, const domain::interpretation::StatementRow& row,
                              SheetRowStats& stats);

std::expected<void, SinkFailure> insert_staged_row(SinkState& state, const StagedRow& row);
// Commits the open batch; the number of rows written in all.
std::expected<std::uint64_t, SinkFailure> commit_row_sink(SinkState& state);
// Leaves the ScratchDb aborted after an unsuccessful pass (see the .cpp).
void insert_probe_transaction(ScratchDb& db);

}  // namespace tovren::staging
