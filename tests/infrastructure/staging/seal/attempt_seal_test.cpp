// The seal of an attempt under its record's lock and the recording of a
// failed stage: the state moves, the discarded staging (folder quarantined
// and removed, source released), a close that stays busy, and the failures
// that record nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "base/hex.h"
#include "infrastructure/staging/attempt_record.h"
#include "staging_helpers.h"

namespace tovren::staging::test {
namespace {

namespace fs = std::filesystem;

// Runs the seal of an attempt and the recording of a failed stage against a real folder, a real
// scratch database and a fixed clock. SetUp builds an attempt that is ready to seal: state
// kClassified, the scratch database owned by the record, the source file open and the inputs
// filled. Each test then changes what it needs, calls seal_attempt or record_stage_failure, and
// checks what is left in the record, the pipeline and the staging root. A failure met before the
// staging is touched leaves all of it in place, while a recorded one discards the folder, the
// scratch database and the source together.
class AttemptSealTest : public ScratchFixture {
 protected:
  void SetUp() override {
    ScratchFixture::SetUp();
    // The folder path has to be read here, because db_ is given away to the record a few lines
    // further down.
    folder_ = db_->attempt()->attempt_folder;
    // The lock timings are a few milliseconds, so the test that holds cleanup.lock gets its busy
    // answer quickly.
    session_ = std::make_shared<StagingSession>(platform::real_file_system(), root_,
                                                CleanupLockTiming{std::chrono::milliseconds(1),
                                                                  std::chrono::milliseconds(30)});
    pipeline_.attempt = std::make_shared<ImportAttemptRecord>(session_);
    record().state() = staging_state::kClassified;
    // Moving out of *db_ leaves an emptied object behind, and the reset drops it, so the record is
    // the sole owner of the database.
    record().scratch() = std::move(*db_);
    db_.reset();
    const fs::path source = temp_ / "statement.xlsx";
    // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
    // before the file is opened as the source.
    std::ofstream(source) << "bytes";
    pipeline_.source_file = source::open_source_file(source).value();

    SealPipelineInputs& in = pipeline_.seal_inputs;
    in.staged = in.verified = in.analysed = true;
    in.source_kind = SealSourceKind::StatementWorkbook;
    const ScratchHeaderInputs header = workbook_header();
    in.file_name = header.file_name;
    in.byte_size = header.byte_size;
    in.sha256 = header.sha256;
    in.source_identity = std::optional<SeenSource>();
    in.rules = header.rules;
    in.sealed_revision = 3;
    in.workbook = header.workbook;
    in.started_at = "2024-03-05T09:07:00.000+02:00";
    // 1709629200123 ms is 09:00:00.123 UTC on 5 March 2024, and the 120 minutes of offset make it
    // 11:00:00.123+02:00, the sealed_at the first test expects.
    in.clock = [] { return platform::ClockReading{1709629200123, 120}; };
  }

  ImportAttemptRecord& record() { return *pipeline_.attempt; }
  bool folder_exists() { return fs::exists(folder_); }
  // Counts what is left in the staging root apart from cleanup.lock, so a quarantined folder under
  // another name still shows up.
  std::size_t root_entries() {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(root_))
      if (e.path().filename() != "cleanup.lock") ++n;
    return n;
  }

  fs::path folder_;
  std::shared_ptr<StagingSession> session_;
  AttemptPipelineRecord pipeline_;
};

TEST_F(AttemptSealTest, SealMovesTheAttemptToSealedAndKeepsTheRecord) {
  // The load's wider cache ends with the seal: the preview's reads and the
  // commit start from the usual bound.
  record().scratch()->widen_for_bulk_work();
  std::vector<std::uint64_t> totals;
  record().progress = [&](std::uint8_t, std::uint64_t, std::uint8_t, std::uint64_t total) { totals.push_back(total); };
  ASSERT_TRUE(seal_attempt(pipeline_).has_value());
  EXPECT_EQ(read_attempt_state(record()), staging_state::kSealed);
  ASSERT_TRUE(pipeline_.seal_record);
  EXPECT_EQ(pipeline_.seal_record->times.sealed_at, "2024-03-05T11:00:00.123+02:00");
  // One entry of 0 means that the seal reported progress exactly once, with a total of 0.
  EXPECT_EQ(totals, std::vector<std::uint64_t>{0});
  EXPECT_FALSE(pipeline_.last_failure);
  EXPECT_TRUE(record().scratch());
  // SQLite reads a negative cache_size as KiB, so -65536 is a bound of 64 MiB.
  EXPECT_EQ(sqlite::query_int64(*record().scratch()->connection(), "PRAGMA cache_size;").value().value(), -65536);
  EXPECT_TRUE(folder_exists());
  // A second seal refuses at the state check and records nothing.
  auto again = seal_attempt(pipeline_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "INVALID_STATE");
  // The detail is the state found, then the state wanted. Sealed is 5, so a second seal reads
  // 5->5, and a classified attempt that cannot be sealed yet reads 4->5.
  EXPECT_EQ(again.error().detail, "5->5");
  EXPECT_FALSE(pipeline_.last_failure);
  EXPECT_TRUE(record().scratch());
}

TEST_F(AttemptSealTest, CancelledSealDiscardsTheStaging) {
  // The flag is raised before the seal starts, so the seal fails by cancellation and its failure
  // goes through the recording that discards the staging.
  record().cancel->store(1);
  auto failed = seal_attempt(pipeline_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "IMPORT_CANCELLED");
  EXPECT_EQ(failed.error().staging_error, domain::staging::StagingError::Cancelled);
  ASSERT_TRUE(pipeline_.last_failure);
  EXPECT_EQ(pipeline_.last_failure->stage, "seal_store");
  EXPECT_EQ(read_attempt_state(record()), staging_state::kFailed);
  EXPECT_FALSE(pipeline_.source_file);
  EXPECT_FALSE(record().scratch());
  EXPECT_FALSE(folder_exists());
  EXPECT_EQ(root_entries(), 0u);  // no quarantine left either, nor the lock file
  EXPECT_FALSE(pipeline_.seal_record);
}

// Each case puts back what it took away, so the next one fails for a single reason. The poisoned
// mutex comes last because it is not undone.
TEST_F(AttemptSealTest, FailuresBeforeTheLockRecordNothing) {
  const auto expect_unrecorded = [&](const char* name, std::string_view code, std::optional<std::string> detail) {
    auto failed = seal_attempt(pipeline_);
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error().code, code) << name;
    EXPECT_EQ(failed.error().detail, detail) << name;
    EXPECT_FALSE(pipeline_.last_failure) << name;
    EXPECT_TRUE(folder_exists()) << name;
  };
  pipeline_.seal_inputs.analysed = false;
  expect_unrecorded("not analysed", "INVALID_STATE", "4->5");
  pipeline_.seal_inputs.analysed = true;

