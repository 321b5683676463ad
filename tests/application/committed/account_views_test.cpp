// The account views over real workspaces imported through the import road:
// the standard history (ACC-1, then ACC-2 as the current account) for the
// current account, the catalog, the activation periods, the chain and the
// accounts page with their checks in order; a workspace with one account
// whose balance chain breaks for the break rule; and the pure rules (money
// text, breaks, the match-state test of a filter).
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "application/committed/committed_reader.h"
#include "application/committed/import_void.h"
#include "base/sqlite_query.h"
#include "commands/account_views.h"
#include "commands/financial_summary.h"
#include "domain/rule_set.h"
#include "infrastructure/database/account_summaries.h"
#include "committed_reader_fixture.h"
#include "imported_workspace.h"

namespace tovren::commands {
namespace account_views_test {
namespace {

using Json = nlohmann::ordered_json;
using domain::SignedDecimal;

// The texts are integers in minor units: "5" is padded to 0.05 and keeps its sign as -0.05, "-0"
// loses its sign, and the leading zeros of "000150" do not reach the output. The 30-digit case
// does not fit a 64-bit integer, so the value must travel through an arbitrary-length decimal and
// not through a machine number.
TEST(MoneyText, WritesMinorUnitsWithTwoDecimals) {
  const struct {
    const char* stored;
    const char* text;
  } cases[] = {{"1234", "12.34"}, {"5", "0.05"}, {"-5", "-0.05"}, {"0", "0.00"}, {"-0", "0.00"}, {"000150", "1.50"},
               {"123456789012345678901234567890", "1234567890123456789012345678.90"}};
  for (const auto& c : cases) EXPECT_EQ(domain::format_minor_units(*domain::parse_minor_units(c.stored)), c.text) << c.stored;
}

// The cases feed a list of links one after another to the same detector. In the first chain 150
// meets 150, then 80 meets 90, so the third link alone is a break and reports 0.90 as the balance
// it should have continued from.
TEST(ChainBreaks, ComparesByValueAndNeedsBothBalances) {
  using Balance = std::optional<std::string>;
  struct Link {
    Balance before, after;
    std::optional<bool> is_break;  // none: the link is refused
    // Filled for a break alone. A link that continues correctly also has a predecessor balance,
    // yet the detector is expected to leave this empty for it.
    Balance previous_after;
  };
  // In the third chain the middle link has no balance before, so it is not judged, but its 5 still
  // becomes the balance to continue from: the next link starts at 6, breaks, and reports 0.05. The
  // second chain compares 150 with 0150 and -0 with 0, which a comparison of texts would call
  // breaks.
  const struct {
    const char* what;
    std::vector<Link> links;
  } chains[] = {
      {"100>150, 150>90, 80>60",
       {{"100", "150", false, {}}, {"150", "90", false, {}}, {"80", "60", true, "0.90"}}},
      {"leading zeros and minus zero equal", {{"1", "150", false, {}}, {"0150", "-0", false, {}}, {"0", "1", false, {}}}},
      {"no balance before is no break", {{"1", "2", false, {}}, {{}, "5", false, {}}, {"6", "7", true, "0.05"}}},
      {"after a link without balance after", {{"1", {}, false, {}}, {"9", "9", false, {}}}},
      {"invalid texts refused", {{"12a", "1", std::nullopt, {}}}},
      {"a plus sign refused", {{"1", "+1", std::nullopt, {}}}},
      {"a lone minus refused", {{"-", "1", std::nullopt, {}}}},
  };
  for (const auto& chain : chains) {
    // Starts empty for each chain and is never assigned in this loop: the detector itself must
    // store each link's balance after here for the next call. That is why the links have to be
    // passed in order, and why the first link of a chain cannot be a break.
    std::optional<SignedDecimal> previous;
    for (std::size_t i = 0; i < chain.links.size(); ++i) {
      const Link& link = chain.links[i];
      const auto judged = detect_chain_break(previous, link.before, link.after);
      // An assertion and not an expectation, because the lines below read through both optionals
      // once the refusal case has left the loop.
      ASSERT_EQ(judged.has_value(), link.is_break.has_value()) << chain.what << " link " << i;
      // A refused link ends its chain, since there is no verdict to compare.
      if (!judged) break;
      EXPECT_EQ(judged->is_break, *link.is_break) << chain.what << " link " << i;
      EXPECT_EQ(judged->previous_balance_after, link.previous_after) << chain.what << " link " << i;
    }
  }
}

// The answer decides whether a filter may be used while match results are stale. It depends on the
// value as well as on the key: section Outgoing does not read the match state but Matching and
// InstantSale do, and an exact transaction search does not while a contact prefix search does.
TEST(FilterMatchState, IsTheSectionsStatusesReviewsAndMatchReadingSearches) {
  const auto uses = [](const Json& filter) {
    auto parsed = domain::FilterDefinition::parse(filter);
    EXPECT_TRUE(parsed.has_value()) << filter.dump();
    // A filter that fails to parse gives false here, but the expectation above has already failed
    // the test, so a typo in a case that expects false cannot pass unnoticed.
    return parsed && filter_uses_match_state(*parsed);
  };
  EXPECT_FALSE(uses(Json{{"accounts", {1}}, {"from", "01/01/2024 00:00"}, {"directions", {"دائن"}}}));
  EXPECT_FALSE(uses(Json{{"section", "Outgoing"}}));
  EXPECT_FALSE(uses(Json{{"search", {{"kind", "transaction_exact"}, {"term", "1"}}}}));
  EXPECT_TRUE(uses(Json{{"section", "Matching"}}));
  EXPECT_TRUE(uses(Json{{"section", "InstantSale"}}));
  EXPECT_TRUE(uses(Json{{"statuses", {"Matched"}}}));
  EXPECT_TRUE(uses(Json{{"conflict_states", {"Unresolved"}}}));
  EXPECT_TRUE(uses(Json{{"review_states", {"Approved"}}}));
  EXPECT_TRUE(uses(Json{{"search", {{"kind", "contact_prefix"}, {"term", "Da"}}}}));
}

// Turns each view into one call that returns JSON, so a test can compare a reply with an object or
// an error with its code in the same way. The helpers reach the reader and a ticket through the
// base fixture.
class AccountViewsTest : public tovren::testing::CommittedReaderFixture {
 protected:
  // Read from the workspace at each call and turned into text, because replies and page requests
  // carry the revision as a string. A test that writes in between must call it again or keep the
  // old value on purpose.
  std::string revision() { return std::to_string(id_of("SELECT preview_revision FROM workspace_state")); }
  // Without `rev` the page carries a null revision, which the views accept at offset 0 and answer
  // with VIEW_STALE at a later offset, since a following page has to name the revision it
  // continues.
  Json page(int offset, int limit, std::optional<std::string> rev = std::nullopt) {
    return Json{{"offset", offset}, {"limit", limit}, {"revision", rev ? Json(*rev) : Json(nullptr)}};
  }
  // The reply, or the error's code as a JSON text.
  static Json of(const AccountViewReply& reply) { return reply ? *reply : Json(reply.error().code); }
  Json current() { return of(run_current_account(reader_, ticket())); }
  Json catalog(const Json& p) { return of(run_accounts_catalog_page(reader_, ticket(), p)); }
  Json periods(const Json& account, const Json& p) { return of(run_activation_periods_page(reader_, ticket(), account, p)); }
  Json chain(std::int64_t account, bool breaks_only, const Json& p) {
    return of(run_accounts_chain_page(reader_, ticket(), account, breaks_only, p));
  }
  Json accounts(const Json& filter, const Json& p) { return of(run_accounts_page(reader_, ticket(), filter, p)); }
  Json summary_of(const Json& request) { return of(run_statement_financial_summary(reader_, ticket(), request)); }
  // Reads the stored time directly from the table, so that a period's end can be compared with its
  // source and not with another view's output. An activation that does not exist gives an empty
  // text.
  std::string activated_at(std::int64_t activation) {
    std::string at;
    read_workspace([&](sqlite::Connection& c) {
      at = sqlite::query_text(c, "SELECT activated_at FROM account_activation WHERE activation_id=" +
                                     std::to_string(activation))
               ->value_or("");
    });
    return at;
  }
};

// The history activates ACC-1 first and ACC-2 after it, so the head is ACC-2, its period is a
// Replacement, and that period has no end. As there is a clear current account, no choice is asked
// for and the legacy choice is null.
TEST_F(AccountViewsTest, TheCurrentAccountIsTheNewestActivationsAccount) {
  const Json view = current();
  ASSERT_TRUE(view.is_object()) << view;
  EXPECT_EQ(view["revision"], revision());
  EXPECT_EQ(view["choice_required"], false);
  EXPECT_EQ(view["legacy_choice"], nullptr);
  const Json& head = view["head"];
  EXPECT_EQ(head["account_id"], account_id_of("ACC-2"));
  EXPECT_EQ(head["account"], "ACC-2");
  EXPECT_EQ(head["role"], "Current");
  EXPECT_EQ(head["latest_activation_period"]["kind"], "Replacement");
  EXPECT_EQ(head["latest_activation_period"]["ended_at"], nullptr);
  // The ordered JSON type iterates in the order of insertion, so this pins the order in which the
  // keys are written as well as their set. An added, dropped or moved key fails here.
  std::vector<std::string> keys;
  for (auto it = view.begin(); it != view.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"revision", "choice_required", "head", "legacy_choice"}));
}

// With two accounts and a limit of 1 the first page ends at next offset 1, and the second page,
// asked with the first one's revision, has nothing after it and gives null.
TEST_F(AccountViewsTest, TheCatalogListsEveryAccountByItsBytesThenPagesWithTheRevision) {
  const std::string r = revision();
  const Json first = catalog(page(0, 1));
  ASSERT_TRUE(first.is_object()) << first;
  EXPECT_EQ(first["count"], 2);
  ASSERT_EQ(first["rows"].size(), 1u);
  EXPECT_EQ(first["rows"][0]["account"], "ACC-1");
  EXPECT_EQ(first["rows"][0]["role"], "Previous");
  EXPECT_EQ(first["revision"], r);
  EXPECT_EQ(first["next_offset"], 1);
  // 200 is the largest limit these cases accept; 201 is refused as INVALID_PAGE further down.
  const Json second = catalog(page(1, 200, r));
  EXPECT_EQ(second["rows"][0]["account"], "ACC-2");
  EXPECT_EQ(second["next_offset"], nullptr);
  // An offset past the end is not an error: the rows are empty, while the count still tells the
  // size of the whole list.
  const Json beyond = catalog(page(5, 10, r));
  EXPECT_EQ(beyond["rows"], Json::array());
  EXPECT_EQ(beyond["count"], 2);
  EXPECT_EQ(beyond["next_offset"], nullptr);
  // A later page without a revision is refused although the workspace has not changed.
  EXPECT_EQ(catalog(page(1, 1)), "VIEW_STALE");
  // A revision that is given is compared even at offset 0, so a first page can be stale too.
  EXPECT_EQ(catalog(page(0, 1, std::to_string(std::stoll(r) + 1))), "VIEW_STALE");
  EXPECT_EQ(catalog(page(0, 201)), "INVALID_PAGE");
}

// The end of a period is not an independent fact: ACC-1's period ends at the moment activation 2
// begins, and ACC-2's has no end because no activation follows it.
TEST_F(AccountViewsTest, ActivationPeriodsAreNewestFirstAndEndWhereTheNextBegins) {
  const std::int64_t acc1 = account_id_of("ACC-1"), acc2 = account_id_of("ACC-2");
  const Json older = periods(acc1, page(0, 10));
  ASSERT_TRUE(older.is_object()) << older;
  EXPECT_EQ(older["account_id"], acc1);
  EXPECT_EQ(older["count"], 1);
  EXPECT_EQ(older["rows"][0]["kind"], "FirstImport");
  EXPECT_EQ(older["rows"][0]["previous_activation_id"], nullptr);
  // Activation 2 belongs to ACC-2, so the end comes from the next activation of the workspace and
  // not from a later one of the same account, which ACC-1 does not have.
  EXPECT_EQ(older["rows"][0]["ended_at"], activated_at(2));
  EXPECT_EQ(older["rows"][0]["reconstructed"], false);
  const Json open = periods(acc2, page(0, 10));
  EXPECT_EQ(open["rows"][0]["kind"], "Replacement");
  EXPECT_EQ(open["rows"][0]["previous_activation_id"], 1);
  EXPECT_EQ(open["rows"][0]["ended_at"], nullptr);

  // The account is read as a JSON integer first, its range after the page.
  EXPECT_EQ(periods("5", Json("not a page")), "INVALID_FILTER");
  // 5.0 is a whole number but a JSON float, and the account has to be a JSON integer; it is not
  // rounded or converted.
  EXPECT_EQ(periods(5.0, page(0, 1)), "INVALID_FILTER");
  EXPECT_EQ(periods(nullptr, page(0, 1)), "INVALID_FILTER");
  // 2^53 is a JSON integer, so it passes the first step, and the bad page is reported before its
  // range is looked at. With a good page the same number gives INVALID_FILTER two lines below.
  // Swapping the checks would change the code a caller sees.
  EXPECT_EQ(periods(9007199254740992LL, Json("not a page")), "INVALID_PAGE");
  EXPECT_EQ(periods(0, page(0, 1)), "INVALID_FILTER");
  EXPECT_EQ(periods(9007199254740992LL, page(0, 1)), "INVALID_FILTER");
  // An id in range that no account has is NOT_FOUND, which keeps a missing account apart from a
  // malformed one.
  EXPECT_EQ(periods(acc2 + 100, page(0, 1)), "NOT_FOUND");
}

TEST_F(AccountViewsTest, TheChainCountsEveryEntryAndBreakAndPagesTheChosenOnes) {
  // Every statement row goes from 100.00, so each row after the first of an
  // account breaks the chain (the one before it ended at 120.00).
  const std::int64_t acc1 = account_id_of("ACC-1");
  // The first row ends at 120.00 and the second starts again from 100.00, so five of the six
  // entries are breaks. Entries and breaks describe the whole chain although this page holds two
  // rows.
  const Json all = chain(acc1, false, page(0, 2));
  ASSERT_TRUE(all.is_object()) << all;
  EXPECT_EQ(all["account"], "ACC-1");
  EXPECT_EQ(all["label"], nullptr);
  EXPECT_EQ(all["entries"], 6);
  EXPECT_EQ(all["breaks"], 5);
  EXPECT_EQ(all["count"], 6);
  EXPECT_EQ(all["next_offset"], 2);
  EXPECT_EQ(all["rows"][0], (Json{{"transaction_number", "4000001"}, {"timestamp", "2024-03-05 09:07"},
                                  {"balance_before", "100.00"}, {"balance_after", "120.00"}, {"is_break", false},
                                  {"previous_balance_after", nullptr}}));
  EXPECT_EQ(all["rows"][1]["is_break"], true);
  EXPECT_EQ(all["rows"][1]["previous_balance_after"], "120.00");
  // With only breaks chosen, the count and the offsets run over the five breaks and no longer over
  // the six entries. The first entry has no predecessor and is no break, so the first row is
  // 4000002.
  const Json breaks = chain(acc1, true, page(0, 1));
  EXPECT_EQ(breaks["count"], 5);
  EXPECT_EQ(breaks["breaks_only"], true);
  EXPECT_EQ(breaks["rows"].size(), 1u);
  EXPECT_EQ(breaks["rows"][0]["transaction_number"], "4000002");
  EXPECT_EQ(breaks["next_offset"], 1);

  // Zero and 2^53 lie just outside the accepted range of ids at its two ends.
  EXPECT_EQ(chain(0, false, page(0, 1)), "INVALID_FILTER");
  EXPECT_EQ(chain(9007199254740992LL, false, page(0, 1)), "INVALID_FILTER");
  EXPECT_EQ(chain(0, false, page(1, 1)), "VIEW_STALE");  // the page first
  EXPECT_EQ(chain(acc1 + 100, false, page(0, 1)), "NOT_FOUND");
  // Kept from before the import below. The commit raises the workspace to another revision, so a
  // page that names this one is refused even at offset 0.
  const std::string before = revision();
  commit_statement({tovren::testing::plain_statement_raw("7000001", "ACC-1")}, tovren::testing::source_file(0x71));
  EXPECT_EQ(chain(acc1, false, page(0, 1, before)), "VIEW_STALE");
}

// A break's previous balance is that of the active transaction just before
// it in time, then number: within one minute the one of the next lower
// number (not a later one of the same minute), across minutes the last of the
// minute before, and never one whose only import is voided.
TEST_F(AccountViewsTest, ABreaksPreviousBalanceIsTheActiveLinkJustBeforeItWithinTheSameMinute) {
  using tovren::testing::plain_statement_raw;
  // Builds a row of ACC-9 in which only the number, the time and the two balances vary: field 1 is
  // the time, field 7 the balance before and field 8 the balance after.
  const auto row = [](std::string number, std::string at, std::string before, std::string after) {
    tovren::testing::StatementRaw raw = plain_statement_raw(std::move(number), "ACC-9");
    raw[1] = std::move(at);
    raw[7] = std::move(before);
    raw[8] = std::move(after);
    return raw;
  };
  // 8000002 is left out here and imported on its own afterwards. It is therefore stored after
  // 8000004 but belongs between 8000001 and 8000003, which fails if the chain follows the stored
  // order instead of time and number.
  commit_statement({row("8000000", "07/03/2024 09:59", "90.00", "100.00"),
                    row("8000001", "07/03/2024 10:00", "95.00", "110.00"),
                    row("8000003", "07/03/2024 10:00", "150.00", "160.00"),
                    row("8000004", "07/03/2024 10:00", "170.00", "180.00")},
                   tovren::testing::source_file(0x81));
  // The import id is kept because this import, with its single row, is voided later to take the
  // link out of the middle of the chain.
  const std::int64_t between =
      commit_statement({row("8000002", "07/03/2024 10:00", "110.00", "130.00")}, tovren::testing::source_file(0x82));
  const std::int64_t acc9 = account_id_of("ACC-9");
  // (number, is_break, previous balance after) of every link in order.
  using Links = std::vector<std::tuple<std::string, bool, Json>>;
  // Reads the whole chain in one page and reduces it to what the test compares. It captures by
  // reference and asks again at each call, so the same lambda serves before and after the void.
  const auto links = [&]() {
    const Json reply = chain(acc9, false, page(0, 10));
    Links out;
    // A lambda that returns a value cannot use a fatal assertion, which returns nothing, so an
    // error reply is recorded as a failure and an empty list is returned.
    if (!reply.is_object()) {
      ADD_FAILURE() << reply;
      return out;
    }
    // Holds because the limit of 10 is larger than the chain, so the page contains every entry.
    // The same is needed for the break total compared below, which is counted from the rows.
    EXPECT_EQ(reply["entries"].get<std::size_t>(), reply["rows"].size());
    for (const Json& link : reply["rows"]) {
      out.emplace_back(link["transaction_number"].get<std::string>(), link["is_break"].get<bool>(),
                       link["previous_balance_after"]);
    }
    EXPECT_EQ(reply["breaks"].get<std::size_t>(),
              static_cast<std::size_t>(std::count_if(out.begin(), out.end(), [](const auto& l) { return std::get<1>(l); })));
    return out;
  };
  // 8000001 starts at 95.00 after 100.00 and breaks; 8000002 starts at 110.00, where 8000001
  // ended, and does not. 8000003 starts at 150.00 after 130.00, and 8000004 at 170.00 after
  // 160.00.
  EXPECT_EQ(links(), (Links{{"8000000", false, nullptr},
                            {"8000001", true, "100.00"},
                            {"8000002", false, nullptr},
                            {"8000003", true, "130.00"},
                            {"8000004", true, "160.00"}}));

  // The void takes two steps: the preview returns a token, and the commit has to present it. Both
  // results are asserted, since the token is read through the first.
  auto preview = committed_services::read_import_void_preview(ticket(), between);
  ASSERT_TRUE(preview.has_value()) << preview.error().code;
  auto voided = committed_services::commit_import_void(ticket(), between, preview->preview_token);
  ASSERT_TRUE(voided.has_value()) << voided.error().code;
  // With 8000002 gone, 8000003 is judged against 8000001 and its previous balance moves from
  // 130.00 to 110.00. The link after it keeps 160.00, because its own predecessor is unchanged.
  EXPECT_EQ(links(), (Links{{"8000000", false, nullptr},
                            {"8000001", true, "100.00"},
                            {"8000003", true, "110.00"},
                            {"8000004", true, "160.00"}}));
  // Offset 1 needs the current revision, so it is read again after the void. The breaks are
  // 8000001, 8000003 and 8000004, so the second one is 8000003.
  const Json breaks = chain(acc9, true, page(1, 1, revision()));
  ASSERT_TRUE(breaks.is_object()) << breaks;
  EXPECT_EQ(breaks["count"], 3);
  EXPECT_EQ(breaks["rows"][0]["transaction_number"], "8000003");
  EXPECT_EQ(breaks["rows"][0]["previous_balance_after"], "110.00");
}

TEST_F(AccountViewsTest, TheAccountsPageSumsTheFilteredMoneyAndCountsTheWholeChain) {
  const std::int64_t acc1 = account_id_of("ACC-1");
  const Json filter{{"accounts", {acc1}}};
  const Json reply = accounts(filter, page(0, 10));
  ASSERT_TRUE(reply.is_object()) << reply;
  // As for the current account, the key order of the reply is fixed as well as the set of keys.
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "count", "cross_account", "cross_account_totals", "has_stale",
                                            "revision", "next_offset"}));
  EXPECT_EQ(reply["count"], 1);
  EXPECT_EQ(reply["cross_account"], false);
  EXPECT_EQ(reply["cross_account_totals"], nullptr);
  EXPECT_EQ(reply["has_stale"], false);
  const Json& row = reply["rows"][0];
  EXPECT_EQ(row["account"], "ACC-1");
  EXPECT_EQ(row["role"], "Previous");
  // The sums are texts in minor units: five credits of 20.00 make "10000". With no fee present the
  // fee is "0" with a present count of 0, so the count is what tells a missing fee from a fee of
  // zero.
  EXPECT_EQ(row["credit"], (Json{{"count", 5}, {"amount", "10000"}, {"total", "10000"}, {"total_present", 5},
                                 {"fee", "0"}, {"fee_present", 0}}));
  EXPECT_EQ(row["debit"]["count"], 1);
  EXPECT_EQ(row["debit"]["amount"], "2000");
  EXPECT_EQ(row["chain"], (Json{{"entries", 6}, {"breaks", 5}}));

  // Only debits selected: the credit totals are empty, the chain still whole.
  const Json debits = accounts(Json{{"accounts", {acc1}}, {"directions", {tovren::testing::kDebitText}}}, page(0, 10));
  EXPECT_EQ(debits["rows"][0]["credit"], (Json{{"count", 0}, {"amount", "0"}, {"total", "0"}, {"total_present", 0},
                                               {"fee", "0"}, {"fee_present", 0}}));
  // The chain stays at six entries although the direction filter leaves one row. Counting breaks
  // over filtered rows would compare balances that do not follow each other.
  EXPECT_EQ(debits["rows"][0]["chain"]["entries"], 6);

  // The single account is row 0, so offset 1 lies past the end and gives no rows, while the count
  // remains 1.
  const Json after = accounts(filter, page(1, 10, revision()));
  EXPECT_EQ(after["rows"], Json::array());
  EXPECT_EQ(after["count"], 1);
  EXPECT_EQ(after["next_offset"], nullptr);

  // This page takes exactly one account: two accounts, an empty list and a missing key are all
  // refused with the same code.
  EXPECT_EQ(accounts(Json{{"accounts", {acc1, account_id_of("ACC-2")}}}, page(0, 1)), "ACCOUNT_SCOPE_REQUIRED");
  EXPECT_EQ(accounts(Json{{"accounts", Json::array()}}, page(0, 1)), "ACCOUNT_SCOPE_REQUIRED");
  EXPECT_EQ(accounts(Json::object(), Json("bad")), "ACCOUNT_SCOPE_REQUIRED");  // the filter first
  // An account that does not exist is INVALID_FILTER here, because it is part of a filter; the
  // chain and the activation periods answer NOT_FOUND for theirs.
  EXPECT_EQ(accounts(Json{{"accounts", {999}}}, page(0, 1)), "INVALID_FILTER");
  EXPECT_EQ(accounts(filter, page(1, 1)), "VIEW_STALE");
}

