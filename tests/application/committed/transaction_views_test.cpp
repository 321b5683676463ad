// The committed transaction readers through the committed views port, over
// the standard history imported through the import road followed by a
// second statement of ACC-2 that repeats 5000001 (so it has two active
// occurrences), leaves a row empty and adds 5000003: the detail of a transaction with its raw
// cells, interpreted values and matching explanation for every kind of
// match, the occurrences page, the occurrences and findings pages of an
// import with their filters and cursor, and the view commands' argument
// checks and reply shapes over the same port.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "application/committed/committed_views.h"
#include "base/sqlite_query.h"
#include "commands/transaction_views.h"
#include "domain/rule_set.h"
#include "committed_reader_fixture.h"
#include "imported_workspace.h"

namespace tovren::committed_services {
namespace transaction_views_test {
namespace {

using Json = nlohmann::ordered_json;
using domain::PageDefinition;
using tovren::testing::ImportFile;
using tovren::testing::StatementFile;

// The list is built on the first call and kept in a function-local static, so the reference that
// imports() hands out stays valid for the whole run and the tests share one copy.
const std::vector<ImportFile>& repeated_imports() {
  static const std::vector<ImportFile> files = [] {
    std::vector<ImportFile> out = tovren::testing::standard_imports();
    // Appended after the standard files, so this statement is imported last: 5000001 is already
    // known by then and becomes a Duplicate here, while 5000003 is New. The value-initialized row
    // between them is the empty one. Several tests depend on this order of three rows, which end
    // up at positions 3, 4 and 5.
    out.push_back(StatementFile{"statement-acc2-again.xlsx",
                                {tovren::testing::merchant_row("5000001", "0521111111", "ACC-2"),
                                 tovren::testing::StatementRaw{},
                                 tovren::testing::merchant_row("5000003", "0544444444", "ACC-2")}});
    return out;
  }();
  return files;
}

// Takes any result that converts to bool and has error().code, so one helper serves the detail,
// the pages and the failure messages. Success reads as "ok", which lets a check compare against a
// code without first testing for a value.
std::string code_of(const auto& result) { return result ? std::string("ok") : result.error().code; }

// Runs the committed views port over the workspace the base fixture prepares from imports(). The
// helpers read ids and the revision from the database instead of fixing them in the tests, so
// expectations follow whatever the import road assigned.
class TransactionViewsTest : public tovren::testing::CommittedReaderFixture {
 protected:
  const std::vector<ImportFile>& imports() const override { return repeated_imports(); }

  // Declared before views_ because members are initialized in declaration order and views_ takes
  // this gate in its initializer; swapping the two would pass on a pointer that is not yet
  // constructed.
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  CommittedViews views_{gate_, domain::shared_built_in_rule_set()};

  // Queried afresh on each call, so a test that writes to the workspace compares with the revision
  // in force after the write, not one remembered from the start.
  std::int64_t revision() { return id_of("SELECT preview_revision FROM workspace_state"); }
  // The import road stores each file under a name of its own that ends in
  // "-" and the file's name.
  std::int64_t import_of(const std::string& file) {
    // The dash in front of the name keeps the match exact at the end of the stored name:
    // '%-statement-acc2.xlsx' does not match a name ending in "-statement-acc2-again.xlsx", so the
    // two ACC-2 statements never get mixed up.
    return id_of("SELECT import_id FROM committed_import WHERE filename LIKE '%-" + file + "'");
  }
  // No pinned revision and offset 0, so the read takes whatever revision is current. Tests of
  // staleness or later pages build a PageDefinition of their own with a revision and an offset.
  static PageDefinition first_page(std::uint32_t limit = 50) { return PageDefinition{std::nullopt, 0, limit}; }

  // Uses EXPECT, not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
  // function that returns one. After a refusal the caller goes on with a default detail, and the
  // first failure printed names the number and the code.
  committed::TransactionDetail detail_of(const std::string& number) {
    auto detail = views_.transaction_detail(ticket(), number);
    EXPECT_TRUE(detail.has_value()) << number << ": " << code_of(detail);
    return detail ? std::move(*detail) : committed::TransactionDetail{};
  }

