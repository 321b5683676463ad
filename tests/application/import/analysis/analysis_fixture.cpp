// The bodies of the analysis fixture and of its helpers (analysis_fixture.h),
// compiled once for every test program that uses them.
#include "analysis_fixture.h"

#include <chrono>
#include <fstream>
#include <utility>

#include "app/leased_read.h"
#include "application/import/analysis/staging_analysis.h"
#include "domain/interpretation/statement_row.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/workspace_freshness.h"
#include "infrastructure/source/source_file.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/staging_release.h"
#include "platform/file_system.h"

namespace tovren::analysis::test {

domain::interpretation::StatementRow statement_row(std::uint32_t row_number, const StatementRaw& raw) {
  domain::interpretation::StatementRow row;
  row.row_number = row_number;
  for (std::size_t i = 0; i < raw.size(); ++i) row.cells[i] = raw[i];
  return row;
}

std::ostream& operator<<(std::ostream& out, const RowVerdict& v) {
  return out << "{row " << v.source_row << " outcome " << v.outcome << " related "
             << (v.related ? std::to_string(*v.related) : "-") << " first "
             << (v.first ? std::to_string(*v.first) : "-") << "}";
}

std::ostream& operator<<(std::ostream& out, const StagedFindingRow& f) {
  const auto optional = [](const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; };
  return out << "{row " << f.row << " related " << optional(f.related_staged) << " committed "
             << optional(f.related_committed) << " account " << (f.account ? "'" + *f.account + "'" : "-") << " items "
             << f.item_count << " location " << f.location_kind << "}";
}

void AnalysisFixture::SetUp() {
  CommittedWorkspaceFixture::SetUp();
  if (HasFatalFailure()) return;
  staging_root_ = scratch_dir_.path() / "staging";
  fs::create_directory(staging_root_);
  fs::permissions(staging_root_, fs::perms::owner_all);
  session_ = std::make_shared<staging::StagingSession>(
      platform::real_file_system(), staging_root_,
      staging::CleanupLockTiming{std::chrono::milliseconds(1), std::chrono::milliseconds(30)});
  pipeline_.attempt = std::make_shared<staging::ImportAttemptRecord>(session_);
  staging::AttemptId id{};
  id.fill(0xEE);  // new_scratch uses other ids
  auto dir =
      staging::create_attempt_dir(platform::real_file_system(), staging_root_, id, staging::WorkspaceBinding{});
  ASSERT_TRUE(dir.has_value());
  auto db = staging::create_scratch_db(std::move(*dir), staging_root_);
  ASSERT_TRUE(db.has_value());
  begin_staging(std::move(*db));
}

void AnalysisFixture::begin_staging(staging::ScratchDb db) {
  record().scratch() = std::move(db);
  record().state() = staging::staging_state::kStaging;
  staging::SealPipelineInputs& in = pipeline_.seal_inputs;
  in.source_kind = staging::SealSourceKind::StatementWorkbook;
  in.staged = in.verified = true;
  in.sha256 = source_.sha256;
  in.byte_size = source_.byte_size;
}

staging::ScratchDb AnalysisFixture::new_scratch(std::uint8_t seed) {
  staging::AttemptId id{};
  id.fill(seed);
  auto dir =
      staging::create_attempt_dir(platform::real_file_system(), staging_root_, id, staging::WorkspaceBinding{});
  EXPECT_TRUE(dir.has_value());
  auto db = staging::create_scratch_db(std::move(*dir), staging_root_);
  EXPECT_TRUE(db.has_value());
  return std::move(*db);
}

void AnalysisFixture::stage_into(staging::ScratchDb& db, const std::vector<StatementRaw>& rows,
                                 std::uint32_t first_row, staging::FindingIndexes indexes) {
  staging::SinkState state(db);
  staging::SinkContext context;
  context.state = &state;
  context.rules = &domain::built_in_rule_set();
  staging::SheetRowStats stats;
  std::uint32_t number = first_row;
  for (const StatementRaw& raw : rows) {
    ASSERT_TRUE(staging::stage_statement_row(context, statement_row(number++, raw), stats).has_value());
  }
  ASSERT_TRUE(staging::commit_row_sink(state).has_value());
  ASSERT_EQ(staging::write_statement_findings(db, {}, {}, domain::built_in_rule_set(), nullptr, indexes),
            staging::kFindingsDone);
}

void AnalysisFixture::clone_staged_row(staging::ScratchDb& db, std::int64_t source_row, std::int64_t first_row,
                                       std::int64_t count, const std::map<std::string, std::string>& replaced) {
  sqlite::Connection& c = *db.connection();
  const auto names = sqlite::query_rows(c, "SELECT name FROM pragma_table_info('transactions')");
  ASSERT_TRUE(names.has_value());
  std::string columns;
  std::string values;
  for (const auto& column : *names) {
    const std::string name = std::get<std::string>(column[0]);
    const auto replacement = replaced.find(name);
    std::string value = replacement != replaced.end() ? replacement->second : "t." + name;
    if (name == "source_row") value = "k + " + std::to_string(first_row);
    columns += (columns.empty() ? "" : ", ") + name;
    values += (values.empty() ? "" : ", ") + value;
  }
  ASSERT_TRUE(c.exec("BEGIN; WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                     std::to_string(count - 1) + ") INSERT INTO transactions (" + columns + ") SELECT " + values +
                     " FROM n, transactions t WHERE t.source_row = " + std::to_string(source_row) + "; COMMIT;"));
}