TEST_F(AccountViewsTest, AStaleMatchStateIsReportedAndRefusesTheFiltersThatDependOnIt) {
  // As in the status counts: a decision for the shared key and an ACC-3
  // statement leave ACC-1's result for that key stale.
  commit_acc3_over_the_resolved_shared_key();
  const std::int64_t acc1 = account_id_of("ACC-1");
  // A date range does not read match results, so the money can still be answered and the reply
  // just flags the stale state.
  const Json dated = accounts(Json{{"accounts", {acc1}}, {"from", "01/01/2024 00:00"}}, page(0, 1));
  ASSERT_TRUE(dated.is_object()) << dated;
  EXPECT_EQ(dated["has_stale"], true);
  // These two filters would select rows by results that are out of date, so they are refused
  // instead of being answered with a flag.
  EXPECT_EQ(accounts(Json{{"accounts", {acc1}}, {"statuses", {"Matched"}}}, page(0, 1)), "MATCH_STATE_NOT_CURRENT");
  EXPECT_EQ(accounts(Json{{"accounts", {acc1}}, {"section", "Matching"}}, page(0, 1)), "MATCH_STATE_NOT_CURRENT");
}

// The same request is answered over one statement or over everything committed for the account.
// ACC-1 has one statement here, so both ways must give the same money, which the cumulative part
// checks.
TEST_F(AccountViewsTest, TheFinancialSummaryOfOneStatementAndOfEverythingCommitted) {
  const std::int64_t acc1 = account_id_of("ACC-1");
  // The pattern allows a prefix before the file name but fixes its end.
  const std::int64_t import1 = id_of("SELECT import_id FROM committed_import WHERE filename LIKE '%statement-acc1.xlsx'");
  const std::int64_t import2 = id_of("SELECT import_id FROM committed_import WHERE filename LIKE '%statement-acc2.xlsx'");
  const auto summary = [&](const Json& request) { return of(run_statement_financial_summary(reader_, ticket(), request)); };
  const Json empty_totals{{"count", 0}, {"amount", "0"}, {"total", "0"}, {"total_present", 0}, {"fee", "0"}, {"fee_present", 0}};

  // Without an import the newest statement is ACC-2's: every row skipped.
  const Json newest = summary(Json{{"account_id", acc1}, {"cumulative", false}});
  ASSERT_TRUE(newest.is_object()) << newest;
  EXPECT_EQ(newest["latest_statement"]["import_id"], import2);
  EXPECT_EQ(newest["statement"]["import_id"], import2);
  EXPECT_EQ(newest["statement"]["file_name"], newest["latest_statement"]["file_name"]);
  EXPECT_EQ(newest["incoming"], empty_totals);
  // Totals without rows are "0", but fees without a value are null: nothing was stated, which
  // differs from a fee of zero.
  EXPECT_EQ(newest["fees"], (Json{{"amount", nullptr}, {"present", 0}}));
  EXPECT_EQ(newest["commissions"].size(), 4u);
  EXPECT_EQ(newest["opening_balance"], nullptr);
  // Without rows there is no balance to prove anything, so the evidence counts as incomplete and
  // not as trivially complete.
  EXPECT_EQ(newest["balance_evidence_complete"], false);

  const Json statement = summary(Json{{"account_id", acc1}, {"import_id", import1}, {"cumulative", false}});
  ASSERT_TRUE(statement.is_object()) << statement;
  EXPECT_EQ(statement["incoming"], (Json{{"count", 5}, {"amount", "10000"}, {"total", "10000"}, {"total_present", 5},
                                         {"fee", "0"}, {"fee_present", 0}}));
  EXPECT_EQ(statement["outgoing"]["count"], 1);
  EXPECT_EQ(statement["outgoing"]["amount"], "2000");
  EXPECT_EQ(statement["commission_total"], nullptr);
  EXPECT_EQ(statement["balance_evidence_complete"], true);
  // Equal times: the opening balance is the smallest transaction number's,
  // the closing balance the largest's.
  EXPECT_EQ(statement["opening_balance"], (Json{{"amount", "10000"}, {"raw", "100.00"}, {"transaction_number", "4000001"},
                                                {"import_id", import1}, {"source_record", 3}}));
  EXPECT_EQ(statement["closing_balance"]["transaction_number"], "4000006");
  EXPECT_EQ(statement["closing_balance"]["raw"], "80.00");
  EXPECT_EQ(statement["closing_balance"]["amount"], "8000");

  // The request may also be an array of exactly four elements: account, import, cumulative and
  // revision. The import is null because a cumulative request may not name one.
  const Json cumulative = summary(Json::array({acc1, nullptr, true, revision()}));
  ASSERT_TRUE(cumulative.is_object()) << cumulative;
  EXPECT_EQ(cumulative["statement"], nullptr);
  EXPECT_EQ(cumulative["cumulative"], true);
  EXPECT_EQ(cumulative["incoming"], statement["incoming"]);
  EXPECT_EQ(cumulative["closing_balance"], statement["closing_balance"]);

  // The refusals cover shape, types, ranges and lookups. An unknown key is refused and not
  // ignored, so a misspelt `accountId` cannot go unnoticed, and a revision is compared as text:
  // with a zero in front it has the same number but is stale.
  const struct {
    const char* what;
    Json request;
    const char* code;
  } refused[] = {
      {"import with cumulative", Json{{"account_id", acc1}, {"import_id", import1}, {"cumulative", true}}, "INVALID_FILTER"},
      {"another key", Json{{"account_id", acc1}, {"cumulative", false}, {"accountId", 1}}, "INVALID_FILTER"},
      {"account 0", Json{{"account_id", 0}, {"cumulative", false}}, "INVALID_FILTER"},
      {"account 2^53", Json{{"account_id", 9007199254740992LL}, {"cumulative", false}}, "INVALID_FILTER"},
      {"account 5.0", Json{{"account_id", 5.0}, {"cumulative", false}}, "INVALID_FILTER"},
      {"cumulative null", Json{{"account_id", acc1}, {"cumulative", nullptr}}, "INVALID_FILTER"},
      {"revision as number", Json{{"account_id", acc1}, {"cumulative", false}, {"revision", 1}}, "INVALID_FILTER"},
      {"three elements", Json::array({acc1, nullptr, true}), "INVALID_FILTER"},
      {"too long", Json{{"account_id", acc1}, {"cumulative", false}, {"revision", std::string(4100, '1')}}, "INVALID_FILTER"},
      {"no such account", Json{{"account_id", 999}, {"cumulative", true}}, "INVALID_FILTER"},
      {"a contact import", Json{{"account_id", acc1}, {"import_id", 1}, {"cumulative", false}}, "EXPORT_IMPORT_KIND_UNSUPPORTED"},
      {"no such import", Json{{"account_id", acc1}, {"import_id", 99}, {"cumulative", false}}, "NOT_FOUND"},
      {"a leading zero", Json{{"account_id", acc1}, {"cumulative", true}, {"revision", "0" + revision()}}, "VIEW_STALE"},
  };
  for (const auto& c : refused) EXPECT_EQ(summary(c.request), c.code) << c.what;
}

