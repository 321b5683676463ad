// Import attempts on a real workspace session: statement workbooks and
// contact files staged and sealed on the attempt's host thread, failures at
// each preparation and pipeline step, cancels and closes while the pipeline
// runs, the queue of host calls, the gate unit of a teardown that cannot
// finish, and the session close with an attempt running.
//
// An attempt is held inside its preflight by the test holding the session's
// workspace lease: the pipeline then waits in the lease queue (for at most
// 3 s), so a cancel, a close or queued calls arrive while it runs.
#include <gtest/gtest.h>

#include <numeric>
#include <thread>

#include "app/session_close.h"
#include "app/session_services.h"
#include "app/workspace_latch.h"
#include "app/workspace_lease.h"
#include "application/import/host/attempt_teardown.h"
#include "application/import/host/import_services.h"
#include "base/hex.h"
#include "base/sqlite_query.h"
#include "commands/program_services.h"
#include "file_contents.h"
#include "host_fixture.h"
#include "infrastructure/staging/attempt_dir.h"
#include "platform/file_lock.h"

namespace tovren::import_host::test {
namespace {

namespace ss = staging::staging_state;

// Host calls the tests make on the attempt's staged data.
std::int64_t scratch_count(const std::shared_ptr<AttemptEntry>& entry, std::string sql) {
  // The lambda runs on the attempt's host thread while the test waits for its answer, so the
  // staged data is read on that thread and not on the test's.
  auto answer = call_import_host<std::int64_t>(
      entry, JobPreamble::StagedData, [sql](HostContext& context) -> HostJobReply<std::int64_t> {
        // context.staging is used without a null check. This relies on the StagedData preamble,
        // which refuses an attempt that staged nothing (NOT_SEALED) before the body runs.
        staging::ImportAttemptRecord& record = context.staging->record();
        // The record's mutex stays locked for the whole query, because the scratch connection is
        // reached through the record.
        PoisonGuard lock(record.mutex());
        auto n = sqlite::query_int64(*record.scratch()->connection(), sql);
        // Two layers are checked before **n: a query that failed, and a query that gave no value.
        // Both come back as INTERNAL_ERROR.
        if (!n || !*n) return std::unexpected(import_error("INTERNAL_ERROR"));
        return **n;
      });
  EXPECT_TRUE(answer.has_value()) << (answer ? "" : answer.error().code);
  // EXPECT does not stop the test, so a refused call still needs a number. No count(*) can equal
  // -1, so the caller's comparison fails as well and shows which query it was.
  return answer.value_or(-1);
}

// The refusal of a call that reads the staged data ("" when it was not
// refused).
std::string scratch_count_refusal(const std::shared_ptr<AttemptEntry>& entry) {
  // The body touches nothing and returns 0, so an error here comes from around the body, such as
  // the preamble's refusal.
  auto answer = call_import_host<int>(entry, JobPreamble::StagedData, [](HostContext&) -> HostJobReply<int> { return 0; });
  return answer ? std::string() : answer.error().code;
}

// Uses the Base preamble, which also lets calls through on failed and cancelled attempts, where
// StagedData refuses. The value 255 means that the attempt has no staging at all, which differs
// from a staging that failed.
HostJobReply<std::uint8_t> staging_state(const std::shared_ptr<AttemptEntry>& entry) {
  return call_import_host<std::uint8_t>(entry, JobPreamble::Base, [](HostContext& context) -> HostJobReply<std::uint8_t> {
    if (!context.staging) return std::uint8_t{255};
    return staging::read_attempt_state(context.staging->record());
  });
}

// Folder names are matched by their beginning because the tests do not know the rest of the name.
// An empty list gives false.
bool has_prefix(const std::vector<std::string>& names, std::string_view prefix) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return n.starts_with(prefix); });
}

