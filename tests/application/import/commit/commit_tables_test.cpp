// The commit's pure tables: every CommitError kind to its code, cause and
// message, the engine's exit mapping, the attempt state a refusal code
// leaves, the codes of attempt-level refusals, the staged header's
// consistency rule, the acknowledgement comparison and the final snapshot
// preimage; and the moves of a commit claim on a bare attempt record.
#include <gtest/gtest.h>

#include "application/import/commit/commit_error.h"
#include "application/import/commit/commit_reads.h"
#include "application/import/commit/commit_service.h"
#include "application/import/commit/staged_header.h"
#include "base/sha256.h"
#include "domain/staging/snapshot_encoder.h"

namespace tovren::import_commit {
namespace {

using domain::ImportError;

// The parameters run code, cause, message because most rows need no message of their own, while
// ImportError is filled as code, message, cause. Take care with the order when adding a row.
ImportError error_of(std::string code, std::optional<std::string> cause = std::nullopt,
                     std::string message = std::string(domain::kDefaultImportMessage)) {
  return ImportError{std::move(code), std::move(message), std::move(cause), {}, {}, {}};
}

TEST(CommitErrorTable, EveryKindHasItsCodeCauseAndMessage) {
  // One code can stand for several kinds: TokenMismatch and DigestMismatch both give
  // SNAPSHOT_INTEGRITY. For EngineSnapshotIntegrity the same text is the cause, under the code
  // IMPORT_ROLLED_BACK, so code and cause must be compared together.
  const std::vector<std::pair<CommitError, ImportError>> rows = {
      {CommitError::EngineStale, error_of("STALE_PREVIEW")},
      {CommitError::EngineSnapshotIntegrity, error_of("IMPORT_ROLLED_BACK", "SNAPSHOT_INTEGRITY")},
      {CommitError::EnginePersistence, error_of("IMPORT_ROLLED_BACK", "PERSISTENCE_FAILURE")},
      {CommitError::EngineConstraint, error_of("IMPORT_ROLLED_BACK", "CONSTRAINT")},
      {CommitError::ContactLimitExceeded, error_of("CONTACT_LIMIT_EXCEEDED")},
      {CommitError::NotCommittable, error_of("BLOCKING_FINDINGS")},
      {CommitError::UnsupportedSnapshot, error_of("UNSUPPORTED_SNAPSHOT")},
      {CommitError::AcksIncomplete, error_of("ACKS_INCOMPLETE")},
      {CommitError::TokenMismatch, error_of("SNAPSHOT_INTEGRITY")},
      {CommitError::DigestMismatch, error_of("SNAPSHOT_INTEGRITY")},
      {CommitError::StalePreview, error_of("STALE_PREVIEW")},
      {CommitError::CommitInProgress, error_of("COMMIT_IN_PROGRESS")},
      {CommitError::Unmapped, error_of("INTERNAL_ERROR")},
      {CommitError::PersistenceFailure, error_of("IMPORT_ROLLED_BACK", "PERSISTENCE_FAILURE")},
      {CommitError::ClockUnavailable, error_of("CLOCK_UNAVAILABLE")},
      {CommitError::StagingUnavailable, error_of("STAGING_UNAVAILABLE")},
      {CommitError::OutcomeUnknown, error_of("COMMIT_OUTCOME_UNKNOWN")},
      {CommitError::AccountTransitionRequired,
       error_of("ACCOUNT_TRANSITION_REQUIRED", std::nullopt, "Confirm account replacement to save this statement.")},
      {CommitError::AccountTransitionStale,
       error_of("ACCOUNT_TRANSITION_STALE", std::nullopt,
                "The account or file preview changed. Review the file again before replacement.")},
      {CommitError::AccountChoiceRequired,
       error_of("ACCOUNT_CHOICE_REQUIRED", std::nullopt, "Choose the current account before importing a statement.")},
  };
  // Compares the whole ImportError, so a changed default message or a stray cause fails as well as
  // a wrong code.
  for (const auto& [kind, expected] : rows) {
    EXPECT_EQ(commit_error_message(kind), expected) << static_cast<int>(kind);
  }
  // Self-check failures are built from an index, 0 up to but not including kSelfCheckKinds, and
  // all read the same to the user; which check failed does not show in the message.
  for (std::uint8_t check = 0; check < kSelfCheckKinds; ++check) {
    EXPECT_EQ(commit_error_message(self_check_failure(check)), error_of("IMPORT_ROLLED_BACK", "SELF_CHECK_FAILED"));
  }
}

TEST(CommitErrorTable, OnlyFourKindsChangeOnLeavingTheEngine) {
  // Walks the enum by its byte values and takes AccountChoiceRequired as the upper end. A kind
  // added after it would not be covered until this bound is moved.
  for (int byte = 0; byte <= static_cast<int>(CommitError::AccountChoiceRequired); ++byte) {
    const auto kind = static_cast<CommitError>(byte);
    CommitError expected = kind;
    // Inside the engine, missing acknowledgements or staging count as a broken snapshot. So
    // AcksIncomplete reads ACKS_INCOMPLETE when reported directly, but IMPORT_ROLLED_BACK with
    // cause SNAPSHOT_INTEGRITY once mapped.
    if (kind == CommitError::AcksIncomplete || kind == CommitError::StagingUnavailable) {
      expected = CommitError::EngineSnapshotIntegrity;
    } else if (kind == CommitError::PersistenceFailure || kind == CommitError::ClockUnavailable) {
      expected = CommitError::EnginePersistence;
    }
    EXPECT_EQ(map_engine_error(kind), expected) << byte;
  }
}

TEST(CommitErrorTable, TheStateARefusalLeavesIsChosenByTheExactCode) {
  // The code is matched byte for byte: "STALE_PREVIEW" gives 7, while the lower-case form and the
  // one with a trailing space give 6. An unlisted code, or an empty one, also falls to 6.
  const std::vector<std::pair<std::string_view, std::uint8_t>> rows = {
      {"ACKS_INCOMPLETE", 2},        {"BLOCKING_FINDINGS", 2},       {"ACCOUNT_TRANSITION_REQUIRED", 2},
      {"STALE_PREVIEW", 7},          {"ACCOUNT_CHOICE_REQUIRED", 7}, {"ACCOUNT_TRANSITION_STALE", 7},
      {"COMMIT_OUTCOME_UNKNOWN", 8}, {"stale_preview", 6},           {"STALE_PREVIEW ", 6},
      {"ALREADY_TERMINAL", 6},       {"IMPORT_ROLLED_BACK", 6},      {"", 6},
  };
  // The quotes in the failure text make a trailing space or an empty code visible.
  for (const auto& [code, state] : rows) EXPECT_EQ(commit_refusal_body(code), state) << "'" << code << "'";
}

TEST(CommitErrorTable, AttemptRefusalsTakeTheirCodesMessage) {
  AttemptError finding = AttemptError::of(AttemptErrorKind::Finding);
  // AttemptError::of takes only the kind, so the finding is set separately; the resulting code and
  // message come from this finding and not from the kind.
  finding.finding = domain::FindingCode::MultipleAccountsInFile;
  EXPECT_EQ(commit_error_code(finding),
            error_of("MULTIPLE_ACCOUNTS_IN_FILE", std::nullopt,
                     "The file contains more than one account. Separate transactions by account and import again."));
  EXPECT_EQ(commit_error_code(AttemptError::of(AttemptErrorKind::WorkspaceBusy)),
            error_of("WORKSPACE_BUSY", std::nullopt, "Workspace busy, try again."));
  // Gives the same code as CommitError::TokenMismatch, so a wrong token reads alike whichever
  // layer refuses it.
  EXPECT_EQ(commit_error_code(AttemptError::of(AttemptErrorKind::TokenMismatch)).code, "SNAPSHOT_INTEGRITY");
  EXPECT_EQ(commit_error_code(AttemptError::of(AttemptErrorKind::DuplicateSourceAckRequiredAgain)).code,
            "DUPLICATE_SOURCE_ACK_REQUIRED");
  EXPECT_EQ(commit_error_code(AttemptError::of(AttemptErrorKind::Internal4)).code, "INTERNAL_ERROR");
  EXPECT_EQ(commit_error_code(AttemptError::of(AttemptErrorKind::RestorationChoiceInvalid)).code,
            "CONTACT_RESTORATION_CHOICE_INVALID");
}

// A statement adds up when new, duplicate, in-file and empty rows together equal the records read.
// The arguments follow that sum: (3, 1, 0, 1, 5) is 3 + 1 + 0 + 1 = 5. The source kind keeps its
// default, which the rule treats as a statement.
StagedHeader statement_header(std::int64_t fresh, std::int64_t duplicate, std::int64_t infile, std::int64_t empty,
                              std::int64_t read) {
  StagedHeader h;
  h.commit_eligible = true;
  h.txn_new = fresh;
  h.txn_duplicate = duplicate;
  h.txn_infile = infile;
  h.empty_rows = empty;
  h.records_read = read;
  return h;
}

TEST(StagedHeaderRule, CountsMustAddUpForTheSourceKind) {
  struct Case {
    const char* name;
    StagedHeader header;
    HeaderVerdict verdict;
  };
  std::vector<Case> cases;
  cases.push_back({"statement that adds up", statement_header(3, 1, 0, 1, 5), HeaderVerdict::Ok});
  cases.push_back({"statement one short", statement_header(3, 1, 0, 1, 6), HeaderVerdict::Inconsistent});
  StagedHeader collision = statement_header(3, 1, 0, 1, 5);
  // The other counts still add up to 5, so the collision alone must make the header inconsistent.
  collision.txn_collision = 1;
  cases.push_back({"statement with a collision", collision, HeaderVerdict::Inconsistent});
  // Wrong in two ways, 5 rows counted against 6 read and not eligible, which shows that
  // eligibility is judged before the counts.
  StagedHeader blocked = statement_header(3, 1, 0, 1, 6);
  blocked.commit_eligible = false;
  cases.push_back({"not eligible comes first", blocked, HeaderVerdict::NotEligible});
  // All counts are zero and so add up, leaving the source kind as the only thing to object to; the
  // identity case below works the same way.
  StagedHeader kind = statement_header(0, 0, 0, 0, 0);
  kind.source_kind = 2;
  cases.push_back({"unknown source kind", kind, HeaderVerdict::Inconsistent});
  StagedHeader identity = statement_header(0, 0, 0, 0, 0);
  identity.source_identity = 2;
  cases.push_back({"source identity above 1", identity, HeaderVerdict::Inconsistent});
  // Contacts are summed from the card counts instead: 2 new + 1 duplicate + 1 empty = 4 read.
  StagedHeader cards;
  cards.commit_eligible = true;
  cards.source_kind = 1;
  cards.card_new = 2;
  cards.card_duplicate = 1;
  cards.card_empty = 1;
  cards.records_read = 4;
  cases.push_back({"contacts that add up", cards, HeaderVerdict::Ok});
  StagedHeader short_cards = cards;
  short_cards.records_read = 5;
  cases.push_back({"contacts one short", short_cards, HeaderVerdict::Inconsistent});
  StagedHeader invalid_card = cards;
  // The sum of the other cards is still 4, so an invalid card is refused for itself, as a
  // collision is in a statement.
  invalid_card.card_invalid = 1;
  cases.push_back({"contacts with an invalid card", invalid_card, HeaderVerdict::Inconsistent});
  for (const Case& c : cases) EXPECT_EQ(check_header_consistency(c.header), c.verdict) << c.name;
}

TEST(AcknowledgementLists, MatchCodeForCode) {
  const std::vector<std::string> required = {"A_CODE", "B_CODE"};
  // The second member stands where the acknowledgement time goes; "t" and "u" are no times, so
  // only the codes are compared.
  EXPECT_TRUE(acks_match(required, {{"A_CODE", "t"}, {"B_CODE", "u"}}));
  EXPECT_FALSE(acks_match(required, {{"A_CODE", "t"}}));
  // An acknowledgement too many is refused just like one too few.
  EXPECT_FALSE(acks_match(required, {{"A_CODE", "t"}, {"B_CODE", "u"}, {"C_CODE", "v"}}));
  // "B_CODE2" begins with the required code, so a prefix comparison would wrongly accept it.
  EXPECT_FALSE(acks_match(required, {{"A_CODE", "t"}, {"B_CODE2", "u"}}));
  EXPECT_TRUE(acks_match({}, {}));
}

TEST(FinalSnapshotPreimage, FramesItsItemsAndHashesToTheStreamedDigest) {
  Sha256Digest core{};
  core.fill(0x11);
  Sha256Digest token{};
  token.fill(0x22);
  std::vector<std::uint8_t> empty;
  encode_final_snapshot_preimage(empty, core, token, "", "", "");
  // With empty texts only the framing and the digests remain: 4 + 18 for the tag, 8 bytes of
  // length for each of five items, and two digests of 32 bytes, so 22 + 40 + 64 = 126.
  EXPECT_EQ(empty.size(), 126U);

  std::vector<std::uint8_t> bytes = {0xEE};  // appended after what is there
  encode_final_snapshot_preimage(bytes, core, token, "abc", "de", "f");
  // One byte already there, the 126 from above, and 3 + 2 + 1 characters of text.
  ASSERT_EQ(bytes.size(), 1U + 126U + 6U);
  EXPECT_EQ(bytes[0], 0xEE);
  // The tag's length is four bytes with the highest first; "tovren.snapshot.v2" has 18 characters.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 1, bytes.begin() + 5), (std::vector<std::uint8_t>{0, 0, 0, 18}));
  EXPECT_EQ(std::string(bytes.begin() + 5, bytes.begin() + 23), "tovren.snapshot.v2");
  // The last item is "f": an eight-byte length of 1, again highest byte first, then the character
  // itself.
  const std::vector<std::uint8_t> tail(bytes.end() - 9, bytes.end());
  EXPECT_EQ(tail, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 1, 'f'}));
  // The leading 0xEE belongs to the caller's buffer and must stay out of the hash.
  const std::vector<std::uint8_t> preimage(bytes.begin() + 1, bytes.end());
  // Ties the two ways of computing the digest together: a change to the framing in only one of
  // them fails here.
  EXPECT_EQ(sha256(preimage), domain::staging::final_snapshot_digest(core, token, "abc", "de", "f"));
}

