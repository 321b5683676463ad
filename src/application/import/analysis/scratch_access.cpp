// The shared scratch-statement pieces of the finding-writing steps.
#include "application/import/analysis/scratch_access.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <string>
#include <utility>

#include "infrastructure/staging/scratch_database_schema.h"

namespace tovren::analysis::scratch {
namespace {

// Gives the analysis steps their access to the scratch database: checked statements, bindings and
// column reads, batched updates of transactions, and the insert of findings. Around a step's
// writes, one function drops the freeze triggers and the findings indexes, and another creates
// them again from the same lists. Both must therefore be called with the same kind of writes, and
// the second only after the first answered true. Failures of the engine come back as the Scratch
// failure, and a failed restore also marks the database aborted.
constexpr std::string_view kInsertFindingSql =
    "INSERT INTO findings (finding_id, code, reason_code, severity, location_kind, row, card_ordinal, "
    "property_ordinal, field_ordinal, related_staged_row, related_committed_transaction_id, related_contact, "
    "account, item_count, expected_minor, actual_minor) VALUES ((SELECT ifnull(max(finding_id), 0) + 1 FROM "
    "findings), ?1, NULL, ?2, ?3, ?4, NULL, NULL, NULL, ?5, ?6, NULL, ?7, ?8, NULL, NULL);";

using staging::FreezeEvent;

using FrozenWrite = std::pair<std::string_view, FreezeEvent>;

// Each pair names one trigger to drop and create again. The size must match the list: a larger one
// compiles and leaves pairs with an empty table name.
constexpr std::array<FrozenWrite, 8> kStatementWrittenFrozen = {{
    {"transactions", FreezeEvent::Update},
    {"transaction_phones", FreezeEvent::Update},
    {"findings", FreezeEvent::Insert},
    {"matching_per_key", FreezeEvent::Insert},
    {"matching_per_key_holders", FreezeEvent::Insert},
    {"matching_per_key_entries", FreezeEvent::Insert},
    {"matching_per_key_additional_holders", FreezeEvent::Insert},
    {"side_by_side_committed", FreezeEvent::Insert},
}};

// The contact steps' writes: the cards' classifications and phone states,
// the findings, the matching evidence with the prospective contacts, the
// MAT-20 evidence and the shared keys.
constexpr std::array<FrozenWrite, 18> kContactWrittenFrozen = {{
    {"contact_cards", FreezeEvent::Update},
    {"card_phone_entries", FreezeEvent::Update},
    {"findings", FreezeEvent::Insert},
    {"matching_per_key", FreezeEvent::Insert},
    {"matching_per_key_holders", FreezeEvent::Insert},
    {"matching_per_key_entries", FreezeEvent::Insert},
    {"matching_per_key_additional_holders", FreezeEvent::Insert},
    {"matching_mat20_transactions", FreezeEvent::Insert},
    {"matching_mat20_accounts", FreezeEvent::Insert},
    {"matching_prospective_contacts", FreezeEvent::Insert},
    {"matching_shared_in_file_keys", FreezeEvent::Insert},
    {"matching_shared_staged_vs_committed_keys", FreezeEvent::Insert},
    {"matching_shared_svc_cards", FreezeEvent::Insert},
    {"matching_shared_svc_contacts", FreezeEvent::Insert},
    {"matching_shared_identical_content_keys", FreezeEvent::Insert},
    {"matching_shared_ic_cards", FreezeEvent::Insert},
    {"matching_shared_ic_contacts", FreezeEvent::Insert},
    {"restoration_candidates", FreezeEvent::Insert},
}};

std::span<const FrozenWrite> written_frozen(AnalysisWrites writes) {
  if (writes == AnalysisWrites::Contacts) return kContactWrittenFrozen;
  return kStatementWrittenFrozen;
}

// Runs `sql` as one transaction of its own, or inside the caller's.
AnalysisResult<void> exec_in_transaction(sqlite::Connection& c, const std::string& sql) {
  if (!c.is_autocommit()) return scratch_result(c.exec(sql));
  std::string batch = "BEGIN;";
  batch += sql;
  batch += "COMMIT;";
  if (c.exec(batch)) return {};
  // A statement that fails midway leaves the BEGIN open. If BEGIN itself failed, or SQLite has
  // already rolled back, autocommit is on again and a ROLLBACK would be an error of its own.
  if (!c.is_autocommit()) (void)c.exec("ROLLBACK;");
  return std::unexpected(AnalysisError::scratch());
}

}  // namespace

AnalysisResult<bool> set_aside_for_analysis(staging::ScratchDb& db, AnalysisWrites writes) {
  auto connection = available_connection(db);
  if (!connection) return std::unexpected(connection.error());
  sqlite::Connection& c = **connection;
  {
    // The scope ends the query's lifetime before the drops, since SQLite refuses to drop an index
    // while a read on the same connection is still active.
    auto sealed = prepare(db, "SELECT EXISTS (SELECT 1 FROM seal WHERE singleton = 1);");
    if (!sealed) return std::unexpected(sealed.error());
    auto row = step_row(*sealed);
    if (!row) return std::unexpected(row.error());
    // SELECT EXISTS gives one row whatever the table holds, so no row means a failure, not a
    // missing seal.
    if (!*row) return std::unexpected(AnalysisError::scratch());
    auto exists = int_column(*sealed, 0);
    if (!exists) return std::unexpected(exists.error());
    if (*exists != 0) return false;
  }
  // The findings writer of a statement's load may have left the indexes of
  // the findings and their insert trigger aside for this run already.
  std::string drop;
  for (const auto& [table, event] : written_frozen(writes)) {
    drop += "DROP TRIGGER IF EXISTS ";
    drop += staging::freeze_trigger_name(table, event);
    drop += ';';
  }
  for (const staging::IndexDefinition& index : staging::findings_indexes()) {
    drop += "DROP INDEX IF EXISTS ";
    drop += index.name;
    drop += ';';
  }
  if (auto dropped = exec_in_transaction(c, drop); !dropped) return std::unexpected(dropped.error());
  return true;
}

AnalysisResult<void> restore_after_analysis(staging::ScratchDb& db, AnalysisWrites writes) {
  sqlite::Connection* c = db.connection();
  std::string triggers;
  for (const auto& [table, event] : written_frozen(writes)) triggers += staging::freeze_trigger_sql(table, event);
  // Once done is false, the && below skips the remaining builds and also keeps a null connection
  // from being dereferenced.
  bool done = c != nullptr && exec_in_transaction(*c, triggers).has_value();
  // Each index in a transaction of its own: its pages are written and leave
  // the cache's dirty list before the next build scans the table, which then
  // stays in the cache instead of being read again for every index.
  for (const staging::IndexDefinition& index : staging::findings_indexes()) {
    done = done && exec_in_transaction(*c, std::string(index.sql)).has_value();
  }
  if (!done) {
    db.set_aborted();
    return std::unexpected(AnalysisError::scratch());
  }
  return {};
}

AnalysisResult<void> RowUpdateBatch::add(staging::ScratchDb& db, std::int64_t source_row, std::vector<Value> values) {
  // The held values lie in one flat list and are found by position, so one row of another width
  // would shift the values of those after it.
  if (values.size() != values_) return std::unexpected(AnalysisError::scratch());
  // A row may appear only once per batch: when several VALUES rows match one target row, SQLite
  // applies just one of them, and which one is not defined. If the flush fails, the new row is not
  // held.
  if (rows_.size() >= kRows || std::find(rows_.begin(), rows_.end(), source_row) != rows_.end()) {
    if (auto written = flush(db); !written) return written;
  }
  rows_.push_back(source_row);
  for (Value& value : values) held_.push_back(std::move(value));
  return {};
}

AnalysisResult<void> RowUpdateBatch::flush(staging::ScratchDb& db) {
  if (rows_.empty()) return {};
  const std::size_t n = rows_.size();
  if (sql_.size() < n) sql_.resize(n);
  // The text depends only on the number of rows, so each batch size builds its statement once: 64
  // rows use entry 63, a last batch of 10 uses entry 9.
  std::string& sql = sql_[n - 1];
  const std::size_t width = values_ + 1;
  if (sql.empty()) {
    sql = "UPDATE transactions SET ";
    sql += assignments_;
    sql += " FROM (VALUES ";
    for (std::size_t r = 0; r < n; ++r) {
      sql += r == 0 ? "(" : ", (";
      for (std::size_t k = 0; k < width; ++k) {
        if (k > 0) sql += ", ";
        sql += '?';
        // Parameters run row by row, with the source row first. With two values per row the width
        // is 3: the first row takes ?1 to ?3, the second ?4 to ?6.
        sql += std::to_string(r * width + k + 1);
      }
      sql += ")";
    }
    // SQLite names the columns of a VALUES list column1, column2 and so on; column1 is the source
    // row, which is why the assignments begin at column2.
    sql += ") AS v WHERE transactions.source_row = v.column1;";
  }
  auto s = prepare(db, sql);
  if (!s) return std::unexpected(s.error());
  for (std::size_t r = 0; r < n; ++r) {
    const int base = static_cast<int>(r * width) + 1;
    if (auto b = bind_int(*s, base, rows_[r]); !b) return b;
    for (std::size_t k = 0; k < values_; ++k) {
      const int index = base + static_cast<int>(k) + 1;
      // Row r starts at r * values_ in the flat list: with two values per row, the third row reads
      // entries 4 and 5.
      const Value& value = held_[r * values_ + k];
      AnalysisResult<void> bound;
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        bound = bind_int(*s, index, *i);
      } else if (const auto* t = std::get_if<std::string>(&value)) {
        bound = bind_text(*s, index, *t);
      } else if (const auto* d = std::get_if<Sha256Digest>(&value)) {
        bound = bind_blob(*s, index, *d);
      } else {
        // The remaining alternative, monostate, stands for NULL.
        bound = scratch_result(s->bind_null(index));
      }
      if (!bound) return bound;
    }
  }
  // After a failed run a later flush finds nothing held and does not repeat it. A failure while
  // preparing or binding returns earlier and leaves the rows held.
  rows_.clear();
  held_.clear();
  return run_to_end(*s);
}