// Adds two ways to stop an attempt at a known point. The clean-up lock stops it in its
// preparation, before anything is staged; the workspace lease stops it later, in the preflight,
// after the source was hashed. Both are held in optionals, so releasing them twice does no harm.
class ImportHostTest : public HostFixture {
 protected:
  // The test holds the session's workspace lease until released.
  void hold_lease() {
    auto lease = app::acquire_workspace_lease(deps_->ticket, app::kLeaseModeRead);
    // A failed ASSERT leaves this function but not the test that called it. lease_ then stays
    // empty and release_lease has nothing to do.
    ASSERT_TRUE(lease.has_value());
    lease_.emplace(std::move(*lease));
  }
  void release_lease() {
    // The lease is moved out, but the optional would still count as filled. The reset below makes
    // a second call, such as the one in TearDown, skip the release.
    if (lease_) app::release_workspace_lease(std::move(*lease_));
    lease_.reset();
  }
  // Waits until the attempt's pipeline waits in the lease queue.
  bool wait_for_lease_waiter() {
    // The deadline keeps a pipeline that never reaches the queue from hanging the test. Once this
    // returns true the test has to act soon, since the pipeline gives up its own wait after 3 s.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (app::lease_occupancy(*controller_).waiting > 0) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  // Holds the staging root's clean-up lock with a host whose attempts wait
  // up to 30 s for it: an attempt started then stays in its preparation
  // (state processing) until unblock_preparation.
  void block_preparation() {
    // No attempt may have run yet, so the folder for the lock file has to be made first.
    fs::create_directories(staging_root());
    cleanup_lock_.emplace(*platform::lock_file_once(staging_root() / "cleanup.lock"));
    // make_dependencies takes the wait from cleanup_wait_, so it is raised for this one host and
    // put back right after. Hosts built later get the short wait again.
    cleanup_wait_ = 30s;
    host_ = std::make_shared<ImportHost>(make_dependencies());
    cleanup_wait_ = 200ms;
  }
  void unblock_preparation() { cleanup_lock_.reset(); }
  // A test that stopped at a failed ASSERT arrives here with its locks still held. They are let go
  // before the base class tears down, so that an attempt still waiting for one of them can move
  // on.
  void TearDown() override {
    release_lease();
    unblock_preparation();
    HostFixture::TearDown();
  }

  // The attempt's workspace lock file in the staging root.
  std::string workspace_lock_name() {
    // The name comes from a digest of the canonical path, so different spellings of the same
    // workspace path lead to the same lock file. fs::canonical throws when the file does not
    // exist, so database_ must be there already.
    const auto digest = staging::canonical_path_digest(fs::canonical(database_));
    return hex_lower(*digest) + ".lock";
  }

  std::optional<app::WorkspaceLease> lease_;
  std::optional<platform::FileLock> cleanup_lock_;
};

// Checks the same resources on both sides of the close: the host status, the files in the staging
// root, the in-flight permits and the gate units.
TEST_F(ImportHostTest, AStatementWorkbookIsStagedAndSealedThenClosed) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(3)));
  ASSERT_EQ(handle.size(), 48u);
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview))
      << outcome(*attempt->shared)->code << " at " << outcome(*attempt->shared)->step.value_or("-");
  // An attempt that reaches the preview has no outcome; the failure tests below read their error
  // from this same place.
  EXPECT_FALSE(outcome(*attempt->shared));
  // The phase keeps the last value it was given, so it still reads as sealing once the attempt
  // rests in the preview.
  EXPECT_EQ(attempt->shared->phase.load(), attempt_phase::kSealing);
  // Across these tests the status is 1 with a live attempt (also while it is cancelling), 0 with
  // none, 7 after a cancel, 9 after a failure and 10 after a teardown that could not finish.
  EXPECT_EQ(host_->status(), 1);
  EXPECT_EQ(host_->current_attempt_handle(), handle);
  EXPECT_EQ(staging_state(attempt), ss::kSealed);
  // Counts rows with outcome 0 alone. The workbook has three rows, so a row staged with another
  // outcome would bring this below 3.
  EXPECT_EQ(scratch_count(attempt, "SELECT count(*) FROM transactions WHERE outcome = 0"), 3);
  EXPECT_EQ(scratch_count(attempt, "SELECT count(*) FROM seal"), 1);
  EXPECT_EQ(scratch_count(attempt, "SELECT commit_eligible FROM header"), 1);
  const std::vector<std::string> live = staging_entries();
  EXPECT_TRUE(has_prefix(live, "attempt-"));
  // The workspace lock file exists for as long as the attempt does, also while it just rests in
  // the preview. The close removes it together with the folder.
  EXPECT_NE(std::find(live.begin(), live.end(), workspace_lock_name()), live.end());
  EXPECT_EQ(in_flight(), 1u);  // the attempt's own permit

  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_EQ(host_->status(), 0);
  EXPECT_EQ(attempt->shared->state.load(), attempt_state::kClosed);
  EXPECT_TRUE(staging_entries().empty()) << "no folder, quarantine or lock file is left";
  EXPECT_EQ(in_flight(), 0u);
  EXPECT_EQ(gate_units(), 0u);
  // The test drops its own share of the entry before it waits for the threads, so that this
  // reference cannot be what keeps the host thread alive.
  attempt.reset();
  EXPECT_TRUE(deps_->threads->wait_idle(10s));
  // The first close detached the attempt from the host, so its handle is now unknown. Repeating a
  // close that succeeded is an error, not a silent success.
  EXPECT_EQ(close_import_attempt(*host_, handle).error().code, "ATTEMPT_NOT_FOUND");
}

TEST_F(ImportHostTest, AWorkbookWrittenByASpreadsheetLibraryIsStagedWithItsFileFinding) {
  const fs::path source = root_ / "library.xlsx";
  // The attempt works on a copy in the test's own folder, so the shared fixture file is left
  // alone.
  fs::copy_file(fs::path(XLSX_FIXTURE_DIR) / "statement_openpyxl.xlsx", source);
  const std::string handle = start(source);
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview))
      << outcome(*attempt->shared)->code << " at " << outcome(*attempt->shared)->step.value_or("-");
  // Four data rows, the gap row among them; the hidden row and column give
  // the file-level finding.
  EXPECT_EQ(scratch_count(attempt, "SELECT count(*) FROM transactions"), 4);
  // One finding is expected for the hidden row and the hidden column together, not one for each.
  EXPECT_EQ(scratch_count(attempt, "SELECT count(*) FROM findings WHERE code = 'HIDDEN_CONTENT'"), 1);
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_TRUE(staging_entries().empty());
}

