// Staging a sheet through the row sink and writing the analysis outputs
// directly (the analysis itself is not part of these tests).
#pragma once

#include <string>
#include <vector>

#include "domain/rule_set.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/row_sink_findings.h"
#include "infrastructure/staging/seal.h"
#include "scratch_fixture.h"
#include "statement_rows.h"

namespace tovren::staging::test {

inline std::string id_of(std::uint32_t n) {
  std::string s = std::to_string(n);
  return std::string(13 - s.size(), '1') + s;
}

// Stages the rows in order, commits and writes the findings.
inline void stage_rows(ScratchDb& db, const std::vector<domain::interpretation::StatementRow>& rows) {
  SinkState state(db);
  SinkContext context;
  context.state = &state;
  context.rules = &domain::built_in_rule_set();
  SheetRowStats stats;
  for (const auto& row : rows) ASSERT_TRUE(stage_statement_row(context, row, stats).has_value());
  ASSERT_TRUE(commit_row_sink(state).has_value());
  ASSERT_EQ(write_statement_findings(db, {}, {}, domain::built_in_rule_set()), kFindingsDone);
}

// The analysis outputs: every non-empty row becomes New with a matched key.
inline void classify_all_new(sqlite::Connection& c) {
  ASSERT_TRUE(c.exec(
      "UPDATE transactions SET outcome = 0, match_status = 0, match_conflict_state = 0, match_reason = 'NoHolder', "
      "match_holder_count = 0, match_input_variant = 2, match_input_key = raw_o, rowgen_hash = zeroblob(32) "
      "WHERE outcome <> 5;"));
}

inline ScratchHeaderInputs workbook_header() {
  ScratchHeaderInputs in;
  in.file_name = "statement.xlsx";
  in.byte_size = 1234;
  in.sha256.fill(0x5A);
  in.rules.running_rule_version = "v2-reviewed";
  in.rules.workspace_active_rule_version = "v2-reviewed";
  in.rules.running_fingerprint.fill(1);
  in.rules.workspace_fingerprint.fill(1);
  in.rules.classified_fingerprint.fill(1);
  in.sealed_revision = 3;
  WorkbookMetadata w;
  w.title = "";
  w.header_cells = {"A", "B"};
  in.workbook = w;
  return in;
}

inline SealTimes seal_times() {
  return make_seal_times("2024-03-05T09:07:00.000+02:00", "2024-03-05T10:00:00.123+02:00",
                         "2024-03-05T10:00:00.123+02:00");
}

}  // namespace tovren::staging::test