AnalysisResult<sqlite::Statement> prepare(staging::ScratchDb& db, std::string_view sql) {
  auto connection = available_connection(db);
  if (!connection) return std::unexpected(connection.error());
  return scratch_result((*connection)->prepare_cached(sql));
}

AnalysisResult<void> bind_text(sqlite::Statement& s, int index, std::string_view text) {
  return scratch_result(s.bind_text(index, text));
}

AnalysisResult<void> bind_int(sqlite::Statement& s, int index, std::int64_t value) {
  return scratch_result(s.bind_int64(index, value));
}

AnalysisResult<void> bind_blob(sqlite::Statement& s, int index, std::span<const std::uint8_t> blob) {
  return scratch_result(s.bind_blob(index, blob));
}

AnalysisResult<void> bind_optional_int(sqlite::Statement& s, int index, std::optional<std::int64_t> value) {
  return value ? bind_int(s, index, *value) : scratch_result(s.bind_null(index));
}

AnalysisResult<void> bind_optional_text(sqlite::Statement& s, int index, std::optional<std::string_view> text) {
  return text ? bind_text(s, index, *text) : scratch_result(s.bind_null(index));
}

AnalysisResult<bool> step_row(sqlite::Statement& s) {
  auto step = s.step();
  if (!step) return std::unexpected(AnalysisError::scratch());
  return *step == sqlite::StepResult::Row;
}