TEST_F(ImportHostTest, AContactFileIsStagedAndSealed) {
  const std::string handle = start(write_source("people.vcf", contact_file(4)), source::SourceKind::ContactFile);
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview))
      << outcome(*attempt->shared)->code << " at " << outcome(*attempt->shared)->step.value_or("-");
  EXPECT_EQ(scratch_count(attempt, "SELECT count(*) FROM contact_cards"), 4);
  // contact_file gives each card one phone number, so four cards lead to four phone entries.
  EXPECT_EQ(scratch_count(attempt, "SELECT count(*) FROM card_phone_entries"), 4);
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_TRUE(staging_entries().empty());
}

// Each case spoils one thing before the host is built, then expects the failure as the attempt's
// outcome: start still gives a handle, and the attempt has to be closed like any other.
TEST_F(ImportHostTest, PreparationFailuresAreTheAttemptsOutcome) {
  struct Case {
    const char* name;
    // Both arguments can be changed: a case either alters the dependencies of the coming host, or
    // points the source path at another file.
    std::function<void(ImportHostDependencies&, fs::path&)> arrange;
    std::string code;
  };
  // Declared outside the cases because two of them put a lock in it that must stay held after
  // arrange returns, until the attempt has failed.
  std::optional<platform::FileLock> held;
  const std::vector<Case> cases = {
      {"no application-data folder",
       [](ImportHostDependencies& d, fs::path&) {
         d.environment = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
       },
       "INTERNAL_ERROR"},
      {"no workspace file", [this](ImportHostDependencies& d, fs::path&) { d.workspace_path = root_ / "none.db"; },
       "INTERNAL_ERROR"},
      {"workspace lock held elsewhere",
       [&](ImportHostDependencies&, fs::path&) {
         fs::create_directories(staging_root());
         // This is the name the attempt itself derives for the workspace, so it finds its lock
         // already taken.
         held.emplace(*platform::lock_file_once(staging_root() / workspace_lock_name()));
       },
       "IMPORT_IN_PROGRESS"},
      {"clean-up lock busy",
       [&](ImportHostDependencies&, fs::path&) {
         fs::create_directories(staging_root());
         held.emplace(*platform::lock_file_once(staging_root() / "cleanup.lock"));
       },
       "IMPORT_IN_PROGRESS"},
      {"source missing", [this](ImportHostDependencies&, fs::path& s) { s = root_ / "gone.xlsx"; }, "SOURCE_UNREADABLE"},
      {"source path not text",
       [this](ImportHostDependencies&, fs::path& s) {
         // The byte 0xFF occurs in no valid UTF-8 text. The file itself exists and can be opened,
         // so it is the path that gets refused and not a missing file.
         s = root_ / std::string("bad\xff.xlsx");
         std::ofstream(s) << "x";
       },
       "SOURCE_UNREADABLE"},
      {"clock unavailable", [this](ImportHostDependencies&, fs::path&) { clock_works_ = false; }, "INTERNAL_ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets fresh dependencies, and arrange changes them before the host is made from
    // them. A change made for one case does not reach the next.
    auto deps = make_dependencies();
    fs::path source = write_source("statement.xlsx", statement_workbook(1));
    c.arrange(*deps, source);
    host_ = std::make_shared<ImportHost>(deps);
    const std::string handle = start(source);
    auto attempt = entry(handle);
    ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kFailed));
    EXPECT_EQ(outcome(*attempt->shared)->code, c.code);
    EXPECT_EQ(host_->status(), 9);
    // The thread keeps serving jobs; nothing was staged.
    EXPECT_EQ(staging_state(attempt), 255);
    // Nothing was sealed, so the refusal is NOT_SEALED. An attempt that was cancelled gives
    // ALREADY_TERMINAL instead.
    EXPECT_EQ(scratch_count_refusal(attempt), "NOT_SEALED");
    // Deletes the lock file as well as releasing it. Otherwise the file the test made for the held
    // workspace lock would still be in the folder and fail the check below, which is about files
    // left by the attempt.
    if (held) (void)held->remove_and_release();
    held.reset();
    const std::vector<std::string> left = staging_entries();
    EXPECT_FALSE(has_prefix(left, "attempt-") || has_prefix(left, "quarantine-"));
    EXPECT_EQ(std::find(left.begin(), left.end(), workspace_lock_name()), left.end());
    ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
    EXPECT_EQ(host_->status(), 0);
    EXPECT_EQ(in_flight(), 0u);
    EXPECT_EQ(gate_units(), 0u);
    // One case turns the clock off through a member of the fixture, not through its own
    // dependencies, so it has to be turned on again for whatever follows.
    clock_works_ = true;
  }
}

