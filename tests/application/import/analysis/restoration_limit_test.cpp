// The candidate limit of RestoreAll in the analysis driver: a contact file
// whose earlier import created 50,001 contacts that were all removed since.
// Its own program, since the workspace takes long to fill.
#include <gtest/gtest.h>

#include "application/import/analysis/restoration_candidates.h"
#include "contacts_fixture.h"

namespace tovren::analysis::test {
namespace {

using domain::staging::RestorationOptions;
using domain::staging::RestorationPolicy;

using RestorationLimitTest = ContactsFixture;

TEST_F(RestorationLimitTest, MoreCandidatesThanRestoreAllAllowsEndTheRunUnderThatChoice) {
  const std::int64_t import_id = commit_removed_contacts(50'001, source_);
  preflight();
  pipeline_.seal_inputs.duplicate_continued = true;
  pipeline_.restoration_choice = RestorationPolicy::RestoreAll;
  auto restore = analyse();
  ASSERT_FALSE(restore.has_value());
  EXPECT_EQ(restore.error().code, "CONTACT_LIMIT_EXCEEDED");
  EXPECT_FALSE(pipeline_.last_failure);  // not a stage failure
  // KeepRemoved stays possible.
  ASSERT_TRUE(pipeline_.restoration_options);
  EXPECT_EQ(*pipeline_.restoration_options, (RestorationOptions{import_id, "3", 50'001, true, false, true}));
  EXPECT_EQ(scratch_count("SELECT count(*) FROM restoration_selection"), 0);
  EXPECT_FALSE(pipeline_.seal_inputs.analysed);
}

}  // namespace
}  // namespace tovren::analysis::test
