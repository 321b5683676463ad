// The preview queries through the host calls on a real session: a statement
// workbook staged, analysed and sealed by the attempt's pipeline answers
// every preview query on its host thread (each guarded statement passing the
// plan guard on the real sealed database), and the calls' own refusals.
#include <gtest/gtest.h>

#include "application/import/host/attempt_operations.h"
#include "application/import/preview/preview_calls.h"
#include "host_fixture.h"

namespace tovren::import_host::test {
namespace {

using namespace tovren::import_preview;

// Success gives an empty string, so a call that is wrongly accepted shows up as a mismatch with
// the expected code.
template <typename T>
std::string code_of_error(const std::expected<T, domain::ImportError>& result) {
  return result ? std::string() : result.error().code;
}

class PreviewHostTest : public HostFixture {
 protected:
  // Returns a copy taken under preview_mutex, so the caller can use the handle after the lock is
  // gone.
  std::string preview_of(const AttemptEntry& entry) {
    PoisonGuard lock(entry.shared->preview_mutex);
    return entry.shared->preview_handle;
  }
};

TEST_F(PreviewHostTest, ASealedStatementAnswersEveryPreviewQuery) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(5)));
  auto attempt = entry(handle);
  // The queries need the sealed state; asked earlier they answer NOT_SEALED, as the next test
  // shows.
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  const std::string preview = preview_of(*attempt);
  const PreviewTarget target{*host_, handle, preview};

  auto summary = call_preview_summary(target);
  ASSERT_TRUE(summary.has_value()) << summary.error().code;
  EXPECT_EQ(summary->counts.new_transactions, 5u);
  EXPECT_EQ(summary->preview_handle, preview);
  EXPECT_EQ(summary->source.file_name, "statement.xlsx");

  auto confirmation = call_txn_confirmation(target);
  ASSERT_TRUE(confirmation.has_value()) << confirmation.error().code;
  EXPECT_EQ(confirmation->new_total, 5u);
  EXPECT_EQ(confirmation->new_accounts_total, 1u);

  auto txn_summary = call_txn_summary(target);
  ASSERT_TRUE(txn_summary.has_value()) << txn_summary.error().code;
  EXPECT_EQ(txn_summary->classification.new_, 5u);
  EXPECT_EQ(txn_summary->accounts_total, 1u);

  auto records = call_records_page(target, RecordFilter{}, std::nullopt, std::nullopt);
  ASSERT_TRUE(records.has_value()) << records.error().code;
  ASSERT_EQ(records->rows.size(), 5u);
  // The first record sits on row 3 of the sheet, not row 1. The group and side-by-side queries
  // below therefore name row 4, which is a staged record.
  EXPECT_EQ(records->rows[0].source_row, 3u);
  // Sort names are matched by exact case: "time" is accepted and "Time" is refused as a filter
  // error.
  auto by_time = call_records_page(target, RecordFilter{}, std::string("time"), std::nullopt);
  ASSERT_TRUE(by_time.has_value()) << by_time.error().code;
  EXPECT_EQ(code_of_error(call_records_page(target, RecordFilter{}, std::string("Time"), std::nullopt)),
            "INVALID_FILTER");

  auto group = call_group_page(target, GroupSelector{"value", 4}, std::nullopt);
  ASSERT_TRUE(group.has_value()) << group.error().code;
  ASSERT_FALSE(group->rows.empty());

  auto side = call_side_by_side_page(target, 4, std::nullopt);
  ASSERT_TRUE(side.has_value()) << side.error().code;
  ASSERT_EQ(side->rows.size(), 1u);
  EXPECT_EQ(side->rows[0].source_row, 4u);

  auto accounts = call_accounts_page(target, std::nullopt);
  ASSERT_TRUE(accounts.has_value()) << accounts.error().code;
  ASSERT_EQ(accounts->rows.size(), 1u);
  EXPECT_EQ(accounts->rows[0].counts.new_, 5u);
  // The new rows are reported twice for an account, in its counts and in its own block of new
  // rows, and both must give 5.
  EXPECT_EQ(accounts->rows[0].new_.count, 5u);

  auto findings = call_findings_summary(target);
  ASSERT_TRUE(findings.has_value()) << findings.error().code;
  auto findings_page = call_findings_page(target, std::nullopt);
  ASSERT_TRUE(findings_page.has_value()) << findings_page.error().code;
  EXPECT_EQ(code_of_error(call_findings_page(target, std::string(49, 'a'))), "CURSOR_NOT_FOUND");

  // Another preview handle, then a closed attempt.
  std::string other = preview;
  // Changing only the last character keeps the length and guarantees a handle that differs from
  // the real one, whatever it ends in.
  other.back() = other.back() == 'a' ? 'b' : 'a';
  EXPECT_EQ(code_of_error(call_preview_summary(PreviewTarget{*host_, handle, other})), "PREVIEW_NOT_FOUND");
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
  // The target still holds both old handles. The closed attempt is reported as missing, not its
  // preview.
  EXPECT_EQ(code_of_error(call_txn_summary(target)), "ATTEMPT_NOT_FOUND");
}

// Holding the cleanup lock keeps the attempt from reaching its preview, so the refusal can be
// tested without a race against the pipeline.
TEST_F(PreviewHostTest, AnAttemptStillProcessingIsNotSealed) {
  // The folder is made by hand because the lock file has to exist before the host is built.
  fs::create_directories(staging_root());
  auto cleanup = platform::lock_file_once(staging_root() / "cleanup.lock");
  ASSERT_TRUE(cleanup.has_value());
  // Set before make_dependencies() so that the new host gets the long wait; the lock is held on
  // purpose while the query below runs.
  cleanup_wait_ = 30s;
  host_ = std::make_shared<ImportHost>(make_dependencies());
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(1)));
  auto attempt = entry(handle);
  // The preview handle already exists while the attempt is processing, so the answer is NOT_SEALED
  // and not PREVIEW_NOT_FOUND.
  const std::string preview = preview_of(*attempt);
  EXPECT_EQ(code_of_error(call_preview_summary(PreviewTarget{*host_, handle, preview})), "NOT_SEALED");
  // Must come before the wait below, since the attempt cannot reach its preview while the lock is
  // held.
  cleanup->release();
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview));
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

}  // namespace
}  // namespace tovren::import_host::test