// The money fields of a summary reply: what the kept totals of an account
// and the row pass over the same rows must give alike.
Json money_of(const Json& reply) {
  // Leaves out the fields that differ by design between a cumulative and a statement reply, such
  // as `statement` and `cumulative`.
  Json out = Json::object();
  for (const char* key : {"incoming", "outgoing", "fees", "commissions", "commission_total", "opening_balance",
                          "closing_balance", "balance_evidence_complete"}) {
    // An error reply puts its code under every key, so the comparison fails with the code visible
    // instead of indexing a text as an object.
    out[key] = reply.is_object() ? reply[key] : reply;
  }
  return out;
}

// The standard history, then a statement of ACC-1 that repeats two rows of
// its first statement and adds one: the two transactions' first occurrence is
// in the first statement until that one is voided.
std::vector<tovren::testing::ImportFile> imports_with_a_repeating_statement() {
  std::vector<tovren::testing::ImportFile> out = tovren::testing::standard_imports();
  // 4000001 and 4000002 occur in both statements and 4000007 in this one alone. Voiding the first
  // statement therefore leaves three transactions of ACC-1, and voiding this one as well leaves
  // none.
  out.push_back(tovren::testing::StatementFile{
      "statement-acc1-again.xlsx",
      {tovren::testing::merchant_row("4000001", "0521111111"), tovren::testing::merchant_row("4000002", "0522222222"),
       tovren::testing::merchant_row("4000007", "")}});
  return out;
}

