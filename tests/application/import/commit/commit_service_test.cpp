// The commit service over a sealed statement attempt and a real workspace:
// a commit ends the attempt committed and answers a repeat from its kept
// outcome; every refusal before the write leaves the workspace and the
// lifecycle as they were; a failure inside the write resolves the claim by
// its kind; an account replacement waits for its acknowledgement; and the
// staged acknowledgements are read only from a sealed attempt.
#include <gtest/gtest.h>

#include "application/import/commit/commit_service.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/poison_mutex.h"
#include "commit_fixture.h"
#include "infrastructure/staging/staged_acks.h"

namespace tovren::import_commit::test {
namespace {

using domain::staging::StagingError;

// Every confirm goes through commit_import with a CommitAttempt built for that one call. What one
// confirm leaves for the next sits in the fixture: the pipeline, the attempt record with its
// lifecycle, and kept_. That is how a test can confirm the same attempt repeatedly and watch the
// answers change. The members are public because the case tables below alter the fixture from
// lambdas that are not its members.
class CommitServiceTest : public CommitFixture {
 public:
  using CommitFixture::pipeline_;

  CommitAttempt attempt() {
    return CommitAttempt{pipeline_,
                         kept_,
                         [] { return platform::ClockReading{1709629300456, 120}; },
                         {},
                         domain::built_in_rule_set(),
                         [this] { ++handles_released_; }};
  }

  std::expected<CommitOutcome, CommitError> confirm(std::optional<AccountTransitionAck> ack = std::nullopt,
                                                    const r5::WriteOptions& options = {}) {
    // The admission is built from the fixture's ticket for this one call, so a repeated confirm
    // asks for its write lease anew.
    keys::SessionWriteAdmission admission(ticket());
    return confirm_with(admission, std::move(ack), options);
  }
  std::expected<CommitOutcome, CommitError> confirm_with(r5::WriteAdmission& admission,
                                                         std::optional<AccountTransitionAck> ack = std::nullopt,
                                                         const r5::WriteOptions& options = {}) {
    CommitAttempt a = attempt();
    // Needs a sealed attempt: seal_record is empty until prepare has sealed, and dereferencing it
    // earlier is undefined.
    const staging::SealRecord& sealed = *pipeline_.seal_record;
    // An unset token_ or digest_ means the sealed value is sent, so a test sets just the one it
    // wants to be wrong.
    return commit_import(a, token_.value_or(sealed.confirmation_token), digest_.value_or(sealed.final_digest),
                         admission, std::move(ack), options);
  }

  std::uint8_t lifecycle_value() { return staging::read_attempt_state(record()); }
  void set_lifecycle(std::uint8_t value) {
    // The state is written under the record's own mutex, since the record is shared with the code
    // under test.
    PoisonGuard lock(record().mutex());
    record().state() = value;
  }

