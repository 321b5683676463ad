// Stored form of a finding: its code name, severity 0 (Warning) or 1 (Info),
// location kind 0 with row 0 for a file-level finding and 1 with the row
// number for a row's finding, the column number 1-37 for a finding at a
// cell, and the two amounts of UNRECONCILED_BALANCE. finding_id is always the
// largest existing one plus one.
#include "infrastructure/staging/row_sink_findings.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "infrastructure/staging/scratch_database_schema.h"

namespace tovren::staging {
namespace {

namespace interp = domain::interpretation;
using domain::FindingSeverity;

constexpr std::string_view kShortInsert =
    "INSERT INTO findings (finding_id, code, reason_code, severity, location_kind, row, card_ordinal, "
    "property_ordinal, field_ordinal, related_staged_row, related_committed_transaction_id, related_contact, "
    "account, item_count, expected_minor, actual_minor) VALUES ((SELECT ifnull(max(finding_id), 0) + 1 FROM "
    "findings), ?1, NULL, ?2, ?3, ?4, NULL, NULL, NULL, ?5, ?6, NULL, ?7, ?8, NULL, NULL);";
constexpr std::string_view kLongInsert =
    "INSERT INTO findings (finding_id, code, reason_code, severity, location_kind, row, card_ordinal, "
    "property_ordinal, field_ordinal, related_staged_row, related_committed_transaction_id, related_contact, "
    "account, item_count, expected_minor, actual_minor) VALUES ((SELECT ifnull(max(finding_id), 0) + 1 FROM "
    "findings), ?1, NULL, ?2, ?3, ?4, NULL, NULL, ?9, ?5, ?6, NULL, ?7, ?8, ?10, ?11);";

std::string page_query() {
  std::string s = "SELECT source_row";
  for (const char* c : {"a",  "b",  "c",  "d",  "e",  "f",  "g",  "h",  "i",  "j",  "k",  "l",  "m",
                        "n",  "o",  "p",  "q",  "r",  "s",  "t",  "u",  "v",  "w",  "x",  "y",  "z",
                        "aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak"})
    s += std::string(", raw_") + c;
  s += " FROM transactions WHERE source_row > ?1 ORDER BY source_row ASC LIMIT 500;";
  return s;
}

struct StoredFinding {
  domain::FindingCode code;
  std::uint8_t severity;
  std::uint8_t location_kind;
  std::uint32_t row;
  std::optional<std::uint32_t> field_ordinal;
  std::optional<std::string> expected;
  std::optional<std::string> actual;
};

bool insert(sqlite::Connection& c, const StoredFinding& f) {
  const bool long_form = f.field_ordinal || f.expected || f.actual;
  auto s = c.prepare_cached(long_form ? kLongInsert : kShortInsert);
  if (!s) return false;
  bool ok = s->bind_text(1, domain::finding_code_name(f.code)).has_value() && s->bind_int64(2, f.severity) &&
            s->bind_int64(3, f.location_kind) && s->bind_int64(4, f.row) && s->bind_null(5) && s->bind_null(6) &&
            s->bind_null(7) && s->bind_int64(8, 1);
  if (ok && long_form) {
    ok = (f.field_ordinal ? s->bind_int64(9, *f.field_ordinal) : s->bind_null(9)).has_value() &&
         (f.expected ? s->bind_text(10, *f.expected) : s->bind_null(10)).has_value() &&
         (f.actual ? s->bind_text(11, *f.actual) : s->bind_null(11)).has_value();
  }
  if (!ok) return false;
  auto step = s->step();
  return step && *step == sqlite::StepResult::Done;
}

constexpr std::string_view kFindingsSealExists = "SELECT EXISTS (SELECT 1 FROM seal WHERE singleton = 1);";

// The findings of each page of staged rows, and the file-level findings
// before the first page, are written in one transaction. Before its seal the
// scratch database has no reader but this thread and runs without a journal,
// so the batching changes neither what is stored nor what any statement
// reads (finding_id is still the largest existing one plus one); it only
// saves a commit, with its page encryption, per finding. Whatever is open is
// committed when the writer returns, on every path, as each insert was
// committed before.
//
// The first transaction also sets the indexes of `findings` and its insert
// trigger aside, and finish() creates them again from the schema's own
// statements, each index in a transaction of its own, on every path (unless
// they are left to the analysis that follows, which sets them aside itself
// and creates them again when it ends, whatever its end): no
// statement of the writer reads them, and the inserts then write each
// finding's row only, instead of four index entries and the statement
// journal a table with an insert trigger takes for every single-row insert.
// The trigger's condition (a seal row exists) is tested instead at the start
// of every transaction, and one that finds a seal fails as the trigger's
// refused insert would; nothing but this writer writes the database while
// it runs.
class FindingBatch {
 public:
  FindingBatch(ScratchDb& db, FindingIndexes indexes) : db_(db), indexes_(indexes) {}
  FindingBatch(const FindingBatch&) = delete;
  FindingBatch& operator=(const FindingBatch&) = delete;
  ~FindingBatch() { (void)finish(); }

