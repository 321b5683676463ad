// An import attempt over a real workspace: the attempt record with its
// scratch database in a staging root of its own, rows staged through the row
// sink, a preflight read taken the way the pipeline takes it, and the
// analysis run with a short lease wait.
//
// The fixture's bodies and the helpers are compiled once, in
// analysis_fixture.cpp: a test program that includes this header (itself or
// through another fixture) links tovren_test_analysis_fixture.
#pragma once

#include <gtest/gtest.h>

#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/sqlite_query.h"
#include "committed_workspace.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/staging_release.h"

namespace tovren::database {
class ReadSnapshot;
}
namespace tovren::domain::interpretation {
struct StatementRow;
}

namespace tovren::analysis::test {

namespace fs = std::filesystem;
using tovren::testing::plain_statement_raw;
using tovren::testing::StatementRaw;

domain::interpretation::StatementRow statement_row(std::uint32_t row_number, const StatementRaw& raw);

// One staged row's verdict, as the number groups leave it.
struct RowVerdict {
  std::int64_t source_row = 0;
  std::int64_t outcome = 0;
  std::optional<std::int64_t> related;
  std::optional<std::int64_t> first;
  bool operator==(const RowVerdict&) const = default;
};
std::ostream& operator<<(std::ostream& out, const RowVerdict& v);

// One staged finding of the analysis, as the finding-writing steps leave it.
struct StagedFindingRow {
  std::int64_t row = 0;
  std::optional<std::int64_t> related_staged;
  std::optional<std::int64_t> related_committed;
  std::optional<std::string> account;
  std::int64_t item_count = 0;
  std::int64_t location_kind = 1;
  bool operator==(const StagedFindingRow&) const = default;
  // Member by member, as a defaulted one would; spelled out through std::tie
  // because libc++ 16 (the fuzz build's) has no operator<=> of std::optional.
  auto operator<=>(const StagedFindingRow& other) const {
    return std::tie(row, related_staged, related_committed, account, item_count, location_kind) <=>
           std::tie(other.row, other.related_staged, other.related_committed, other.account, other.item_count,
                    other.location_kind);
  }
};
std::ostream& operator<<(std::ostream& out, const StagedFindingRow& f);

class AnalysisFixture : public tovren::testing::CommittedWorkspaceFixture {
 protected:
  void SetUp() override;

  staging::ImportAttemptRecord& record() { return *pipeline_.attempt; }
  staging::ScratchDb& scratch() { return *record().scratch(); }
  sqlite::Connection& scratch_connection() { return *scratch().connection(); }

  // Another attempt folder with its scratch database, in the same root.
  staging::ScratchDb new_scratch(std::uint8_t seed);
  // The attempt stages into `db`, a statement workbook of `source_` whose
  // staging is verified.
  void begin_staging(staging::ScratchDb db);

  // Stages the rows (row numbers from 2 on unless given) through the sink;
  // `indexes`: what the findings writer does with the indexes of findings.
  void stage(const std::vector<StatementRaw>& rows, std::uint32_t first_row = 2,
             staging::FindingIndexes indexes = staging::FindingIndexes::Rebuild) {
    stage_into(scratch(), rows, first_row, indexes);
  }

  void stage_into(staging::ScratchDb& db, const std::vector<StatementRaw>& rows, std::uint32_t first_row = 2,
                  staging::FindingIndexes indexes = staging::FindingIndexes::Rebuild);

  // Inserts `count` copies of staged row `source_row` of `db` (texts,
  // interpretation and digests) as rows first_row, first_row + 1, ...; a
  // column named in `replaced` takes that SQL expression of k (0 for the
  // first copy) instead. Much faster than the row sink for large files.
  void clone_staged_row(staging::ScratchDb& db, std::int64_t source_row, std::int64_t first_row, std::int64_t count,
                        const std::map<std::string, std::string>& replaced = {});

  // Runs `read` on one read snapshot of the workspace.
  void with_snapshot(const std::function<void(database::ReadSnapshot&)>& read);

  // A count (or another integer) read from the workspace.
  std::int64_t workspace_int(const std::string& sql);
  std::vector<sqlite::Row> workspace_rows(const std::string& sql);

  // Rows as text, the values of each joined by "|" (NULL as "-", a blob as
  // "x" and its length).
  static std::vector<std::string> row_lines(const std::vector<sqlite::Row>& rows);

  // What the preflight records: the revision, the rule record and the source
  // identity, read through one snapshot.
  void preflight();

  std::expected<void, staging::AttemptFailure> analyse();

  // Seals the analysed attempt; the test fails when the seal refuses.
  void seal();

  std::int64_t scratch_count(const std::string& sql);

  std::vector<RowVerdict> verdicts();

  // (row, related_staged_row) of the IN_FILE_DUPLICATE findings, in id order.
  std::vector<std::pair<std::int64_t, std::int64_t>> in_file_findings();

  // The findings of `code` with an id above `after`, in id order; every one
  // must be a Warning without the columns these steps never set.
  std::vector<StagedFindingRow> findings_of(std::string_view code, std::int64_t after = 0);

  std::int64_t last_finding_id() { return scratch_count("SELECT ifnull(max(finding_id), 0) FROM findings"); }

  tovren::testing::TempDir scratch_dir_;
  fs::path staging_root_;
  std::shared_ptr<staging::StagingSession> session_;
  staging::AttemptPipelineRecord pipeline_;
  tovren::testing::SourceFile source_ = tovren::testing::source_file(0x5A);
};

}  // namespace tovren::analysis::test