std::string fixture(const char* name) { return tovren::testing::whole_file_text(fs::path(XLSX_FIXTURE_DIR) / name); }

// These attempts get through their preparation and fail in a pipeline step. The error must name
// that step, and the finding must say where in the file the problem lies.
TEST_F(ImportHostTest, PipelineFailuresCarryTheirStep) {
  // The signature of a compound file with 600 zero bytes behind it, 608 bytes in all. The file is
  // still named s.xlsx, so the refusal has to come from its content and not from its name.
  std::string compound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  compound += std::string(600, '\0');
  struct Case {
    const char* name;
    std::string file;
    std::string bytes;
    source::SourceKind kind;
    std::string code;
    std::string step;
    std::optional<std::string> reason;
    std::string location;  // of the finding; empty: no finding
    std::optional<std::uint32_t> row;
    // The defaults let the cases without a cell leave out the column and the cause.
    std::optional<std::uint32_t> column = std::nullopt;
    std::optional<std::string> cause = std::nullopt;
  };
  // Called with {}, it keeps the usual headings; called with a text, it replaces the first
  // heading. The bytes are copied into a string so that they fit the same field as the other
  // cases.
  const auto workbook = [](std::optional<std::string> header) {
    const auto bytes = statement_workbook(2, std::move(header));
    return std::string(bytes.begin(), bytes.end());
  };
  // Columns count from 1: the renamed heading in column A is reported as row 2, column 1, and the
  // date written as a number as row 4, column 2. Problems of the whole file carry neither a row
  // nor a column.
  const std::vector<Case> cases = {
      {"workbook chosen as contacts", "s.xlsx", workbook({}), source::SourceKind::ContactFile, "UNSUPPORTED_FILE",
       "identify", "kind_mismatch", "file", std::nullopt},
      {"legacy compound file", "s.xlsx", compound, source::SourceKind::Workbook, "UNSUPPORTED_FILE", "identify",
       "unsupported_content", "file", std::nullopt},
      // The first heading renamed: the error points at column A and names the
      // heading the statement has there.
      {"header row broken", "s.xlsx", workbook("nothing like a title"), source::SourceKind::Workbook, "HEADER_MISMATCH",
       "parse_metadata", "header_mismatch", "cell", 2, 1, "\xD8\xB1\xD9\x82\xD9\x85 \xD8\xA7\xD9\x84\xD8\xAD\xD8\xB1\xD9\x83\xD8\xA9"},
      {"two worksheets", "s.xlsx", fixture("two_sheets.xlsx"), source::SourceKind::Workbook, "LAYOUT_MISMATCH",
       "parse_metadata", "sheet_count", "file", std::nullopt},
      {"a date cell written as a number", "s.xlsx", fixture("date_as_number.xlsx"), source::SourceKind::Workbook,
       "UNSUPPORTED_FILE", "parse_metadata", "numeric_cell", "cell", 4, 2},
      {"a vCard of another version", "people.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ann\r\nEND:VCARD\r\n",
       source::SourceKind::ContactFile, "UNSUPPORTED_FILE", "stage_contacts", "unsupported_version", "file",
       std::nullopt},
      {"a zip that is not a workbook", "s.xlsx", std::string("PK\x03\x04", 4) + std::string(40, 'x'),
       source::SourceKind::Workbook, "MALFORMED_FILE", "parse_metadata", "no_eocd", "file", std::nullopt},
  };
  // All cases run on the same host, one after the other, so each has to close its attempt before
  // the next one starts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string handle = start(write_source(c.file, c.bytes), c.kind);
    auto attempt = entry(handle);
    ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kFailed));
    const domain::ImportError error = *outcome(*attempt->shared);
    EXPECT_EQ(error.code, c.code);
    // The message is the same general text for every failure. What tells them apart is in the
    // code, step, reason, cause and finding.
    EXPECT_EQ(error.message, "The import operation could not be completed.");
    EXPECT_EQ(error.step, c.step);
    EXPECT_EQ(error.reason, c.reason);
    EXPECT_EQ(error.cause, c.cause);
    // A finding must be present exactly when the case names a location. This is an ASSERT so that
    // the fields below are not compared for an error of the wrong shape.
    ASSERT_EQ(error.finding.has_value(), !c.location.empty());
    if (error.finding) {
      EXPECT_EQ(error.finding->severity, "FileBlocking");
      EXPECT_EQ(error.finding->location, c.location);
      EXPECT_EQ(error.finding->row, c.row);
      EXPECT_EQ(error.finding->column, c.column);
      EXPECT_EQ(error.finding->count, 1u);
    }
    // The failed step discarded the staging at once.
    EXPECT_EQ(staging_state(attempt), ss::kFailed);
    EXPECT_FALSE(has_prefix(staging_entries(), "attempt-"));
    // Nothing is left for the close to clean up. Compare the stale preview below, where the folder
    // outlives the failure and this flag is 1.
    EXPECT_EQ(attempt->shared->cleanup_pending.load(), 0);
    ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
    EXPECT_TRUE(staging_entries().empty());
  }
}