class RepeatingStatementTest : public AccountViewsTest {
 protected:
  const std::vector<tovren::testing::ImportFile>& imports() const override {
    // Built at the first call and kept for the whole run, so the returned reference stays valid
    // after the call.
    static const std::vector<tovren::testing::ImportFile> files = imports_with_a_repeating_statement();
    return files;
  }
  Json summary(const Json& request) { return of(run_statement_financial_summary(reader_, ticket(), request)); }
  // Whether each account's kept money equals its recomputation.
  bool kept_money_proved() {
    // Starts as false, so a callback that does not run counts as not proved.
    bool proved = false;
    read_workspace([&](sqlite::Connection& c) { proved = database::check_account_summaries(c).has_value(); });
    return proved;
  }
  // Returns void because the fatal assertions need it. They leave this helper only and not the
  // calling test, which goes on to its own next check.
  void void_import(std::int64_t import_id) {
    auto preview = committed_services::read_import_void_preview(ticket(), import_id);
    ASSERT_TRUE(preview.has_value()) << preview.error().code;
    auto voided = committed_services::commit_import_void(ticket(), import_id, preview->preview_token);
    ASSERT_TRUE(voided.has_value()) << voided.error().code;
  }
};

// The cumulative summary answers from the account's kept money: it equals the
// row pass of a statement that holds every transaction of the account, before
// and after a void moves the first occurrence of two of them to a later
// statement (their balances' evidence then names that statement), and the
// kept money equals its recomputation after every write.
TEST_F(RepeatingStatementTest, TheKeptMoneyEqualsTheRowPassBeforeAndAfterAVoid) {
  const std::int64_t acc1 = account_id_of("ACC-1");
  const std::int64_t first = id_of("SELECT import_id FROM committed_import WHERE filename LIKE '%statement-acc1.xlsx'");
  const std::int64_t again = id_of("SELECT import_id FROM committed_import WHERE filename LIKE '%statement-acc1-again.xlsx'");
  ASSERT_TRUE(kept_money_proved());
  const Json cumulative = summary(Json{{"account_id", acc1}, {"cumulative", true}});
  ASSERT_TRUE(cumulative.is_object()) << cumulative;
  // Five credits of the first statement and the new 4000007 make six. The two repeated rows are
  // occurrences of known transactions and add nothing.
  EXPECT_EQ(cumulative["incoming"]["count"], 6);
  EXPECT_EQ(cumulative["outgoing"]["count"], 1);
  EXPECT_EQ(cumulative["balance_evidence_complete"], true);

  void_import(first);
  ASSERT_TRUE(kept_money_proved());
  const Json after = summary(Json{{"account_id", acc1}, {"cumulative", true}});
  ASSERT_TRUE(after.is_object()) << after;
  // What remains is 4000001, 4000002 and 4000007, all credits; the one debit was in the voided
  // statement alone.
  EXPECT_EQ(after["incoming"]["count"], 3);
  EXPECT_EQ(after["outgoing"]["count"], 0);
  EXPECT_EQ(after["opening_balance"]["import_id"], again);
  EXPECT_EQ(after["closing_balance"]["import_id"], again);
  // The remaining statement now holds every transaction of the account, so summing its rows one by
  // one must give what the kept money gives. Before the void neither statement held all of them,
  // and this comparison would not apply.
  EXPECT_EQ(money_of(after), money_of(summary(Json{{"account_id", acc1}, {"import_id", again}, {"cumulative", false}})));

  // Voiding the last statement must bring the kept money down to empty, with null fees and
  // balances, and not leave remains of the earlier sums.
  void_import(again);
  ASSERT_TRUE(kept_money_proved());
  const Json none = summary(Json{{"account_id", acc1}, {"cumulative", true}});
  ASSERT_TRUE(none.is_object()) << none;
  EXPECT_EQ(none["incoming"]["count"], 0);
  EXPECT_EQ(none["fees"], (Json{{"amount", nullptr}, {"present", 0}}));
  EXPECT_EQ(none["balance_evidence_complete"], false);
  EXPECT_EQ(none["opening_balance"], nullptr);
}