  std::unique_ptr<source::SourceFile> source = std::move(pipeline_.source_file);
  expect_unrecorded("source released", "INTERNAL_ERROR", std::nullopt);
  pipeline_.source_file = std::move(source);

  std::optional<ScratchDb> scratch = std::move(record().scratch());
  // A moved-from optional still holds a value, so without this reset the record would not look as
  // if it had no database.
  record().scratch().reset();
  expect_unrecorded("no scratch database", "INTERNAL_ERROR", std::nullopt);
  record().scratch() = std::move(scratch);

  record().mutex().mark_poisoned();
  // The state field still says classified; the poisoned mutex alone makes the record read as 12.
  expect_unrecorded("record poisoned", "INVALID_STATE", "12->5");
}

TEST_F(AttemptSealTest, BusyCloseLeavesTheStateAndAnswersImportInProgress) {
  // The lock lives as long as held contains a value. Overwriting held with an error further down
  // destroys it and lets the discard through.
  auto held = platform::real_file_system().lock_file(root_ / "cleanup.lock");
  ASSERT_TRUE(held.has_value());
  const AttemptFailure answer = record_stage_failure(pipeline_, "hash", attempt_failure(failure_kind::kStepFailed));
  EXPECT_EQ(answer.code, "IMPORT_IN_PROGRESS");
  EXPECT_EQ(read_attempt_state(record()), staging_state::kClassified);
  EXPECT_TRUE(pipeline_.source_file);
  // The caller is told that an import is in progress, but last_failure keeps the failure that
  // really happened.
  EXPECT_EQ(pipeline_.last_failure->failure.code, "INTERNAL_ERROR");
  // Once the lock is free the next failure finishes the discard.
  held = std::unexpected(platform::PlatformError{});
  EXPECT_EQ(record_stage_failure(pipeline_, "hash", attempt_failure(failure_kind::kStepFailed)).code, "INTERNAL_ERROR");
  EXPECT_EQ(read_attempt_state(record()), staging_state::kFailed);
  EXPECT_FALSE(folder_exists());
}

AttemptFailure with_detail(AttemptFailure failure, std::string detail) {
  failure.detail = std::move(detail);
  return failure;
}

TEST_F(AttemptSealTest, WhatTheRecordingAnswers) {
  struct Case {
    const char* name;
    AttemptFailure failure;
    AttemptFailure expected;
  };
  // Pairs a failure given to the recording with the answer expected back: two kinds come back
  // without their detail, the other finding unchanged.
  const std::vector<Case> cases = {
      {"account choice loses its detail", with_detail(attempt_failure(failure_kind::kAccountChoice), "two accounts"),
       attempt_failure(failure_kind::kAccountChoice)},
      {"finding in progress", with_detail(finding_failure(domain::FindingCode::ImportInProgress), "d"),
       attempt_failure(failure_kind::kImportInProgress)},
      {"other finding", with_detail(finding_failure(domain::FindingCode::ZeroAmount), "d"),
       with_detail(finding_failure(domain::FindingCode::ZeroAmount), "d")},
  };
  // During a re-analysis and once committing, the staging is left alone.
  pipeline_.reanalysis = true;
  for (const Case& c : cases) EXPECT_EQ(record_stage_failure(pipeline_, "classify", c.failure), c.expected) << c.name;
  EXPECT_EQ(read_attempt_state(record()), staging_state::kClassified);
  pipeline_.reanalysis = false;
  {
    // The state is changed under the record's mutex, and the block ends before the recording runs,
    // so the test does not hold the lock across that call.
    PoisonGuard lock(record().mutex());
    record().state() = staging_state::kCommitting;
  }
  EXPECT_EQ(record_stage_failure(pipeline_, "x", cases[0].failure), cases[0].expected);
  EXPECT_EQ(read_attempt_state(record()), staging_state::kCommitting);
  EXPECT_TRUE(folder_exists());
  // The failure is still noted under its stage, although neither the state nor the folder was
  // touched.
  EXPECT_EQ(pipeline_.last_failure->stage, "x");
}

}  // namespace
}  // namespace tovren::staging::test
