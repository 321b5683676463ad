// The bodies of the commit fixture and of its helpers (commit_fixture.h),
// compiled once for every test program that uses them.
#include "commit_fixture.h"

#include <fstream>
#include <memory>
#include <utility>

#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/sqlite_query.h"
#include "infrastructure/source/source_file.h"
#include "infrastructure/staging/staged_acks.h"

namespace tovren::import_commit::test {

// Builds a sealed statement import stage by stage and commits it under a write admission of the
// session. prepare() stages, analyses and seals into pipeline_; inputs() draws the seal and the
// previewed account policy from there, and commit() passes them to run_commit_write(). That order
// is required, because inputs() dereferences a seal record which prepare() has to have produced.
// footprint() reads the workspace, so a test can compare it before and after a commit.
StatementRaw paid(std::string number, std::string raw_o, std::string account) {
  StatementRaw raw = plain_statement_raw(std::move(number), std::move(account));
  raw[2] = "Pay to merchant";
  raw[14] = std::move(raw_o);
  return raw;
}

// Replaces the whole pipeline record first, so no seal input or result of an earlier attempt
// carries over, then gives it a new attempt and begins staging.
void CommitFixture::fresh_attempt(std::uint8_t seed, tovren::testing::SourceFile source) {
  source_ = source;
  pipeline_ = staging::AttemptPipelineRecord{};
  pipeline_.attempt = std::make_shared<staging::ImportAttemptRecord>(session_);
  begin_staging(new_scratch(seed));
}

void CommitFixture::prepare(const std::vector<StatementRaw>& rows, bool acknowledge) {
  stage(rows, 3);
  preflight();
  if (pipeline_.seal_inputs.source_identity && *pipeline_.seal_inputs.source_identity) {
    pipeline_.seal_inputs.duplicate_continued = true;
  }
  auto analysed = analyse();
  // A failed ASSERT returns from prepare() only, so a caller has to test HasFatalFailure() before
  // it goes on to inputs().
  ASSERT_TRUE(analysed.has_value()) << analysed.error().code;
  // The counter gives each call its own file, statement-1.xlsx and then statement-2.xlsx, while
  // the sealed file name stays the same.
  const auto source = scratch_dir_.path() / ("statement-" + std::to_string(++sources_opened_) + ".xlsx");
  // The temporary stream closes at the end of this statement, so the bytes are written out before
  // the file is opened as the source.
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

void CommitFixture::acknowledge_all() {
  auto required = staging::read_required_acks(scratch_connection());
  ASSERT_TRUE(required.has_value());
  const auto staged = sqlite::query_rows(scratch_connection(), "SELECT code FROM staged_ack").value();
  // Codes already in staged_ack are skipped, so none of them is inserted a second time.
  for (const domain::FindingCode code : *required) {
    bool present = false;
    for (const auto& row : staged) present = present || std::get<std::string>(row[0]) == domain::finding_code_name(code);
    if (!present) {
      ASSERT_TRUE(staging::insert_staged_ack(scratch(), code, kAckedAt).has_value());
    }
  }
}

StatementContext CommitFixture::previewed_context() const {
  StatementContext context;
  const domain::AccountPolicy& policy = *pipeline_.account_policy;
  context.decision_class = static_cast<std::uint8_t>(policy.kind);
  context.head_activation_id = policy.head_activation_id;
  // Without account rows there is no number to show, and account_number keeps its default. The ack
  // is not set here either.
  if (policy.kind != domain::AccountCheckKind::NoAccountRows) context.account_number = policy.incoming_raw_d;
  return context;
}

EngineInputs CommitFixture::inputs() {
  const staging::SealRecord& sealed = *pipeline_.seal_record;
  // Token and final digest are passed beside the seal they come from, so a test can alter one side
  // and make them disagree.
  EngineInputs in{scratch(), sealed, [] { return platform::ClockReading{1709629300456, 120}; }, {},
                  domain::built_in_rule_set(), sealed.confirmation_token, sealed.final_digest,
                  previewed_context()};
  return in;
}

CommitWriteResult CommitFixture::commit(EngineInputs& in, const r5::WriteOptions& options) {
  keys::SessionWriteAdmission admission(ticket());
  return run_commit_write(admission, in, options);
}

CommitWriteResult CommitFixture::commit() {
  EngineInputs in = inputs();
  return commit(in);
}

CommitFixture::Footprint CommitFixture::footprint() {
  // The revision is read too, since it can show a change that leaves the four row counts equal.
  return Footprint{workspace_int("SELECT count(*) FROM committed_import"),
                   workspace_int("SELECT count(*) FROM business_transaction"),
                   workspace_int("SELECT count(*) FROM transaction_occurrence"),
                   workspace_int("SELECT count(*) FROM import_finding"),
                   workspace_int("SELECT preview_revision FROM workspace_state")};
}

std::ostream& operator<<(std::ostream& out, const CommitFixture::Footprint& f) {
  return out << "{imports " << f.imports << " transactions " << f.transactions << " occurrences " << f.occurrences
             << " findings " << f.findings << " revision " << f.revision << "}";
}

}  // namespace tovren::import_commit::test