// Fees, commissions and a missing balance kept per account as the row pass
// adds them, and the row pass itself when the kept money counts a row it
// refuses.
TEST_F(AccountViewsTest, TheKeptMoneyOfAnAccountFollowsItsRowsTexts) {
  using tovren::testing::plain_statement_raw;
  // Each text is chosen so that its place shows in the reply: 1.25 in field 9 comes back as the
  // first commission, 125, 0.05 in field 12 as the fourth, 5, and 0.50 in field 28 as the fee, 50.
  tovren::testing::StatementRaw credit = plain_statement_raw("9100001", "ACC-7");
  credit[9] = "1.25";
  credit[12] = "0.05";
  credit[28] = "0.50";
  tovren::testing::StatementRaw debit = plain_statement_raw("9100002", "ACC-7");
  debit[1] = "05/03/2024 10:00";
  debit[4] = "5.00";
  // An empty total is skipped and not read as the amount: the outgoing side shows an amount of 500
  // with a total of "0" and none present.
  debit[5] = "";
  // One row without a balance before is enough to make the account's balance evidence incomplete.
  debit[7] = "";
  debit[33] = tovren::testing::kDebitText;
  const std::int64_t acc7_import = commit_statement({credit, debit}, tovren::testing::source_file(0x91));
  const std::int64_t acc7 = account_id_of("ACC-7");
  const Json kept = summary_of(Json{{"account_id", acc7}, {"cumulative", true}});
  ASSERT_TRUE(kept.is_object()) << kept;
  EXPECT_EQ(kept["incoming"], (Json{{"count", 1}, {"amount", "2000"}, {"total", "2000"}, {"total_present", 1},
                                    {"fee", "50"}, {"fee_present", 1}}));
  EXPECT_EQ(kept["outgoing"], (Json{{"count", 1}, {"amount", "500"}, {"total", "0"}, {"total_present", 0},
                                    {"fee", "0"}, {"fee_present", 0}}));
  EXPECT_EQ(kept["fees"], (Json{{"amount", "50"}, {"present", 1}}));
  EXPECT_EQ(kept["commissions"], (Json::array({Json{{"amount", "125"}, {"present", 1}}, Json{{"amount", nullptr}, {"present", 0}},
                                               Json{{"amount", nullptr}, {"present", 0}}, Json{{"amount", "5"}, {"present", 1}}})));
  EXPECT_EQ(kept["balance_evidence_complete"], false);
  // ACC-7 has this import only, so its statement summary covers the same rows as the cumulative
  // one and the money must agree field by field.
  EXPECT_EQ(money_of(kept), money_of(summary_of(Json{{"account_id", acc7}, {"import_id", acc7_import}, {"cumulative", false}})));

  bool proved = false;
  read_workspace([&](sqlite::Connection& c) { proved = database::check_account_summaries(c).has_value(); });
  EXPECT_TRUE(proved);

  // An account whose kept money counts a refused row is answered by the row
  // pass over its transactions: the same reply, byte for byte, here where no
  // row is refused in truth (the workspace's own checks refuse such a texts
  // mapping on the way in).
  const std::int64_t acc1 = account_id_of("ACC-1");
  const Json acc1_kept = summary_of(Json{{"account_id", acc1}, {"cumulative", true}});
  ASSERT_TRUE(acc1_kept.is_object()) << acc1_kept;
  // Sets the stored count by hand, so that the cumulative summary turns away from the kept money.
  // The rows themselves are untouched, so the expected replies are the ones taken before this
  // write.
  write("UPDATE account_summary_state SET refused=1 WHERE account_id IN (" + std::to_string(acc1) + "," +
        std::to_string(acc7) + ");");
  // Compared as dumped text, so the order of the keys and the revision must match too, not just
  // the values.
  EXPECT_EQ(summary_of(Json{{"account_id", acc1}, {"cumulative", true}}).dump(), acc1_kept.dump());
  EXPECT_EQ(summary_of(Json{{"account_id", acc7}, {"cumulative", true}}).dump(), kept.dump());
  write("UPDATE account_summary_state SET refused=0;");
}

