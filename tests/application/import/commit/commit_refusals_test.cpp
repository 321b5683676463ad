// The refusals of a commit of a sealed statement preview, each given before
// anything is written: the attempt's identity, its seal, its
// acknowledgements, the workspace or the account changed after the seal, the
// statement context, the clock, the scratch store; the write's own lease
// refusals; and a write whose outcome is left in doubt.
#include <gtest/gtest.h>

#include "application/import/commit/self_check_test_hook.h"
#include "commit_fixture.h"

namespace tovren::import_commit::test {
namespace {

// Drives commits of a sealed preview into refusal or doubt and checks the kind of result. A table
// of single changes made after the seal covers the engine's checks, an admission that grants no
// lease covers the write's own refusals, and a fault point and a row-write hook reach into the
// write itself. The tests start from prepare() and stop if it failed, because inputs() needs its
// seal. Where a footprint is compared, it is taken just before the commit, so that only the
// commit's own effect counts.
class CommitEngineTest : public CommitFixture {};

// One refusal: how the inputs or the workspace are changed after the seal,
// and the kind the commit answers.
struct Refusal {
  // Shown in failure messages and also turned into the test's name, so it must stay distinct once
  // its punctuation and spaces become underscores.
  const char* name;
  CommitError kind;
  // Runs outside the fixture class, so it reaches only the fixture's public members, such as
  // scratch() and commit_contacts().
  std::function<void(CommitFixture&, EngineInputs&)> change;
};

class CommitRefusalTest : public CommitFixture, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CommitRefusalTest, IsGivenBeforeAnythingIsWritten) {
  const Refusal& refusal = GetParam();
  // Column O of T2 holds 0522222222, the number that the added-holder case later gives to a
  // contact.
  prepare({plain_statement_raw("T1"), paid("T2", "0522222222")});
  if (HasFatalFailure()) return;
  EngineInputs in = inputs();
  refusal.change(*this, in);
  // A change may hold an ASSERT of its own, which leaves only the lambda; without this test the
  // commit would run on a half-made case.
  if (HasFatalFailure()) return;
  // Taken after the change, because some cases commit to the workspace themselves and those rows
  // must not be counted against the refused commit.
  const Footprint before = footprint();
  const CommitWriteResult result = commit(in);
  ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed) << refusal.name;
  EXPECT_EQ(result.error, refusal.kind) << refusal.name << ": " << static_cast<int>(*result.error);
  EXPECT_EQ(footprint(), before) << refusal.name;
}

// The inputs hold the seal as const. Casting that away lets a case alter one sealed field while
// the token and final digest keep the values inputs() gave them.
staging::SealRecord& sealed_of(EngineInputs& in) { return const_cast<staging::SealRecord&>(in.sealed); }

