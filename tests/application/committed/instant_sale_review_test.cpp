// Single instant-sale reviews written through the session's write
// transaction, over the standard history (ACC-1: 4000001 Matched, 4000002 a
// Conflict, 4000003 Unmatched, 4000004 NotMatchable, 4000005 NotApplicable,
// 4000006 a debit; ACC-2 the current account): the event rows and revisions
// an approval and a revocation leave, the replay of a request id (no event,
// but a committed write that moves the write sequence, so a pending
// import-void preview goes stale), the refusals in their order with nothing
// left behind (a transaction no longer active included), the review history
// pages and the operational counts read after the reviews, and the gate the
// commands hold around each call.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/workspace_access_gate.h"
#include "application/committed/import_void.h"
#include "application/committed/instant_sale.h"
#include "base/sqlite_query.h"
#include "commands/instant_sale.h"
#include "committed_reader_fixture.h"
#include "domain/instant_sale_review.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/database/transaction_views.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "application/workspace/lifecycle/session_write_admission.h"

namespace tovren::commands {
namespace instant_sale_review_test {
namespace {

using Json = nlohmann::ordered_json;
using domain::OperationalClassification;
using domain::ReviewAction;
using domain::ReviewOutcome;
using domain::ReviewState;

// Exactly 29 characters, the length record_review accepts for a decision time. The same text
// without ".004" is 25 characters and is refused further down with CLOCK_UNAVAILABLE.
constexpr const char* kTime = "2026-12-18T01:02:03.004+02:00";

// Pads the decimal digits of n on the left with 'a' to the 32 characters a request id must have:
// key_of(10) is thirty 'a' followed by "10". The letters must be lower case, since 32 'A' are
// refused as INVALID_FILTER. Pass n from 0 upwards; a minus sign would end up inside the id.
std::string key_of(int n) {
  std::string key = std::to_string(n);
  return std::string(32 - key.size(), 'a') + key;
}

// Uses the domain functions alone, with no workspace behind them, so a failure here points at the
// vocabulary or the request check and not at the database.
TEST(InstantSaleVocabulary, DirectionsRevocationsAndRequestChecks) {
  EXPECT_EQ(domain::direction_from_label(tovren::testing::kCreditText), domain::Direction::Credit);
  EXPECT_EQ(domain::direction_from_label(tovren::testing::kDebitText), domain::Direction::Debit);
  // The label has to match whole: one trailing space, an English word or an empty text gives
  // Unrecognized rather than the nearest direction.
  for (const std::string& other : {tovren::testing::kCreditText + " ", std::string("Credit"), std::string()}) {
    EXPECT_EQ(domain::direction_from_label(other), domain::Direction::Unrecognized) << other;
  }
  using domain::ConflictState;
  using domain::MatchStatus;
  // What a transaction falls back to once its approval is revoked. The conflict state decides
  // among the Conflict rows; a Conflict that carries no conflict state is a contradictory pair and
  // comes out as NotCurrent.
  const struct {
    MatchStatus status;
    ConflictState conflict;
    OperationalClassification expected;
  } table[] = {
      {MatchStatus::Matched, ConflictState::None, OperationalClassification::ContactMatched},
      {MatchStatus::Unmatched, ConflictState::None, OperationalClassification::AwaitingDecision},
      {MatchStatus::Conflict, ConflictState::Unresolved, OperationalClassification::ConflictUnresolved},
      {MatchStatus::Conflict, ConflictState::Resolved, OperationalClassification::ResolvedByDecision},
      {MatchStatus::Conflict, ConflictState::NeedsReview, OperationalClassification::ConflictNeedsReview},
      {MatchStatus::Conflict, ConflictState::None, OperationalClassification::NotCurrent},
      {MatchStatus::NotMatchable, ConflictState::None, OperationalClassification::NotMatchableNeutral},
      {MatchStatus::NotApplicable, ConflictState::None, OperationalClassification::NoMatchingNeeded},
  };
  for (const auto& row : table) EXPECT_EQ(domain::revocation_classification(row.status, row.conflict), row.expected);

  // The accepted baseline for the table below. Revision 0 passes here, while -1 is refused, so
  // zero is the lower bound of the revision.
  const domain::ReviewRequest good{key_of(1), 1, 1, 0, ReviewAction::Approve};
  EXPECT_TRUE(domain::check_review_request(good));
  // The account is judged before the rest: the second row has a bad account, a zero transaction
  // and a negative revision together, and still answers ACCOUNT_SCOPE_REQUIRED. The two ids stop
  // below 2^53, which is itself refused. The last three rows hold the request id to lower case and
  // to 32 characters, with 31 and 33 on either side.
  const struct {
    domain::ReviewRequest request;
    const char* code;
  } refused[] = {
      {{key_of(1), 0, 1, 0, ReviewAction::Approve}, "ACCOUNT_SCOPE_REQUIRED"},
      {{key_of(1), 9'007'199'254'740'992, 0, -1, ReviewAction::Approve}, "ACCOUNT_SCOPE_REQUIRED"},
      {{key_of(1), 1, 9'007'199'254'740'992, 0, ReviewAction::Approve}, "INVALID_FILTER"},
      {{key_of(1), 1, 1, -1, ReviewAction::Approve}, "INVALID_FILTER"},
      {{std::string(32, 'A'), 1, 1, 0, ReviewAction::Approve}, "INVALID_FILTER"},
      {{std::string(31, 'a'), 1, 1, 0, ReviewAction::Approve}, "INVALID_FILTER"},
      {{std::string(33, 'a'), 1, 1, 0, ReviewAction::Approve}, "INVALID_FILTER"},
  };
  for (const auto& c : refused) {
    const auto checked = domain::check_review_request(c.request);
    // Must stop the test and not just record a failure, because the next line reads error(), which
    // may not be read from a result that holds a value.
    ASSERT_FALSE(checked) << c.code;
    EXPECT_EQ(checked.error().code, c.code);
  }
}

// GoogleTest builds a new fixture object for each test, so the gate is free and the clock count is
// zero at the start. The tests name events by id from 1, so they depend on starting in a workspace
// that holds no review event.
class InstantSaleReviewTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // Shared with the services that service() hands out, so a test can take the gate itself and
  // watch a command being turned away.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  // Counts how often record_review asked for the time. A replay has to leave it unchanged, because
  // its outcome comes from the stored event.
  int clock_calls_ = 0;

  // Wires a service to this fixture's gate and ticket. Its clock returns a default ClockReading,
  // which is why reviews made through the commands carry the decision time
  // 1970-01-01T00:00:00.000+00:00. It is returned by value, so a test may replace the clock in its
  // own copy.
  committed_services::InstantSaleService service() {
    committed_services::InstantSaleService s;
    s.gate = gate_;
    s.review = std::make_shared<committed_services::InstantSaleReview>(ticket(), domain::shared_built_in_rule_set());
    s.history = std::make_shared<committed_services::InstantSaleHistory>();
    s.clock = [] { return std::expected<platform::ClockReading, platform::ClockUnavailable>(platform::ClockReading{}); };
    return s;
  }

  // The number a request must name to be accepted. A written approval or revocation moves it by
  // one, while a replay leaves it alone; compare sequence(), which a replay moves too.
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state"); }
  std::int64_t sequence() { return id_of("SELECT seq FROM tovren_txn"); }
  std::int64_t events() { return id_of("SELECT count(*) FROM instant_sale_review_event"); }

  // Reads the revision at the moment of the call, so a request is current when built and goes
  // stale once another review is written. Build it right before use, or keep it on purpose to test
  // a replay. The same key number gives the same request id.
  domain::ReviewRequest request(std::string_view number, ReviewAction action, int key,
                                std::string_view account = "ACC-1") {
    return domain::ReviewRequest{key_of(key), account_id_of(std::string(account)), transaction_id_of(number),
                                 revision(), action};
  }
  // Calls the writer directly, without taking the gate; the commands are tested separately at the
  // end. A new InstantSaleReview is made for every call, so whatever one review knows of an
  // earlier one has to come from the workspace.
  std::expected<ReviewOutcome, domain::ViewError> review(const domain::ReviewRequest& r,
                                                         std::string time = kTime) {
    committed_services::InstantSaleReview writer(ticket(), domain::shared_built_in_rule_set());
    return writer.record_review(r, [this, time]() -> std::expected<std::string, domain::ViewError> {
      ++clock_calls_;
      return time;
    });
  }
  // Folds success and refusal into one text, "Approved" or "Revoked" against an error code, so
  // that tables can compare them. It does perform the review: a success adds an event and moves
  // the revision.
  std::string code(const domain::ReviewRequest& r) {
    auto done = review(r);
    return done ? std::string(domain::review_state_name(done->review_state)) : done.error().code;
  }
  // One stored event as "kind/reason/previous/status/conflict/reason/key/revision".
  std::string event(std::int64_t event_id) {
    std::string out;
    read_workspace([&](sqlite::Connection& c) {
      // The text goes on after the revision with the request id and the decision time. The
      // COALESCE calls matter: in SQLite, joining a NULL with || makes the whole result NULL, and
      // there would be no text to read from the cell.
      auto rows = sqlite::query_rows(
          c, "SELECT kind||'/'||reason||'/'||COALESCE(previous_event_id,'-')||'/'||underlying_status||'/'||"
             "COALESCE(underlying_conflict_state,'-')||'/'||underlying_reason||'/'||COALESCE(phone_key,'-')||'/'||"
             "applied_revision||'/'||request_id||'/'||decided_at FROM instant_sale_review_event WHERE event_id=" +
                 std::to_string(event_id));
      // An ASSERT leaves just this lambda. With no such event, event() goes on to return an empty
      // text, and the comparison in the caller fails as well.
      ASSERT_TRUE(rows && rows->size() == 1);
      out = std::get<std::string>((*rows)[0][0]);
    });
    return out;
  }
};

TEST_F(InstantSaleReviewTest, ApproveRevokeApproveChainsThreeEventsAndMovesTheRevisionEachTime) {
  const std::int64_t r = revision();
  const auto first = review(request("4000003", ReviewAction::Approve, 1));
  ASSERT_TRUE(first) << first.error().code;
  // The outcome names the revision the write produced, not the one the request was made against: a
  // request at r answers r + 1, as text.
  EXPECT_EQ(*first, (ReviewOutcome{std::to_string(r + 1), transaction_id_of("4000003"), ReviewState::Approved,
                                   OperationalClassification::CompletedInstantSale}));
  // A first event has no previous one, and an Unmatched transaction has no conflict state, hence
  // the two dashes. The applied revision stored in the row is the same r + 1 that the outcome
  // reports.
  EXPECT_EQ(event(1), "Approved/ManualApproval/-/Unmatched/-/NoHolder/0544444444/" + std::to_string(r + 1) + "/" +
                          key_of(1) + "/" + kTime);
  const auto revoked = review(request("4000003", ReviewAction::Revoke, 2));
  ASSERT_TRUE(revoked) << revoked.error().code;
  EXPECT_EQ(revoked->review_state, ReviewState::Revoked);
  EXPECT_EQ(revoked->operational_classification, OperationalClassification::AwaitingDecision);
  // The 28 characters end at the first letter of "Unmatched". The 1 before it links the revocation
  // to the approval it undoes.
  EXPECT_EQ(event(2).substr(0, 28), "Revoked/ManualRevocation/1/U");
  const auto again = review(request("4000003", ReviewAction::Approve, 3));
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(again->revision, std::to_string(r + 3));
  // The previous event is the revocation, 2, and not the earlier approval, so the chain follows
  // the order of events whatever their kind.
  EXPECT_EQ(event(3).substr(0, 26), "Approved/ManualApproval/2/");
  EXPECT_EQ(revision(), r + 3);
  // One reading of the clock for each of the three events written.
  EXPECT_EQ(clock_calls_, 3);
  // A NotMatchable credit is eligible too; revoking it leaves it neutral.
  ASSERT_EQ(code(request("4000004", ReviewAction::Approve, 4)), "Approved");
  const auto neutral = review(request("4000004", ReviewAction::Revoke, 5));
  ASSERT_TRUE(neutral);
  EXPECT_EQ(neutral->operational_classification, OperationalClassification::NotMatchableNeutral);
  // Event 4 is the first for this transaction, so its previous event is a dash although three
  // events exist already: the chain runs per transaction. With no phone there is no phone key to
  // store, which gives the last dash.
  EXPECT_EQ(event(4).substr(0, 51), "Approved/ManualApproval/-/NotMatchable/-/NoPhone/-/");
}

TEST_F(InstantSaleReviewTest, AReplayAnswersTheFirstOutcomeWritesNoEventButCommitsAWrite) {
  // Kept in a variable because the replay must send the very same request, including the revision
  // from before the approval.
  const domain::ReviewRequest approve = request("4000003", ReviewAction::Approve, 7);
  const auto first = review(approve);
  ASSERT_TRUE(first) << first.error().code;
  const std::int64_t r = revision();
  const std::int64_t seq = sequence();
  // A void of ACC-2's import prepared now, before the replay.
  auto preview = committed_services::read_import_void_preview(ticket(), 3);
  ASSERT_TRUE(preview) << preview.error().code;
  // The replay's revision is stale by now; the stored outcome answers.
  clock_calls_ = 0;
  // The request still names the revision before the approval, which a new request id would have
  // answered with VIEW_STALE. The lookup of the id therefore has to come before the revision
  // check.
  const auto replayed = review(approve);
  ASSERT_TRUE(replayed) << replayed.error().code;
  EXPECT_EQ(*replayed, *first);
  EXPECT_EQ(clock_calls_, 0);
  EXPECT_EQ(events(), 1);
  EXPECT_EQ(revision(), r);
  // The event count and the revision stood still, yet the sequence moved by one. The void preview
  // taken above is refused because of that committed write.
  EXPECT_EQ(sequence(), seq + 1);
  const auto voided = committed_services::commit_import_void(ticket(), 3, preview->preview_token);
  ASSERT_FALSE(voided);
  EXPECT_EQ(voided.error().code, "PREVIEW_STALE");

  // A replayed revocation answers the classification stored with it.
  const domain::ReviewRequest revoke = request("4000003", ReviewAction::Revoke, 8);
  const auto revoked = review(revoke);
  ASSERT_TRUE(revoked);
  // Compares the two results whole, so the state, the classification and the revision must all
  // come back as first answered.
  EXPECT_EQ(review(revoke), revoked);
  // The id on the other action, or on another transaction.
  domain::ReviewRequest reused = request("4000003", ReviewAction::Revoke, 7);
  // The transaction is already revoked here, so a fresh id would be refused as not approved.
  // Getting the reuse code instead shows that the id is checked before the review state.
  EXPECT_EQ(code(reused), "INSTANT_SALE_REQUEST_REUSED");
  reused = request("4000004", ReviewAction::Approve, 7);
  EXPECT_EQ(code(reused), "INSTANT_SALE_REQUEST_REUSED");
  EXPECT_EQ(events(), 2);
}

TEST_F(InstantSaleReviewTest, RefusalsComeInTheirOrderAndLeaveNothingBehind) {
  const std::int64_t r = revision();
  // The requests are all built before the first one runs, and they share revision r and,
  // throughout, request id 1. That works because a refusal stores neither an event nor a new
  // revision; if one row were accepted, the rows after it would meet a used id or a stale
  // revision. Revisions r + 1 and r - 1 are both stale, so the match must be exact. An unknown
  // transaction, 99, gets the same code as one belonging to another account.
  const struct {
    domain::ReviewRequest request;
    const char* code;
  } cases[] = {
      {request("4000001", ReviewAction::Approve, 1), "INSTANT_SALE_NOT_ELIGIBLE"},  // Matched
      {request("4000002", ReviewAction::Approve, 1), "INSTANT_SALE_NOT_ELIGIBLE"},  // Conflict
      {request("4000005", ReviewAction::Approve, 1), "INSTANT_SALE_NOT_ELIGIBLE"},  // NotApplicable
      {request("4000006", ReviewAction::Approve, 1), "INSTANT_SALE_NOT_ELIGIBLE"},  // a debit
      {request("4000003", ReviewAction::Revoke, 1), "INSTANT_SALE_NOT_APPROVED"},
      {request("4000003", ReviewAction::Approve, 1, "ACC-2"), "INSTANT_SALE_ACCOUNT_MISMATCH"},
      {{key_of(1), 99, transaction_id_of("4000003"), r, ReviewAction::Approve}, "ACCOUNT_SCOPE_REQUIRED"},
      {{key_of(1), account_id_of("ACC-1"), 99, r, ReviewAction::Approve}, "INSTANT_SALE_ACCOUNT_MISMATCH"},
      {{key_of(1), account_id_of("ACC-1"), transaction_id_of("4000003"), r + 1, ReviewAction::Approve}, "VIEW_STALE"},
      {{key_of(1), account_id_of("ACC-1"), transaction_id_of("4000003"), r - 1, ReviewAction::Approve}, "VIEW_STALE"},
      {{std::string(32, 'A'), account_id_of("ACC-1"), transaction_id_of("4000003"), r, ReviewAction::Approve},
       "INVALID_FILTER"},
  };
  // Taken after the table is built and before it runs. Unlike a replay, a refusal must not move
  // the write sequence.
  const std::int64_t seq = sequence();
  for (const auto& c : cases) EXPECT_EQ(code(c.request), c.code) << c.request.transaction_id;
  EXPECT_EQ(events(), 0);
  EXPECT_EQ(revision(), r);
  EXPECT_EQ(sequence(), seq);

  // Approved already; then a decision time that is not 29 characters, and a
  // clock that fails.
  ASSERT_EQ(code(request("4000003", ReviewAction::Approve, 2)), "Approved");
  // A new id and the current revision, so the approval already standing is the one reason left to
  // refuse.
  EXPECT_EQ(code(request("4000003", ReviewAction::Approve, 3)), "INSTANT_SALE_ALREADY_APPROVED");
  // 4000004 is eligible and has no review yet, so the 25-character time alone causes the refusal.
  // The event count of 1 at the end shows that this attempt stored nothing.
  const auto short_time = review(request("4000004", ReviewAction::Approve, 4), "2026-12-18T01:02:03+02:00");
  ASSERT_FALSE(short_time);
  EXPECT_EQ(short_time.error().code, "CLOCK_UNAVAILABLE");
  committed_services::InstantSaleService no_clock = service();
  no_clock.clock = [] {
    return std::expected<platform::ClockReading, platform::ClockUnavailable>(std::unexpected(platform::ClockUnavailable{}));
  };
  // decision_timestamp returns a function, and the second pair of parentheses calls it. A failing
  // clock comes back as an error with a code and not as some substitute time.
  const auto failed = committed_services::decision_timestamp(no_clock)();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "CLOCK_UNAVAILABLE");
  EXPECT_EQ(committed_services::decision_timestamp(service())()->size(), 29U);
  EXPECT_EQ(events(), 1);
}

TEST_F(InstantSaleReviewTest, AMatchStateThatIsNotCurrentIsRefused) {
  // Marks a single match result as stale. Approving 4000004 below still works, so this flag blocks
  // the transaction it belongs to and not the others.
  write("UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=" +
        std::to_string(transaction_id_of("4000003")) + ";");
  EXPECT_EQ(code(request("4000003", ReviewAction::Approve, 1)), "MATCH_STATE_NOT_CURRENT");
  EXPECT_EQ(code(request("4000004", ReviewAction::Approve, 2)), "Approved");
  // Without a classified fingerprint no match result counts as current, so even 4000004, whose own
  // row is untouched, can be neither approved nor revoked.
  write("UPDATE workspace_state SET classified_fingerprint=NULL WHERE singleton=1;");
  EXPECT_EQ(code(request("4000004", ReviewAction::Revoke, 3)), "MATCH_STATE_NOT_CURRENT");
  EXPECT_EQ(events(), 1);
}

TEST_F(InstantSaleReviewTest, HistoryPagesTheEventsOldestFirstWithTheStateAndRevision) {
  const std::int64_t acc1 = account_id_of("ACC-1");
  const std::int64_t tid = transaction_id_of("4000003");
  const committed_services::InstantSaleHistory history;
  // The fields are the optional revision pin, account, transaction, offset and limit. No pin means
  // the page is read at whatever revision the workspace has; 100 is accepted as a limit and 101 is
  // refused below.
  committed::HistoryRequest r{std::nullopt, acc1, tid, 0, 100};
  auto empty = history.history_page(ticket(), r);
  ASSERT_TRUE(empty) << empty.error().code;
  EXPECT_TRUE(empty->events.empty());
  EXPECT_EQ(empty->review_state, ReviewState::NoReview);
  EXPECT_FALSE(empty->next_offset);
  // Writes events 1 to 5 with request ids 10 to 14: approve, revoke, approve, revoke, approve. The
  // transaction therefore ends as Approved.
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(code(request("4000003", i % 2 == 0 ? ReviewAction::Approve : ReviewAction::Revoke, 10 + i)),
              i % 2 == 0 ? "Approved" : "Revoked");
  }
  r.limit = 2;
  auto first = history.history_page(ticket(), r);
  ASSERT_TRUE(first) << first.error().code;
  ASSERT_EQ(first->events.size(), 2U);
  EXPECT_EQ(first->events[0].event_id, 1);
  EXPECT_EQ(first->events[0].request_id, key_of(10));
  EXPECT_EQ(first->events[1].kind, ReviewState::Revoked);
  // The state is that of the transaction now, from event 5, and not that of the last event on this
  // page, which is a revocation.
  EXPECT_EQ(first->review_state, ReviewState::Approved);
  EXPECT_EQ(first->revision, std::to_string(revision()));
  EXPECT_EQ(first->next_offset, 2);
  // Offset 3 of five events leaves events 4 and 5. The page is full, but 3 + 2 reaches the end, so
  // no next offset is given; a full page alone does not mean there is more.
  r.offset = 3;
  r.revision = revision();
  auto last = history.history_page(ticket(), r);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->events.size(), 2U);
  EXPECT_FALSE(last->next_offset);
  // An offset far past the end is a valid request and gives an empty page, while a negative one is
  // refused.
  r.offset = 1'000'000'000'000'000;
  auto beyond = history.history_page(ticket(), r);
  ASSERT_TRUE(beyond);
  EXPECT_TRUE(beyond->events.empty());
  EXPECT_FALSE(beyond->next_offset);
  // The last row has both a zero transaction and a zero limit and answers INVALID_FILTER, so the
  // ids are checked before the page.
  const struct {
    committed::HistoryRequest request;
    const char* code;
  } refused[] = {
      {{revision() - 1, acc1, tid, 0, 10}, "VIEW_STALE"},
      {{std::nullopt, account_id_of("ACC-2"), tid, 0, 10}, "INSTANT_SALE_HISTORY_UNKNOWN"},
      {{std::nullopt, acc1, 99, 0, 10}, "INSTANT_SALE_HISTORY_UNKNOWN"},
      {{std::nullopt, 99, tid, 0, 10}, "ACCOUNT_SCOPE_REQUIRED"},
      {{std::nullopt, acc1, tid, 0, 101}, "INVALID_PAGE"},
      {{std::nullopt, acc1, tid, -1, 10}, "INVALID_PAGE"},
      {{std::nullopt, acc1, 0, 0, 0}, "INVALID_FILTER"},
  };
  for (const auto& c : refused) {
    const auto page = history.history_page(ticket(), c.request);
    ASSERT_FALSE(page) << c.code;
    EXPECT_EQ(page.error().code, c.code);
  }

  // A transaction whose only import was voided is no longer active: no
  // history, and no review.
  auto preview = committed_services::read_import_void_preview(ticket(), 3);
  ASSERT_TRUE(preview) << preview.error().code;
  ASSERT_TRUE(committed_services::commit_import_void(ticket(), 3, preview->preview_token));
  const std::int64_t acc2 = account_id_of("ACC-2");
  const std::int64_t voided = transaction_id_of("5000001");
  const auto hidden = history.history_page(ticket(), {std::nullopt, acc2, voided, 0, 10});
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().code, "INSTANT_SALE_HISTORY_UNKNOWN");
  // The request has a fresh id and the current revision. The voided transaction gets the same
  // answer as an id that does not exist.
  EXPECT_EQ(code({key_of(30), acc2, voided, revision(), ReviewAction::Approve}), "INSTANT_SALE_ACCOUNT_MISMATCH");
}

TEST_F(InstantSaleReviewTest, CommandsHoldTheGateAndCountTheReviews) {
  const committed_services::InstantSaleService s = service();
  const Json acc1 = account_id_of("ACC-1");
  const Json tid = transaction_id_of("4000003");
  const Json filter = {{"accounts", Json::array({acc1})}};
  // Gives the reply as an object or the error code as a JSON string, so is_object() tells them
  // apart. A null pin asks for the counts at the present revision.
  const auto counts = [&](const Json& f, const Json& pin) {
    auto reply = run_operational_counts(reader_, ticket(), acc1, f, pin);
    return reply ? *reply : Json(reply.error().code);
  };
  const Json before = counts(filter, nullptr);
  ASSERT_TRUE(before.is_object()) << before;
  // The six transactions fall into 2 + 1 + 1 + 1 + 1, and completed_total repeats the matched,
  // decided and approved ones: 2 + 0 + 0. Comparing the dumped text also fixes the order of the
  // members, which ordered_json keeps as inserted.
  EXPECT_EQ(before["counts"].dump(),
            R"({"all":6,"contact_matched":2,"resolved_by_decision":0,"conflict":1,"completed_instant_sale":0,)"
            R"("completed_total":2,"awaiting_decision":1,"not_matchable_neutral":1,"no_matching_needed":1,)"
            R"("not_current":0})");
  EXPECT_EQ(before["has_stale"], false);

  // Busy while another write holds the gate: nothing runs.
  ASSERT_TRUE(gate_->try_acquire_write());
  const auto busy = run_review(s, acc1, tid, before["revision"], key_of(1), ReviewAction::Approve);
  // Released before the checks, since the approval further down needs the gate free.
  gate_->release_exclusive();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().code, "WORKSPACE_BUSY");
  ASSERT_TRUE(gate_->try_acquire_exclusive());
  const auto history_busy = run_history(s, ticket(), acc1, tid, Json::array({0, 10}), std::nullopt);
  gate_->release_exclusive();
  ASSERT_FALSE(history_busy);
  EXPECT_EQ(history_busy.error().code, "WORKSPACE_BUSY");

