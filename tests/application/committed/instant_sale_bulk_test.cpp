// Bulk instant-sale approvals and frequent-number notices over the standard
// history (ACC-1: 4000001 Matched, 4000002 a Conflict, 4000003 Unmatched,
// 4000004 NotMatchable, 4000005 NotApplicable, 4000006 a debit; ACC-2's
// 5000001 and 5000002): the summary's classes, total and digest, the
// confirm's rows and its refusals with nothing left behind, the replay of a
// batch id, and the batch's members in the activity log; then the candidate
// pages (5 approvals are none, 6 are one), their cursor, and the ignore.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/workspace_access_gate.h"
#include "application/committed/instant_sale.h"
#include "base/hex.h"
#include "base/sha256.h"
#include "base/sqlite_query.h"
#include "commands/instant_sale.h"
#include "committed_reader_fixture.h"
#include "domain/instant_sale_bulk.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"
#include "infrastructure/committed/activity_feed.h"

namespace tovren::commands {
namespace instant_sale_bulk_test {
namespace {

using domain::BulkApprovalRequest;
using domain::BulkConfirmation;
using domain::BulkSummary;

// A fixed decision time with milliseconds and an offset, so that `event_rows` can be compared as
// whole strings, the stored `decided_at` included.
constexpr const char* kTime = "2026-12-18T01:02:03.004+02:00";

// Pads the number on the left with 'b' to 32 characters, so 1 gives 31 times 'b' and then "1". The
// result has the lower-case form that a confirm accepts, and different numbers give different
// batch ids.
std::string batch_of(int n) {
  std::string key = std::to_string(n);
  return std::string(32 - key.size(), 'b') + key;
}

TEST(InstantSaleBulkRules, ManifestTotalAndSelectionChecks) {
  // The ids go in as 15, 3 and come out as 3,15: the manifest sorts them, so the order in which
  // members were picked cannot change the digest. The fields before them are account, revision,
  // member count and total.
  EXPECT_EQ(domain::membership_manifest(7, 12, 2, "1250", {15, 3}), "instant-sale-bulk/v1:7:12:2:1250:3,15");
  EXPECT_EQ(domain::add_decimal("0", "0"), "0");
  // Totals are added as decimal text. Here the carry runs through every digit and makes the number
  // one digit longer, and the next sum is twice the largest signed 64-bit value, which that type
  // could not hold.
  EXPECT_EQ(domain::add_decimal("999999999999999999999999", "1"), "1000000000000000000000000");
  EXPECT_EQ(domain::add_decimal("9223372036854775807", "9223372036854775807"), "18446744073709551614");

  std::vector<std::int64_t> ids;
  // 200 members is the largest selection accepted; the 201st, pushed below, is refused.
  for (std::int64_t i = 1; i <= 200; ++i) ids.push_back(i);
  EXPECT_TRUE(domain::check_bulk_selection(ids));
  ids.push_back(201);
  EXPECT_EQ(domain::check_bulk_selection(ids).error().code, "INSTANT_SALE_BATCH_TOO_LARGE");
  // The list still has 201 entries, but 5 now appears twice. The repeat is reported and not the
  // size, so the identity check has to come before the limit check.
  ids.back() = 5;
  EXPECT_EQ(domain::check_bulk_selection(ids).error().code, "INSTANT_SALE_DUPLICATE_IDENTITY");
  EXPECT_EQ(domain::check_bulk_selection({}).error().code, "INSTANT_SALE_BATCH_EMPTY");
  // An id outside 1 to 2^53 - 1 shares the code for repeated ids. Zero is just below that range
  // and 9007199254740992, which is 2^53, just above it.
  EXPECT_EQ(domain::check_bulk_selection({0}).error().code, "INSTANT_SALE_DUPLICATE_IDENTITY");
  EXPECT_EQ(domain::check_bulk_selection({9'007'199'254'740'992}).error().code, "INSTANT_SALE_DUPLICATE_IDENTITY");

  // Only unknown members: nothing to total, nothing eligible.
  BulkApprovalRequest request{{3, 15}, 7, 12, {}, {}};
  // A default-built member stands for an id that was not found in the account. Members are matched
  // to the request's ids by position, so there is one for each of 3 and 15.
  const std::vector<domain::BulkMember> unknown = {domain::BulkMember{}, domain::BulkMember{}};
  const BulkSummary summary = domain::summarize_bulk_members(request, 12, unknown);
  EXPECT_EQ(summary.total_amount_minor, "0");
  EXPECT_EQ(summary.ineligible.unknown_transaction, 2U);
  EXPECT_FALSE(summary.eligible);
  // Unknown members still count in the manifest: the count is 2 and both ids are listed, although
  // the total is 0.
  EXPECT_EQ(summary.membership_digest, hex_lower(sha256(std::string_view("instant-sale-bulk/v1:7:12:2:0:3,15"))));
}

class InstantSaleBulkTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // Shared between the services under test and the holds a test takes itself; a hold on another
  // gate would not block the commands.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  // Goes up when the decision clock is asked, not when it is made, so a test can tell a real write
  // (1) from a replay or a repeated ignore (0).
  int clock_calls_ = 0;

  // Built anew for each call, so what a later call knows of an earlier one, such as a batch to
  // replay, cannot come from a field of this object.
  committed_services::InstantSaleReview writer() {
    return committed_services::InstantSaleReview(ticket(), domain::shared_built_in_rule_set());
  }
  committed_services::FrequentNotices notices() {
    return committed_services::FrequentNotices(ticket(), domain::shared_built_in_rule_set());
  }
  // The returned function captures the fixture by pointer and must not outlive the test.
  committed::DecisionTime clock() {
    return [this]() -> std::expected<std::string, domain::ViewError> {
      ++clock_calls_;
      return std::string(kTime);
    };
  }

  // The revision a summary and its digest are bound to. A reviewed sale or a confirmed batch moves
  // it on, while a replay or a repeated ignore leaves it alone.
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state"); }
  // Counts committed writes, including those that change no row. Together with `revision` it tells
  // "committed but changed nothing" from "did not commit".
  std::int64_t sequence() { return id_of("SELECT seq FROM tovren_txn"); }
  std::int64_t events() { return id_of("SELECT count(*) FROM instant_sale_review_event"); }
  std::int64_t batches() { return id_of("SELECT count(*) FROM instant_sale_batch"); }

  // The account is looked up apart from the numbers, so a test can ask for ACC-2's transaction
  // under ACC-1. The digest and batch id stay empty, which is enough for a summary but not for a
  // confirm.
  BulkApprovalRequest request(const std::vector<std::string>& numbers, std::string_view account = "ACC-1") {
    BulkApprovalRequest r;
    for (const std::string& number : numbers) r.transaction_ids.push_back(transaction_id_of(number));
    // Ascending order is what the manifest uses, so a test can join these ids as they stand and
    // get the same text.
    std::sort(r.transaction_ids.begin(), r.transaction_ids.end());
    r.account_id = account_id_of(std::string(account));
    r.revision = revision();
    return r;
  }
  // A failed summary is recorded as a test failure and gives an empty summary, so callers can read
  // its fields without a check of their own.
  BulkSummary summary(const BulkApprovalRequest& r) {
    auto s = writer().bulk_summary(r);
    EXPECT_TRUE(s) << s.error().code;
    return s ? *s : BulkSummary{};
  }
  // The request with the digest of its own summary and a batch id.
  BulkApprovalRequest confirmable(const std::vector<std::string>& numbers, int batch) {
    // The digest holds only for the revision read here. Any step that moves the revision between
    // this call and the confirm makes the request stale, so tests build it last.
    BulkApprovalRequest r = request(numbers);
    r.membership_digest = summary(r).membership_digest;
    r.batch_id = batch_of(batch);
    return r;
  }
  std::expected<BulkConfirmation, domain::ViewError> confirm(const BulkApprovalRequest& r) {
    return writer().bulk_confirm(r, clock());
  }
  // Folds success into the word "confirmed", so that one comparison covers both an unexpected
  // refusal and an unexpected success.
  std::string code(const BulkApprovalRequest& r) {
    auto done = confirm(r);
    return done ? std::string("confirmed") : done.error().code;
  }
  // "event/transaction/previous/reason/batch/revision/status/key" of every event, by event id.
  std::vector<std::string> event_rows() {
    std::vector<std::string> out;
    read_workspace([&](sqlite::Connection& c) {
      // In SQL, joining text with NULL gives NULL, so the columns that may be empty are replaced
      // by '-'; otherwise the whole row would be lost. Each string ends with the decision time.
      auto rows = sqlite::query_rows(
          c, "SELECT event_id||'/'||transaction_id||'/'||COALESCE(previous_event_id,'-')||'/'||reason||'/'||"
             "COALESCE(batch_id,'-')||'/'||applied_revision||'/'||underlying_status||'/'||COALESCE(phone_key,'-')||'/'||"
             "decided_at FROM instant_sale_review_event ORDER BY event_id");
      // The assertion leaves only the lambda. After a failed query the caller gets an empty list
      // and goes on, with the failure already recorded.
      ASSERT_TRUE(rows);
      for (const auto& row : *rows) out.push_back(std::get<std::string>(row[0]));
    });
    return out;
  }
};

TEST_F(InstantSaleBulkTest, TheSummaryClassifiesEachMemberAndBindsTheSelection) {
  // 4000003 and 4000004 are ready; 4000001 (Matched), 4000002 (Conflict),
  // 4000005 (NotApplicable) and 4000006 (a debit) are not eligible; ACC-2's
  // 5000001 is unknown for ACC-1.
  const BulkApprovalRequest r =
      request({"4000001", "4000002", "4000003", "4000004", "4000005", "4000006", "5000001"});
  const BulkSummary s = summary(r);
  // The count covers all seven requested ids, the unknown one included, while the total below
  // covers the six that were found.
  EXPECT_EQ(s.count, 7U);
  EXPECT_EQ(s.total_amount_minor, "12000");  // six found members of 20.00
  EXPECT_EQ(s.revision, std::to_string(revision()));
  // The four classes are, in order, not eligible, already approved, stale and unknown. Here 4 + 1
  // of the 7 members are ruled out, and the 2 ready ones do not make the selection eligible: one
  // member that is not ready is enough to block it.
  EXPECT_EQ(s.ineligible, (domain::BulkIneligible{4, 0, 0, 1}));
  EXPECT_FALSE(s.eligible);
  std::string ids;
  for (const std::int64_t id : r.transaction_ids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  const std::string manifest = "instant-sale-bulk/v1:" + std::to_string(r.account_id) + ":" + s.revision + ":7:12000:" + ids;
  EXPECT_EQ(s.membership_digest, hex_lower(sha256(std::string_view(manifest))));

  const BulkApprovalRequest ready = request({"4000003", "4000004"});
  const BulkSummary both = summary(ready);
  EXPECT_TRUE(both.eligible);
  EXPECT_EQ(both.total_amount_minor, "4000");
  // The same ids for another account are unknown there: another digest.
  BulkApprovalRequest elsewhere = ready;
  // Ids and revision stay the same. The account in the manifest changes, and the total drops from
  // 4000 to 0 because neither member is found.
  elsewhere.account_id = account_id_of("ACC-2");
  const BulkSummary other = summary(elsewhere);
  EXPECT_EQ(other.ineligible.unknown_transaction, 2U);
  EXPECT_NE(other.membership_digest, both.membership_digest);

  // An approved member counts as already approved; a revoked one is ready.
  review_instant_sale("4000003", "Approved");
  // The request is built again because the approval moved the revision; the earlier one would be
  // refused as stale.
  const BulkApprovalRequest after = request({"4000003", "4000004"});
  EXPECT_EQ(summary(after).ineligible, (domain::BulkIneligible{0, 1, 0, 0}));
  EXPECT_NE(summary(after).membership_digest, both.membership_digest);  // the revision moved on
  review_instant_sale("4000003", "Revoked");
  // The latest event of a sale decides its state, so a revocation makes it ready for a new
  // approval.
  EXPECT_TRUE(summary(request({"4000003", "4000004"})).eligible);

  // Refusals: a stale revision either way, an unknown account.
  BulkApprovalRequest stale = request({"4000003"});
  // A revision ahead of the workspace is refused just like one behind it: the check is for
  // equality, not for age.
  for (const std::int64_t behind : {stale.revision - 1, stale.revision + 1}) {
    BulkApprovalRequest moved = stale;
    moved.revision = behind;
    EXPECT_EQ(writer().bulk_summary(moved).error().code, "VIEW_STALE");
  }
  // The loop changed only copies, so this request still has the current revision and the unknown
  // account is its one defect.
  stale.account_id = 99;
  EXPECT_EQ(writer().bulk_summary(stale).error().code, "ACCOUNT_SCOPE_REQUIRED");

  // A classification that is not current makes every found member stale;
  // their amounts still count.
  write("UPDATE workspace_state SET classified_fingerprint=NULL WHERE singleton=1;");
  const BulkSummary unclassified = summary(request({"4000003", "4000006", "5000001"}));
  // The debit 4000006 now counts as stale and not as ineligible: without a current classification,
  // that test comes first. The unknown member stays unknown, and the total is 2 x 2000 = 4000.
  EXPECT_EQ(unclassified.ineligible, (domain::BulkIneligible{0, 0, 2, 1}));
  EXPECT_EQ(unclassified.total_amount_minor, "4000");
}

TEST_F(InstantSaleBulkTest, AConfirmWritesEveryEventTheBatchAndOneRevisionStep) {
  review_instant_sale("4000004", "Approved");
  review_instant_sale("4000004", "Revoked");  // events 1 and 2
  // The numbers are given in descending order on purpose; results and events below come in
  // ascending id order.
  const BulkApprovalRequest r = confirmable({"4000004", "4000003"}, 1);
  const std::int64_t r0 = r.revision;
  const auto done = confirm(r);
  ASSERT_TRUE(done) << done.error().code;
  const std::int64_t t3 = transaction_id_of("4000003");
  const std::int64_t t4 = transaction_id_of("4000004");
  // Two approvals move the revision by one step, not two, and both events carry that same new
  // revision.
  EXPECT_EQ(*done, (BulkConfirmation{batch_of(1), {t3, t4}, std::to_string(r0 + 1), false}));
  EXPECT_EQ(revision(), r0 + 1);
  // The time is taken once for the batch, so its events share one `decided_at`.
  EXPECT_EQ(clock_calls_, 1);
  const std::string applied = std::to_string(r0 + 1);
  const std::vector<std::string> rows = event_rows();
  ASSERT_EQ(rows.size(), 4U);
  // 4000003 had no event before, so its previous event is '-'.
  EXPECT_EQ(rows[2], "3/" + std::to_string(t3) + "/-/BulkApproval/" + batch_of(1) + "/" + applied +
                         "/Unmatched/0544444444/" + kTime);
  // This event is linked to event 2, the revocation, which was the sale's latest. The NotMatchable
  // sale has no phone key, hence the second '-'.
  EXPECT_EQ(rows[3], "4/" + std::to_string(t4) + "/2/BulkApproval/" + batch_of(1) + "/" + applied +
                         "/NotMatchable/-/" + kTime);
  EXPECT_EQ(id_of("SELECT member_count FROM instant_sale_batch"), 2);
  EXPECT_EQ(id_of("SELECT applied_revision FROM instant_sale_batch"), r0 + 1);

  // The same confirm again: the stored batch, no row, a committed write.
  const std::int64_t seq = sequence();
  clock_calls_ = 0;
  // The request still names revision r0 although the workspace is at r0 + 1. It is answered from
  // the stored batch, so the replay must be recognised before the revision and digest are
  // compared; otherwise a retry after a lost answer would be refused.
  const auto again = confirm(r);
  ASSERT_TRUE(again) << again.error().code;
  EXPECT_EQ(*again, (BulkConfirmation{batch_of(1), {t3, t4}, std::to_string(r0 + 1), true}));
  EXPECT_EQ(clock_calls_, 0);
  EXPECT_EQ(events(), 4);
  EXPECT_EQ(revision(), r0 + 1);
  EXPECT_EQ(sequence(), seq + 1);
  // The batch id with another selection.
  BulkApprovalRequest other = r;
  // A known batch id is replayed only for its own selection. With one of the two members gone it
  // is a mismatch, not a partial replay.
  other.transaction_ids = {t3};
  EXPECT_EQ(code(other), "INSTANT_SALE_SUMMARY_MISMATCH");

  // The batch's members as the activity log lists them.
  read_workspace([&](sqlite::Connection& c) {
    // The earlier manual events 1 and 2 of 4000004 are not part of the batch, so two rows are
    // expected and not four.
    const auto page =
        committed::read_batch_members_page(c, r.account_id, batch_of(1), domain::PageDefinition{std::nullopt, 0, 10});
    ASSERT_TRUE(page) << page.error().code;
    ASSERT_EQ(page->rows.size(), 2U);
    EXPECT_EQ(page->rows[0].transaction_number, "4000003");
    EXPECT_EQ(page->rows[0].event_id, 3);
    EXPECT_EQ(page->rows[1].transaction_number, "4000004");
    EXPECT_EQ(page->count, 2);
  });
}

TEST_F(InstantSaleBulkTest, AConfirmThatNoLongerMatchesItsSummaryWritesNothing) {
  const BulkApprovalRequest r = confirmable({"4000003", "4000004"}, 1);
  // Compares events and revision with their values just before the call, but expects no batch at
  // all. It can therefore be used only while no confirm in the test has succeeded, which is why
  // the successful one comes last.
  const auto refused = [&](const BulkApprovalRequest& request, const char* expected) {
    const std::int64_t before_events = events();
    const std::int64_t before_revision = revision();
    EXPECT_EQ(code(request), expected);
    EXPECT_EQ(events(), before_events);
    EXPECT_EQ(batches(), 0);
    EXPECT_EQ(revision(), before_revision);
  };
  // The digest of another selection, of another account, of another revision.
  BulkApprovalRequest digest_elsewhere = r;
  // Only the digest is borrowed from the smaller selection; batch id 2 is not used.
  digest_elsewhere.membership_digest = confirmable({"4000003"}, 2).membership_digest;
  refused(digest_elsewhere, "INSTANT_SALE_SUMMARY_MISMATCH");
  BulkApprovalRequest revision_behind = r;
  // A confirm reports an outdated revision as a summary mismatch, where a summary request reports
  // VIEW_STALE.
  revision_behind.revision -= 1;
  refused(revision_behind, "INSTANT_SALE_SUMMARY_MISMATCH");
  // A member that is not ready, with a digest that matches.
  const BulkApprovalRequest with_debit = confirmable({"4000003", "4000006"}, 3);
  // The digest is the true one for this selection, so the refusal comes from the debit itself:
  // members are classified again at confirm time.
  refused(with_debit, "INSTANT_SALE_SUMMARY_MISMATCH");
  // Another account's transaction, before the batch id is looked up.
  BulkApprovalRequest foreign = r;
  // The added id also makes the digest wrong, yet the account mismatch is reported, so that check
  // comes before the digest.
  foreign.transaction_ids.push_back(transaction_id_of("5000001"));
  refused(foreign, "INSTANT_SALE_ACCOUNT_MISMATCH");
  BulkApprovalRequest no_account = r;
  // The members do not belong to account 99 either. The unknown account is reported first.
  no_account.account_id = 99;
  refused(no_account, "ACCOUNT_SCOPE_REQUIRED");
  // The request's own forms.
  BulkApprovalRequest capital = r;
  // The length is right and only the case is wrong.
  capital.batch_id = std::string(32, 'A');
  refused(capital, "INVALID_FILTER");
  BulkApprovalRequest short_digest = r;
  short_digest.membership_digest.pop_back();
  refused(short_digest, "INVALID_FILTER");
  // A clock that fails.
  {
    const std::int64_t before = events();
    // The request itself would be accepted at this point, so the clock's error is the only reason
    // for the refusal, and it must reach the caller with its own code.
    auto failed = writer().bulk_confirm(r, []() -> std::expected<std::string, domain::ViewError> {
      return std::unexpected(domain::view_error("CLOCK_UNAVAILABLE"));
    });
    EXPECT_EQ(failed.error().code, "CLOCK_UNAVAILABLE");
    EXPECT_EQ(events(), before);
  }
  // The digest that matched a moment ago is stale after any other write.
  write("UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;");
  refused(r, "INSTANT_SALE_SUMMARY_MISMATCH");
  // A new summary at the moved revision is all that is needed; the refused attempts left nothing
  // that blocks the same members.
  const BulkApprovalRequest fresh = confirmable({"4000003", "4000004"}, 4);
  ASSERT_EQ(code(fresh), "confirmed");
}

TEST_F(InstantSaleBulkTest, EventIdsThatWouldPassTheLargestIdentifierAreRefused) {
  // 4000004 approved at event 2^53 - 3 and revoked at 2^53 - 2: a batch of
  // two would need 2^53.
  write("UPDATE workspace_state SET preview_revision=preview_revision+1 WHERE singleton=1;"
        "INSERT INTO instant_sale_review_event(event_id,transaction_id,previous_event_id,kind,reason,request_id,"
        "decided_at,applied_revision,underlying_status,underlying_conflict_state,underlying_reason,phone_key,"
        "rule_version) SELECT 9007199254740989," + std::to_string(transaction_id_of("4000004")) +
        ",NULL,'Approved','ManualApproval','" + std::string(32, 'c') +
        "','2024-03-07T10:00:00.000+02:00',(SELECT preview_revision FROM workspace_state),m.status,"
        "m.conflict_state,m.reason,m.normalized_key,m.rule_version FROM match_result m WHERE m.transaction_id=" +
        std::to_string(transaction_id_of("4000004")) + ";");
  // Takes the next id, 9007199254740990, and leaves only 9007199254740991 free.
  review_instant_sale("4000004", "Revoked");
  const BulkApprovalRequest two = confirmable({"4000003", "4000004"}, 1);
  // The first of the two events would still fit, but a batch is written whole or not at all.
  EXPECT_EQ(code(two), "PERSISTENCE_UNAVAILABLE");
  EXPECT_EQ(batches(), 0);
  // One member still fits, at 2^53 - 1 exactly.
  const BulkApprovalRequest one = confirmable({"4000003"}, 2);
  ASSERT_EQ(code(one), "confirmed");
  EXPECT_EQ(id_of("SELECT max(event_id) FROM instant_sale_review_event"), 9'007'199'254'740'991);
}

TEST_F(InstantSaleBulkTest, TheCommandsHoldTheGateAroundThePortCall) {
  committed_services::InstantSaleService service;
  service.gate = gate_;
  service.review = std::make_shared<committed_services::InstantSaleReview>(ticket(), domain::shared_built_in_rule_set());
  // An empty clock reading is enough here, since the answer checked below carries no time.
  service.clock = [] { return std::expected<platform::ClockReading, platform::ClockUnavailable>(platform::ClockReading{}); };
  const BulkApprovalRequest r = confirmable({"4000003"}, 1);
  const json::Json ids = json::Json::array({r.transaction_ids[0]});
  const json::Json account = r.account_id;
  const json::Json rev = std::to_string(r.revision);
  {
    // The hold lasts until the end of its block, so each block tests one mode and the confirm
    // after them finds the gate free.
    app::AccessGateHold other_write(gate_, app::AccessGateHold::Mode::Write);
    ASSERT_TRUE(other_write.held());
    // Another write holds the gate: summaries go on beside it; a confirm
    // meanwhile is refused.
    EXPECT_TRUE(run_bulk_summary(service, account, ids, rev));
    EXPECT_EQ(run_bulk_confirm(service, account, ids, json::Json(r.batch_id), json::Json(r.membership_digest), rev)
                  .error()
                  .code,
              "WORKSPACE_BUSY");
  }
  {
    app::AccessGateHold writer_hold(gate_, app::AccessGateHold::Mode::Exclusive);
    // Unlike the plain write hold above, an exclusive hold keeps readers out too.
    EXPECT_EQ(run_bulk_summary(service, account, ids, rev).error().code, "WORKSPACE_BUSY");
  }
  const auto done =
      run_bulk_confirm(service, account, ids, json::Json(r.batch_id), json::Json(r.membership_digest), rev);
  ASSERT_TRUE(done) << done.error().code;
  // Compared as text, which fixes the order of the fields as well: ids are JSON numbers, while the
  // revision is a string.
  EXPECT_EQ(json::dump(*done), R"({"batch_id":")" + r.batch_id + R"(","approved":[)" +
                                   std::to_string(r.transaction_ids[0]) + R"(],"revision":")" +
                                   std::to_string(r.revision + 1) + R"(","already_applied":false})");
}

// The standard history with two unheld numbers of ACC-1: "0555555555" on
// six credits (7000001-7000006) and "0566666666" on seven (7100001-7100007).
class FrequentNoticesTest : public InstantSaleBulkTest {
 protected:
  void SetUp() override {
    // The standard history has to be in place before the extra statement is committed on top of
    // it.
    InstantSaleBulkTest::SetUp();
    std::vector<tovren::testing::StatementRaw> rows;
    for (int i = 1; i <= 6; ++i) rows.push_back(row("700000" + std::to_string(i), "0555555555"));
    for (int i = 1; i <= 7; ++i) rows.push_back(row("710000" + std::to_string(i), "0566666666"));
    commit_statement(rows, tovren::testing::source_file(0x51));
  }
  // A credit whose only phone is column O (the SQL writer records no other).
  static tovren::testing::StatementRaw row(std::string number, std::string phone) {
    tovren::testing::StatementRaw raw = tovren::testing::merchant_row(std::move(number), std::move(phone));
    raw[15].clear();
    raw[25].clear();
    return raw;
  }
  // Within one test each call needs a batch number of its own, since a used batch id with another
  // selection is refused. The assertion ends only this helper, not the calling test.
  void approve(const std::vector<std::string>& numbers, int batch) {
    BulkApprovalRequest r = request(numbers);
    r.membership_digest = summary(r).membership_digest;
    r.batch_id = batch_of(batch);
    const auto done = confirm(r);
    ASSERT_TRUE(done) << done.error().code;
  }
  // Turns a page into one string: "key:count " for each candidate, then "next" with the cursor's
  // key, or "end" when no page follows. An error gives its code alone, so a refusal can be
  // compared in the same way.
  std::string page(std::uint32_t limit, const std::optional<committed::NoticeCursor>& after = std::nullopt) {
    auto read = notices().notice_candidates(limit, after);
    if (!read) return read.error().code;
    std::string out;
    for (const auto& c : read->candidates) out += c.phone_key + ":" + std::to_string(c.approved_transaction_count) + " ";
    out += read->next_after ? "next " + read->next_after->key : "end";
    return out;
  }
};

TEST_F(FrequentNoticesTest, SixApprovedSalesMakeACandidateUntilTheNumberIsIgnored) {
  approve({"7000001", "7000002", "7000003", "7000004", "7000005"}, 1);
  approve({"7100001", "7100002", "7100003", "7100004", "7100005"}, 2);
  EXPECT_EQ(page(10), "end");  // five each
  // The sixth approval comes from another batch: 5 + 1 = 6, counted per number across batches.
  approve({"7100006"}, 3);
  EXPECT_EQ(page(10), "0566666666:6 end");
  // A revoked approval does not count; approved again, it counts once.
  review_instant_sale("7100006", "Revoked");
  EXPECT_EQ(page(10), "end");
  review_instant_sale("7100006", "Approved");
  EXPECT_EQ(page(10), "0566666666:6 end");
  approve({"7100007"}, 5);
  review_instant_sale("4000003", "Approved");  // 0544444444 has one
  // The count goes on past the threshold of six, and a number with a single approval is left out.
  EXPECT_EQ(page(10), "0566666666:7 end");

  // Ignoring: once writes the row, twice still commits a write but neither
  // asks the clock nor changes the row.
  clock_calls_ = 0;
  const auto first = notices().ignore_number("0566666666", clock());
  ASSERT_TRUE(first) << first.error().code;
  EXPECT_EQ(*first, (committed::NoticeIgnoreResult{"0566666666", true}));
  EXPECT_EQ(clock_calls_, 1);
  const std::int64_t seq = sequence();
  const std::int64_t r = revision();
  // This clock would fail if it were asked, so success shows that an ignored number is found
  // before the time is needed.
  const auto second = notices().ignore_number("0566666666", []() -> std::expected<std::string, domain::ViewError> {
    return std::unexpected(domain::view_error("CLOCK_UNAVAILABLE"));
  });
  ASSERT_TRUE(second) << second.error().code;
  EXPECT_EQ(sequence(), seq + 1);
  EXPECT_EQ(revision(), r);
  EXPECT_EQ(id_of("SELECT count(*) FROM instant_sale_ignore"), 1);
  // The number has seven approved sales and is still left out: an ignore outweighs the count.
  EXPECT_EQ(page(10), "end");
  // A clock failure on a new key writes nothing.
  const auto clockless = notices().ignore_number("0555555555", []() -> std::expected<std::string, domain::ViewError> {
    return std::unexpected(domain::view_error("CLOCK_UNAVAILABLE"));
  });
  EXPECT_EQ(clockless.error().code, "CLOCK_UNAVAILABLE");
  EXPECT_EQ(id_of("SELECT count(*) FROM instant_sale_ignore"), 1);
  // A key of the wrong form is refused even though the clock works.
  EXPECT_EQ(notices().ignore_number("0066666666", clock()).error().code, "INVALID_FILTER");
}

TEST_F(FrequentNoticesTest, PagesFollowTheirCursorInCountThenKeyOrder) {
  approve({"7000001", "7000002", "7000003", "7000004", "7000005", "7000006", "7100001", "7100002", "7100003",
           "7100004", "7100005", "7100006"},
          1);
  // Both numbers have six approvals, so the key decides the order, ascending.
  EXPECT_EQ(page(10), "0555555555:6 0566666666:6 end");
  EXPECT_EQ(page(2), "0555555555:6 0566666666:6 end");  // exactly the limit: no cursor
  EXPECT_EQ(page(1), "0555555555:6 next 0555555555");
  // With equal counts the cursor's key decides: only keys after "0555555555" follow.
  EXPECT_EQ(page(1, committed::NoticeCursor{6, "0555555555"}), "0566666666:6 end");
  // The cursor's key sorts after both candidates, but its count of 7 places it before every 6,
  // since higher counts come first. Both candidates still follow it.
  EXPECT_EQ(page(1, committed::NoticeCursor{7, "0599999999"}), "0555555555:6 next 0555555555");
  EXPECT_EQ(page(0), "INVALID_FILTER");
  // A cursor with count 5 cannot have come from a page, because candidates start at six; it is
  // refused instead of giving an empty page.
  EXPECT_EQ(page(1, committed::NoticeCursor{5, "0555555555"}), "INVALID_FILTER");
  // Rows after a full page that are all excluded leave no cursor.
  ASSERT_TRUE(notices().ignore_number("0566666666", clock()));
  // "0566666666" still has six approvals behind this full page, but it is now ignored. A cursor
  // here would lead to an empty page.
  EXPECT_EQ(page(1), "0555555555:6 end");
  // An approved sale whose match result is no longer current does not count.
  write("UPDATE match_result SET explicitly_stale=1 WHERE transaction_id=(SELECT transaction_id FROM "
        "business_transaction WHERE transaction_number='7000001');");
  // One stale sale takes "0555555555" from 6 to 5, below the threshold, and the other number is
  // already ignored.
  EXPECT_EQ(page(10), "end");
  // A classification that is not current: the empty page, no error.
  write("UPDATE workspace_state SET classified_fingerprint=NULL WHERE singleton=1;");
  EXPECT_EQ(page(10), "end");
}

TEST_F(FrequentNoticesTest, TheNoticeCommandsHoldTheGateAndTheIgnoreTakesItFirst) {
  committed_services::FrequentNoticeService service{
      gate_, std::make_shared<committed_services::FrequentNotices>(ticket(), domain::shared_built_in_rule_set()),
      [] { return std::expected<platform::ClockReading, platform::ClockUnavailable>(platform::ClockReading{}); }};
  {
    app::AccessGateHold other_write(gate_, app::AccessGateHold::Mode::Write);
    // A page beside another write; an ignore meanwhile is refused, even with a malformed key.
    const auto listed = run_notice_candidates(service, json::Json(20), std::nullopt);
    ASSERT_TRUE(listed) << listed.error().code;
    // No sale is approved in this test, so the list is empty; the answer still carries the
    // revision and an explicit null cursor.
    EXPECT_EQ(json::dump(*listed), R"({"candidates":[],"revision":")" + std::to_string(revision()) +
                                       R"(","next_after":null})");
    EXPECT_EQ(run_notice_ignore(service, json::Json(5)).error().code, "WORKSPACE_BUSY");
  }
  {
    app::AccessGateHold writer_hold(gate_, app::AccessGateHold::Mode::Exclusive);
    EXPECT_EQ(run_notice_candidates(service, json::Json(20), std::nullopt).error().code, "WORKSPACE_BUSY");
  }
  // In turn: a number, null, a leading space, eleven digits, a wrong prefix, and an Arabic-Indic
  // digit six among ASCII digits. The last has ten characters but eleven bytes, and its literal is
  // split because a hex escape would otherwise swallow the digits that follow.
  for (const json::Json& key : {json::Json(5), json::Json(nullptr), json::Json(" 0566666666"),
                                json::Json("05666666660"), json::Json("0066666666"),
                                json::Json("05\xD9\xA6" "6666666")}) {
    EXPECT_EQ(run_notice_ignore(service, key).error().code, "INVALID_FILTER") << json::dump(key);
  }
  const auto ignored = run_notice_ignore(service, json::Json("0566666666"));
  ASSERT_TRUE(ignored) << ignored.error().code;
  EXPECT_EQ(json::dump(*ignored), R"({"phone_key":"0566666666","ignored":true})");
  // The command turned the clock reading into a stored time of 29 characters, the same length as
  // `kTime`, and the row records the rule version in force.
  EXPECT_EQ(id_of("SELECT count(*) FROM instant_sale_ignore WHERE length(ignored_at)=29 AND rule_version='v2-reviewed'"),
            1);
}

}  // namespace
}  // namespace instant_sale_bulk_test
}  // namespace tovren::commands