TEST(CommitClaimMoves, ActOnlyFromTheValuesNamed) {
  struct Case {
    const char* name;
    std::uint8_t from;
    // Only mark_committed reports whether it moved, so the other moves are wrapped to answer true
    // and can share the table.
    std::function<bool(CommitClaim&)> move;  // answers mark_committed's answer, else true
    std::uint8_t to;
    bool answer;
  };
  const auto release = [](CommitClaim& c) { c.release_claim(); return true; };
  const auto stale = [](CommitClaim& c) { c.mark_stale(); return true; };
  const auto unknown = [](CommitClaim& c) { c.mark_unknown(); return true; };
  const auto committed = [](CommitClaim& c) { return c.mark_committed(); };
  // Release, stale and unknown act from kCommitting here. Committing is also accepted from
  // kOutcomeUnknown, since a write once in doubt can turn out to have happened. From another state
  // the value stays as it was.
  const std::vector<Case> cases = {
      {"release", lifecycle::kCommitting, release, lifecycle::kAcknowledged, true},
      {"stale", lifecycle::kCommitting, stale, lifecycle::kStale, true},
      {"unknown", lifecycle::kCommitting, unknown, lifecycle::kOutcomeUnknown, true},
      {"committed", lifecycle::kCommitting, committed, lifecycle::kCommitted, true},
      {"committed after doubt", lifecycle::kOutcomeUnknown, committed, lifecycle::kCommitted, true},
      {"release of a committed attempt", lifecycle::kCommitted, release, lifecycle::kCommitted, true},
      {"stale of an acknowledged attempt", lifecycle::kAcknowledged, stale, lifecycle::kAcknowledged, true},
      {"committed of an acknowledged attempt", lifecycle::kAcknowledged, committed, lifecycle::kAcknowledged, false},
  };
  for (const Case& c : cases) {
    // Each case gets its own record, so a move cannot affect the next case.
    auto record = std::make_shared<staging::ImportAttemptRecord>(nullptr);
    record->state() = c.from;
    int released = 0;
    CommitClaim claim(record, [&] { ++released; });
    EXPECT_EQ(c.move(claim), c.answer) << c.name;
    EXPECT_EQ(staging::read_attempt_state(*record), c.to) << c.name;
    // The callback runs only when this move brings the attempt to committed. Releasing an attempt
    // that was already committed ends in the same state but must count 0.
    EXPECT_EQ(released, c.to == lifecycle::kCommitted && c.from != lifecycle::kCommitted ? 1 : 0) << c.name;
  }
  // A poisoned record: nothing moves.
  auto record = std::make_shared<staging::ImportAttemptRecord>(nullptr);
  record->state() = lifecycle::kCommitting;
  // A poisoned mutex means the state can no longer be relied on, so even moves that start from
  // kCommitting must do nothing, and mark_committed must answer false.
  record->mutex().mark_poisoned();
  CommitClaim claim(record, {});
  claim.release_claim();
  EXPECT_FALSE(claim.mark_committed());
  EXPECT_EQ(record->state(), lifecycle::kCommitting);
}

}  // namespace
}  // namespace tovren::import_commit