  void make_matching_not_current() {
    // Changes the fingerprint on the workspace row and leaves the match results where they are.
    // What follows therefore tests the workspace-wide currency check, not missing results.
    write("UPDATE workspace_state SET classified_fingerprint=zeroblob(32) WHERE singleton=1;");
  }
};

// Follows 5000001 through both ACC-2 statements: one transaction with one id, introduced by the
// earlier import, with two occurrences. The cells, the interpreted amounts and the findings are
// then checked on that single detail.
TEST_F(TransactionViewsTest, DetailOfATransactionSeenInTwoImports) {
  const std::int64_t first = import_of("statement-acc2.xlsx");
  const std::int64_t second = import_of("statement-acc2-again.xlsx");
  // The introducing import is the one that came first, so the later checks mean something only if
  // the ids rise in import order.
  ASSERT_LT(first, second);
  const committed::TransactionDetail d = detail_of("5000001");
  EXPECT_EQ(d.transaction_number, "5000001");
  EXPECT_EQ(d.transaction_id, transaction_id_of("5000001"));
  EXPECT_EQ(d.account, "ACC-2");
  EXPECT_EQ(d.label, std::nullopt);
  EXPECT_EQ(d.role, domain::AccountRole::Current);
  EXPECT_EQ(d.introduced_import_id, first);
  // Both imports are active, so both rows count. Once the second import is voided the same number
  // drops to 1, as the test of voided imports shows.
  EXPECT_EQ(d.occurrence_count, 2);
  EXPECT_EQ(d.transaction_type, "Pay to merchant");
  EXPECT_EQ(d.direction, tovren::testing::kCreditText);
  EXPECT_EQ(d.timestamp.size(), 16u);
  const tovren::testing::StatementRaw expected_raw = tovren::testing::merchant_row("5000001", "0521111111", "ACC-2");
  // Compares cell by cell rather than the rows as a whole, so a failure names the index of the
  // cell that differs.
  for (std::size_t i = 0; i < expected_raw.size(); ++i) EXPECT_EQ(d.raw[i], expected_raw[i]) << "cell " << i;
  EXPECT_EQ(d.interpreted.currency, "ILS");
  // The row is a credit, so the interpreted figures must fit together: 100.00 before plus 20.00
  // gives 120.00 after, with no fee to take off.
  EXPECT_EQ(d.interpreted.amount, "20.00");
  EXPECT_EQ(d.interpreted.total, "20.00");
  EXPECT_EQ(d.interpreted.balance_before, "100.00");
  EXPECT_EQ(d.interpreted.balance_after, "120.00");
  EXPECT_EQ(d.interpreted.fee, std::nullopt);
  EXPECT_FALSE(d.interpreted.rule_version.empty());
  EXPECT_EQ(d.review.review_state, domain::ReviewState::NoReview);
  EXPECT_EQ(d.review.head_event_id, std::nullopt);
  // The detail carries its revision as decimal text, whereas the pages carry a number; hence the
  // conversion here and none in the page tests.
  EXPECT_EQ(d.revision, std::to_string(revision()));
  // Every finding points at one of its active occurrences or names it.
  EXPECT_EQ(static_cast<std::int64_t>(d.findings.size()),
            id_of("SELECT count(*) FROM import_finding WHERE related_transaction_id=" +
                  std::to_string(d.transaction_id) +
                  " OR transaction_occurrence_id IN (SELECT occurrence_id FROM active_transaction_occurrence WHERE "
                  "transaction_id=" +
                  std::to_string(d.transaction_id) + ")"));
  // Without this, the count compared just above could not be read as the complete list, since a
  // shortened list would have its own size.
  EXPECT_FALSE(d.findings_truncated);
}

// One transaction of ACC-1 for each outcome of matching, with 4000006 as a second match through
// another contact. Each case checks that the status, the key, the holders, the reason about saving
// a contact and the operational classification agree with one another.
TEST_F(TransactionViewsTest, ExplanationOfEachKindOfMatch) {
  using C = domain::OperationalClassification;
  using R = committed::SaveContactReason;
  // The columns depend on each other: a key with one holder is Matched and attributes that
  // contact, a key with two is a Conflict and attributes nobody, and a key with none is Unmatched,
  // the one case in which a contact may be saved. The two cases without a key have no holders and
  // give NoValidKey.
  const struct {
    const char* number;
    const char* status;
    std::optional<std::string> key;
    std::vector<std::string> holders;
    R save;
    C classification;
    std::optional<std::string> attributed;
  } cases[] = {
      {"4000001", "Matched", "0521111111", {"Amal"}, R::NotUnmatched, C::ContactMatched, "Amal"},
      {"4000002", "Conflict", "0522222222", {"Basel", "Dana"}, R::NotUnmatched, C::ConflictUnresolved, std::nullopt},
      {"4000003", "Unmatched", "0544444444", {}, R::Eligible, C::AwaitingDecision, std::nullopt},
      {"4000004", "NotMatchable", std::nullopt, {}, R::NoValidKey, C::NotMatchableNeutral, std::nullopt},
      {"4000005", "NotApplicable", std::nullopt, {}, R::NoValidKey, C::NoMatchingNeeded, std::nullopt},
      {"4000006", "Matched", "0533333333", {"Dana"}, R::NotUnmatched, C::ContactMatched, "Dana"},
  };
  for (const auto& c : cases) {
    const committed::TransactionDetail d = detail_of(c.number);
    const committed::MatchingExplanation& e = d.explanation;
    EXPECT_TRUE(e.current) << c.number;
    EXPECT_EQ(e.status, c.status) << c.number;
    EXPECT_EQ(e.normalized_key, c.key) << c.number;
    EXPECT_EQ(e.attributed_contact, c.attributed) << c.number;
    // Collected in the order the explanation lists them and compared as a vector, so the order
    // counts: for 4000002 it must be Basel, then Dana.
    std::vector<std::string> names;
    for (const auto& holder : e.holders) {
      names.push_back(holder.display_name);
      // No decision has been made in this workspace, so there is no holder set that a contact
      // could be outside of.
      EXPECT_FALSE(holder.additional) << c.number;
      // Must stop the test here, because the next lines call front(), which is undefined on an
      // empty list.
      ASSERT_FALSE(holder.entries.empty()) << c.number;
      EXPECT_EQ(holder.entries.front().raw, *c.key) << c.number;
      EXPECT_EQ(holder.entries.front().phone_ref.kind, domain::PhoneRef::Kind::Imported) << c.number;
    }
    EXPECT_EQ(names, c.holders) << c.number;
    // The count is a field of its own and not the size of the list; the two agree here because the
    // lists are short. With 250 holders the list is cut while the count stays whole.
    EXPECT_EQ(e.holder_count, static_cast<std::int64_t>(c.holders.size())) << c.number;
    EXPECT_EQ(e.resolution, std::nullopt) << c.number;
    EXPECT_EQ(d.save_contact.reason, c.save) << c.number;
    // The flag must follow the reason: true for Eligible and false for each other reason in the
    // table.
    EXPECT_EQ(d.save_contact.eligible, c.save == R::Eligible) << c.number;
    EXPECT_EQ(d.review.operational_classification, c.classification) << c.number;
    ASSERT_TRUE(e.matching_fingerprint.has_value()) << c.number;
    // A 32-byte digest written as hex takes two characters per byte, which makes 64.
    EXPECT_EQ(e.matching_fingerprint->size(), 64u) << c.number;
    EXPECT_TRUE(e.rule_version.has_value()) << c.number;
    // Cells are indexed from 0, so index 14 is the fifteenth column, O (A is 0, N is 13). It is
    // the column that matching_field names for the cases with a key.
    EXPECT_EQ(e.raw_value, d.raw[14]) << c.number;
    // The status is a const char*, so it is wrapped in a string_view to compare the characters and
    // not the pointers. NotMatchable has no key either and falls through both branches, so its
    // matching field is not checked here.
    if (std::string_view(c.status) == "NotApplicable") {
      EXPECT_EQ(e.matching_field, std::nullopt);
      EXPECT_EQ(e.phone_state, std::nullopt);
    } else if (c.key) {
      EXPECT_EQ(e.matching_field, "O") << c.number;
    }
  }
  // A phone with a valid key is evaluated Valid; an absent one has no
  // phone row to evaluate.
  EXPECT_EQ(detail_of("4000001").explanation.phone_state, "Valid");
  EXPECT_EQ(detail_of("4000004").explanation.phone_state, std::nullopt);
}

// Covers staleness of the whole workspace. The explanation, the save decision and the
// classification all turn to their not-current form together, so a reader of the detail never sees
// a match status beside a NotCurrent classification.
TEST_F(TransactionViewsTest, MatchingNotCurrentGivesTheEmptyExplanation) {
  make_matching_not_current();
  const committed::TransactionDetail d = detail_of("4000003");
  // Compared with a default-constructed explanation as a whole, so a single field filled in from
  // the old match result would fail the test. While matching was current, this same transaction
  // was Unmatched with a key.
  EXPECT_EQ(d.explanation, committed::MatchingExplanation{});
  EXPECT_EQ(d.save_contact.reason, committed::SaveContactReason::NotCurrent);
  // While matching is current 4000003 is the eligible case, so a false here comes from the lost
  // currency and not from the transaction itself.
  EXPECT_FALSE(d.save_contact.eligible);
  EXPECT_EQ(d.review.operational_classification, domain::OperationalClassification::NotCurrent);
  // The rest of the detail is read all the same.
  EXPECT_EQ(d.interpreted.amount, "20.00");
  EXPECT_EQ(d.occurrence_count, 1);
}

// Two independent checks on one workspace: the review fields after an approval, then the reader of
// holders called directly, with and without a decision.
TEST_F(TransactionViewsTest, ReviewEventsAndHoldersOfAnActiveDecision) {
  review_instant_sale("4000003", "Approved");
  const committed::TransactionDetail reviewed = detail_of("4000003");
  EXPECT_EQ(reviewed.review.review_state, domain::ReviewState::Approved);
  // The head is the latest event of this transaction. The expected id is read from the event
  // table, so the check does not depend on how ids are handed out.
  EXPECT_EQ(reviewed.review.head_event_id,
            id_of("SELECT max(event_id) FROM instant_sale_review_event WHERE transaction_id=" +
                  std::to_string(reviewed.transaction_id)));
  // The holders of a key under an active decision: none is additional while
  // every current holder is in the decision's holder set.
  const std::string key(tovren::testing::StandardWorkspace::kSharedKey);
  // Gives the shared key an active decision and returns its ids; the decision's id is what the
  // reader below needs to tell additional holders from those the decision already covers.
  const auto ids = activate_resolution(key, contact_id_of("Basel"));
  read_workspace([&](sqlite::Connection& c) {
    // The limit is far above the two holders, so nothing is cut off here. An ASSERT inside this
    // lambda leaves the lambda and not the test, which is enough because the reads are its last
    // step.
    auto holders = committed::read_explanation_holders(c, key, 201, ids.decision_id);
    ASSERT_TRUE(holders.has_value());
    ASSERT_EQ(holders->size(), 2u);
    // Holders come in rising contact id. The explanation test below relies on the same order when
    // it expects contacts 1 to 200 in the list.
    EXPECT_LT((*holders)[0].contact_id, (*holders)[1].contact_id);
    EXPECT_FALSE((*holders)[0].additional);
    EXPECT_FALSE((*holders)[1].additional);
    // The key still has two holders, as the read above shows, so a size of 1 proves that the limit
    // is applied. Passing no decision id is accepted as well.
    auto limited = committed::read_explanation_holders(c, key, 1, std::nullopt);
    ASSERT_TRUE(limited.has_value());
    EXPECT_EQ(limited->size(), 1u);
  });
}

// Covers staleness of a single result. A new statement matched after the decision shows the
// resolved conflict, while the older result for the same key counts as stale although the
// workspace is current.
TEST_F(TransactionViewsTest, AKeyResolvedByADecisionAndAResultLeftStale) {
  commit_acc3_over_the_resolved_shared_key();
  const committed::TransactionDetail resolved = detail_of("6000001");
  const committed::MatchingExplanation& e = resolved.explanation;
  EXPECT_TRUE(e.current);
  // A decision does not turn the status into Matched: it stays Conflict, and conflict_state
  // together with the attributed contact tells that it is settled. An open conflict has the same
  // status but no attributed contact.
  EXPECT_EQ(e.status, "Conflict");
  EXPECT_EQ(e.conflict_state, "Resolved");
  EXPECT_EQ(e.attributed_contact, "Dana");
  ASSERT_TRUE(e.resolution.has_value());
  EXPECT_EQ(e.resolution->state, "Active");
  EXPECT_EQ(e.resolution->selected_contact_id, contact_id_of("Dana"));
  EXPECT_EQ(e.resolution->selected_contact, "Dana");
  // The length of a local time with milliseconds and offset, such as
  // 2024-03-05T09:07:00.000+02:00: 10 for the date, 1 for the T, 12 for the time and 6 for the
  // offset. The moment itself depends on the clock, so the length alone is checked.
  EXPECT_EQ(e.resolution->activated_at.size(), 29u);
  EXPECT_EQ(e.resolution->additional_holders, 0);
  // Both holders stay listed although one was selected; the decision chooses the attribution and
  // does not remove the other contact from the key.
  ASSERT_EQ(e.holders.size(), 2u);
  for (const auto& holder : e.holders) EXPECT_FALSE(holder.additional) << holder.display_name;
  EXPECT_EQ(resolved.review.operational_classification, domain::OperationalClassification::ResolvedByDecision);
  EXPECT_EQ(resolved.role, domain::AccountRole::Current);

  // ACC-1's result for the key was made before the decision: stale, so its
  // explanation is the empty one while the workspace's matching is current.
  const committed::TransactionDetail stale = detail_of("4000002");
  EXPECT_EQ(stale.explanation, committed::MatchingExplanation{});
  EXPECT_EQ(stale.save_contact.reason, committed::SaveContactReason::NotCurrent);
  EXPECT_EQ(stale.review.operational_classification, domain::OperationalClassification::NotCurrent);
  // Another transaction of the same account keeps its explanation, so the stale result of 4000002
  // does not spread to its neighbours.
  EXPECT_TRUE(detail_of("4000001").explanation.current);
}

// Voiding splits the views in two: those about a transaction count active occurrences and forget
// the voided ones, while the pages of the import itself go on listing what it brought in.
TEST_F(TransactionViewsTest, AVoidedImportLeavesTheActiveViewsButKeepsItsOwnPages) {
  const std::int64_t first = import_of("statement-acc2.xlsx");
  const std::int64_t voided = import_of("statement-acc2-again.xlsx");
  // Counted before the void is written, so the last check compares the page with the state of the
  // import while it was still active.
  const std::int64_t findings = id_of("SELECT count(*) FROM import_finding WHERE import_id=" + std::to_string(voided));
  // Written straight into the table, so the test covers how the readers treat a void and not the
  // operation that makes one.
  write("INSERT INTO import_void VALUES(" + std::to_string(voided) + ",'2024-03-05T09:07:00.000+02:00',1,1,0,0);");

  const committed::TransactionDetail kept = detail_of("5000001");
  // Down from 2: the repeated row belonged to the voided import, and the transaction survives
  // through the row of the first statement.
  EXPECT_EQ(kept.occurrence_count, 1);
  EXPECT_EQ(kept.introduced_import_id, first);
  auto occurrences = views_.transaction_occurrences_page(ticket(), "5000001", first_page());
  ASSERT_TRUE(occurrences.has_value());
  EXPECT_EQ(occurrences->count, 1);
  ASSERT_EQ(occurrences->rows.size(), 1u);
  EXPECT_EQ(occurrences->rows[0].import_id, first);
  // A number carried only by the voided import is no longer found.
  EXPECT_EQ(code_of(views_.transaction_detail(ticket(), "5000003")), "NOT_FOUND");
  // The page answers as the detail does: with no active occurrence left the transaction is not
  // found, instead of giving an empty page.
  EXPECT_EQ(code_of(views_.transaction_occurrences_page(ticket(), "5000003", first_page())), "NOT_FOUND");
  // The voided import's own rows and findings are still listed.
  auto rows = views_.import_occurrences_page(ticket(), voided, {}, first_page());
  ASSERT_TRUE(rows.has_value());
  // The three rows include the empty one, and 5000003 is listed here although its transaction can
  // no longer be opened.
  EXPECT_EQ(rows->count, 3);
  auto listed = views_.import_findings_page(ticket(), voided, committed::FindingFilter{}, first_page(200));
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->count, findings);
}

TEST_F(TransactionViewsTest, DetailRefusals) {
  // The number is matched exactly: 5000001 exists, yet with a space on either side it is not
  // found, so nothing is trimmed. The port gives NOT_FOUND for the empty text too; the command in
  // front of it refuses that earlier, as INVALID_FILTER.
  const std::string numbers[] = {"9999999", "5000001 ", " 5000001", ""};
  for (const std::string& number : numbers) {
    // The brackets in the message make a leading or trailing space visible when a case fails.
    EXPECT_EQ(code_of(views_.transaction_detail(ticket(), number)), "NOT_FOUND") << "[" << number << "]";
  }
}

// Pages through the two occurrences of 5000001 and fixes the order of the checks: the pinned
// revision first, then whether the number exists.
TEST_F(TransactionViewsTest, OccurrencesPageInImportOrderWithRawCells) {
  const std::int64_t first = import_of("statement-acc2.xlsx");
  const std::int64_t second = import_of("statement-acc2-again.xlsx");
  auto page = views_.transaction_occurrences_page(ticket(), "5000001", first_page());
  ASSERT_TRUE(page.has_value()) << code_of(page);
  EXPECT_EQ(page->count, 2);
  EXPECT_EQ(page->revision, revision());
  ASSERT_EQ(page->rows.size(), 2u);
  const tovren::testing::StatementRaw expected_raw = tovren::testing::merchant_row("5000001", "0521111111", "ACC-2");
  // The same cells are classified differently by import: New where the number was first seen and
  // Duplicate in the later statement. The order of the entries is the expected order of the page.
  const struct {
    std::int64_t import_id;
    const char* file;
    const char* classification;
  } expected[] = {{first, "statement-acc2.xlsx", "New"}, {second, "statement-acc2-again.xlsx", "Duplicate"}};
  for (std::size_t i = 0; i < 2; ++i) {
    const committed::OccurrenceRow& row = page->rows[i];
    EXPECT_EQ(row.import_id, expected[i].import_id);
    EXPECT_TRUE(row.file_name.ends_with(std::string("-") + expected[i].file)) << row.file_name;
    EXPECT_EQ(row.classification, expected[i].classification);
    EXPECT_EQ(row.source_kind, "TransactionsXlsx");
    // Both files carry this transaction in their first data row, whose position is 3; the rows
    // after it go on with 4 and 5.
    EXPECT_EQ(row.position, 3);
    EXPECT_EQ(row.transaction_number, "5000001");
    ASSERT_TRUE(row.raw.has_value());
    // This form of std::equal takes the length from the first range and reads as many cells from
    // the second, so the expected row must have at least as many cells as the one listed.
    EXPECT_TRUE(std::equal(row.raw->begin(), row.raw->end(), expected_raw.begin()));
    EXPECT_EQ((*row.raw)[12], "");  // an empty cell is an empty text
    // The contact fields belong to the cards of a contact file and stay absent on statement rows,
    // though both kinds share one row type.
    EXPECT_EQ(row.contact_id, std::nullopt);
    EXPECT_EQ(row.effective_contact_name, std::nullopt);
  }
  // A later page, and one past the end, keep the whole count.
  auto later = views_.transaction_occurrences_page(ticket(), "5000001", PageDefinition{revision(), 1, 50});
  ASSERT_TRUE(later.has_value());
  // Offset 1 skips the first import's row, which leaves the later one. The count stays 2, because
  // it describes the whole list and not the page.
  ASSERT_EQ(later->rows.size(), 1u);
  EXPECT_EQ(later->rows[0].import_id, second);
  auto beyond = views_.transaction_occurrences_page(ticket(), "5000001", PageDefinition{revision(), 2, 50});
  ASSERT_TRUE(beyond.has_value());
  // An offset equal to the count is not an error: the page is empty and the count is still
  // reported.
  EXPECT_TRUE(beyond->rows.empty());
  EXPECT_EQ(beyond->count, 2);
  // Staleness comes before the missing number.
  EXPECT_EQ(code_of(views_.transaction_occurrences_page(ticket(), "nope", PageDefinition{revision() + 1, 0, 5})),
            "VIEW_STALE");
  // The same unknown number without a pin reaches the lookup, which shows that the stale pin was
  // what decided the answer above.
  EXPECT_EQ(code_of(views_.transaction_occurrences_page(ticket(), "nope", first_page())), "NOT_FOUND");
}

// Checks the findings of each imported file against the table itself: the number, the order, the
// filters, and that paging neither loses nor repeats a row. Reading the expected counts by SQL
// keeps the test independent of how many findings the import rules produce.
TEST_F(TransactionViewsTest, FindingsPageOrderFilterAndCursor) {
  for (const char* file : {"contacts.vcf", "statement-acc1.xlsx", "statement-acc2.xlsx",
                           "statement-acc2-again.xlsx"}) {
    const std::int64_t import_id = import_of(file);
    const std::string id = std::to_string(import_id);
    auto all = views_.import_findings_page(ticket(), import_id, committed::FindingFilter{}, first_page(200));
    ASSERT_TRUE(all.has_value()) << file << ": " << code_of(all);
    EXPECT_EQ(all->count, id_of("SELECT count(*) FROM import_finding WHERE import_id=" + id)) << file;
    // Makes sure that the whole list fits in this one page. It serves as the reference for the
    // order and the paging below, which would prove little against a shortened list.
    EXPECT_EQ(static_cast<std::int64_t>(all->rows.size()), all->count) << file;
    EXPECT_EQ(all->revision, revision());
    // Starts at 1 because each step compares a row with the one before it; a list of no or one
    // finding passes without a comparison.
    for (std::size_t i = 1; i < all->rows.size(); ++i) {
      const auto& a = all->rows[i - 1];
      const auto& b = all->rows[i];
      // Warnings come before the rest. Sorted as plain text the severities would fall the other
      // way round, "Info" before "Warning", hence a rank in place of the text itself.
      const auto rank = [](const committed::ImportFindingRow& r) { return r.severity == "Warning" ? 0 : 1; };
      // Within a severity the order is by code, then by finding id. The comparison is strict, so a
      // finding listed twice in a row would fail as well.
      EXPECT_TRUE(std::tuple(rank(a), a.code, a.finding_id) < std::tuple(rank(b), b.code, b.finding_id)) << file;
    }
    for (const auto& row : all->rows) {
      EXPECT_EQ(row.import_id, import_id);
      EXPECT_GE(row.item_count, 1);
    }
    // One severity; a code no finding has.
    committed::FindingFilter warnings;
    warnings.severity = committed::FindingSeverity::Warning;
    auto warned = views_.import_findings_page(ticket(), import_id, warnings, first_page(200));
    ASSERT_TRUE(warned.has_value());
    // The count follows the filter: it is the number of warnings and not the number of findings in
    // the import.
    EXPECT_EQ(warned->count,
              id_of("SELECT count(*) FROM import_finding WHERE severity='Warning' AND import_id=" + id));
    for (const auto& row : warned->rows) EXPECT_EQ(row.severity, "Warning");
    committed::FindingFilter unknown;
    unknown.severity = committed::FindingSeverity::Info;
    // A well-formed code that no finding uses is an ordinary filter with no hits. It gives an
    // empty page, not an error.
    unknown.code = "NO_SUCH_CODE";
    auto none = views_.import_findings_page(ticket(), import_id, unknown, first_page());
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none->count, 0);
    EXPECT_TRUE(none->rows.empty());
    // Paged one at a time, the pages make up the whole list.
    std::vector<committed::ImportFindingRow> paged;
    // Runs one step past the end on purpose. With 2 findings the offsets are 0, 1 and 2, and the
    // last one must give an empty page that still reports a count of 2.
    for (std::uint64_t offset = 0; offset < static_cast<std::uint64_t>(all->count) + 1; ++offset) {
      auto one = views_.import_findings_page(ticket(), import_id, committed::FindingFilter{},
                                             PageDefinition{revision(), offset, 1});
      ASSERT_TRUE(one.has_value());
      EXPECT_EQ(one->count, all->count);
      paged.insert(paged.end(), one->rows.begin(), one->rows.end());
    }
    // Equal as whole lists, so the order must also hold across separate reads; an order with ties
    // could shift rows between pages.
    EXPECT_EQ(paged, all->rows) << file;
  }
  // The second statement has findings: its repeated row at least.
  EXPECT_GT(id_of("SELECT count(*) FROM import_finding WHERE import_id=" +
                  std::to_string(import_of("statement-acc2-again.xlsx"))),
            0);
  // An import that does not exist is refused, unlike an existing import without matching findings,
  // which gives an empty page. The next check adds a wrong pin and gets VIEW_STALE, so the
  // revision is compared before the import is looked up.
  EXPECT_EQ(code_of(views_.import_findings_page(ticket(), 999, committed::FindingFilter{}, first_page())),
            "NOT_FOUND");
  EXPECT_EQ(code_of(views_.import_findings_page(ticket(), 999, committed::FindingFilter{},
                                                PageDefinition{revision() + 1, 0, 5})),
            "VIEW_STALE");
}

// The same page serves both kinds of import. A statement fills the number and the raw cells, a
// contact file fills the contact fields, and each leaves the other's fields absent.
TEST_F(TransactionViewsTest, ImportOccurrencesOfStatementsAndContacts) {
  using W = committed::OccurrenceClassification;
  const std::int64_t statement = import_of("statement-acc2-again.xlsx");
  auto rows = views_.import_occurrences_page(ticket(), statement, {}, first_page());
  ASSERT_TRUE(rows.has_value()) << code_of(rows);
  EXPECT_EQ(rows->count, 3);
  ASSERT_EQ(rows->rows.size(), 3u);
  // The expected rows in file order. The empty row keeps its place with no number, so a reader can
  // still relate positions to the file.
  const struct {
    std::optional<std::string> number;
    const char* classification;
  } expected[] = {{"5000001", "Duplicate"}, {std::nullopt, "EmptyRow"}, {"5000003", "New"}};
  for (std::size_t i = 0; i < 3; ++i) {
    const committed::OccurrenceRow& row = rows->rows[i];
    EXPECT_EQ(row.transaction_number, expected[i].number) << i;
    EXPECT_EQ(row.classification, expected[i].classification) << i;
    // Rows are numbered from 3 on, so the three rows sit at 3, 4 and 5; the empty row takes up a
    // position like the others.
    EXPECT_EQ(row.position, static_cast<std::int64_t>(3 + i));
    EXPECT_EQ(row.import_id, statement);
    EXPECT_TRUE(row.file_name.ends_with("-statement-acc2-again.xlsx")) << row.file_name;
    EXPECT_EQ(row.source_kind, "TransactionsXlsx");
    ASSERT_TRUE(row.raw.has_value());
    // The first cell holds the transaction number. For the empty row the number is absent but the
    // cell is an empty text, and value_or brings the two together.
    EXPECT_EQ((*row.raw)[0], row.transaction_number.value_or("")) << i;
    EXPECT_EQ(row.contact_id, std::nullopt);
    EXPECT_EQ(row.property_count, std::nullopt);
  }
  // An empty row still has its raw cells, each of them an empty text. That differs from a contact
  // card, where raw is absent altogether.
  EXPECT_TRUE(std::all_of(rows->rows[1].raw->begin(), rows->rows[1].raw->end(),
                          [](const std::string& cell) { return cell.empty(); }));

  const std::int64_t contacts = import_of("contacts.vcf");
  auto cards = views_.import_occurrences_page(ticket(), contacts, {}, first_page());
  ASSERT_TRUE(cards.has_value()) << code_of(cards);
  EXPECT_EQ(cards->count, 4);
  std::vector<std::string> names;
  for (const auto& card : cards->rows) {
    // A missing name becomes "?", so it shows up in the comparison of the names below instead of
    // being read from an empty optional.
    names.push_back(card.contact_name.value_or("?"));
    EXPECT_EQ(card.source_kind, "ContactsVcf");
    EXPECT_EQ(card.classification, "New");
    // No contact has been edited in this workspace, so the name in effect is still the one on the
    // card.
    EXPECT_EQ(card.effective_contact_name, card.contact_name);
    EXPECT_EQ(card.contact_removed, false);
    // The fallback of 0 makes a missing property count fail the check as well as one that is too
    // small.
    EXPECT_GE(card.property_count.value_or(0), 3);
    EXPECT_TRUE(card.physical_line_start.has_value());
    EXPECT_EQ(card.raw, std::nullopt);
    EXPECT_EQ(card.transaction_number, std::nullopt);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Amal", "Basel", "Dana", "Fadi"}));

  // The filter's words, translated for the import's kind.
  const struct {
    std::int64_t import_id;
    std::vector<W> words;
    std::int64_t count;
  } cases[] = {
      {statement, {W::Duplicate}, 1},
      {statement, {W::New, W::Duplicate}, 2},
      {statement, {W::EmptyRow}, 1},
      {statement, {W::EmptyCard}, 0},
      {statement, {W::EmptyCard, W::New}, 1},
      {contacts, {W::InFileDuplicate, W::EmptyRow}, 0},
      {contacts, {W::InFileDuplicate, W::New}, 4},
      {contacts, {W::EmptyCard}, 0},
  };
  for (const auto& c : cases) {
    auto page = views_.import_occurrences_page(ticket(), c.import_id, c.words, first_page());
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(page->count, c.count) << c.import_id << " " << c.words.size();
    // The counts stay well below the limit of 50, so the rows on the page must equal the filtered
    // count.
    EXPECT_EQ(static_cast<std::int64_t>(page->rows.size()), c.count);
  }
  EXPECT_EQ(code_of(views_.import_occurrences_page(ticket(), 999, {}, first_page())), "NOT_FOUND");
  EXPECT_EQ(code_of(views_.import_occurrences_page(ticket(), 999, {}, PageDefinition{revision() + 1, 0, 5})),
            "VIEW_STALE");
}

// ---- the commands ----

TEST(TransactionViewArguments, OccurrenceFilterShapes) {
  using W = committed::OccurrenceClassification;
  // The filter may be an object or an array with the list as its first element, and either may
  // leave the list out. Repeated words, other letter case, unknown members and extra elements are
  // refused. A null list is refused as well, unlike the null members of the findings filter.
  const struct {
    const char* filter;
    bool accepted;
    std::vector<W> words;
  } cases[] = {
      {R"({})", true, {}},
      {R"({"classifications":[]})", true, {}},
      {R"([])", true, {}},
      {R"([["EmptyCard","New"]])", true, {W::EmptyCard, W::New}},
      {R"({"classifications":["InFileDuplicate","EmptyRow","Duplicate"]})", true,
       {W::InFileDuplicate, W::EmptyRow, W::Duplicate}},
      {R"({"classifications":["New","New"]})", false, {}},
      {R"({"classifications":["new"]})", false, {}},
      {R"({"classifications":[1]})", false, {}},
      {R"({"classifications":null})", false, {}},
      {R"({"classifications":"New"})", false, {}},
      {R"({"kinds":[]})", false, {}},
      {R"([[],[]])", false, {}},
      {R"([null])", false, {}},
      {R"(null)", false, {}},
      {R"("New")", false, {}},
      {R"(0)", false, {}},
      {R"(false)", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = commands::parse_occurrence_filter(Json::parse(c.filter));
    // Ends the test on a mismatch, because the branches below read either the value or the error
    // and need to know which one is there.
    ASSERT_EQ(parsed.has_value(), c.accepted) << c.filter;
    if (parsed) {
      // Compared as a vector, so the words must come out in the order given: EmptyCard before New,
      // although rows are selected by membership alone.
      EXPECT_EQ(*parsed, c.words) << c.filter;
    } else {
      EXPECT_EQ(parsed.error().code, "INVALID_FILTER") << c.filter;
    }
  }
}

TEST(TransactionViewArguments, FindingFilterShapes) {
  // Null and absent mean the same for both members, and an array may stop early. It may not run
  // long: a third element is refused even when it is null. The codes in the table pass with
  // capitals, digits and underscores, and fail with small letters, a hyphen, a space or no
  // characters.
  const struct {
    const char* filter;
    bool accepted;
    std::optional<committed::FindingSeverity> severity;
    std::optional<std::string> code;
  } cases[] = {
      {R"({})", true, std::nullopt, std::nullopt},
      {R"({"severity":null,"code":null})", true, std::nullopt, std::nullopt},
      {R"([])", true, std::nullopt, std::nullopt},
      {R"({"severity":"Warning"})", true, committed::FindingSeverity::Warning, std::nullopt},
      {R"({"severity":"Info","code":"BALANCE_CHAIN_BREAK"})", true, committed::FindingSeverity::Info,
       "BALANCE_CHAIN_BREAK"},
      {R"([null,"X9_"])", true, std::nullopt, "X9_"},
      {R"(["Warning"])", true, committed::FindingSeverity::Warning, std::nullopt},
      {R"(["Warning",null,null])", false, {}, {}},
      {R"({"severity":"warning"})", false, {}, {}},
      {R"({"severity":"RecordBlocking"})", false, {}, {}},
      {R"({"code":"lower"})", false, {}, {}},
      {R"({"code":"A-B"})", false, {}, {}},
      {R"({"code":"A B"})", false, {}, {}},
      {R"({"code":""})", false, {}, {}},
      {R"({"code":7})", false, {}, {}},
      {R"({"kind":"Warning"})", false, {}, {}},
      {R"(null)", false, {}, {}},
      {R"("Warning")", false, {}, {}},
      {R"(3)", false, {}, {}},
      {R"(true)", false, {}, {}},
  };
  for (const auto& c : cases) {
    auto parsed = commands::parse_finding_filter(Json::parse(c.filter));
    ASSERT_EQ(parsed.has_value(), c.accepted) << c.filter;
    if (!parsed) {
      EXPECT_EQ(parsed.error().code, "INVALID_FILTER") << c.filter;
      // A refused filter has no value to compare, so the case ends here.
      continue;
    }
    EXPECT_EQ(parsed->severity, c.severity) << c.filter;
    EXPECT_EQ(parsed->code, c.code) << c.filter;
  }
  Json long_code = Json::object();
  // The two sides of the length limit on a code: 64 characters pass and 65 are refused. The letter
  // is a permitted one, so the length is what decides.
  long_code["code"] = std::string(64, 'A');
  EXPECT_TRUE(commands::parse_finding_filter(long_code).has_value());
  long_code["code"] = std::string(65, 'A');
  EXPECT_FALSE(commands::parse_finding_filter(long_code).has_value());
  // The cap is on the filter's compact text, whatever it holds.
  Json big = Json::array({nullptr, std::string(4'200, 'A')});
  EXPECT_FALSE(commands::parse_finding_filter(big).has_value());
}

TEST(TransactionViewArguments, TransactionNumberLengthInCharacters) {
  const std::string arabic_letter = "\xD8\xA8";  // two bytes
  std::string arabic;
  // Gives 32,767 letters in 65,534 bytes. Accepting it shows that the limit counts characters,
  // since by bytes it would be twice over.
  for (int i = 0; i < 32'767; ++i) arabic += arabic_letter;
  // Each alphabet is tried at 32,767 characters and at one more, so the limit must fall in the
  // same place for one-byte and two-byte text. The empty number is refused by this check as well.
  const struct {
    std::string number;
    bool accepted;
  } cases[] = {
      {"", false},
      {"1", true},
      {std::string(32'767, '7'), true},
      {std::string(32'768, '7'), false},
      {arabic, true},
      {arabic + arabic_letter, false},
  };
  for (const auto& c : cases) {
    // Prints the size and not the number, which would flood the log with tens of thousands of
    // characters.
    EXPECT_EQ(commands::check_transaction_number(c.number).has_value(), c.accepted) << c.number.size() << " bytes";
  }
}

TEST(TransactionViewRows, ColumnLettersAndRawColumns) {
  // Ordinals start at 1 and end at 37, the number of raw cells. After Z the letters double: 27 is
  // AA, 28 is AB and 37 is AK. Anything outside that range, such as 0, 38 or a negative number,
  // has no letters.
  const struct {
    std::int64_t ordinal;
    std::optional<std::string> letters;
  } cases[] = {{1, "A"}, {26, "Z"}, {27, "AA"}, {28, "AB"}, {37, "AK"}, {0, std::nullopt}, {38, std::nullopt},
               {-1, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(committed::column_letters(c.ordinal), c.letters) << c.ordinal;
  // The columns stand in the order of the cells, so cell i of a row is column i of this list. Each
  // carries the prefix o, so a query that uses the list must give its occurrence table that alias.
  EXPECT_EQ(committed::raw_cell_columns(),
            "o.raw_a,o.raw_b,o.raw_c,o.raw_d,o.raw_e,o.raw_f,o.raw_g,o.raw_h,o.raw_i,o.raw_j,o.raw_k,o.raw_l,o.raw_m,"
            "o.raw_n,o.raw_o,o.raw_p,o.raw_q,o.raw_r,o.raw_s,o.raw_t,o.raw_u,o.raw_v,o.raw_w,o.raw_x,o.raw_y,o.raw_z,"
            "o.raw_aa,o.raw_ab,o.raw_ac,o.raw_ad,o.raw_ae,o.raw_af,o.raw_ag,o.raw_ah,o.raw_ai,o.raw_aj,o.raw_ak");
}

// The finding rows over tables of their own: every link column resolved on
// its own, amounts shown as money texts or as stored, and a stored value of
// the wrong type refused.
TEST(TransactionViewRows, FindingRowsResolveLinksAndShowAmounts) {
  // An in-memory SQLite database lives and dies with its connection, so the tables below stay
  // apart from the workspace and the readers must be given this same connection.
  auto c = sqlite::Connection::open(":memory:").value();
  // The first finding fills each link, the second has just a card and the third has no link at
  // all. The tables have no constraints, which permits the lone ordinal 38 here and the text
  // stored in a number column further down.
  ASSERT_TRUE(c.exec(R"sql(
    CREATE TABLE import_finding(finding_id INTEGER, import_id INTEGER, transaction_occurrence_id INTEGER,
      related_transaction_occurrence_id INTEGER, card_id INTEGER, related_transaction_id INTEGER,
      related_contact_id INTEGER, account_id INTEGER, field_ordinal INTEGER, code TEXT, reason_code TEXT,
      severity TEXT, item_count INTEGER, expected_minor TEXT, actual_minor TEXT);
    CREATE TABLE transaction_occurrence(occurrence_id INTEGER, source_record INTEGER);
    CREATE TABLE card_occurrence(card_id INTEGER, card_ordinal INTEGER);
    CREATE TABLE business_transaction(transaction_id INTEGER, transaction_number TEXT);
    INSERT INTO transaction_occurrence VALUES(10, 3), (11, 7);
    INSERT INTO card_occurrence VALUES(20, 4);
    INSERT INTO business_transaction VALUES(30, '4000001');
    INSERT INTO import_finding VALUES(1, 5, 10, 11, NULL, 30, 8, 2, 28, 'BALANCE_CHAIN_BREAK', 'R', 'Warning', 1,
      '1500', '-7');
    INSERT INTO import_finding VALUES(2, 5, NULL, NULL, 20, NULL, NULL, NULL, NULL, 'CARD', NULL, 'Info', 3,
      '12.5', ' ');
    INSERT INTO import_finding VALUES(3, 5, NULL, NULL, NULL, NULL, NULL, NULL, 38, 'Z', NULL, 'Info', 1,
      NULL, '0');
  )sql").has_value());
  // The condition goes between the two shared parts and names the finding table by its alias f.
  // The query is kept because the refused read at the end runs it again for another import.
  const std::string sql = std::string(committed::finding_select_sql()) + " WHERE f.import_id=?1 " +
                          std::string(committed::finding_order_sql());
  auto rows = committed::read_finding_rows(c, sql, committed::SqlParams{std::int64_t{5}});
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), 3u);
  // The warning comes first; the two Info rows follow by code, CARD before Z. The indexes used
  // below rest on this order.
  const committed::ImportFindingRow& linked = (*rows)[0];
  // Ordinal 28 is turned into its column letters, two past Z.
  EXPECT_EQ(linked.field, "AB");
  // Positions come from the linked rows and not from the ids: occurrence 10 stands at source
  // record 3, and occurrence 11, the related one, at 7.
  EXPECT_EQ(linked.source_position, 3);
  EXPECT_EQ(linked.related_source_position, 7);
  EXPECT_EQ(linked.card_ordinal, std::nullopt);
  EXPECT_EQ(linked.related_transaction_number, "4000001");
  EXPECT_EQ(linked.related_contact_id, 8);
  EXPECT_EQ(linked.account_id, 2);
  EXPECT_EQ(linked.reason_code, "R");
  // Whole minor units become money with two decimals: 1500 gives 15.00, and -7 is padded to -0.07
  // with its sign kept.
  EXPECT_EQ(linked.expected, "15.00");
  EXPECT_EQ(linked.actual, "-0.07");
  const committed::ImportFindingRow& card = (*rows)[1];
  EXPECT_EQ(card.code, "CARD");
  // Card 20 is the fourth in its file. The row has no statement occurrence, so its source position
  // stays absent while the card's own is filled.
  EXPECT_EQ(card.card_ordinal, 4);
  EXPECT_EQ(card.source_position, std::nullopt);
  EXPECT_EQ(card.field, std::nullopt);
  EXPECT_EQ(card.item_count, 3);
  EXPECT_EQ(card.expected, "12.5");  // not minor units: shown as stored
  EXPECT_EQ(card.actual, " ");
  // Ordinal 38 is past the last column, so the field is left absent and the row is still read.
  // Likewise a NULL amount stays absent, while a stored 0 is shown as 0.00.
  EXPECT_EQ((*rows)[2].field, std::nullopt);
  EXPECT_EQ((*rows)[2].expected, std::nullopt);
  EXPECT_EQ((*rows)[2].actual, "0.00");

  Json written = commands::committed_finding_row_json(linked);
  std::vector<std::string> keys;
  // The reply type keeps members in the order they were written, so this compares the order of the
  // fields as well as their names.
  for (const auto& [key, value] : written.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"finding_id", "import_id", "code", "reason_code", "severity",
                                            "item_count", "field", "source_position", "related_source_position",
                                            "card_ordinal", "account_id", "related_transaction_number",
                                            "related_contact_id", "expected", "actual"}));
  EXPECT_TRUE(commands::committed_finding_row_json(card)["related_transaction_number"].is_null());

  // Puts the text x into field_ordinal. SQLite keeps text that is not a number as text even in an
  // INTEGER column, so the reader meets a wrong type. Import 6 keeps this row apart from the three
  // read above.
  ASSERT_TRUE(c.exec("INSERT INTO import_finding VALUES(4, 6, NULL, NULL, NULL, NULL, NULL, NULL, 'x', 'C', NULL, "
                     "'Info', 1, NULL, NULL);")
                  .has_value());
  auto refused = committed::read_finding_rows(c, sql, committed::SqlParams{std::int64_t{6}});
  // One bad value fails the whole read; the row is not skipped and the field is not shown as
  // absent.
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "PERSISTENCE_UNAVAILABLE");
}

// The explanation over tables of its own, with a freshness rule of the
// test's own: a key held by 250 contacts (the last no longer effective), an
// active decision over the first 100 of them, and a first holder with 25
// valid phones for the key.
TEST(TransactionViewRows, ExplanationListsCappedHoldersAndTheDecisionsOutsiders) {
  auto c = sqlite::Connection::open(":memory:").value();
  // The sizes are chosen around the limits: 250 holders against a list of 200, a decision over 100
  // of them, and 24 generated phones plus one app and one imported phone for contact 1, 26 in all,
  // against a list of 20 entries. Contact 250 holds the key but has no row in contact_effective.
  ASSERT_TRUE(c.exec(R"sql(
    CREATE TABLE match_freshness_base(transaction_id INTEGER);
    CREATE TABLE active_match_result(transaction_id INTEGER, matching_field TEXT, phone_id INTEGER,
      normalized_key TEXT, key_generation_id INTEGER, status TEXT, conflict_state TEXT, reason TEXT,
      attributed_contact_id INTEGER, holder_count INTEGER, rule_version TEXT, matching_fingerprint BLOB);
    CREATE TABLE contact_effective(contact_id INTEGER, display_name TEXT);
    CREATE TABLE transaction_occurrence(occurrence_id INTEGER, raw_o TEXT);
    CREATE TABLE phone_evaluation(phone_id INTEGER, state TEXT, reason TEXT);
    CREATE TABLE resolution_current(normalized_key TEXT, decision_id INTEGER, state TEXT);
    CREATE TABLE resolution_decision(decision_id INTEGER, selected_contact_id INTEGER, selected_display_name TEXT,
      activated_at TEXT);
    CREATE TABLE phone_key_holder(normalized_key TEXT, contact_id INTEGER);
    CREATE TABLE resolution_holder(decision_id INTEGER, contact_id INTEGER);
    CREATE TABLE contact_effective_phone(contact_id INTEGER, raw_value TEXT, parameters_raw TEXT, entry_kind TEXT,
      entry_id INTEGER, state TEXT, normalized_key TEXT, ordinal INTEGER);
    INSERT INTO match_freshness_base VALUES(1);
    INSERT INTO active_match_result VALUES(1, 'O', 5, 'K', 3, 'Conflict', 'Resolved', 'SharedKey', 2, 250, 'r1',
      x'00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff');
    INSERT INTO transaction_occurrence VALUES(9, '059 raw');
    INSERT INTO phone_evaluation VALUES(5, 'Valid', 'Eligible');
    INSERT INTO resolution_current VALUES('K', 7, 'Active');
    INSERT INTO resolution_decision VALUES(7, 2, 'Two', '2024-03-05T09:07:00.000+02:00');
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<250)
      INSERT INTO phone_key_holder SELECT 'K', i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<249)
      INSERT INTO contact_effective SELECT i, 'C' || i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<100)
      INSERT INTO resolution_holder SELECT 7, i FROM n;
    WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i+1 FROM n WHERE i<25)
      INSERT INTO contact_effective_phone SELECT 1, 'p' || i, '', 'Imported', 100 + i, 'Valid', 'K', i FROM n;
    INSERT INTO contact_effective_phone VALUES(1, 'app', 'CELL', 'App', 1, 'Valid', 'K', 1);
    INSERT INTO contact_effective_phone VALUES(1, 'imported', 'CELL', 'Imported', 9, 'Valid', 'K', 1);
    INSERT INTO contact_effective_phone VALUES(1, 'invalid', '', 'Imported', 10, 'Invalid', 'K', 0);
    INSERT INTO contact_effective_phone VALUES(2, 'other key', '', 'Imported', 11, 'Valid', 'L', 1);
  )sql").has_value());
  Sha256Digest fingerprint{};
  // The condition tests the length of the bound value, which is 32 bytes for a SHA-256 digest, so
  // the result counts as fresh whatever the digest holds. That leaves the flag and the freshness
  // row to decide in the cases below.
  const committed::FreshnessRule rule{"length(?1)=32", fingerprint};

  // The last two arguments pick transaction 1 and occurrence 9: the match result is read by the
  // first, and the raw text of column O by the second.
  auto e = committed::read_matching_explanation(c, rule, true, 1, 9);
  ASSERT_TRUE(e.has_value()) << e.error().code;
  EXPECT_TRUE(e->current);
  EXPECT_EQ(e->raw_value, "059 raw");
  EXPECT_EQ(e->phone_state, "Valid");
  EXPECT_EQ(e->phone_reason, "Eligible");
  // The attributed contact is shown by its name in effect, C2. The decision's summary below keeps
  // the name stored with the decision, Two, for the same contact.
  EXPECT_EQ(e->attributed_contact, "C2");
  // Comes from the stored match result, so it stays 250 although 249 contacts are in effect and
  // 200 are listed.
  EXPECT_EQ(e->holder_count, 250);
  EXPECT_EQ(e->key_generation_id, 3);
  EXPECT_EQ(e->matching_fingerprint, "00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff00ff");
  ASSERT_EQ(e->holders.size(), 200u);
  EXPECT_TRUE(e->holders_truncated);
  for (std::size_t i = 0; i < e->holders.size(); ++i) {
    EXPECT_EQ(e->holders[i].contact_id, static_cast<std::int64_t>(i + 1));
    // The decision covers contacts 1 to 100. Index 99 is contact 100 and belongs to it; index 100
    // is contact 101, the first outsider.
    EXPECT_EQ(e->holders[i].additional, i >= 100) << i;
  }
  const committed::ExplanationHolder& first = e->holders[0];
  ASSERT_EQ(first.entries.size(), 20u);
  EXPECT_TRUE(first.entries_truncated);
  // Both phones have ordinal 1, and the imported one wins although its entry id, 9, is higher than
  // the app's 1. The invalid phone has ordinal 0 and would come first if it were not left out.
  EXPECT_EQ(first.entries[0].raw, "imported");  // the imported phone before the app one of its ordinal
  EXPECT_EQ(first.entries[0].parameters, "CELL");
  EXPECT_EQ(first.entries[1].phone_ref, (domain::PhoneRef{domain::PhoneRef::Kind::App, 1}));
  EXPECT_EQ(first.entries[2].raw, "p2");
  EXPECT_TRUE(e->holders[1].entries.empty());  // its phone has another key
  ASSERT_TRUE(e->resolution.has_value());
  // The outsiders are counted over the whole key and not over the 200 listed: 250 holders less the
  // 100 in the decision leave 150.
  EXPECT_EQ(*e->resolution, (committed::ResolutionSummary{7, "Active", 2, "Two", "2024-03-05T09:07:00.000+02:00",
                                                           150}));  // 101 to 250, the contact gone too

  // A decision that needs review: nobody is additional.
  ASSERT_TRUE(c.exec("UPDATE resolution_current SET state='NeedsReview';").has_value());
  auto review = committed::read_matching_explanation(c, rule, true, 1, 9);
  ASSERT_TRUE(review.has_value());
  ASSERT_TRUE(review->resolution.has_value());
  EXPECT_EQ(review->resolution->state, "NeedsReview");
  // The same holders are outside the decision's set as before, but that set counts only while the
  // decision is active, so neither the total nor the flags report them.
  EXPECT_EQ(review->resolution->additional_holders, 0);
  EXPECT_TRUE(std::none_of(review->holders.begin(), review->holders.end(),
                           [](const committed::ExplanationHolder& h) { return h.additional; }));

  // Not current for the workspace, or no freshness row: the empty
  // explanation.
  auto not_current = committed::read_matching_explanation(c, rule, false, 1, 9);
  ASSERT_TRUE(not_current.has_value());
  EXPECT_EQ(*not_current, committed::MatchingExplanation{});
  // Transaction 2 has no row in match_freshness_base, so it ends like a result that is not
  // current: a successful read with an empty explanation, not an error.
  auto no_row = committed::read_matching_explanation(c, rule, true, 2, 9);
  ASSERT_TRUE(no_row.has_value());
  EXPECT_EQ(*no_row, committed::MatchingExplanation{});

  // An entry kind outside the two fails the whole explanation.
  ASSERT_TRUE(c.exec("UPDATE contact_effective_phone SET entry_kind='Other' WHERE entry_id=9;").has_value());
  // Entry 9 is the first phone of the first holder. This case must stay last, since the changed
  // row makes later reads of this explanation fail.
  auto refused = committed::read_matching_explanation(c, rule, true, 1, 9);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, "PERSISTENCE_UNAVAILABLE");
}

// Adds nothing to its base; it groups the command tests under a name of their own while they use
// the same workspace and port.
class TransactionViewCommandsTest : public TransactionViewsTest {};

// Fixes the shape that readers of the JSON rely on: the members and their order, the number of
// cells, and the words used for roles, reasons and states.
TEST_F(TransactionViewCommandsTest, DetailReplyShape) {
  auto reply = commands::run_transaction_detail(views_, ticket(), "4000001");
  ASSERT_TRUE(reply.has_value()) << reply.error().code;
  std::vector<std::string> keys;
  for (const auto& [key, value] : reply->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"save_contact", "transaction_id", "transaction_number", "account_id",
                                            "account", "label", "role", "introduced_import_id", "timestamp",
                                            "transaction_type", "direction", "raw", "interpreted", "findings",
                                            "findings_truncated", "occurrence_count", "explanation", "review",
                                            "revision"}));
  EXPECT_EQ((*reply)["save_contact"], Json::parse(R"({"eligible":false,"reason":"NotUnmatched"})"));
  EXPECT_EQ((*reply)["role"], "Previous");
  EXPECT_EQ((*reply)["raw"].size(), 37u);
  EXPECT_EQ((*reply)["interpreted"]["amount"], "20.00");
  EXPECT_TRUE((*reply)["interpreted"]["commission_j"].is_null());
  const Json& explanation = (*reply)["explanation"];
  // A fixed number of members, so adding or dropping a field of the explanation has to be
  // reflected here.
  EXPECT_EQ(explanation.size(), 18u);
  EXPECT_EQ(explanation["attributed_contact"], "Amal");
  EXPECT_EQ(explanation["holders"][0]["entries"][0]["phone_ref"]["kind"], "Imported");
  EXPECT_TRUE(explanation["resolution"].is_null());
  // Compared as a whole object, so an extra member in the review would fail as well as a wrong
  // value.
  EXPECT_EQ((*reply)["review"],
            Json::parse(R"({"review_state":"NoReview","operational_classification":"ContactMatched",)"
                        R"("head_event_id":null})"));
  EXPECT_EQ((*reply)["revision"], std::to_string(revision()));

  // The empty number and the one of 32,768 characters are stopped by the command's own check. A
  // number with a trailing space passes that check and is refused by the lookup.
  const struct {
    std::string number;
    const char* code;
  } refusals[] = {{"", "INVALID_FILTER"}, {std::string(32'768, '4'), "INVALID_FILTER"}, {"4000001 ", "NOT_FOUND"}};
  for (const auto& r : refusals) {
    auto refused = commands::run_transaction_detail(views_, ticket(), r.number);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, r.code);
    // The refusals share one message, so it is the code that tells them apart.
    EXPECT_EQ(refused.error().message, domain::kViewQueryFailedMessage);
  }
}

TEST_F(TransactionViewCommandsTest, PagedRepliesAndTheirChecks) {
  const Json page = Json::parse(R"({"offset":0,"limit":1})");
  auto occurrences = commands::run_transaction_occurrences_page(views_, ticket(), "5000001", page);
  ASSERT_TRUE(occurrences.has_value()) << occurrences.error().code;
  EXPECT_EQ((*occurrences)["count"], 2);
  // One of two rows was returned, so the next page starts at offset 0 + 1 = 1.
  EXPECT_EQ((*occurrences)["next_offset"], 1);
  EXPECT_EQ((*occurrences)["rows"][0].size(), 14u);
  EXPECT_EQ((*occurrences)["rows"][0]["raw"][0], "5000001");
  EXPECT_EQ((*occurrences)["revision"], std::to_string(revision()));

  const std::int64_t import_id = import_of("statement-acc2-again.xlsx");
  auto findings = commands::run_import_findings_page(views_, ticket(), import_id, Json::object(), page);
  ASSERT_TRUE(findings.has_value()) << findings.error().code;
  std::vector<std::string> keys;
  for (const auto& [key, value] : findings->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "count", "revision", "next_offset"}));

  const struct {
    std::int64_t import_id;
    const char* filter;
    const char* page;
    const char* code;
  } refusals[] = {
      {0, "null", "null", "INVALID_FILTER"},          // the id is checked first
      {-5, "{}", R"({"offset":0,"limit":1})", "INVALID_FILTER"},
      {import_id, R"({"severity":"warning"})", "null", "INVALID_FILTER"},  // the filter before the page
      {import_id, "{}", R"({"offset":0,"limit":0})", "INVALID_PAGE"},
      {999, "{}", R"({"offset":0,"limit":5})", "NOT_FOUND"},
  };
  for (const auto& r : refusals) {
    auto refused = commands::run_import_findings_page(views_, ticket(), r.import_id, Json::parse(r.filter),
                                                      Json::parse(r.page));
    ASSERT_FALSE(refused.has_value()) << r.import_id << " " << r.filter;
    EXPECT_EQ(refused.error().code, r.code) << r.import_id << " " << r.filter;
  }
  EXPECT_EQ(commands::run_transaction_occurrences_page(views_, ticket(), "", page).error().code, "INVALID_FILTER");
  auto imported = commands::run_import_occurrences_page(views_, ticket(), import_id,
                                                        Json::parse(R"({"classifications":["New"]})"), page);
  ASSERT_TRUE(imported.has_value()) << imported.error().code;
  // Of the three rows in the file one is New, and it fills the page of one. Offset 0 + 1 reaches
  // the count, so next_offset is null and a caller knows to stop.
  EXPECT_EQ((*imported)["count"], 1);
  EXPECT_EQ((*imported)["rows"][0]["transaction_number"], "5000003");
  EXPECT_TRUE((*imported)["next_offset"].is_null());
  EXPECT_EQ(commands::run_import_occurrences_page(views_, ticket(), 0, Json(nullptr), Json(nullptr)).error().code,
            "INVALID_FILTER");
}

}  // namespace
}  // namespace transaction_views_test
}  // namespace tovren::committed_services