// The source is hashed at the beginning and again after staging. The held lease opens a gap
// between the two, in which the test can change the file.
TEST_F(ImportHostTest, ASourceChangedWhileItIsStagedIsUnreadable) {
  const fs::path source = write_source("people.vcf", contact_file(2));
  hold_lease();
  const std::string handle = start(source, source::SourceKind::ContactFile);
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_for_lease_waiter());  // hashed, waiting in the preflight
  // The temporary stream is closed at the end of this statement, so the two extra bytes are in the
  // file before the lease is released and the pipeline goes on.
  std::ofstream(source, std::ios::app) << "\r\n";
  release_lease();
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kFailed));
  EXPECT_EQ(outcome(*attempt->shared)->code, "SOURCE_UNREADABLE");
  EXPECT_EQ(outcome(*attempt->shared)->step, "verify_rehash");
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_TRUE(staging_entries().empty());
}

TEST_F(ImportHostTest, ALockedSessionDuringThePreflightIsAStalePreview) {
  // The lambda returns a string, so ASSERT, which returns nothing, cannot be used inside it. The
  // waiter is checked with EXPECT instead.
  const std::string handle = [&] {
    hold_lease();
    const std::string h = start(write_source("statement.xlsx", statement_workbook(1)));
    EXPECT_TRUE(wait_for_lease_waiter());
    return h;
  }();
  auto attempt = entry(handle);
  // The session starts closing while the preflight waits for its lease; the
  // close is then abandoned (the guard rolls the session back to open).
  {
    auto guard = controller_->begin_close();
    ASSERT_TRUE(guard.has_value());
    // The failure is awaited while the test still holds its lease. With the lease released first,
    // the pipeline might be granted its own and the test would no longer show what the closing
    // session does to it.
    ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kFailed));
    release_lease();
  }
  ASSERT_EQ(controller_->state(), app::SessionState::Open);
  const domain::ImportError error = *outcome(*attempt->shared);
  EXPECT_EQ(error.code, "STALE_PREVIEW");
  EXPECT_FALSE(error.step);  // a lease refusal records no stage
  // The staging was not discarded by a stage record: the clean-up is pending
  // and the close finishes it.
  EXPECT_EQ(attempt->shared->cleanup_pending.load(), 1);
  EXPECT_TRUE(has_prefix(staging_entries(), "attempt-"));
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_TRUE(staging_entries().empty());
}

// The held clean-up lock keeps the host thread busy, so no job leaves the queue while it is being
// filled. The sixteen places are there on top of the attempt's own work.
TEST_F(ImportHostTest, QueuedCallsWaitTheirTurnAndTheSeventeenthIsRefused) {
  block_preparation();
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(1)));
  auto attempt = entry(handle);
  // Needs no mutex: the test reads it after it has received all sixteen replies, and by then every
  // job has made its entry.
  std::vector<int> ran;  // written by the host thread only
  std::vector<ReplyReceiver<HostJobReply<int>>> replies;
  for (int i = 0; i < 16; ++i) {
    auto reply = make_reply_channel<HostJobReply<int>>();
    // The job is built by hand because call_import_host waits for its answer. With the host thread
    // blocked, the first such call would hang and the queue would not fill.
    auto job = std::make_unique<ReplyingJob<int>>(*job_header_for(*attempt), JobPreamble::Base, std::move(reply.sender),
                                                  [i, &ran](HostContext&) -> HostJobReply<int> {
                                                    ran.push_back(i);
                                                    return i;
                                                  });
    ASSERT_TRUE(send_host_job(*attempt, std::move(job)).has_value()) << i;
    replies.push_back(std::move(reply.receiver));
  }
  const auto began = std::chrono::steady_clock::now();
  auto refused = call_import_host<int>(attempt, JobPreamble::Base, [](HostContext&) -> HostJobReply<int> { return 0; });
  // The preparation can wait up to 30 s, so an answer within one second shows that the call did
  // not wait for room in the queue.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 1s) << "the seventeenth is refused at once";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), domain::user_message_for_code("HOST_BUSY"));
  unblock_preparation();
  // Job i answers i, so the replies have to be 0 to 15. ran separately proves the order in which
  // the bodies ran, which the replies alone would not.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(replies[static_cast<std::size_t>(i)].receive().value().value(), i);
  std::vector<int> order(16);
  std::iota(order.begin(), order.end(), 0);
  EXPECT_EQ(ran, order);
  EXPECT_EQ(attempt->shared->state.load(), attempt_state::kPreview);  // the preparation and pipeline ran first
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