  bool insert_finding(const StoredFinding& f) {
    if (!db_.available()) return false;
    if (!open_) {
      sqlite::Connection& c = *db_.connection();
      const bool first = !set_aside_;
      if (!c.exec(first ? std::string_view(set_aside_sql()) : std::string_view("BEGIN TRANSACTION;"))) {
        if (first && !c.is_autocommit()) (void)c.exec("ROLLBACK;");
        return false;
      }
      open_ = true;
      set_aside_ = true;
      auto sealed = db_.connection()->prepare_cached(kFindingsSealExists);
      if (!sealed) return false;
      auto step = sealed->step();
      if (!step || *step != sqlite::StepResult::Row || sealed->column_int64(0) != 0) return false;
    }
    return insert(*db_.connection(), f);
  }

  bool commit() {
    if (!open_) return true;
    open_ = false;
    return db_.connection() != nullptr && db_.connection()->exec("COMMIT;").has_value();
  }

  // Commits what is open and creates again what was set aside; a failure to
  // create them leaves the database aborted.
  bool finish() {
    const bool committed = commit();
    if (!std::exchange(set_aside_, false)) return committed;
    sqlite::Connection* c = db_.connection();
    if (c != nullptr && !c->is_autocommit()) (void)c->exec("ROLLBACK;");
    if (indexes_ == FindingIndexes::LeaveToAnalysis) return committed;
    std::string create = "BEGIN TRANSACTION;";
    create += freeze_trigger_sql("findings", FreezeEvent::Insert);
    create += "COMMIT;";
    for (const IndexDefinition& index : findings_indexes()) {
      create += "BEGIN TRANSACTION;";
      create += index.sql;
      create += "\nCOMMIT;";
    }
    if (c == nullptr || !c->exec(create)) {
      db_.set_aborted();
      return false;
    }
    return committed;
  }

 private:
  static const std::string& set_aside_sql() {
    static const std::string sql = [] {
      std::string s = "BEGIN TRANSACTION;DROP TRIGGER " + freeze_trigger_name("findings", FreezeEvent::Insert) + ";";
      for (const IndexDefinition& index : findings_indexes()) {
        s += "DROP INDEX ";
        s += index.name;
        s += ";";
      }
      return s;
    }();
    return sql;
  }

