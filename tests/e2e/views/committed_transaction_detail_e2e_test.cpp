// committed_transaction_detail, committed_transaction_occurrences_page and
// history_import_findings_page through tovren-headless.
//
// After a user's imports (a contact file with a key shared by two contacts,
// then two statements of ACC-1 that both carry 6000001): the detail of the
// transaction imported twice with both occurrences and every raw cell of its
// source rows, why each transaction matched whom (one contact, a shared
// key, no key at all), an import's findings paged with their cursor and its
// rows by classification, a
// number that no transaction has, a stale revision, refused arguments and a
// locked session.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "headless_driver.h"
#include "imported_workspace.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace transaction_detail_e2e {
namespace {

using J = nlohmann::ordered_json;
using tovren::testing::StatementRaw;

// Every refusal these tests compare in full carries this one message, so cases are told apart by
// the code alone; rewording it in the program fails all of those checks together.
constexpr const char* kQueryFailed = "The workspace query could not be completed.";

// Builds the whole expected reply. Equality on ordered_json also compares member order, so code
// has to stay before message here.
J failure(std::string_view code) { return J{{"error", {{"code", code}, {"message", kQueryFailed}}}}; }

// Keeps the cells in column order and keeps empty ones as empty strings, so an equality check
// against a reply's raw member covers each cell and the number of cells.
J raw_json(const StatementRaw& raw) {
  J cells = J::array();
  for (const std::string& cell : raw) cells.push_back(cell);
  return cells;
}

// Prepares four transactions that each end in a different match status: 6000001 has one holder
// (Matched), 6000002 has two (Conflict), 6000003 has no phone (NotMatchable) and 6000004 has a
// phone nobody holds (Unmatched). Both tests read these through detail() and take import ids and
// revisions from the replies instead of fixing them in the code.
class TransactionDetailEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  std::string starting_state() const override { return "transaction detail"; }
  // The order of the two statements matters: first.xlsx has to introduce 6000001 so that its row
  // in second.xlsx is classified Duplicate. The row is first in one file and second in the other,
  // which gives the two occurrences different positions. The ASSERT macros need a void function
  // and return only from this one.
  void import_starting_files(e2e::Headless& program, const std::filesystem::path& folder) override {
    ASSERT_TRUE(import_contacts_file(
        program, write_file_in(folder, "contacts.vcf",
                               tovren::testing::contact_file_text({{"Amal", {"0521111111"}},
                                                                   {"Basel", {"0522222222"}},
                                                                   {"Dana", {"0522222222"}}}))));
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "first.xlsx",
                               tovren::testing::statement_workbook_bytes(
                                   {first_row_, tovren::testing::merchant_row("6000002", "0522222222"),
                                    tovren::testing::merchant_row("6000003", "")}))));
    ASSERT_TRUE(import_statement_file(
        program, write_file_in(folder, "second.xlsx",
                               tovren::testing::statement_workbook_bytes(
                                   {tovren::testing::merchant_row("6000004", "0544444444"), first_row_}))));
  }

  // Takes JSON and not a string, so a test can also send a value of the wrong type, and returns
  // the whole reply so that refusals can be compared as well.
  J detail(const J& number) { return call("committed_transaction_detail", {{"transactionNumber", number}}); }

  // One row shared by both statements, so the second import meets exactly the same cells again;
  // the tests also use it as the expected raw content.
  const StatementRaw first_row_ = tovren::testing::merchant_row("6000001", "0521111111");
};