TEST_F(ImportHostTest, ACancelWhileTheAttemptRunsSettlesItAsCancelled) {
  block_preparation();
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  // The cancel returns without waiting for the attempt to settle. The host thread is still held at
  // the lock, so the cancelling state below can be checked without a race.
  ASSERT_TRUE(cancel_import_attempt(*host_, handle).has_value());
  EXPECT_EQ(attempt->shared->state.load(), attempt_state::kCancelling);
  EXPECT_EQ(host_->status(), 1);
  unblock_preparation();  // the pipeline's hash sees the cancel
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kCancelled));
  EXPECT_FALSE(outcome(*attempt->shared)) << "the step's failure is not published";
  EXPECT_EQ(host_->status(), 7);
  EXPECT_FALSE(has_prefix(staging_entries(), "attempt-"));
  // The cancelled attempt is still attached to the host and answers calls, but its staged data can
  // no longer be read. It takes a close to bring the status back to 0.
  EXPECT_EQ(scratch_count_refusal(attempt), "ALREADY_TERMINAL");
  // A second cancel changes nothing.
  ASSERT_TRUE(cancel_import_attempt(*host_, handle).has_value());
  EXPECT_EQ(attempt->shared->state.load(), attempt_state::kCancelled);
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_TRUE(staging_entries().empty());
  EXPECT_EQ(gate_units(), 0u);
}

TEST_F(ImportHostTest, ACancelAfterTheSealQuarantinesTheStaging) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  ASSERT_TRUE(cancel_import_attempt(*host_, handle).has_value());
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kCancelled));
  // After the seal no step is left to fail, so the staging ends as released, not as failed. By
  // then neither the attempt folder nor a quarantine folder remains.
  EXPECT_EQ(staging_state(attempt), ss::kReleased);
  EXPECT_FALSE(has_prefix(staging_entries(), "attempt-"));
  EXPECT_FALSE(has_prefix(staging_entries(), "quarantine-"));
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_TRUE(staging_entries().empty());
}

TEST_F(ImportHostTest, AnAttemptClosedWhileItRunsIsCancelledAndTornDown) {
  block_preparation();
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  // Declared before the thread that writes it, since the jthread joins in its destructor and may
  // write until then. The test reads it after the join.
  std::expected<void, domain::ImportError> closed;
  // The close waits until the attempt is torn down, and that needs the lock this test holds.
  // Called on the test's own thread it would block the very code that lets go of the lock.
  std::jthread closer([&] { closed = close_import_attempt(*host_, handle); });
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kCancelling));
  unblock_preparation();
  closer.join();
  ASSERT_TRUE(closed.has_value()) << closed.error().code;
  EXPECT_EQ(host_->status(), 0);
  EXPECT_TRUE(staging_entries().empty());
  EXPECT_EQ(in_flight(), 0u);
}

TEST_F(ImportHostTest, ACallQueuedBehindTheCloseJobFindsTheAttemptClosed) {
  block_preparation();
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(1)));
  auto attempt = entry(handle);
  // Sends a job and hands back the receiver without waiting for the reply, so that two jobs can
  // lie in the queue in a fixed order before the host thread gets to them.
  const auto queue = [&](HostJobBody<int> body) {
    auto reply = make_reply_channel<HostJobReply<int>>();
    EXPECT_TRUE(send_host_job(*attempt, std::make_unique<ReplyingJob<int>>(*job_header_for(*attempt), JobPreamble::Base,
                                                                           std::move(reply.sender), std::move(body)))
                    .has_value());
    return std::move(reply.receiver);
  };
  // Runs the close job directly inside a queued job. close_import_attempt would wait for its
  // result, and nothing could then be placed behind it from this thread.
  auto close = queue([](HostContext& context) -> HostJobReply<int> {
    auto torn_down = run_close_job(context);
    if (!torn_down) return std::unexpected(torn_down.error());
    return 0;
  });
  // The body would answer 1. Getting ATTEMPT_NOT_FOUND instead shows that a job which was accepted
  // before the close is still refused when its turn comes after it.
  auto late = queue([](HostContext&) -> HostJobReply<int> { return 1; });
  unblock_preparation();
  EXPECT_EQ(close.receive().value().value(), 0);
  EXPECT_EQ(late.receive().value().error().code, "ATTEMPT_NOT_FOUND");
  EXPECT_EQ(attempt->shared->closed.load(), 1);
  EXPECT_TRUE(staging_entries().empty());
}