  // Filled by a successful commit and empty after a failed one; a repeat with the same token is
  // answered from it.
  std::optional<KeptCommitOutcome> kept_;
  std::optional<Sha256Digest> token_;
  std::optional<Sha256Digest> digest_;
  // Counts runs of the release callback: a commit must run it exactly once, a refusal not at all.
  int handles_released_ = 0;
};

TEST_F(CommitServiceTest, ACommitEndsTheAttemptCommittedAndARepeatIsAnsweredFromItsOutcome) {
  prepare({plain_statement_raw("T1"), plain_statement_raw("T2")});
  // A fatal assertion inside prepare returns only from prepare, so the test has to stop itself
  // before it uses a seal that may not exist.
  if (HasFatalFailure()) return;
  const Footprint before = footprint();

  auto outcome = confirm();
  ASSERT_TRUE(outcome.has_value()) << static_cast<int>(outcome.error());
  EXPECT_TRUE(outcome->engine.newly_committed);
  // T1 and T2 are both new to the workspace, hence 2.
  EXPECT_EQ(outcome->engine.new_transactions, 2);
  EXPECT_FALSE(outcome->cleanup_pending);
  EXPECT_EQ(lifecycle_value(), lifecycle::kCommitted);
  EXPECT_EQ(handles_released_, 1);
  EXPECT_EQ(pipeline_.source_file, nullptr);
  EXPECT_FALSE(record().scratch().has_value());  // the staging is closed
  ASSERT_TRUE(kept_.has_value());
  EXPECT_EQ(kept_->token, pipeline_.seal_record->confirmation_token);
  const Footprint after = footprint();
  EXPECT_EQ(after.imports, before.imports + 1);

  // The same token: the kept outcome, nothing written; another: refused.
  auto again = confirm();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *outcome);
  // Compared with the footprint taken after the first commit, so a second import written by the
  // repeat would show here.
  EXPECT_EQ(footprint(), after);
  // Flipping one bit of the first byte keeps the length right and makes the token differ as little
  // as possible.
  token_ = pipeline_.seal_record->confirmation_token;
  (*token_)[0] ^= 1;
  EXPECT_EQ(confirm(), std::unexpected(CommitError::TokenMismatch));
  // token_ is still the altered one, yet the answer changes from TokenMismatch to NotCommittable:
  // without a kept outcome the committed lifecycle decides before the token is looked at.
  kept_.reset();
  EXPECT_EQ(confirm(), std::unexpected(CommitError::NotCommittable));
  EXPECT_EQ(handles_released_, 1);
}

// A refusal before the write: what is changed, the kind, and the lifecycle
// the attempt is left in.
struct Refusal {
  const char* name;
  // Runs on an attempt that prepare has already sealed, and should break one thing only, so that
  // the refusal can be put down to it.
  std::function<void(CommitServiceTest&)> change;
  CommitError kind;
  // For the cases that set a lifecycle this is the same value again, since a refusal must not move
  // it.
  std::uint8_t lifecycle_after;
};

class CommitServiceRefusal : public CommitServiceTest, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CommitServiceRefusal, LeavesTheWorkspaceAsItWas) {
  const Refusal& refusal = GetParam();
  // The paid row is there for its warning: these two rows require at least one acknowledgement,
  // which the missing acknowledgement case needs in order to have something to delete.
  prepare({plain_statement_raw("T1"), paid("T2", "0522222222")});
  if (HasFatalFailure()) return;
  refusal.change(*this);
  // Some changes assert inside their lambda, and such a failure ends the lambda but not this test.
  if (HasFatalFailure()) return;
  // Taken after the change, so only what confirm itself writes could make the two footprints
  // differ.
  const Footprint before = footprint();
  EXPECT_EQ(confirm(), std::unexpected(refusal.kind));
  EXPECT_EQ(lifecycle_value(), refusal.lifecycle_after);
  EXPECT_EQ(footprint(), before);
  EXPECT_TRUE(record().scratch().has_value());  // the store is back in its slot
  EXPECT_EQ(handles_released_, 0);
}

constexpr std::uint8_t kSealed = lifecycle::kPreviewed;

INSTANTIATE_TEST_SUITE_P(
    EveryRefusal, CommitServiceRefusal,
    ::testing::Values(
        Refusal{"committing", [](CommitServiceTest& f) { f.set_lifecycle(lifecycle::kCommitting); },
                CommitError::CommitInProgress, lifecycle::kCommitting},
        Refusal{"outcome unknown", [](CommitServiceTest& f) { f.set_lifecycle(lifecycle::kOutcomeUnknown); },
                CommitError::OutcomeUnknown, lifecycle::kOutcomeUnknown},
        Refusal{"stale", [](CommitServiceTest& f) { f.set_lifecycle(lifecycle::kStale); }, CommitError::StalePreview,
                lifecycle::kStale},
        Refusal{"ended", [](CommitServiceTest& f) { f.set_lifecycle(lifecycle::kEnded); },
                CommitError::NotCommittable, lifecycle::kEnded},
        Refusal{"committed without a kept outcome",
                [](CommitServiceTest& f) { f.set_lifecycle(lifecycle::kCommitted); }, CommitError::NotCommittable,
                lifecycle::kCommitted},
        Refusal{"not sealed yet", [](CommitServiceTest& f) { f.set_lifecycle(staging::staging_state::kClassified); },
                CommitError::NotCommittable, staging::staging_state::kClassified},
        Refusal{"another token",
                [](CommitServiceTest& f) {
                  f.token_ = f.pipeline_.seal_record->confirmation_token;
                  (*f.token_)[5] ^= 1;
                },
                CommitError::TokenMismatch, kSealed},
        Refusal{"another final digest",
                [](CommitServiceTest& f) {
                  f.digest_ = f.pipeline_.seal_record->final_digest;
                  (*f.digest_)[0] ^= 1;
                },
                CommitError::DigestMismatch, kSealed},
        Refusal{"a source of no known kind",
                [](CommitServiceTest& f) {
                  f.pipeline_.seal_inputs.source_kind = staging::SealSourceKind::NotIdentified;
                },
                CommitError::UnsupportedSnapshot, kSealed},
        Refusal{"an acknowledgement missing",
                [](CommitServiceTest& f) {
                  // The requirement stays while its acknowledgement goes, so the two lists no
                  // longer match.
                  ASSERT_TRUE(f.scratch().connection()->exec("DELETE FROM staged_ack").has_value());
                },
                CommitError::AcksIncomplete, kSealed},
        Refusal{"a scratch store that is gone", [](CommitServiceTest& f) { f.scratch().set_aborted(); },
                CommitError::StagingUnavailable, kSealed},
        // The claim was taken and released.
        Refusal{"no account verdict from the preview",
                [](CommitServiceTest& f) { f.pipeline_.account_policy.reset(); }, CommitError::NotCommittable,
                lifecycle::kAcknowledged}),
    [](const ::testing::TestParamInfo<Refusal>& param_info) {
      std::string name;
      for (const char c : std::string(param_info.param.name)) {
        // Test names may hold only letters, digits and underscores, so "another token" becomes
        // "another_token". The cast matters because isalnum is undefined for a negative char.
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
      }
      return name;
    });

