// The contact confirm through an attempt's import host thread: a statement
// workbook is refused on this road and the refusal recorded on the status;
// a sealed contact file either commits (the stored outcome answers the
// repeat, a further confirm is terminal) or fails with its failure recorded;
// no outcome is stored before a commit.
#include <gtest/gtest.h>

#include "application/import/commit/commit_error.h"
#include "application/import/commit/commit_host_jobs.h"
#include "host_fixture.h"

namespace tovren::import_host::test {
namespace {

using import_commit::confirm_contacts_import;
using import_commit::contacts_commit_outcome;

class CommitHostJobsTest : public HostFixture {};

TEST_F(CommitHostJobsTest, AStatementIsRefusedOnTheContactRoad) {
  const std::string handle = start(write_source("statement.xlsx", statement_workbook(2)));
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview)) << outcome(*attempt->shared)->code;

  auto refused = confirm_contacts_import(attempt);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "INVALID_STATE");
  EXPECT_EQ(refused.error().message, domain::kDefaultImportMessage);
  EXPECT_EQ(attempt->shared->state.load(), attempt_state::kRolledBack);
  EXPECT_EQ(outcome(*attempt->shared)->code, "INVALID_STATE");
  EXPECT_NE(attempt->shared->phase.load(), attempt_phase::kCommitting);

  auto none = contacts_commit_outcome(attempt);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().code, "INTERNAL_ERROR");
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

TEST_F(CommitHostJobsTest, ASealedContactFileIsCommittedOnceOrItsFailureRecorded) {
  const std::string handle = start(write_source("people.vcf", contact_file(3)), source::SourceKind::ContactFile);
  auto attempt = entry(handle);
  ASSERT_TRUE(wait_state_is(*attempt->shared, attempt_state::kPreview)) << outcome(*attempt->shared)->code;

  auto first = confirm_contacts_import(attempt);
  EXPECT_EQ(attempt->shared->phase.load(), attempt_phase::kCommitting);
  if (first) {
    EXPECT_EQ(attempt->shared->state.load(), attempt_state::kCommitted);
    EXPECT_EQ(first->records_read, 3);
    EXPECT_EQ(first->invalid_cards, 0);
    EXPECT_EQ(contacts_commit_outcome(attempt), first);
    auto again = confirm_contacts_import(attempt);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().code, "ALREADY_TERMINAL");
  } else {
    // Whatever failed is what the status shows, in the state its code leaves.
    EXPECT_EQ(outcome(*attempt->shared)->code, first.error().code);
    EXPECT_EQ(attempt->shared->state.load(), import_commit::commit_refusal_body(first.error().code));
    EXPECT_FALSE(contacts_commit_outcome(attempt).has_value());
  }
  ASSERT_TRUE(close_import_attempt(*host_, handle).has_value());
}

}  // namespace
}  // namespace tovren::import_host::test