  // Sends the same request id and revision as the busy attempt and succeeds as a first approval,
  // so being turned away at the gate used up neither.
  const auto approved = run_review(s, acc1, tid, before["revision"], key_of(1), ReviewAction::Approve);
  ASSERT_TRUE(approved) << approved.error().code;
  EXPECT_EQ(approved->dump(), R"({"transaction_id":)" + tid.dump() +
                                  R"(,"review_state":"Approved","operational_classification":"CompletedInstantSale",)"
                                  R"("revision":")" + std::to_string(revision()) + R"("})");
  // Both kinds of hold must be given back when a command returns, or the next one would find the
  // gate busy.
  EXPECT_EQ(gate_->shared_holders(), 0U);
  EXPECT_FALSE(gate_->exclusive_held());
  const Json after = counts(filter, Json{{"revision", (*approved)["revision"]}});
  ASSERT_TRUE(after.is_object()) << after;
  EXPECT_EQ(after["counts"]["completed_instant_sale"], 1);
  EXPECT_EQ(after["counts"]["awaiting_decision"], 0);
  // Approval moves 4000003 from awaiting_decision to completed_instant_sale, so the total is now 2
  // + 0 + 1.
  EXPECT_EQ(after["counts"]["completed_total"], 3);
  EXPECT_EQ(counts(filter, Json{{"revision", before["revision"]}}), "VIEW_STALE");
  const auto shown = run_history(s, ticket(), acc1, tid, Json{{"offset", 0}, {"limit", 10}}, std::nullopt);
  ASSERT_TRUE(shown) << shown.error().code;
  EXPECT_EQ((*shown)["review_state"], "Approved");
  // The rule version is taken from the reply itself, so this line checks that it is a string in
  // the right place but not its value. The epoch decision time comes from the clock in service().
  EXPECT_EQ((*shown)["events"][0].dump(),
            R"({"event_id":1,"kind":"Approved","reason":"ManualApproval","batch_id":null,"request_id":")" +
                key_of(1) + R"(","decided_at":"1970-01-01T00:00:00.000+00:00","underlying_status":"Unmatched",)"
                R"("underlying_conflict_state":null,"underlying_reason":"NoHolder","phone_key":"0544444444",)"
                R"("rule_version":")" + (*shown)["events"][0]["rule_version"].get<std::string>() + R"("})");
  EXPECT_EQ((*shown)["next_offset"], nullptr);

  // The account first, then the filter's account; a match-dependent filter
  // over stale match results.
  EXPECT_EQ(counts(Json{{"accounts", Json::array({account_id_of("ACC-2")})}}, nullptr),
            "INSTANT_SALE_ACCOUNT_MISMATCH");
  // Account 99 is unknown and also differs from the filter's 98. The answer is about the account,
  // so that check comes before the comparison with the filter.
  auto unknown = run_operational_counts(reader_, ticket(), 99, Json{{"accounts", Json::array({98})}}, nullptr);
  EXPECT_EQ(unknown.error().code, "ACCOUNT_SCOPE_REQUIRED");
  // A stale debit is outside the instant-sale section, but the section is
  // not one of the members the staleness is judged by.
  write("UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=" +
        std::to_string(transaction_id_of("4000006")) + ";");
  EXPECT_EQ(counts(Json{{"accounts", Json::array({acc1})}, {"section", "InstantSale"}}, nullptr),
            "MATCH_STATE_NOT_CURRENT");
  // Without a section the same stale debit does not stop the counts; it is counted under
  // not_current and reported through has_stale.
  const Json stale = counts(filter, nullptr);
  ASSERT_TRUE(stale.is_object()) << stale;
  EXPECT_EQ(stale["counts"]["not_current"], 1);
  EXPECT_EQ(stale["has_stale"], true);
  EXPECT_EQ(counts(Json{{"accounts", Json::array({acc1})}, {"section", "Matching"}}, nullptr),
            "MATCH_STATE_NOT_CURRENT");
}