void AnalysisFixture::with_snapshot(const std::function<void(database::ReadSnapshot&)>& read) {
  auto done = app::run_leased_read(ticket(), "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
    read(snapshot);
    return std::expected<void, std::string>();
  });
  ASSERT_TRUE(done.has_value()) << done.error();
}

std::int64_t AnalysisFixture::workspace_int(const std::string& sql) {
  std::int64_t value = -1;
  with_snapshot([&](database::ReadSnapshot& snapshot) {
    auto read = sqlite::query_int64(snapshot.connection(), sql);
    ASSERT_TRUE(read.has_value() && read->has_value()) << sql;
    value = **read;
  });
  return value;
}

std::vector<sqlite::Row> AnalysisFixture::workspace_rows(const std::string& sql) {
  std::vector<sqlite::Row> rows;
  with_snapshot([&](database::ReadSnapshot& snapshot) {
    auto read = sqlite::query_rows(snapshot.connection(), sql);
    ASSERT_TRUE(read.has_value()) << sql;
    rows = std::move(*read);
  });
  return rows;
}

std::vector<std::string> AnalysisFixture::row_lines(const std::vector<sqlite::Row>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) {
    std::string line;
    for (const auto& value : row) {
      if (!line.empty()) line += "|";
      if (const auto* i = std::get_if<std::int64_t>(&value)) {
        line += std::to_string(*i);
      } else if (const auto* t = std::get_if<std::string>(&value)) {
        line += *t;
      } else if (const auto* b = std::get_if<std::vector<std::uint8_t>>(&value)) {
        line += "x" + std::to_string(b->size());
      } else {
        line += "-";
      }
    }
    out.push_back(std::move(line));
  }
  return out;
}

void AnalysisFixture::preflight() {
  const domain::RuleSet& rules = domain::built_in_rule_set();
  auto read = app::run_leased_read(ticket(), "INTERNAL_ERROR", [&](database::ReadSnapshot& snapshot) {
    auto state = committed::read_workspace_state(snapshot.connection());
    auto record =
        committed::read_rule_versions(snapshot.connection(), rules.rule_version(), rules.matching_fingerprint());
    auto lookup = committed::source_identity_lookup(snapshot.connection(), source_.sha256, source_.byte_size);
    if (!state || !record || !lookup) return std::expected<void, std::string>(std::unexpected("read"));
    pipeline_.preflight_revision = std::max<std::int64_t>(state->preview_revision, 0);
    pipeline_.preflight_rules = *record;
    pipeline_.seal_inputs.source_identity = *lookup ? std::optional<staging::SeenSource>(staging::SeenSource{
                                                          (*lookup)->first_import_id, (*lookup)->prior_count})
                                                    : std::nullopt;
    return std::expected<void, std::string>();
  });
  ASSERT_TRUE(read.has_value()) << read.error();
}