// Hands out no lease and answers each request with the refusal it was given, which makes the write
// fail after the claim was taken but before anything can be written.
class RefusingAdmission final : public r5::WriteAdmission {
 public:
  explicit RefusingAdmission(domain::LeaseRefusal refusal) : refusal_(refusal) {}
  std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> acquire_write_lease() override {
    return std::unexpected(refusal_);
  }

 private:
  domain::LeaseRefusal refusal_;
};

TEST_F(CommitServiceTest, AFailureInsideTheWriteResolvesTheClaimByItsKind) {
  struct Case {
    const char* name;
    std::function<std::expected<CommitOutcome, CommitError>(CommitServiceTest&)> run;
    CommitError kind;
    std::uint8_t lifecycle_after;
    // EnginePersistence also serves as the mark for "do not confirm again"; see the condition at
    // the end of the loop.
    CommitError next_confirm;  // what a later confirm of the attempt answers
  };
  const std::vector<Case> cases = {
      {"a busy session",
       [](CommitServiceTest& t) {
         RefusingAdmission busy(domain::LeaseRefusal::SessionBusy);
         return t.confirm_with(busy);
       },
       CommitError::EnginePersistence, lifecycle::kAcknowledged, CommitError::EnginePersistence},
      {"the workspace changed after the seal",
       [](CommitServiceTest& t) {
         // Another import moves the workspace on after the seal, so the sealed preview no longer
         // describes it.
         t.commit_contacts({{"Zed", {"0599999999"}}}, tovren::testing::source_file(0x44));
         return t.confirm();
       },
       CommitError::EngineStale, lifecycle::kStale, CommitError::StalePreview},
      {"a write whose outcome is in doubt",
       [](CommitServiceTest& t) {
         r5::WriteOptions options;
         // The fault strikes at the Commit point alone. A failure there leaves open whether the
         // write took effect, so the claim may not simply be released.
         options.fault = [](r5::WriteFaultPoint point) { return point == r5::WriteFaultPoint::Commit; };
         return t.confirm(std::nullopt, options);
       },
       CommitError::OutcomeUnknown, lifecycle::kOutcomeUnknown, CommitError::OutcomeUnknown},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    // The first case uses the fixture's own attempt; later ones need a new one because the case
    // before left its lifecycle changed. For i = 1 the seeds are 0x61 and 0x71, so no two cases
    // share a source file.
    if (i > 0) fresh_attempt(static_cast<std::uint8_t>(0x60 + i), tovren::testing::source_file(static_cast<std::uint8_t>(0x70 + i)));
    prepare({plain_statement_raw("T" + std::to_string(i)), paid("P" + std::to_string(i), "0522222222")});
    if (HasFatalFailure()) return;
    EXPECT_EQ(c.run(*this), std::unexpected(c.kind));
    EXPECT_EQ(lifecycle_value(), c.lifecycle_after);
    EXPECT_TRUE(record().scratch().has_value());
    EXPECT_FALSE(kept_.has_value());
    // The busy case is left out: confirm() uses the session's real admission, so it would not meet
    // the same refusal again.
    if (c.next_confirm != CommitError::EnginePersistence) {
      EXPECT_EQ(confirm(), std::unexpected(c.next_confirm));
    }
  }
}

