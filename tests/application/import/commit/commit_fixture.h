// A statement import made the way the program makes it, ready to commit: rows
// staged through the row sink of an attempt over a real workspace, analysed
// and sealed, every required warning acknowledged; then committed through the
// write transaction of the session. Counting helpers read the workspace back
// on a read snapshot.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../analysis/analysis_fixture.h"
#include "application/import/commit/commit_write.h"
#include "application/import/commit/engine.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/sqlite_query.h"
#include "infrastructure/source/source_file.h"
#include "infrastructure/staging/staged_acks.h"

namespace tovren::import_commit::test {

using analysis::test::AnalysisFixture;
using tovren::testing::plain_statement_raw;
using tovren::testing::StatementRaw;

// A "Pay to merchant" row whose column O holds `raw_o`.
inline StatementRaw paid(std::string number, std::string raw_o, std::string account = "ACC-1") {
  StatementRaw raw = plain_statement_raw(std::move(number), std::move(account));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(raw_o);
  return raw;
}

inline constexpr std::string_view kAckedAt = "2024-03-05T09:08:00.000+02:00";

class CommitFixture : public AnalysisFixture {
 public:
  // Also for the cases of a parameterised test.
  using AnalysisFixture::scratch;
  using tovren::testing::CommittedWorkspaceFixture::commit_contacts;
  using tovren::testing::CommittedWorkspaceFixture::commit_statement;

  // What a refused or failed commit must leave as it was.
  struct Footprint {
    std::int64_t imports = 0;
    std::int64_t transactions = 0;
    std::int64_t occurrences = 0;
    std::int64_t findings = 0;
    std::int64_t revision = 0;
    bool operator==(const Footprint&) const = default;
  };

 protected:
  // A new attempt (scratch database `seed`) for the file `source`, in place
  // of the fixture's first one.
  void fresh_attempt(std::uint8_t seed, tovren::testing::SourceFile source) {
    source_ = source;
    pipeline_ = staging::AttemptPipelineRecord{};
    pipeline_.attempt = std::make_shared<staging::ImportAttemptRecord>(session_);
    record().scratch() = new_scratch(seed);
    record().state() = staging::staging_state::kStaging;
    staging::SealPipelineInputs& in = pipeline_.seal_inputs;
    in.source_kind = staging::SealSourceKind::StatementWorkbook;
    in.staged = in.verified = true;
    in.sha256 = source_.sha256;
    in.byte_size = source_.byte_size;
  }

  // Stages `rows` from row 3 on, analyses and seals them; every required
  // code is acknowledged unless told otherwise. A source committed before is
  // continued as the user's acknowledged duplicate.
  void prepare(const std::vector<StatementRaw>& rows, bool acknowledge = true) {
    stage(rows, 3);
    preflight();
    if (pipeline_.seal_inputs.source_identity && *pipeline_.seal_inputs.source_identity) {
      pipeline_.seal_inputs.duplicate_continued = true;
    }
    auto analysed = analyse();
    ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
    const auto source = scratch_dir_.path() / ("statement-" + std::to_string(++sources_opened_) + ".xlsx");
    std::ofstream(source) << "bytes";
    pipeline_.source_file = source::open_source_file(source).value();
    pipeline_.seal_inputs.file_name = "statement.xlsx";
    staging::WorkbookMetadata workbook;
    workbook.title = "Transactions";
    workbook.header_cells.assign(37, "H");
    workbook.header_cells[4] = "";
    pipeline_.seal_inputs.workbook = workbook;
    pipeline_.seal_inputs.started_at = "2024-03-05T09:07:00.000+02:00";
    pipeline_.seal_inputs.clock = [] { return platform::ClockReading{1709629200123, 120}; };
    auto sealed = staging::seal_attempt(pipeline_);
    ASSERT_TRUE(sealed.has_value()) << sealed.error().code;
    ASSERT_TRUE(pipeline_.seal_record);
    if (acknowledge) acknowledge_all();
  }

  void acknowledge_all() {
    auto required = staging::read_required_acks(scratch_connection());
    ASSERT_TRUE(required.has_value());
    const auto staged = sqlite::query_rows(scratch_connection(), "SELECT code FROM staged_ack").value();
    for (const domain::FindingCode code : *required) {
      bool present = false;
      for (const auto& row : staged) present = present || std::get<std::string>(row[0]) == domain::finding_code_name(code);
      if (!present) {
        ASSERT_TRUE(staging::insert_staged_ack(scratch(), code, kAckedAt).has_value());
      }
    }
  }

  // The statement context the preview showed.
  StatementContext previewed_context() const {
    StatementContext context;
    const domain::AccountPolicy& policy = *pipeline_.account_policy;
    context.decision_class = static_cast<std::uint8_t>(policy.kind);
    context.head_activation_id = policy.head_activation_id;
    if (policy.kind != domain::AccountCheckKind::NoAccountRows) context.account_number = policy.incoming_raw_d;
    return context;
  }

  EngineInputs inputs() {
    const staging::SealRecord& sealed = *pipeline_.seal_record;
    EngineInputs in{scratch(), sealed, [] { return platform::ClockReading{1709629300456, 120}; }, {},
                    domain::built_in_rule_set(), sealed.confirmation_token, sealed.final_digest,
                    previewed_context()};
    return in;
  }

  CommitWriteResult commit(EngineInputs& in, const r5::WriteOptions& options = {}) {
    keys::SessionWriteAdmission admission(ticket());
    return run_commit_write(admission, in, options);
  }
  CommitWriteResult commit() {
    EngineInputs in = inputs();
    return commit(in);
  }


  Footprint footprint() {
    return Footprint{workspace_int("SELECT count(*) FROM committed_import"),
                     workspace_int("SELECT count(*) FROM business_transaction"),
                     workspace_int("SELECT count(*) FROM transaction_occurrence"),
                     workspace_int("SELECT count(*) FROM import_finding"),
                     workspace_int("SELECT preview_revision FROM workspace_state")};
  }

  int sources_opened_ = 0;
};

inline std::ostream& operator<<(std::ostream& out, const CommitFixture::Footprint& f) {
  return out << "{imports " << f.imports << " transactions " << f.transactions << " occurrences " << f.occurrences
             << " findings " << f.findings << " revision " << f.revision << "}";
}

}  // namespace tovren::import_commit::test