AnalysisResult<void> run_to_end(sqlite::Statement& s) {
  auto row = step_row(s);
  if (!row) return std::unexpected(row.error());
  if (*row) return std::unexpected(AnalysisError::scratch());
  return {};
}

// The result is a view, not a copy, so it must be used before the statement is stepped again.
AnalysisResult<std::string_view> text_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Text) return std::unexpected(AnalysisError::scratch());
  return s.column_text(column);
}

// The type is tested first because SQLite converts on reading: a NULL would otherwise come back as
// 0 and pass for a real value.
AnalysisResult<std::int64_t> int_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Integer) return std::unexpected(AnalysisError::scratch());
  return s.column_int64(column);
}

AnalysisResult<std::uint32_t> row_column(const sqlite::Statement& s, int column) {
  auto value = int_column(s, column);
  if (!value) return std::unexpected(value.error());
  // Must come before the narrowing cast, which would turn 4,294,967,296 into 0.
  if (*value < 1 || *value > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max())) {
    return std::unexpected(AnalysisError::scratch());
  }
  return static_cast<std::uint32_t>(*value);
}

AnalysisResult<std::span<const std::uint8_t>> digest_column(const sqlite::Statement& s, int column) {
  if (s.column_type(column) != sqlite::ColumnType::Blob) return std::unexpected(AnalysisError::scratch());
  const auto blob = s.column_blob(column);
  if (blob.size() != 32) return std::unexpected(AnalysisError::scratch());
  return blob;
}

AnalysisResult<void> tick(AnalysisContext& context) {
  if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
  return {};
}

// The id is computed inside the INSERT as the largest one plus one: the first finding gets 1, and
// the one after 7 gets 8. The severity is bound as 0.
AnalysisResult<void> insert_finding(staging::ScratchDb& db, const StagedFinding& finding) {
  auto s = prepare(db, kInsertFindingSql);
  if (!s) return std::unexpected(s.error());
  const auto related_row =
      finding.related_staged_row ? std::optional<std::int64_t>(*finding.related_staged_row) : std::nullopt;
  // The count is unsigned but the column is signed, so values above the signed maximum are stored
  // as that maximum instead of turning negative.
  const auto item_count =
      static_cast<std::int64_t>(std::min<std::uint64_t>(finding.item_count, std::numeric_limits<std::int64_t>::max()));
  // All eight bindings run while the list is built; the loop then returns the first failure in
  // parameter order, before the statement is stepped.
  for (auto bound : {bind_text(*s, 1, finding.code), bind_int(*s, 2, 0), bind_int(*s, 3, finding.location_kind),
                     bind_int(*s, 4, finding.row), bind_optional_int(*s, 5, related_row),
                     bind_optional_int(*s, 6, finding.related_committed_transaction_id),
                     bind_optional_text(*s, 7, finding.account), bind_int(*s, 8, item_count)}) {
    if (!bound) return bound;
  }
  return run_to_end(*s);
}

}  // namespace tovren::analysis::scratch