TEST_F(ImportHostTest, ReplyGateAndPreamble) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(1)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  // Another preview handle.
  {
    HostJobHeader header = *job_header_for(*attempt);
    // Changes the last character and keeps the length: an 'a' becomes 'b', anything else becomes
    // 'a'. The result always differs from the real handle.
    header.preview_handle.back() = header.preview_handle.back() == 'a' ? 'b' : 'a';
    auto reply = make_reply_channel<HostJobReply<int>>();
    ASSERT_TRUE(send_host_job(*attempt, std::make_unique<ReplyingJob<int>>(
                                            header, JobPreamble::Base, std::move(reply.sender),
                                            [](HostContext&) -> HostJobReply<int> { return 1; }))
                    .has_value());
    EXPECT_EQ(reply.receiver.receive()->error().code, "PREVIEW_NOT_FOUND");
  }
  // A reply computed while the gate is closing is replaced.
  ASSERT_TRUE(gate_->begin_closing());
  // Tells a replaced reply apart from a refused job. The body does run and whatever it did stays
  // done; the caller just gets WORKSPACE_LOCKED in place of the 1.
  bool body_ran = false;
  auto locked = call_import_host<int>(attempt, JobPreamble::Base, [&](HostContext&) -> HostJobReply<int> {
    body_ran = true;
    return 1;
  });
  EXPECT_TRUE(body_ran);
  EXPECT_EQ(locked.error(), domain::user_message_for_code("WORKSPACE_LOCKED"));
  // So is the close job's, but the attempt is torn down and detached.
  EXPECT_EQ(close_import_attempt(*host_, handle).error().code, "WORKSPACE_LOCKED");
  EXPECT_EQ(host_->status(), 0);
  EXPECT_TRUE(staging_entries().empty());
  EXPECT_EQ(in_flight(), 0u);
  // Undoes begin_closing, so that the fixture's teardown does not meet a gate that is still
  // closing.
  app::AdmissionGate::reopen(gate_, false);
}

TEST_F(ImportHostTest, ATeardownThatCannotFinishHoldsTheGateUntilALaterClose) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(1)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  // With this unit the count is 2 while the attempt holds its own and 1 after it gave it back. A
  // close that cleared all units, or returned one too many, would show as 0.
  gate_->add_cleanup_failure();  // another attempt's unit, which must stay
  // With this lock taken the teardown cannot move the attempt's folder away. It is held across two
  // closes and released before the third.
  std::optional<platform::FileLock> cleanup(std::in_place, *platform::lock_file_once(staging_root() / "cleanup.lock"));
  // The cancel's settle cannot move the folder: failed, outcome settled.
  auto refused = close_import_attempt(*host_, handle);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "IMPORT_IN_PROGRESS");
  EXPECT_EQ(attempt->shared->state.load(), attempt_state::kFailed);
  EXPECT_EQ(host_->status(), 10);
  EXPECT_EQ(gate_units(), 2u);
  EXPECT_TRUE(has_prefix(staging_entries(), "attempt-"));
  // The session cannot close meanwhile.
  EXPECT_EQ(controller_->begin_close().error(), app::LeaseRefusal::SessionBusy);
  // A second refused close does not take a second unit.
  EXPECT_FALSE(close_import_attempt(*host_, handle));
  EXPECT_EQ(gate_units(), 2u);
  cleanup.reset();
  // The attempt stayed attached after the refused closes, so the same handle still works and the
  // teardown can be taken up again.
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  EXPECT_EQ(gate_units(), 1u);
  EXPECT_TRUE(staging_entries().empty());
  gate_->remove_cleanup_failure();
}

// Three ways for an attempt to end, each checked against the one foreign unit: the count has to
// come back to 1, as 2 would be a unit kept and 0 a unit returned twice.
TEST_F(ImportHostTest, EveryTeardownPathGivesAHeldUnitBackOnce) {
  gate_->add_cleanup_failure();  // another attempt's unit, which must stay
  // A cancel while the preparation waits for the clean-up lock, and the
  // preparation then fails: nothing was staged, so nothing is held.
  {
    std::optional<platform::FileLock> cleanup;
    fs::create_directories(staging_root());
    cleanup.emplace(*platform::lock_file_once(staging_root() / "cleanup.lock"));
    // Long enough for the cancel to arrive while the preparation waits, and short enough for that
    // wait to run out by itself, as the test keeps the lock until the attempt has settled.
    cleanup_wait_ = 800ms;  // the preparation waits that long for the lock
    host_ = std::make_shared<ImportHost>(make_dependencies());
    cleanup_wait_ = 200ms;
    const std::string handle = start(write_source("statement.xlsx", statement_workbook(1)));
    auto attempt = entry(handle);
    ASSERT_TRUE(cancel_import_attempt(*host_, handle).has_value());
    ASSERT_TRUE(wait_state(*attempt->shared, [](std::uint8_t s) { return s == 10 || s == 11; }));
    std::this_thread::sleep_for(50ms);  // the settle job has run
    EXPECT_EQ(gate_units(), 1u);
    cleanup.reset();
    ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
    EXPECT_EQ(gate_units(), 1u);
  }
  // A unit held by an attempt without staging goes back with its close.
  const auto failed_attempt = [&]() {
    host_ = std::make_shared<ImportHost>(deps_);
    const std::string handle = start(root_ / "missing.xlsx");
    auto attempt = entry(handle);
    EXPECT_TRUE(wait_state_is(*attempt->shared, attempt_state::kFailed));
    // Marking the commit as started takes the unit even though there is no staging and the answer
    // is false: the foreign unit and this one make 2.
    auto marked = call_import_host<bool>(attempt, JobPreamble::Base, [](HostContext& context) -> HostJobReply<bool> {
      return mark_commit_started(context);
    });
    EXPECT_EQ(marked.value(), false);
    EXPECT_EQ(gate_units(), 2u);
    return handle;
  };
  {
    const std::string handle = failed_attempt();
    ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
    EXPECT_EQ(gate_units(), 1u);
  }
  // And with the end of the host thread when nobody closed it.
  {
    (void)failed_attempt();
    // The entry was local to the lambda and is gone already, so dropping the host lets its thread
    // end. The unit comes back as part of that end, hence the wait before counting.
    host_.reset();
    ASSERT_TRUE(deps_->threads->wait_idle(10s));
    EXPECT_EQ(gate_units(), 1u);
  }
  gate_->remove_cleanup_failure();
  EXPECT_EQ(gate_units(), 0u);
}

