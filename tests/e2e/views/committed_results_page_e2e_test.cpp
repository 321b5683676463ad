// committed_results_page through tovren-headless.
//
// After a user's imports (a contact file and two statements of ACC-1 that
// overlap in two transactions, each chosen in the scripted file dialog,
// previewed, acknowledged and confirmed): the page with every filter field,
// every search kind (a phone typed in Arabic-Indic digits or in the
// international form finds the rows of its key; a number search looks in
// every statement of the account), every sort and section,
// paging at the page limit with the revision, paging on, back and by jumps
// (each page its rows of the whole listing, byte for byte), a revision left stale by the
// second import, refused arguments and a locked session.
//
// Over a workspace the fixture wrote and then handed to the program: the row
// budget at its edge (two rows that fill it exactly, one byte more, a first
// row that alone fills it, one byte more), and a stored amount that is no
// minor-unit text, which answers PERSISTENCE_UNAVAILABLE, never a blank
// amount.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "application/committed/committed_reader.h"
#include "commands/results_page.h"
#include "commands/view_frame.h"
#include "domain/rule_set.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "temp_dir.h"
#include "user_imports.h"

namespace tovren::views_e2e {
namespace results_page_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;
using e2e::Headless;
using tovren::testing::StatementRaw;

constexpr const char* kPassword = "a long enough password";
constexpr const char* kQueryFailed = "The workspace query could not be completed.";

J failure(std::string_view code, std::string_view message = kQueryFailed) {
  return J{{"error", {{"code", code}, {"message", message}}}};
}

// A "Pay to merchant" row of ACC-1 for `amount` (two decimals).
StatementRaw merchant(std::string number, std::string raw_o, std::string amount, bool credit = true) {
  StatementRaw raw = tovren::testing::merchant_row(std::move(number), std::move(raw_o), "ACC-1", credit);
  const int cents = std::stoi(amount.substr(0, amount.size() - 3)) * 100 + std::stoi(amount.substr(amount.size() - 2));
  const int after = credit ? 10'000 + cents : 10'000 - cents;
  raw[4] = amount;
  raw[5] = amount;
  raw[8] = std::to_string(after / 100) + "." + (after % 100 < 10 ? "0" : "") + std::to_string(after % 100);
  return raw;
}

std::vector<std::string> numbers(const J& reply) {
  std::vector<std::string> out;
  if (!reply.contains("ok")) return out;
  for (const J& row : reply["ok"]["rows"]) out.push_back(row["transaction_number"]);
  return out;
}

class ResultsPageEndToEnd : public CreatedWorkspaceEndToEnd {
 protected:
  J page(const J& filter, const J& window = J{{"offset", 0}, {"limit", 200}}) {
    return call("committed_results_page", {{"filter", filter}, {"page", window}});
  }
};

TEST_F(ResultsPageEndToEnd, PagesTheResultsOfTwoOverlappingStatements) {
  const fs::path contacts = write_file(
      "contacts.vcf", tovren::testing::contact_file_text(
                          {{"Amal", {"0521111111"}}, {"Basel", {"0522222222"}}, {"Dana", {"0522222222", "0533333333"}}}));
  const J handles = preview_file(*program_, contacts, "contacts");
  ASSERT_TRUE(call("import_contacts_confirm", handles).contains("ok"));
  ASSERT_EQ(call("import_close_attempt", {{"attemptHandle", handles["attemptHandle"]}}), e2e::ok_null());

  ASSERT_TRUE(import_statement_file(
      *program_, write_file("march-a.xlsx", tovren::testing::statement_workbook_bytes(
                                                {merchant("4000001", "0521111111", "20.00"),
                                                 merchant("4000002", "0522222222", "5.00"),
                                                 merchant("4000003", "0599123456", "150.00"),
                                                 merchant("4000004", "", "7.50"),
                                                 tovren::testing::plain_statement_raw("4000005"),
                                                 merchant("4000006", "0533333333", "3.25", false)}))));
  const J before = page({{"accounts", {1}}});
  ASSERT_TRUE(before.contains("ok")) << before;
  const std::string first_revision = before["ok"]["revision"];
  // The second statement repeats 4000003 and 4000004 and adds 4000007.
  ASSERT_TRUE(import_statement_file(
      *program_, write_file("march-b.xlsx", tovren::testing::statement_workbook_bytes(
                                                {merchant("4000003", "0599123456", "150.00"),
                                                 merchant("4000004", "", "7.50"),
                                                 merchant("4000007", "0521111111", "1000.00")}))));

  const J all = page({{"accounts", {1}}});
  ASSERT_TRUE(all.contains("ok")) << all;
  const std::string revision = all["ok"]["revision"];
  EXPECT_NE(revision, first_revision);
  EXPECT_EQ(numbers(all), (std::vector<std::string>{"4000001", "4000002", "4000003", "4000004", "4000005", "4000006",
                                                    "4000007"}));
  EXPECT_EQ(all["ok"]["count"], 7);
  EXPECT_EQ(all["ok"]["account_counts"],
            J::array({J{{"account_id", 1}, {"account", "ACC-1"}, {"label", nullptr}, {"role", "Current"},
                        {"count", 7}}}));
  EXPECT_EQ(all["ok"]["cross_account"], false);
  EXPECT_EQ(all["ok"]["has_stale"], false);
  EXPECT_EQ(all["ok"]["next_offset"], nullptr);
  // A repeated transaction shows once, with its first statement's texts.
  const J& repeated = all["ok"]["rows"][2];
  EXPECT_EQ(repeated["amount"], "150.00");
  EXPECT_EQ(repeated["status"], "Unmatched");
  EXPECT_EQ(repeated["phone_key"], "0599123456");
  EXPECT_EQ(repeated["save_contact"], (J{{"eligible", true}, {"reason", "Eligible"}}));
  EXPECT_EQ(all["ok"]["rows"][0]["attributed_contact"], "Amal");
  EXPECT_EQ(all["ok"]["rows"][5]["source_party_details"], "r");

  // Every filter field, every search kind, sort and section.
  const std::string credit = tovren::testing::kCreditText;
  const std::string debit = tovren::testing::kDebitText;
  struct Case {
    J more;
    std::vector<std::string> rows;
  };
  const Case cases[] = {
      {{{"section", "Matching"}}, {"4000001", "4000002", "4000003", "4000004", "4000005", "4000007"}},
      {{{"section", "Outgoing"}}, {"4000006"}},
      {{{"section", "InstantSale"}}, {}},
      {{{"statuses", {"Unmatched"}}}, {"4000003"}},
      {{{"statuses", {"Matched", "NotApplicable"}}}, {"4000001", "4000005", "4000006", "4000007"}},
      {{{"conflict_states", {"Unresolved"}}}, {"4000002"}},
      {{{"review_states", {"Approved"}}}, {}},
      {{{"types", {"Administration"}}}, {"4000005"}},
      {{{"directions", {debit}}}, {"4000006"}},
      {{{"directions", {credit}}, {"types", {"Pay to merchant"}}}, {"4000001", "4000002", "4000003", "4000004", "4000007"}},
      {{{"from", "05/03/2024 09:08"}}, {}},
      {{{"from", "05/03/2024 09:07"}, {"to", "05/03/2024 09:07"}, {"statuses", {"Conflict"}}}, {"4000002"}},
      {{{"to", "05/03/2024 09:06"}}, {}},
      {{{"introducing_import", 3}}, {"4000007"}},
      {{{"statement_import", 3}}, {"4000003", "4000004", "4000007"}},
      {{{"statement_import", 2}, {"introducing_import", 2}, {"sort", "amount_descending"}},
       {"4000003", "4000005", "4000001", "4000004", "4000002", "4000006"}},
      {{{"sort", "amount_ascending"}}, {"4000006", "4000002", "4000004", "4000001", "4000005", "4000003", "4000007"}},
      {{{"sort", "amount_descending"}}, {"4000007", "4000003", "4000005", "4000001", "4000004", "4000002", "4000006"}},
      {{{"sort", "newest_first"}}, {"4000007", "4000006", "4000005", "4000004", "4000003", "4000002", "4000001"}},
      {{{"statement_import", 3}, {"sort", "newest_first"}}, {"4000007", "4000004", "4000003"}},
      {{{"search", {{"kind", "transaction_exact"}, {"term", "4000006"}}}}, {"4000006"}},
      {{{"search", {{"kind", "transaction_exact"}, {"term", "400000"}}}}, {}},
      {{{"search", {{"kind", "transaction_prefix"}, {"term", "400000"}}}},
       {"4000001", "4000002", "4000003", "4000004", "4000005", "4000006", "4000007"}},
      {{{"search", {{"kind", "phone_key_exact"}, {"term", "٠٥٩٩١٢٣٤٥٦"}}}}, {"4000003"}},
      {{{"search", {{"kind", "phone_key_exact"}, {"term", "+972 59-912 3456"}}}}, {"4000003"}},
      {{{"search", {{"kind", "phone_key_exact"}, {"term", "0521111111"}}}}, {"4000001", "4000007"}},
      {{{"search", {{"kind", "raw_phone_contains"}, {"term", "٠٥٩٩١٢٣٤٥٦"}}}}, {"4000003"}},
      {{{"search", {{"kind", "raw_phone_contains"}, {"term", "3333"}}}}, {"4000006"}},
      {{{"search", {{"kind", "contact_prefix"}, {"term", "Dan"}}}}, {"4000006"}},
      {{{"search", {{"kind", "contact_prefix"}, {"term", "+972 52 111 1111"}}}}, {"4000001", "4000007"}},
  };
  for (const Case& c : cases) {
    J filter = c.more;
    filter["accounts"] = {1};
    const J got = page(filter);
    ASSERT_TRUE(got.contains("ok")) << filter.dump() << " " << got;
    EXPECT_EQ(numbers(got), c.rows) << filter.dump();
    EXPECT_EQ(got["ok"]["count"], c.rows.size()) << filter.dump();
    EXPECT_FALSE(got["ok"].contains("every_statement")) << filter.dump();
  }
  // A transaction number names one transaction of the account: a search by
  // number looks in every statement, whichever one the filter names, and the
  // reply says so; so do the status counts of the same filter.
  struct NumberCase {
    J search;
    std::vector<std::string> rows;
  };
  const NumberCase number_cases[] = {
      {{{"kind", "transaction_exact"}, {"term", "4000001"}}, {"4000001"}},
      {{{"kind", "transaction_exact"}, {"term", "4000007"}}, {"4000007"}},
      {{{"kind", "transaction_prefix"}, {"term", "400000"}},
       {"4000001", "4000002", "4000003", "4000004", "4000005", "4000006", "4000007"}},
  };
  for (const NumberCase& c : number_cases) {
    for (const int statement : {2, 3}) {
      const J filter = {{"accounts", {1}}, {"statement_import", statement}, {"search", c.search}};
      const J got = page(filter);
      ASSERT_TRUE(got.contains("ok")) << filter.dump() << " " << got;
      EXPECT_EQ(numbers(got), c.rows) << filter.dump();
      EXPECT_EQ(got["ok"]["count"], c.rows.size()) << filter.dump();
      EXPECT_EQ(got["ok"]["every_statement"], true) << filter.dump();
      const J counted = call("committed_status_counts", {{"filter", filter}, {"pin", {{"revision", revision}}}});
      ASSERT_TRUE(counted.contains("ok")) << counted;
      EXPECT_EQ(counted["ok"]["counts"]["all"], c.rows.size()) << filter.dump();
    }
  }
  // Other searches keep the statement: a phone of the first statement is
  // not found in the second.
  EXPECT_EQ(numbers(page({{"accounts", {1}},
                          {"statement_import", 3},
                          {"search", {{"kind", "phone_key_exact"}, {"term", "0522222222"}}}})),
            std::vector<std::string>{});
  // The same filter in its array form (section, accounts, statuses,
  // conflict_states, review_states, types, directions, from, to,
  // introducing_import, statement_import, search, sort).
  const J together = page(J::array({"Matching", {1}, {"Unmatched", "Matched"}, J::array(), {"NoReview"},
                                    {"Pay to merchant"}, {credit}, "01/03/2024 00:00", "31/03/2024 23:59", 2, 3,
                                    {{"kind", "transaction_prefix"}, {"term", "40000"}}, "amount_descending"}));
  // Its number search looks past the statement it names (3), so 4000001 of
  // the first statement is found beside 4000003.
  EXPECT_EQ(numbers(together), (std::vector<std::string>{"4000003", "4000001"})) << together;
  EXPECT_EQ(together["ok"]["every_statement"], true);

  // Paging at the page limit: pages of three, carried on by the revision;
  // the limit 200 is allowed, 0 and 201 are not.
  const J first = page({{"accounts", {1}}}, {{"offset", 0}, {"limit", 3}});
  EXPECT_EQ(numbers(first), (std::vector<std::string>{"4000001", "4000002", "4000003"}));
  EXPECT_EQ(first["ok"]["next_offset"], 3);
  const J second = page({{"accounts", {1}}}, {{"offset", 3}, {"limit", 3}, {"revision", revision}});
  EXPECT_EQ(numbers(second), (std::vector<std::string>{"4000004", "4000005", "4000006"}));
  EXPECT_EQ(second["ok"]["next_offset"], 6);
  const J last = page({{"accounts", {1}}}, J::array({6, 3, revision}));
  EXPECT_EQ(numbers(last), std::vector<std::string>{"4000007"});
  EXPECT_EQ(last["ok"]["next_offset"], nullptr);
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 7}, {"limit", 200}, {"revision", revision}})["ok"]["rows"], J::array());
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 0}, {"limit", 1}})["ok"]["next_offset"], 1);
  // Paging on and back a row at a time, then jumping, in one session: each
  // page after the one before it, or after it, holds its rows of the whole
  // listing byte for byte, with the listing's counts; so does each page of a
  // period and of a number prefix.
  const J in_march = {{"accounts", {1}}, {"from", "01/03/2024 00:00"}, {"to", "31/03/2024 23:59"}};
  const J prefixed = {{"accounts", {1}}, {"search", {{"kind", "transaction_prefix"}, {"term", "40000"}}}};
  const J newest = {{"accounts", {1}}, {"sort", "newest_first"}};
  const J newest_all = page(newest);
  for (const J& filter : {J{{"accounts", {1}}}, in_march, prefixed, newest}) {
    const J& whole = filter == newest ? newest_all : all;
    for (const int offset : {0, 1, 2, 3, 4, 5, 6, 5, 4, 3, 2, 1, 0, 6, 3, 0, 4}) {
      const J one = page(filter, {{"offset", offset}, {"limit", 1}, {"revision", revision}});
      ASSERT_TRUE(one.contains("ok")) << filter.dump() << " " << one;
      ASSERT_EQ(one["ok"]["rows"].size(), 1U) << filter.dump() << " " << offset;
      EXPECT_EQ(one["ok"]["rows"][0].dump(), whole["ok"]["rows"][static_cast<std::size_t>(offset)].dump())
          << filter.dump() << " " << offset;
      EXPECT_EQ(one["ok"]["count"], 7);
      EXPECT_EQ(one["ok"]["account_counts"], all["ok"]["account_counts"]);
      EXPECT_EQ(one["ok"]["next_offset"], offset < 6 ? J(offset + 1) : J(nullptr));
    }
  }
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 0}, {"limit", 0}}), failure("INVALID_PAGE"));
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 0}, {"limit", 201}}), failure("INVALID_PAGE"));
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 10'000'001}, {"limit", 1}, {"revision", revision}}),
            failure("INVALID_PAGE"));
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 3}, {"limit", 3}}), failure("VIEW_STALE"));
  // The revision of the first import is stale since the second one.
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 3}, {"limit", 3}, {"revision", first_revision}}),
            failure("VIEW_STALE"));
  EXPECT_EQ(page({{"accounts", {1}}}, {{"offset", 0}, {"limit", 3}, {"revision", first_revision}}),
            failure("VIEW_STALE"));

  // Filters that do not read or name nothing that exists.
  const J scope_required = failure("ACCOUNT_SCOPE_REQUIRED", "Select one account to view or export financial data.");
  EXPECT_EQ(page(J::object()), scope_required);
  EXPECT_EQ(page({{"accounts", J::array()}}), scope_required);
  EXPECT_EQ(page({{"accounts", {1, 2}}}), scope_required);
  EXPECT_EQ(page({{"accounts", {1}}, {"colour", "red"}}), failure("INVALID_FILTER"));
  EXPECT_EQ(page({{"accounts", {2}}}), failure("INVALID_FILTER"));
  EXPECT_EQ(page({{"accounts", {1}}, {"statement_import", 1}}), failure("INVALID_FILTER"));
  EXPECT_EQ(page({{"accounts", {1}}, {"search", {{"kind", "phone_key_exact"}, {"term", "12a4"}}}}),
            failure("INVALID_FILTER"));
  const J no_page = call("committed_results_page", {{"filter", {{"accounts", {1}}}}});
  ASSERT_TRUE(no_page.contains("error"));
  EXPECT_TRUE(no_page["error"].is_string()) << no_page;

  ASSERT_EQ(call("security_lock"), e2e::ok_null());
  EXPECT_EQ(page({{"accounts", {1}}})["error"]["code"], "WORKSPACE_LOCKED");
}