// The standard history, then a later statement of ACC-1 of `rows`, each 'e'
// the earliest row of the account and each 'l' the latest: the stored order
// of the transactions is not their time order.
std::vector<tovren::testing::ImportFile> imports_with_a_later_statement(std::string_view rows) {
  // The new rows are dated the day before and the day after the 5 March rows of the first
  // statement, while their import comes last. Their transaction ids are thus higher than those of
  // rows that come later in time.
  std::vector<tovren::testing::ImportFile> out = tovren::testing::standard_imports();
  tovren::testing::StatementRaw earliest = tovren::testing::merchant_row("4000000", "");
  earliest[1] = "04/03/2024 08:00";
  tovren::testing::StatementRaw latest = tovren::testing::merchant_row("4000009", "");
  latest[1] = "06/03/2024 10:00";
  std::vector<tovren::testing::StatementRaw> later;
  // A letter may occur more than once, which yields the same row again in the statement.
  for (const char row : rows) later.push_back(row == 'e' ? earliest : latest);
  out.push_back(tovren::testing::StatementFile{"statement-acc1-later.xlsx", std::move(later)});
  return out;
}

// A history whose later statement holds `Rows`.
template <const char* Rows>
class LaterStatementTest : public AccountViewsTest {
 protected:
  const std::vector<tovren::testing::ImportFile>& imports() const override {
    // Each instantiation of the template has its own static list, so the two histories do not
    // share files.
    static const std::vector<tovren::testing::ImportFile> files = imports_with_a_later_statement(Rows);
    return files;
  }
  std::int64_t later_import() {
    return id_of("SELECT import_id FROM committed_import WHERE filename LIKE '%statement-acc1-later.xlsx'");
  }
  Json summary(const Json& request) { return of(run_statement_financial_summary(reader_, ticket(), request)); }
};