  ScratchDb& db_;
  const FindingIndexes indexes_;
  bool open_ = false;
  bool set_aside_ = false;
};

std::optional<std::uint8_t> stored_severity(domain::FindingCode code) {
  const auto severity = interp::interpretation_severity(code);
  if (severity == FindingSeverity::Warning) return 0;
  if (severity == FindingSeverity::Info) return 1;
  return std::nullopt;
}

StoredFinding stored_row_finding(const interp::RowFinding& finding, std::uint8_t severity, std::uint32_t row) {
  StoredFinding stored{finding.code, severity, 1, row, std::nullopt, std::nullopt, std::nullopt};
  if (finding.column) stored.field_ordinal = static_cast<std::uint32_t>(*finding.column) + 1;
  if (const auto* amounts = std::get_if<interp::Amounts>(&finding.detail)) {
    stored.expected = amounts->expected.text();
    stored.actual = amounts->actual.text();
  }
  return stored;
}

// The rows' part of the writer from what the row sink kept: the same pages
// of 500 rows, the same checks before each page and each row, the same
// inserts and commits as the read of the stored rows below.
std::uint8_t write_kept_findings(ScratchDb& db, FindingBatch& batch, const KeptRowFindings& kept,
                                 const std::function<bool()>& stop) {
  constexpr std::size_t kPage = 500;
  const auto rows = kept.rows();
  const auto findings = kept.findings();
  std::uint32_t first = 0;
  for (std::size_t page = 0;; page += kPage) {
    if (!db.available()) return kFindingsStorageFailure;
    if (page >= rows.size()) return kFindingsDone;
    const std::size_t page_end = std::min(rows.size(), page + kPage);
    for (std::size_t r = page; r < page_end; ++r) {
      if (stop()) return kFindingsCancelled;
      const KeptRowFindings::Row& row = rows[r];
      if (row.empty) {
        if (!batch.insert_finding(StoredFinding{domain::FindingCode::EmptyRowSkipped, 1, 1, row.row_number,
                                                std::nullopt, std::nullopt, std::nullopt}))
          return kFindingsStorageFailure;
      }
      for (std::uint32_t f = first; f < row.end; ++f) {
        const KeptRowFindings::Finding& finding = findings[f];
        const auto severity = stored_severity(finding.code);
        if (!severity) continue;
        StoredFinding stored{finding.code, *severity, 1, row.row_number, std::nullopt, std::nullopt, std::nullopt};
        if (finding.field != 0) stored.field_ordinal = finding.field;
        if (finding.amounts != KeptRowFindings::kNoAmounts) {
          stored.expected = kept.amount(finding.amounts);
          stored.actual = kept.amount(finding.amounts + 1);
        }
        if (!batch.insert_finding(stored)) return kFindingsStorageFailure;
      }
      first = row.end;
    }
    if (!batch.commit()) return kFindingsStorageFailure;
  }
}

}  // namespace

void KeptRowFindings::keep_findings(const interp::RowInterpretation& interpretation) {
  for (const auto& finding : interpretation.findings) {
    Finding kept{finding.code};
    if (finding.column) kept.field = static_cast<std::uint8_t>(*finding.column + 1);
    if (const auto* amounts = std::get_if<interp::Amounts>(&finding.detail)) {
      kept.amounts = static_cast<std::uint32_t>(amounts_.size());
      amounts_.push_back(amounts->expected.text());
      amounts_.push_back(amounts->actual.text());
    }
    findings_.push_back(kept);
  }
}

void KeptRowFindings::keep(const interp::StatementRow& row, const interp::RowResult& result,
                           const domain::RuleSet& rules) {
  if (!rows_.empty() && rows_.back().row_number >= row.row_number) ordered_ = false;
  if (!ordered_) return;
  if (row.out_of_range_column) {
    // The stored texts do not carry the content right of AK: the writer's
    // interpretation is that of the row without it.
    interp::StatementRow stored = row;
    stored.out_of_range_column.reset();
    const auto again = interp::interpret_statement_row(stored, rules);
    if (std::holds_alternative<interp::EmptyRow>(again)) {
      rows_.push_back(Row{row.row_number, static_cast<std::uint32_t>(findings_.size()), true});
      return;
    }
    keep_findings(std::get<interp::RowInterpretation>(again));
    rows_.push_back(Row{row.row_number, static_cast<std::uint32_t>(findings_.size()), false});
    return;
  }
  const bool empty = std::holds_alternative<interp::EmptyRow>(result);
  if (!empty) keep_findings(std::get<interp::RowInterpretation>(result));
  rows_.push_back(Row{row.row_number, static_cast<std::uint32_t>(findings_.size()), empty});
}

namespace {

std::uint8_t write_findings(ScratchDb& db, FindingBatch& batch, std::span<const interp::RowFinding> file_findings,
                            const std::function<bool()>& cancelled, const domain::RuleSet& rules,
                            const KeptRowFindings* kept) {
  const auto stop = [&] { return cancelled && cancelled(); };
  // 1. File-level findings.
  for (const auto& finding : file_findings) {
    if (stop()) return kFindingsCancelled;
    const auto severity = stored_severity(finding.code);
    if (!severity) continue;
    if (!batch.insert_finding(
            StoredFinding{finding.code, *severity, 0, 0, std::nullopt, std::nullopt, std::nullopt}))
      return kFindingsStorageFailure;
  }
  if (!batch.commit()) return kFindingsStorageFailure;
  // 2.
  if (stop()) return kFindingsCancelled;
  if (kept != nullptr && kept->usable()) return write_kept_findings(db, batch, *kept, stop);
  // 3. Pages of staged rows.
  const std::string query = page_query();
  std::int64_t after = 0;
  for (;;) {
    if (!db.available()) return kFindingsStorageFailure;
    std::vector<interp::StatementRow> page;
    {
      auto s = db.connection()->prepare_cached(query);
      if (!s || !s->bind_int64(1, after)) return kFindingsStorageFailure;
      for (;;) {
        auto step = s->step();
        if (!step) return kFindingsStorageFailure;
        if (*step == sqlite::StepResult::Done) break;
        interp::StatementRow row;
        row.row_number = static_cast<std::uint32_t>(s->column_int64(0));
        for (std::size_t i = 0; i < row.cells.size(); ++i) row.cells[i] = std::string(s->column_text(static_cast<int>(i + 1)));
        page.push_back(std::move(row));
      }
    }
    if (page.empty()) return kFindingsDone;
    after = page.back().row_number;
    // 4. Each row of the page.
    for (const auto& row : page) {
      if (stop()) return kFindingsCancelled;
      auto result = interp::interpret_statement_row(row, rules);
      if (std::holds_alternative<interp::EmptyRow>(result)) {
        if (!batch.insert_finding(StoredFinding{domain::FindingCode::EmptyRowSkipped, 1, 1, row.row_number,
                                                std::nullopt, std::nullopt, std::nullopt}))
          return kFindingsStorageFailure;
        continue;
      }
      for (const auto& finding : std::get<interp::RowInterpretation>(result).findings) {
        const auto severity = stored_severity(finding.code);
        if (!severity) continue;
        if (!batch.insert_finding(stored_row_finding(finding, *severity, row.row_number)))
          return kFindingsStorageFailure;
      }
    }
    if (!batch.commit()) return kFindingsStorageFailure;
  }
}

}  // namespace

std::uint8_t write_statement_findings(ScratchDb& db, std::span<const interp::RowFinding> file_findings,
                                      const std::function<bool()>& cancelled, const domain::RuleSet& rules,
                                      const KeptRowFindings* kept, FindingIndexes indexes) {
  FindingBatch batch(db, indexes);
  const std::uint8_t written = write_findings(db, batch, file_findings, cancelled, rules, kept);
  if (!batch.finish() && written == kFindingsDone) return kFindingsStorageFailure;
  return written;
}

}  // namespace tovren::staging