TEST_F(CommitServiceTest, AReplacementWaitsForItsAcknowledgement) {
  // Makes ACC-1 the current account, without which the ACC-2 statement would not be a replacement.
  commit_statement({plain_statement_raw("X1", "ACC-1")}, tovren::testing::source_file(0x40));
  prepare({plain_statement_raw("T1", "ACC-2")});
  if (HasFatalFailure()) return;
  ASSERT_EQ(pipeline_.account_policy->kind, domain::AccountCheckKind::Replace);
  // The activation being replaced. The acknowledgement must name it, and the new activation must
  // record it as its predecessor.
  const std::int64_t head = pipeline_.account_policy->head_activation_id.value();

  // Without the acknowledgement the attempt goes back to where it stood.
  EXPECT_EQ(confirm(), std::unexpected(CommitError::AccountTransitionRequired));
  EXPECT_EQ(lifecycle_value(), kSealed);
  // The head is right and only the trailing space is wrong, so the account text is compared
  // exactly, without trimming.
  EXPECT_EQ(confirm(AccountTransitionAck{"ACC-2 ", head}), std::unexpected(CommitError::AccountTransitionStale));
  EXPECT_EQ(lifecycle_value(), lifecycle::kStale);

  // The stale attempt would now be refused as StalePreview, so the test puts it back to sealed by
  // hand.
  set_lifecycle(kSealed);
  auto outcome = confirm(AccountTransitionAck{"ACC-2", head});
  ASSERT_TRUE(outcome.has_value()) << static_cast<int>(outcome.error());
  EXPECT_EQ(workspace_rows("SELECT a.raw_d, v.kind, v.previous_activation_id FROM account_activation v JOIN account "
                           "a USING(account_id) WHERE v.import_id=" + std::to_string(outcome->engine.import_id)),
            (std::vector<sqlite::Row>{{std::string("ACC-2"), std::string("Replacement"), head}}));
}

TEST_F(CommitServiceTest, StagedAcknowledgementsAreReadOnlyFromASealedAttempt) {
  // Before the seal.
  EXPECT_EQ(staging::read_staged_acks(scratch()), std::unexpected(StagingError::NotSealed));
  EXPECT_EQ(read_seal_and_acks(record()), std::unexpected(AttemptError::of(AttemptErrorKind::NotSealed)));

  // The false leaves the required warnings unacknowledged, giving a sealed attempt with an empty
  // list.
  prepare({plain_statement_raw("T1"), paid("T2", "0522222222")}, false);
  if (HasFatalFailure()) return;
  auto required = staging::read_required_acks(*scratch().connection());
  ASSERT_TRUE(required.has_value());
  // With nothing required, the comparisons further down would pass without checking anything.
  ASSERT_FALSE(required->empty());
  auto none = staging::read_staged_acks(scratch());
  ASSERT_TRUE(none.has_value());
  // Once sealed, having no acknowledgements is an empty list and not an error.
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(read_seal_and_acks(record())->acks_complete, false);

  acknowledge_all();
  auto all = staging::read_staged_acks(scratch());
  ASSERT_TRUE(all.has_value());
  ASSERT_EQ(all->size(), required->size());
  for (std::size_t i = 0; i < all->size(); ++i) {
    // Compared by position, so both reads must return the codes in the same order.
    EXPECT_EQ((*all)[i].code, (*required)[i]);
    EXPECT_EQ((*all)[i].acknowledged_at, kAckedAt);
  }
  EXPECT_EQ(read_seal_and_acks(record())->acks_complete, true);

  // A stored time of the right length that is no offset timestamp.
  ASSERT_TRUE(scratch().connection()->exec("DELETE FROM staged_ack").has_value());
  // The code is a required one and the time keeps its full length, with "0X" for the offset
  // minutes, so only parsing the time can reject the row.
  ASSERT_TRUE(scratch()
                  .connection()
                  ->exec("INSERT INTO staged_ack VALUES('" +
                         std::string(domain::finding_code_name(required->front())) +
                         "', '2024-03-05T09:08:00.000+02:0X')")
                  .has_value());
  EXPECT_EQ(staging::read_staged_acks(scratch()), std::unexpected(StagingError::InvalidStoredValue));
  // The caller above the staging reader does not pass InvalidStoredValue on; it answers Internal.
  EXPECT_EQ(read_seal_and_acks(record()), std::unexpected(AttemptError::of(AttemptErrorKind::Internal)));
}

}  // namespace
}  // namespace tovren::import_commit::test