std::expected<void, staging::AttemptFailure> AnalysisFixture::analyse() {
  return run_staging_analysis(pipeline_, ticket(), domain::built_in_rule_set(),
                              StagingAnalysisOptions{std::chrono::milliseconds(50)});
}

void AnalysisFixture::seal() {
  const fs::path source = scratch_dir_.path() / "statement.xlsx";
  std::ofstream(source) << "bytes";
  pipeline_.source_file = source::open_source_file(source).value();
  pipeline_.seal_inputs.file_name = "statement.xlsx";
  pipeline_.seal_inputs.workbook = staging::WorkbookMetadata{};
  pipeline_.seal_inputs.started_at = "2024-03-05T09:07:00.000+02:00";
  pipeline_.seal_inputs.clock = [] { return platform::ClockReading{1709629200123, 120}; };
  auto sealed = staging::seal_attempt(pipeline_);
  ASSERT_TRUE(sealed.has_value()) << sealed.error().code << " "
                                  << (pipeline_.last_failure ? pipeline_.last_failure->stage : "");
}

std::int64_t AnalysisFixture::scratch_count(const std::string& sql) {
  return sqlite::query_int64(scratch_connection(), sql).value().value();
}

std::vector<RowVerdict> AnalysisFixture::verdicts() {
  auto rows = sqlite::query_rows(scratch_connection(),
                                 "SELECT source_row, outcome, related_committed_transaction_id, first_staged_row "
                                 "FROM transactions ORDER BY source_row");
  std::vector<RowVerdict> out;
  for (const auto& row : rows.value()) {
    RowVerdict v;
    v.source_row = std::get<std::int64_t>(row[0]);
    v.outcome = std::get<std::int64_t>(row[1]);
    if (const auto* r = std::get_if<std::int64_t>(&row[2])) v.related = *r;
    if (const auto* f = std::get_if<std::int64_t>(&row[3])) v.first = *f;
    out.push_back(v);
  }
  return out;
}

std::vector<std::pair<std::int64_t, std::int64_t>> AnalysisFixture::in_file_findings() {
  auto rows = sqlite::query_rows(scratch_connection(),
                                 "SELECT row, related_staged_row FROM findings WHERE code='IN_FILE_DUPLICATE' "
                                 "ORDER BY finding_id");
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const auto& row : rows.value()) {
    out.emplace_back(std::get<std::int64_t>(row[0]), std::get<std::int64_t>(row[1]));
  }
  return out;
}

std::vector<StagedFindingRow> AnalysisFixture::findings_of(std::string_view code, std::int64_t after) {
  auto rows = sqlite::query_rows(
      scratch_connection(),
      "SELECT row, related_staged_row, related_committed_transaction_id, account, item_count, location_kind, "
      "severity = 0 AND reason_code IS NULL AND card_ordinal IS NULL AND property_ordinal IS NULL AND "
      "field_ordinal IS NULL AND related_contact IS NULL AND expected_minor IS NULL AND actual_minor IS NULL "
      "FROM findings WHERE code = '" +
          std::string(code) + "' AND finding_id > " + std::to_string(after) + " ORDER BY finding_id");
  std::vector<StagedFindingRow> out;
  for (const auto& row : rows.value()) {
    StagedFindingRow f;
    f.row = std::get<std::int64_t>(row[0]);
    if (const auto* r = std::get_if<std::int64_t>(&row[1])) f.related_staged = *r;
    if (const auto* c = std::get_if<std::int64_t>(&row[2])) f.related_committed = *c;
    if (const auto* a = std::get_if<std::string>(&row[3])) f.account = *a;
    f.item_count = std::get<std::int64_t>(row[4]);
    f.location_kind = std::get<std::int64_t>(row[5]);
    EXPECT_EQ(std::get<std::int64_t>(row[6]), 1) << "finding " << f;
    out.push_back(f);
  }
  return out;
}

}  // namespace tovren::analysis::test