// A write that adds reviews and nothing the derived rows are computed from
// settles the reviews alone; one that adds a review and changes something
// else besides, before or after a fold of its change log, settles the whole
// row: after each write the derived state equals its recomputation.
TEST_F(InstantSaleReviewTest, AReviewWrittenBesideAnotherChangeSettlesTheWholeRow) {
  // Returns SQL that inserts an approval directly, past the eligibility checks, so a Matched
  // transaction or a debit can get one too. The event id is the highest so far plus one, and it
  // also makes the request id: event 3 gives 31 zeros and a 3. The previous event is NULL for a
  // first review. The row is selected from match_result, so a transaction without a match result
  // would insert nothing.
  const auto review = [this](std::string_view number) {
    const std::string tid = std::to_string(transaction_id_of(number));
    const std::string event = "(SELECT coalesce(max(event_id),0)+1 FROM instant_sale_review_event)";
    return "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,request_id,"
           "decided_at,applied_revision,underlying_status,underlying_conflict_state,underlying_reason,phone_key,"
           "rule_version) SELECT " + event + "," + tid +
           ",(SELECT max(event_id) FROM instant_sale_review_event WHERE transaction_id=" + tid + "),'Approved',"
           "'ManualApproval',substr('00000000000000000000000000000000'||" + event + ",-32),"
           "'2024-03-07T10:00:00.000+02:00',(SELECT preview_revision FROM workspace_state),'NotMatchable',NULL,"
           "'NoPhone',NULL,m.rule_version FROM match_result m WHERE m.transaction_id=" + tid + ";";
  };
  // Only builds the statement; it runs later, inside the write that the table describes.
  const auto stale = [this](std::string_view number) {
    return "UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=" +
           std::to_string(transaction_id_of(number)) + ";";
  };
  // Saved as hex before the first write, so that the last case can put back the exact bytes the
  // fifth one overwrites.
  std::string fingerprint;
  read_workspace([&](sqlite::Connection& c) {
    auto hex = sqlite::query_text(c, "SELECT hex(classified_fingerprint) FROM workspace_state");
    ASSERT_TRUE(hex && *hex);
    fingerprint = **hex;
  });
  const std::string replaced = "UPDATE workspace_state SET classified_fingerprint=randomblob(32);";
  const std::string restored = "UPDATE workspace_state SET classified_fingerprint=x'" + fingerprint + "';";
  // The cases share one workspace and must run in this order. The fifth leaves a random
  // fingerprint, which makes 4000005 not current although its own match result is not marked
  // stale. The sixth restores the old one before its review, so 4000006 is current again; without
  // that step it would be 0.
  const struct {
    const char* what;
    std::string before_fold;
    std::string after_fold;  // written after a fold of the change log, when not empty
    const char* number;
    std::int64_t is_current;
  } writes[] = {
      {"a review alone", review("4000003"), "", "4000003", 1},
      {"a review beside a revision step",
       "UPDATE workspace_state SET preview_revision=preview_revision+1;" + review("5000001"), "", "5000001", 1},
      {"a review and a stale match result", review("4000004") + stale("4000004"), "", "4000004", 0},
      {"a stale match result folded before the review", stale("4000001"), review("4000001"), "4000001", 0},
      {"a review and a new classified fingerprint", review("4000005") + replaced, "", "4000005", 0},
      {"the fingerprint put back and folded before the review", restored, review("4000006"), "4000006", 1},
  };
  for (const auto& write : writes) {
    keys::SessionWriteAdmission admission(ticket());
    auto written = r5::r5_write_transaction(admission, r5::WriteSite::W01,
                                            [&](sqlite::Connection& c) -> std::expected<int, int> {
                                              if (!c.exec(write.before_fold)) return std::unexpected(1);
                                              if (!write.after_fold.empty()) {
                                                // Folds what before_fold changed while the
                                                // transaction is still open, so the review written
                                                // next arrives after that change has left the log.
                                                // The row must still be settled for both.
                                                if (!r5::fold_change_log_so_far(c)) return std::unexpected(2);
                                                if (!c.exec(write.after_fold)) return std::unexpected(3);
                                              }
                                              return 0;
                                            });
    ASSERT_TRUE(written.committed()) << write.what;
    const std::string tid = std::to_string(transaction_id_of(write.number));
    read_workspace([&](sqlite::Connection& c) {
      EXPECT_TRUE(database::check_transaction_views(c).has_value()) << write.what;
      // The recomputation check alone would also pass if the insert had added no row. Reading the
      // kind proves that the review was written and reached the derived row.
      auto kind = sqlite::query_text(c, "SELECT review_kind FROM transaction_view_state WHERE transaction_id=" + tid);
      ASSERT_TRUE(kind && *kind) << write.what;
      EXPECT_EQ(**kind, "Approved") << write.what;
    });
    EXPECT_EQ(id_of("SELECT is_current FROM transaction_view_state WHERE transaction_id=" + tid), write.is_current)
        << write.what;
  }
}

}  // namespace
}  // namespace instant_sale_review_test
}  // namespace tovren::commands