TEST_F(TransactionDetailEndToEnd, DetailOccurrencesAndWhyItMatchedWhom) {
  const J twice = detail("6000001");
  // Stops the test here on a refusal, because reading an absent key of a const JSON object, as the
  // lines below would, is undefined.
  ASSERT_TRUE(twice.contains("ok")) << twice;
  const J& d = twice["ok"];
  // The first and last members pin the order in which the program writes the reply. This works
  // only because ordered_json keeps the order of the text; the plain json type would sort the
  // keys.
  EXPECT_EQ(d.begin().key(), "save_contact");
  EXPECT_EQ((--d.end()).key(), "revision");
  EXPECT_EQ(d["occurrence_count"], 2);
  EXPECT_EQ(d["raw"], raw_json(first_row_));
  EXPECT_EQ(d["account"], "ACC-1");
  EXPECT_EQ(d["role"], "Current");
  EXPECT_EQ(d["interpreted"]["amount"], "20.00");
  EXPECT_EQ(d["interpreted"]["balance_after"], "120.00");
  const std::string revision = d["revision"];

  // Both occurrences, in import order, each with every raw cell of its row.
  const J occurrences = call("committed_transaction_occurrences_page",
                             {{"transactionNumber", "6000001"}, {"page", {{"offset", 0}, {"limit", 200}}}});
  ASSERT_TRUE(occurrences.contains("ok")) << occurrences;
  const J& o = occurrences["ok"];
  // The count is the total, not the page size; both rows fit within the limit of 200, so there is
  // no next offset.
  EXPECT_EQ(o["count"], 2);
  EXPECT_EQ(o["revision"], revision);
  EXPECT_TRUE(o["next_offset"].is_null());
  ASSERT_EQ(o["rows"].size(), 2u);
  EXPECT_EQ(o["rows"][0]["file_name"], "first.xlsx");
  EXPECT_EQ(o["rows"][0]["classification"], "New");
  // The first transaction row of a statement is at position 3, so the same row, second in
  // second.xlsx, is at position 4 there.
  EXPECT_EQ(o["rows"][0]["position"], 3);
  // The transaction stays tied to the import that first brought it; the later duplicate adds an
  // occurrence without taking over that role.
  EXPECT_EQ(o["rows"][0]["import_id"], d["introduced_import_id"]);
  EXPECT_EQ(o["rows"][1]["file_name"], "second.xlsx");
  EXPECT_EQ(o["rows"][1]["classification"], "Duplicate");
  EXPECT_EQ(o["rows"][1]["position"], 4);
  for (const J& row : o["rows"]) {
    EXPECT_EQ(row["raw"], raw_json(first_row_));
    EXPECT_EQ(row["transaction_number"], "6000001");
    // Null even though the detail of this same transaction attributes it to Amal: the match is
    // read from the detail, not from the occurrence rows.
    EXPECT_TRUE(row["contact_id"].is_null());
  }

  // A contact: the one holder of the key.
  const J& matched = d["explanation"];
  EXPECT_EQ(matched["current"], true);
  EXPECT_EQ(matched["status"], "Matched");
  EXPECT_EQ(matched["raw_value"], "0521111111");
  EXPECT_EQ(matched["normalized_key"], "0521111111");
  EXPECT_EQ(matched["attributed_contact"], "Amal");
  ASSERT_EQ(matched["holders"].size(), 1u);
  EXPECT_EQ(matched["holders"][0]["display_name"], "Amal");
  EXPECT_EQ(matched["holders"][0]["entries"][0]["raw"], "0521111111");
  // Compared as a whole object, so the reason is pinned too: a transaction that already has a
  // contact is refused as NotUnmatched, while one without a key gets NoValidKey further down.
  EXPECT_EQ(d["save_contact"], (J{{"eligible", false}, {"reason", "NotUnmatched"}}));
  EXPECT_EQ(d["review"]["operational_classification"], "ContactMatched");

  // A shared key: both holders, no decision, nobody attributed.
  const J shared = detail("6000002");
  ASSERT_TRUE(shared.contains("ok")) << shared;
  const J& s = shared["ok"]["explanation"];
  EXPECT_EQ(s["status"], "Conflict");
  EXPECT_EQ(s["conflict_state"], "Unresolved");
  EXPECT_EQ(s["holder_count"], 2);
  EXPECT_TRUE(s["attributed_contact"].is_null());
  EXPECT_TRUE(s["resolution"].is_null());
  ASSERT_EQ(s["holders"].size(), 2u);
  // Holders are read by index, so their order is part of what is checked.
  EXPECT_EQ(s["holders"][0]["display_name"], "Basel");
  EXPECT_EQ(s["holders"][1]["display_name"], "Dana");
  EXPECT_EQ(s["holders"][1]["additional"], false);
  EXPECT_EQ(shared["ok"]["review"]["operational_classification"], "ConflictUnresolved");

  // No key: no phone to match on.
  const J none = detail("6000003");
  ASSERT_TRUE(none.contains("ok")) << none;
  const J& n = none["ok"]["explanation"];
  EXPECT_EQ(n["status"], "NotMatchable");
  EXPECT_TRUE(n["normalized_key"].is_null());
  // Without holders the member is an empty array, not null, unlike the normalized key beside it.
  EXPECT_EQ(n["holders"], J::array());
  EXPECT_EQ(none["ok"]["save_contact"], (J{{"eligible", false}, {"reason", "NoValidKey"}}));

  // A key nobody holds: a contact may be saved from it.
  const J unheld = detail("6000004");
  ASSERT_TRUE(unheld.contains("ok")) << unheld;
  EXPECT_EQ(unheld["ok"]["explanation"]["status"], "Unmatched");
  EXPECT_EQ(unheld["ok"]["save_contact"], (J{{"eligible", true}, {"reason", "Eligible"}}));

  // Numbers no transaction has, and refused numbers.
  EXPECT_EQ(detail("6000009"), failure("NOT_FOUND"));
  // The trailing space is not trimmed: the text is well formed but equals no number, hence
  // NOT_FOUND and not the detail of 6000001.
  EXPECT_EQ(detail("6000001 "), failure("NOT_FOUND"));
  EXPECT_EQ(detail(""), failure("INVALID_FILTER"));
  // An overlong text, here 32,768 characters, is refused like the empty one and is not reported as
  // a number that was not found.
  EXPECT_EQ(detail(std::string(32'768, '6')), failure("INVALID_FILTER"));
  // A JSON integer is not converted to text. Only the absence of a result is checked, so the form
  // of this error stays open.
  EXPECT_FALSE(detail(6000001).contains("ok"));
  // An unknown number is an error here, not an empty page with a count of 0.
  EXPECT_EQ(call("committed_transaction_occurrences_page",
                 {{"transactionNumber", "6000009"}, {"page", {{"offset", 0}, {"limit", 5}}}}),
            failure("NOT_FOUND"));
  // A stale revision is reported before the missing number.
  const std::string stale = std::to_string(std::stoll(revision) + 1);
  // The same call as above plus a revision one higher than the current one. Both faults are
  // present, so the answer shows which check comes first.
  EXPECT_EQ(call("committed_transaction_occurrences_page",
                 {{"transactionNumber", "6000009"}, {"page", {{"offset", 0}, {"limit", 5}, {"revision", stale}}}}),
            failure("VIEW_STALE"));
}

TEST_F(TransactionDetailEndToEnd, ImportFindingsPagedWithTheirCursorItsRowsAndALock) {
  // 6000004 occurs only in second.xlsx, so the import that introduced it is the one whose findings
  // and rows this test reads.
  const J later = detail("6000004");
  ASSERT_TRUE(later.contains("ok")) << later;
  const std::int64_t import_id = later["ok"]["introduced_import_id"];
  const std::string revision = later["ok"]["revision"];
  const J window = {{"offset", 0}, {"limit", 5}};

  // One page large enough for everything serves as the reference that the page-by-page walk below
  // has to reproduce.
  const J all = call("history_import_findings_page",
                     {{"importId", import_id}, {"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 200}}}});
  ASSERT_TRUE(all.contains("ok")) << all;
  const std::int64_t count = all["ok"]["count"];
  ASSERT_GE(count, 2) << all;  // the repeated row and the broken balance chain at least
  EXPECT_EQ(all["ok"]["revision"], revision);

  J rows = J::array();
  J next = 0;
  // Follows the cursor one row at a time until it is null; with three findings the offsets would
  // be 0, 1 and 2. The empty array is the positional form of the empty filter object used above,
  // and the revision ties each page to the same state.
  while (!next.is_null()) {
    const J page = call("history_import_findings_page",
                        {{"importId", import_id},
                         {"filter", J::array()},
                         {"page", {{"offset", next}, {"limit", 1}, {"revision", revision}}}});
    ASSERT_TRUE(page.contains("ok")) << page;
    EXPECT_EQ(page["ok"]["count"], count);
    ASSERT_EQ(page["ok"]["rows"].size(), 1u);
    rows.push_back(page["ok"]["rows"][0]);
    next = page["ok"]["next_offset"];
    // Bounds the walk: a cursor that never became null would fail here at row count + 1 instead of
    // looping forever.
    ASSERT_LE(static_cast<std::int64_t>(rows.size()), count);
  }
  EXPECT_EQ(rows, all["ok"]["rows"]);
  // Checks that warnings come before notes: Warning, Info passes, while Info, Warning fails at the
  // second row.
  bool info_seen = false;
  for (const J& row : rows) {
    // Pins the number of members in a finding, so adding one to the reply means changing this and
    // the same check on the detail's findings below.
    EXPECT_EQ(row.size(), 15u);
    EXPECT_EQ(row["import_id"], import_id);
    if (row["severity"] == "Info") info_seen = true;
    if (row["severity"] == "Warning") {
      EXPECT_FALSE(info_seen) << "a warning after a note";
    }
  }

  // One code only, in the positional form; a code no finding has.
  const std::string code = rows[0]["code"];
  // By position the severity comes first and the code second; null leaves the severity open. The
  // code comes from an existing finding, so at least one row must return.
  const J one_code = call("history_import_findings_page", {{"importId", import_id},
                                                          {"filter", J::array({nullptr, code})},
                                                          {"page", {{"offset", 0}, {"limit", 200}}}});
  ASSERT_TRUE(one_code.contains("ok")) << one_code;
  EXPECT_GE(one_code["ok"]["count"], 1);
  for (const J& row : one_code["ok"]["rows"]) EXPECT_EQ(row["code"], code);
  const J no_code = call("history_import_findings_page", {{"importId", import_id},
                                                         {"filter", {{"severity", "Info"}, {"code", "NO_SUCH_CODE"}}},
                                                         {"page", {{"offset", 0}, {"limit", 200}}}});
  // A code that no finding has is accepted as a filter and gives an empty page, unlike a misspelt
  // severity, which is refused below.
  EXPECT_EQ(no_code["ok"]["count"], 0);
  EXPECT_TRUE(no_code["ok"]["next_offset"].is_null());

  // The import's own rows, all of them and the repeated one alone.
  const J occurrences = call("history_import_occurrences_page",
                             {{"importId", import_id}, {"filter", J::object()}, {"page", {{"offset", 0}, {"limit", 1}}}});
  ASSERT_TRUE(occurrences.contains("ok")) << occurrences;
  // The count covers both rows of the statement although the limit lets only one through, so the
  // cursor points to offset 1.
  EXPECT_EQ(occurrences["ok"]["count"], 2);
  EXPECT_EQ(occurrences["ok"]["next_offset"], 1);
  EXPECT_EQ(occurrences["ok"]["rows"][0]["transaction_number"], "6000004");
  EXPECT_EQ(occurrences["ok"]["rows"][0]["file_name"], "second.xlsx");
  const J repeated = call("history_import_occurrences_page", {{"importId", import_id},
                                                              {"filter", {{"classifications", J::array({"Duplicate"})}}},
                                                              {"page", {{"offset", 0}, {"limit", 5}}}});
  ASSERT_TRUE(repeated.contains("ok")) << repeated;
  EXPECT_EQ(repeated["ok"]["count"], 1);
  EXPECT_EQ(repeated["ok"]["rows"][0]["raw"], raw_json(first_row_));
  // Naming the same classification twice is refused and not reduced to one.
  EXPECT_EQ(call("history_import_occurrences_page",
                 {{"importId", import_id}, {"filter", {{"classifications", J::array({"New", "New"})}}}, {"page", window}}),
            failure("INVALID_FILTER"));

  // The detail lists the findings that concern the transaction.
  const J twice = detail("6000001");
  ASSERT_TRUE(twice.contains("ok"));
  for (const J& row : twice["ok"]["findings"]) EXPECT_EQ(row.size(), 15u);

  // Refusals, each in its turn.
  const std::string stale = std::to_string(std::stoll(revision) + 1);
  // Zero is refused as an invalid argument, whereas 999 below is a well-formed id that no import
  // has and gives NOT_FOUND.
  EXPECT_EQ(call("history_import_findings_page", {{"importId", 0}, {"filter", nullptr}, {"page", nullptr}}),
            failure("INVALID_FILTER"));
  // Severity names must match exactly: rows report Warning, and the lower-case spelling is
  // refused.
  EXPECT_EQ(call("history_import_findings_page",
                 {{"importId", import_id}, {"filter", {{"severity", "warning"}}}, {"page", window}}),
            failure("INVALID_FILTER"));
  EXPECT_EQ(call("history_import_findings_page", {{"importId", 999}, {"filter", J::object()}, {"page", window}}),
            failure("NOT_FOUND"));
  // As with the occurrences, a stale revision wins over the missing import.
  EXPECT_EQ(call("history_import_findings_page",
                 {{"importId", 999},
                  {"filter", J::object()},
                  {"page", {{"offset", 0}, {"limit", 5}, {"revision", stale}}}}),
            failure("VIEW_STALE"));
  // The import id has to be a JSON number; a numeric string is not converted.
  EXPECT_FALSE(call("history_import_findings_page", {{"importId", "1"}, {"filter", J::object()}, {"page", window}})
                   .contains("ok"));

  // A locked workspace answers locked.
  ASSERT_EQ(call("security_lock"), e2e::ok_null());
  // The lock comes last because nothing here unlocks the workspace again. These calls carry
  // well-formed arguments, so the lock alone explains the refusals, and only the code is compared,
  // not the message.
  EXPECT_EQ(detail("6000001")["error"]["code"], "WORKSPACE_LOCKED");
  EXPECT_EQ(call("committed_transaction_occurrences_page",
                 {{"transactionNumber", "6000001"}, {"page", window}})["error"]["code"],
            "WORKSPACE_LOCKED");
  EXPECT_EQ(call("history_import_findings_page",
                 {{"importId", import_id}, {"filter", J::object()}, {"page", window}})["error"]["code"],
            "WORKSPACE_LOCKED");
  EXPECT_EQ(call("history_import_occurrences_page",
                 {{"importId", import_id}, {"filter", J::object()}, {"page", window}})["error"]["code"],
            "WORKSPACE_LOCKED");
}

}  // namespace
}  // namespace transaction_detail_e2e
}  // namespace tovren::views_e2e