// The earliest row first, then the latest.
constexpr char kEarliestThenLatest[] = "el";
using OutOfTimeOrderTest = LaterStatementTest<kEarliestThenLatest>;

TEST_F(OutOfTimeOrderTest, TheCumulativeSummaryTakesItsBalancesByTimeWhateverOrderTheRowsAreStoredIn) {
  const std::int64_t acc1 = account_id_of("ACC-1");
  const std::int64_t later = later_import();
  // Checks the premise of the test: the earliest transaction has a larger id than the last one of
  // the first statement. Without it, an order by id would give the right balances by accident.
  ASSERT_GT(transaction_id_of("4000000"), transaction_id_of("4000006"));
  const Json cumulative = summary(Json{{"account_id", acc1}, {"cumulative", true}});
  ASSERT_TRUE(cumulative.is_object()) << cumulative;
  // Five credits of the first statement and the two later ones make seven, and seven times 20.00
  // is "14000".
  EXPECT_EQ(cumulative["incoming"]["count"], 7);
  EXPECT_EQ(cumulative["outgoing"]["count"], 1);
  EXPECT_EQ(cumulative["incoming"]["amount"], "14000");
  EXPECT_EQ(cumulative["balance_evidence_complete"], true);
  // Both balances come from the later import, the opening one from its first row and the closing
  // one from its second. Taken in stored order, the opening balance would be that of 4000001.
  EXPECT_EQ(cumulative["opening_balance"], (Json{{"amount", "10000"}, {"raw", "100.00"}, {"transaction_number", "4000000"},
                                                 {"import_id", later}, {"source_record", 3}}));
  EXPECT_EQ(cumulative["closing_balance"], (Json{{"amount", "12000"}, {"raw", "120.00"}, {"transaction_number", "4000009"},
                                                 {"import_id", later}, {"source_record", 4}}));

  // The later statement alone: the same rule over its two rows.
  const Json statement = summary(Json{{"account_id", acc1}, {"import_id", later}, {"cumulative", false}});
  ASSERT_TRUE(statement.is_object()) << statement;
  EXPECT_EQ(statement["incoming"]["count"], 2);
}