// A workspace with the standard history, continued by the fixture's own
// writers, then opened by the program.
class ResultsPageOverFixtureRows : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  // Commits rows of ACC-3 whose counter-party name (column U) is `length`
  // bytes; answers the import id.
  std::int64_t commit_named(std::uint8_t seed, const std::vector<std::pair<std::string, std::size_t>>& rows) {
    std::vector<StatementRaw> raws;
    for (const auto& [number, length] : rows) {
      StatementRaw raw = tovren::testing::plain_statement_raw(number, "ACC-3");
      raw[20] = std::string(length, 'n');
      raws.push_back(std::move(raw));
    }
    return commit_statement(raws, tovren::testing::source_file(seed));
  }
  J in_import(std::int64_t import_id) {
    return J{{"accounts", {account_id_of("ACC-3")}}, {"introducing_import", import_id}};
  }
};

TEST_F(ResultsPageOverFixtureRows, TheRowBudgetAtItsEdgeAndAnAmountThatIsNoAmount) {
  // The length of a row with a one-byte name, less that byte, read here in
  // the session the fixture holds (its second row: every later row's
  // transaction id has as many digits).
  const std::int64_t probe = commit_named(0x81, {{"9000000", 1}, {"9000001", 1}});
  committed_services::CommittedReader reader(std::make_shared<app::WorkspaceAccessGate>(),
                                             domain::shared_built_in_rule_set());
  const auto probed = commands::run_results_page(reader, ticket(), in_import(probe), J{{"offset", 0}, {"limit", 2}});
  ASSERT_TRUE(probed.has_value()) << probed.error().code;
  const std::size_t base = json::dump((*probed)["rows"][1]).size() - 1;
  const std::size_t budget = commands::kMaxViewRowsBytes;
  const std::size_t first_name = 1'000'000;
  const std::size_t fill = budget - 2 * base - first_name;
  const std::int64_t exact = commit_named(0x82, {{"9000011", first_name}, {"9000012", fill}, {"9000013", 1}});
  const std::int64_t over = commit_named(0x83, {{"9000021", first_name}, {"9000022", fill + 1}});
  const std::int64_t alone = commit_named(0x84, {{"9000031", budget - base}});
  const std::int64_t too_large = commit_named(0x85, {{"9000041", budget - base + 1}});
  StatementRaw huge = tovren::testing::plain_statement_raw("9000051", "ACC-3");
  huge[4] = std::string(32'770, '9');
  const std::int64_t corrupt = commit_statement({huge}, tovren::testing::source_file(0x86));
  close_session();

  Headless program(workspace_root());
  ASSERT_TRUE(program.started());
  ASSERT_EQ(program.call("security_unlock", {{"password", std::string(kPassword)}}), e2e::ok_null());
  const auto results = [&](std::int64_t import_id) {
    return program.call("committed_results_page", {{"filter", in_import(import_id)}, {"page", {{"offset", 0}, {"limit", 200}}}});
  };

  const J both = results(exact);
  ASSERT_TRUE(both.contains("ok")) << both.dump().substr(0, 300);
  ASSERT_EQ(numbers(both), (std::vector<std::string>{"9000011", "9000012"}));
  EXPECT_EQ(both["ok"]["rows"][0].dump().size() + both["ok"]["rows"][1].dump().size(), budget);
  EXPECT_EQ(both["ok"]["next_offset"], 2);
  EXPECT_EQ(both["ok"]["count"], 3);
  const J one = results(over);
  EXPECT_EQ(numbers(one), std::vector<std::string>{"9000021"});
  EXPECT_EQ(one["ok"]["next_offset"], 1);
  const J single = results(alone);
  EXPECT_EQ(numbers(single), std::vector<std::string>{"9000031"});
  EXPECT_EQ(single["ok"]["rows"][0].dump().size(), budget);
  EXPECT_EQ(results(too_large), failure("RESPONSE_TOO_LARGE"));

  EXPECT_EQ(results(corrupt), failure("PERSISTENCE_UNAVAILABLE"));
  EXPECT_EQ(program.call("committed_results_page",
                         {{"filter", {{"accounts", {account_id_of("ACC-3")}}, {"search", {{"kind", "transaction_exact"}, {"term", "9000051"}}}}},
                          {"page", {{"offset", 0}, {"limit", 1}}}}),
            failure("PERSISTENCE_UNAVAILABLE"));
  // The other accounts still page.
  EXPECT_EQ(numbers(program.call("committed_results_page",
                                 {{"filter", {{"accounts", {account_id_of("ACC-2")}}}}, {"page", {{"offset", 0}, {"limit", 5}}}})),
            (std::vector<std::string>{"5000001", "5000002"}));
}

}  // namespace
}  // namespace results_page_e2e
}  // namespace tovren::views_e2e