// The close of the session with the import host of its registry.
class SessionCloseTest : public ImportHostTest {
 protected:
  void install_registry() {
    app::SessionBuildEnvironment environment;
    // The fixture's lookup is passed on so that the registry's host uses the same folders that
    // staging_root and staging_entries look at.
    environment.environment = env_.environment;
    environment.further_services = &commands::add_program_session_services;
    auto ticket = controller_->capture();
    ASSERT_TRUE(ticket.has_value());
    services_.install(app::build_session_services({database_, ticket->epoch}, *ticket, gate_, environment));
    registry_host_ = services_.service<ImportHost>();
    ASSERT_TRUE(registry_host_);
    // The host is registered under two types, and both must lead to the same object. Otherwise the
    // session close could stop a different host from the one running the attempt.
    EXPECT_EQ(services_.service<app::ImportHostPort>().get(), registry_host_.get());
    EXPECT_TRUE(services_.service<app::OperationHostPort>());
    EXPECT_TRUE(services_.service<app::ContactChangeService>());
    host_ = registry_host_;
    // The host gives out its dependencies as const. The cast lets a test change their timing,
    // which has to happen before the attempt is started.
    deps_ = std::const_pointer_cast<ImportHostDependencies>(registry_host_->dependencies());
  }
  std::expected<void, app::LeaseRefusal> close_session() { return app::close_workspace_session(services_, *controller_); }

  app::SessionServices services_;
  std::shared_ptr<ImportHost> registry_host_;
};

// The attempt is not closed by the test: closing the session has to do that and then take the
// services down.
TEST_F(SessionCloseTest, ASealedAttemptIsStoppedAndClosed) {
  install_registry();
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  ASSERT_TRUE(close_session().has_value());
  EXPECT_EQ(controller_->state(), app::SessionState::Closed);
  EXPECT_FALSE(services_.installed());
  EXPECT_EQ(attempt->shared->closed.load(), 1);
  EXPECT_TRUE(staging_entries().empty());
  EXPECT_EQ(gate_->counts().in_flight, 0u);
  // The test holds the host twice and the attempt's entry once. All three go before the wait,
  // while deps_ stays because the threads are reached through it.
  registry_host_.reset();
  attempt.reset();
  host_.reset();
  EXPECT_TRUE(deps_->threads->wait_idle(10s));
}

TEST_F(SessionCloseTest, ARunningAttemptIsStoppedAndClosed) {
  install_registry();
  // The registry's host waits up to 30 s for the clean-up lock the test
  // holds, so the attempt is still in its preparation when the close begins.
  deps_->cleanup_timing.timeout = 30s;
  fs::create_directories(staging_root());
  cleanup_lock_.emplace(*platform::lock_file_once(staging_root() / "cleanup.lock"));
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  // Starts as a refusal, because a default-constructed value would already count as success. The
  // check after the join can pass only through the result of close_session.
  std::expected<void, app::LeaseRefusal> closed = std::unexpected(app::LeaseRefusal::SessionBusy);
  std::jthread closer([&] { closed = close_session(); });
  // The close stops the attempt (cancelling) and waits for it to settle.
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kCancelling));
  // The lock is released once the cancelling state has been seen, which proves that the close
  // reached the attempt while it was still in its preparation.
  unblock_preparation();
  closer.join();
  ASSERT_TRUE(closed.has_value()) << domain::lease_refusal_code(closed.error());
  EXPECT_EQ(controller_->state(), app::SessionState::Closed);
  EXPECT_EQ(attempt->shared->state.load(), attempt_state::kClosed);
  EXPECT_TRUE(staging_entries().empty());
  EXPECT_EQ(gate_->counts().cleanup_failures, 0u);
  EXPECT_EQ(gate_->counts().in_flight, 0u);
}

TEST_F(SessionCloseTest, ExclusiveReservationNeedsNoAttempt) {
  install_registry();
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(1)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  auto operations = services_.service<app::OperationHostPort>();
  // An attempt resting in its preview is enough to keep the verdict from being 0, even though no
  // work is running. Closing that attempt is the one change between the two checks.
  EXPECT_EQ(registry_host_->close_check(operations.get()).verdict, 3);
  ASSERT_TRUE(close_import_attempt(*registry_host_, handle).has_value());
  EXPECT_EQ(registry_host_->close_check(operations.get()).verdict, 0);
}

}  // namespace
}  // namespace tovren::import_host::test