// The latest row repeated after the earliest: the statement's rows, read in
// their file order, name the repeated transaction again after a larger id.
constexpr char kLatestEarliestLatest[] = "lel";
using RepeatedRowTest = LaterStatementTest<kLatestEarliestLatest>;

TEST_F(RepeatedRowTest, ATransactionNamedTwiceByOneStatementIsAddedOnce) {
  const std::int64_t acc1 = account_id_of("ACC-1");
  const std::int64_t later = later_import();
  // The repeated row comes first in the file and gets the lower id, so the ids run low, high, low
  // in file order. Skipping a repeat by comparing with the previous id alone would miss it.
  ASSERT_LT(transaction_id_of("4000009"), transaction_id_of("4000000"));
  // The repeat is really stored: three occurrences point at two transactions. Had the import
  // dropped it, the counts below would prove nothing.
  ASSERT_EQ(id_of("SELECT count(*) FROM transaction_occurrence WHERE import_id=" + std::to_string(later) +
                  " AND transaction_id IS NOT NULL"),
            3);
  const Json statement = summary(Json{{"account_id", acc1}, {"import_id", later}, {"cumulative", false}});
  ASSERT_TRUE(statement.is_object()) << statement;
  EXPECT_EQ(statement["incoming"]["count"], 2);
  // Two transactions of 20.00 give "4000"; adding the repeated row again would give "6000".
  EXPECT_EQ(statement["incoming"]["amount"], "4000");
  const Json cumulative = summary(Json{{"account_id", acc1}, {"cumulative", true}});
  ASSERT_TRUE(cumulative.is_object()) << cumulative;
  // The kept money must also count the repeat once: five credits from the first statement and two
  // from this one.
  EXPECT_EQ(cumulative["incoming"]["count"], 7);
  EXPECT_EQ(cumulative["incoming"]["amount"], "14000");
}

}  // namespace
}  // namespace account_views_test
}  // namespace tovren::commands