// Each case makes one change, so the expected kind points to one check. Flipping a bit with ^= 1
// gives a different byte whatever the digest or token was, and changing byte 31 of the final
// digest shows that a match on the leading bytes is not enough.
INSTANTIATE_TEST_SUITE_P(
    EveryRefusal, CommitRefusalTest,
    ::testing::Values(
        Refusal{"another token", CommitError::TokenMismatch, [](CommitFixture&, EngineInputs& in) { in.token[0] ^= 1; }},
        Refusal{"another final digest", CommitError::DigestMismatch,
                [](CommitFixture&, EngineInputs& in) { in.final_digest[31] ^= 1; }},
        Refusal{"another attempt identity", CommitError::EngineSnapshotIntegrity,
                [](CommitFixture&, EngineInputs& in) { sealed_of(in).attempt_id_text[0] = 'x'; }},
        Refusal{"a core digest the file no longer gives", CommitError::EngineSnapshotIntegrity,
                [](CommitFixture&, EngineInputs& in) { sealed_of(in).core_digest[0] ^= 1; }},
        Refusal{"a bound time that differs", CommitError::EngineSnapshotIntegrity,
                [](CommitFixture&, EngineInputs& in) { sealed_of(in).times.previewed_at[0] = '1'; }},
        Refusal{"an acknowledgement missing", CommitError::EngineSnapshotIntegrity,
                [](CommitFixture& f, EngineInputs&) {
                  // prepare() had acknowledged every required code before this, so the seal itself
                  // succeeded and the loss is met only at the commit.
                  ASSERT_TRUE(f.scratch().connection()->exec("DELETE FROM staged_ack").has_value());
                }},
        Refusal{"the workspace changed after the seal", CommitError::EngineStale,
                [](CommitFixture& f, EngineInputs&) {
                  // The number is not the one in T2's column O: the commit is stale even though
                  // this contact does not touch that row.
                  f.commit_contacts({{"Zed", {"0599999999"}}}, tovren::testing::source_file(0x44));
                }},
        // The account recheck comes before the revision check.
        Refusal{"another statement of the account committed after the seal", CommitError::AccountTransitionStale,
                [](CommitFixture& f, EngineInputs&) {
                  // ACC-1 is also the account of T2, so the account decision shown in the preview
                  // no longer fits the workspace.
                  f.commit_statement({plain_statement_raw("X1", "ACC-1")}, tovren::testing::source_file(0x46));
                }},
        Refusal{"a holder added to a key of the file", CommitError::EngineStale,
                [](CommitFixture& f, EngineInputs&) {
                  // This contact holds the very number in T2's column O, yet the answer is the
                  // same EngineStale as for the contact with another number.
                  f.commit_contacts({{"Eve", {"0522222222"}}}, tovren::testing::source_file(0x45));
                }},
        Refusal{"a replacement shown where the workspace has none", CommitError::AccountTransitionStale,
                [](CommitFixture&, EngineInputs& in) { in.statement->decision_class = kAccountReplacement; }},
        Refusal{"an acknowledgement given for a first import", CommitError::AccountTransitionStale,
                [](CommitFixture&, EngineInputs& in) { in.statement->ack = AccountTransitionAck{"ACC-1", 1}; }},
        Refusal{"no statement context", CommitError::NotCommittable,
                [](CommitFixture&, EngineInputs& in) { in.statement.reset(); }},
        Refusal{"no clock", CommitError::EnginePersistence,
                [](CommitFixture&, EngineInputs& in) {
                  // The return type is spelled out so that the lambda yields a failed reading,
                  // where the clock from inputs() yields a plain one.
                  in.clock = [] {
                    return std::expected<platform::ClockReading, platform::ClockUnavailable>(
                        std::unexpected(platform::ClockUnavailable{}));
                  };
                }},
        Refusal{"a scratch store that is gone", CommitError::EngineSnapshotIntegrity,
                [](CommitFixture&, EngineInputs& in) { in.store.set_aborted(); }}),
    [](const ::testing::TestParamInfo<Refusal>& param_info) {
      std::string name;
      // Test names may not hold spaces or punctuation, so "no clock" becomes "no_clock". The cast
      // is needed because std::isalnum is undefined for a negative char.
      for (const char c : std::string(param_info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      return name;
    });

// The write's own refusals: a lease that is not granted.
class RefusingAdmission final : public r5::WriteAdmission {
 public:
  explicit RefusingAdmission(domain::LeaseRefusal refusal) : refusal_(refusal) {}
  // No lease is ever handed out, so the result can only come from how run_commit_write()
  // translates the refusal.
  std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> acquire_write_lease() override {
    return std::unexpected(refusal_);
  }

 private:
  domain::LeaseRefusal refusal_;
};

TEST_F(CommitEngineTest, ALeaseRefusalEndsTheWriteWithItsKind) {
  prepare({plain_statement_raw("T1")});
  if (HasFatalFailure()) return;
  using domain::LeaseRefusal;
  // The last two refusals map to OutcomeUnknown rather than to a plain refusal, and SessionBusy is
  // the only one that maps to EnginePersistence.
  const std::vector<std::pair<LeaseRefusal, CommitError>> cases = {
      {LeaseRefusal::WorkspaceLocked, CommitError::NotCommittable},
      {LeaseRefusal::SessionStaleEpoch, CommitError::NotCommittable},
      {LeaseRefusal::SessionBusy, CommitError::EnginePersistence},
      {LeaseRefusal::SessionClosing, CommitError::NotCommittable},
      {LeaseRefusal::WriteUnacknowledged, CommitError::OutcomeUnknown},
      {LeaseRefusal::SessionStorageFailed, CommitError::OutcomeUnknown},
  };
  // One sealed preview serves all the cases, with inputs built afresh for each, since a refused
  // lease writes nothing that would make the seal stale.
  for (const auto& [refusal, kind] : cases) {
    RefusingAdmission admission(refusal);
    EngineInputs in = inputs();
    const CommitWriteResult result = run_commit_write(admission, in);
    EXPECT_EQ(result.kind, CommitWriteResult::Kind::Failed);
    EXPECT_EQ(result.error, kind) << domain::lease_refusal_code(refusal);
  }
  // An absolute zero works here because this test commits nothing beforehand; it covers all the
  // rounds at once.
  EXPECT_EQ(workspace_int("SELECT count(*) FROM committed_import"), 0);
}

TEST_F(CommitEngineTest, AFailureAfterTheFirstAnchorLeavesTheOutcomeInDoubt) {
  prepare({plain_statement_raw("T1")});
  if (HasFatalFailure()) return;
  EngineInputs in = inputs();
  r5::WriteOptions options;
  // Only the Commit point fails; the fault lets the other points pass, so the write gets as far as
  // its commit.
  options.fault = [](r5::WriteFaultPoint point) { return point == r5::WriteFaultPoint::Commit; };
  const CommitWriteResult result = commit(in, options);
  // This is a result kind of its own, unlike the OutcomeUnknown of a refused lease, which arrives
  // as Failed with an error.
  EXPECT_EQ(result.kind, CommitWriteResult::Kind::Unacknowledged);
}

// The rows a commit writes break an identity rule when what it binds is not
// what the cells say: the staged rows are changed after the seal was proved
// (just before the row writes, past the scratch store's own freeze), and the commit's check of the import's rows
// refuses the write as the row triggers would, before its self-check runs,
// leaving nothing behind.
TEST_F(CommitEngineTest, RowsThatBreakAnIdentityRuleRefuseTheCommit) {
  struct Case {
    const char* name;
    const char* staged_change;
  };
  // Each change hits one staged row. Appending '0' turns an amount of 150 into 1500. Character 16
  // is the last minute digit, so 2024-03-05T09:07 becomes 09:09, while a minute ending in 9 gets 8
  // and thus differs as well.
  const Case cases[] = {
      {"an amount that is not the cell's (INVALID_MONEY_MAPPING_E)",
       "UPDATE transactions SET amount_minor=amount_minor||'0' WHERE source_row=3;"},
      {"a minute that is not the cell's (RAW_INTERPRETATION_MISMATCH)",
       "UPDATE transactions SET interpreted_timestamp=substr(interpreted_timestamp,1,15)||"
       "CASE WHEN substr(interpreted_timestamp,16,1)='9' THEN '8' ELSE '9' END WHERE source_row=3;"},
      {"a reversal cell on a new row (UNSUPPORTED_REVERSAL_FIELDS)",
       "UPDATE transactions SET raw_ai='x' WHERE source_row=5;"},
      {"a repeat whose cells differ (TRANSACTION_ID_COLLISION)",
       "UPDATE transactions SET raw_ak=raw_ak||'x' WHERE source_row=4;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pointer difference is the case's index, giving seeds 0x60 to 0x63. It holds only while c
    // is a reference into the array, not a copy.
    fresh_attempt(static_cast<std::uint8_t>(0x60 + (&c - cases)), tovren::testing::source_file(0x51));
    // Staging starts at row 3, so the first T1 is row 3, its repeat row 4 and T2 row 5, the rows
    // that the changes name.
    prepare({plain_statement_raw("T1"), plain_statement_raw("T1"), paid("T2", "0522222222")});
    if (HasFatalFailure()) return;
    EngineInputs in = inputs();
    const Footprint before = footprint();
    set_row_writes_hook([this, &c] {
      // The trigger has to go first or it would stop the update. Each round has a new scratch
      // database, so the trigger is there to drop again.
      auto changed = scratch().connection()->exec("DROP TRIGGER freeze_transactions_update;" + std::string(c.staged_change));
      ASSERT_TRUE(changed.has_value()) << changed.error().message;
    });
    const CommitWriteResult result = commit(in);
    // Cleared before the ASSERT below can return, because the hook refers to this fixture and to
    // the local cases and must not outlive them.
    set_row_writes_hook({});
    ASSERT_EQ(result.kind, CommitWriteResult::Kind::Failed);
    EXPECT_EQ(result.error, CommitError::EngineConstraint) << static_cast<int>(result.error.value_or(CommitError{}));
    EXPECT_EQ(footprint(), before);
  }
}

}  // namespace
}  // namespace tovren::import_commit::test
