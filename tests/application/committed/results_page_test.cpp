// The committed results page over a real workspace (a contact file, then the
// statements of ACC-1 and ACC-2, through the import road): the reply and its
// rows as the user interface receives them, paging with the revision, stale
// match states served or refused by what the filter selects, windows read
// from either end or from the kept edge of a page read before (and never
// from one kept before a write), the checks in their order, and the row
// budget at its edge (rows whose counter-party name is written by the
// fixture at the length that fills the budget exactly).
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "application/committed/committed_reader.h"
#include "application/committed/import_void.h"
#include "application/committed/results_query.h"
#include "commands/results_page.h"
#include "commands/view_frame.h"
#include "domain/rule_set.h"
#include "committed_reader_fixture.h"
#include "imported_workspace.h"

namespace tovren::commands {
namespace results_page_test {
namespace {

using Json = nlohmann::ordered_json;
using tovren::testing::StandardWorkspace;

class ResultsPageTest : public tovren::testing::CommittedReaderFixture {
 protected:
  std::expected<Json, domain::ViewError> page(const Json& filter, const Json& window) {
    return run_results_page(reader_, ticket(), filter, window);
  }
  // The reply, or the error's code as a JSON text.
  Json reply(const Json& filter, const Json& window = Json{{"offset", 0}, {"limit", 200}}) {
    auto got = page(filter, window);
    return got ? *got : Json(got.error().code);
  }
  Json account(const std::string& name, Json more = Json::object()) {
    more["accounts"] = Json::array({account_id_of(name)});
    return more;
  }
  std::string revision() { return std::to_string(id_of("SELECT preview_revision FROM workspace_state")); }
  static std::vector<std::string> numbers(const Json& reply) {
    std::vector<std::string> out;
    for (const Json& row : reply["rows"]) out.push_back(row["transaction_number"]);
    return out;
  }
};

TEST_F(ResultsPageTest, AnswersThePageWithItsCountsAndRevision) {
  const std::string r = revision();
  const Json got = reply(account("ACC-1"));
  ASSERT_TRUE(got.is_object()) << got;
  std::vector<std::string> keys;
  for (const auto& [key, value] : got.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"rows", "count", "account_counts", "cross_account", "has_stale", "revision",
                                            "next_offset"}));
  EXPECT_EQ(numbers(got), (std::vector<std::string>{"4000001", "4000002", "4000003", "4000004", "4000005", "4000006"}));
  EXPECT_EQ(got["count"], 6);
  const std::int64_t acc1 = account_id_of("ACC-1");
  EXPECT_EQ(got["account_counts"],
            Json::array({Json{{"account_id", acc1}, {"account", "ACC-1"}, {"label", nullptr}, {"role", "Previous"},
                              {"count", 6}}}));
  EXPECT_EQ(got["cross_account"], false);
  EXPECT_EQ(got["has_stale"], false);
  EXPECT_EQ(got["revision"], r);
  EXPECT_EQ(got["next_offset"], nullptr);

  // A matched credit: every key in its order. The Administration credit has
  // no counter-party texts, so its first four keys are left out.
  const Json& matched = got["rows"][0];
  EXPECT_EQ(json::dump(matched),
            "{\"source_party_data\":\"0521111111\",\"save_contact\":{\"eligible\":false,\"reason\":\"NotUnmatched\"},"
            "\"transaction_id\":" + std::to_string(transaction_id_of("4000001")) +
                ",\"account_id\":" + std::to_string(acc1) +
                ",\"account\":\"ACC-1\",\"role\":\"Previous\",\"label\":null,\"transaction_number\":\"4000001\","
                "\"timestamp\":\"05/03/2024 09:07\",\"transaction_type\":\"Pay to merchant\",\"direction\":\"" +
                tovren::testing::kCreditText +
                "\",\"amount\":\"20.00\",\"current\":true,\"status\":\"Matched\",\"conflict_state\":null,"
                "\"attributed_contact\":\"Amal\",\"phone_key\":\"0521111111\",\"additional_holder_count\":0,"
                "\"review_state\":\"NoReview\",\"operational_classification\":\"ContactMatched\","
                "\"review_decided_at\":null}");
  const Json& plain = got["rows"][4];
  EXPECT_FALSE(plain.contains("source_name"));
  EXPECT_FALSE(plain.contains("source_party_data"));
  EXPECT_EQ(plain.size(), 20U);
  EXPECT_EQ(plain["save_contact"], (Json{{"eligible", false}, {"reason", "NoValidKey"}}));
  EXPECT_EQ(got["rows"][2]["save_contact"], (Json{{"eligible", true}, {"reason", "Eligible"}}));
  EXPECT_EQ(got["rows"][1]["conflict_state"], "Unresolved");
  const Json& debit = got["rows"][5];
  EXPECT_EQ(debit["source_party_data"], "q");
  EXPECT_EQ(debit["source_party_details"], "r");
  EXPECT_FALSE(debit.contains("source_phone"));

  // Pages of two: the revision carries the listing on; the last page has no
  // next offset, a page beyond the end is empty.
  const Json first = reply(account("ACC-1"), {{"offset", 0}, {"limit", 2}});
  EXPECT_EQ(first["next_offset"], 2);
  EXPECT_EQ(first["count"], 6);
  const Json third = reply(account("ACC-1"), {{"offset", 4}, {"limit", 2}, {"revision", r}});
  EXPECT_EQ(numbers(third), (std::vector<std::string>{"4000005", "4000006"}));
  EXPECT_EQ(third["next_offset"], nullptr);
  const Json beyond = reply(account("ACC-1"), Json::array({6, 2, r}));
  EXPECT_EQ(beyond["rows"], Json::array());
  EXPECT_EQ(beyond["account_counts"], Json::array());
  EXPECT_EQ(beyond["count"], 6);
  EXPECT_EQ(beyond["next_offset"], nullptr);

  // The filter narrows the count and the account's count alike.
  const Json matched_only = reply(account("ACC-1", {{"statuses", {"Matched"}}, {"sort", "amount_descending"}}));
  EXPECT_EQ(numbers(matched_only), (std::vector<std::string>{"4000006", "4000001"}));
  EXPECT_EQ(matched_only["count"], 2);
  EXPECT_EQ(matched_only["account_counts"][0]["count"], 2);
  EXPECT_EQ(reply(account("ACC-2"))["account_counts"][0]["role"], "Current");

  // A write moves the revision on: the old one is stale, even at offset 0.
  review_instant_sale("4000003", "Approved");
  EXPECT_EQ(reply(account("ACC-1"), {{"offset", 2}, {"limit", 2}, {"revision", r}}), Json("VIEW_STALE"));
  EXPECT_EQ(reply(account("ACC-1"), {{"offset", 0}, {"limit", 2}, {"revision", r}}), Json("VIEW_STALE"));
  const Json reviewed = reply(account("ACC-1", {{"section", "InstantSale"}}));
  EXPECT_EQ(numbers(reviewed), std::vector<std::string>{"4000003"});
  EXPECT_EQ(reviewed["rows"][0]["review_state"], "Approved");
  EXPECT_EQ(reviewed["rows"][0]["operational_classification"], "CompletedInstantSale");
  EXPECT_EQ(reviewed["rows"][0]["review_decided_at"], "2024-03-07T10:00:00.000+02:00");
}

// The standard history, then ACC-2's statement again: 5000001 once more (a
// duplicate), an empty row and a new transaction, 5000003.
const std::vector<tovren::testing::ImportFile>& imports_with_a_repeat() {
  static const std::vector<tovren::testing::ImportFile> files = [] {
    std::vector<tovren::testing::ImportFile> out = tovren::testing::standard_imports();
    out.push_back(tovren::testing::StatementFile{"statement-acc2-again.xlsx",
                                                 {tovren::testing::merchant_row("5000001", "0521111111", "ACC-2"),
                                                  tovren::testing::StatementRaw{},
                                                  tovren::testing::merchant_row("5000003", "0544444444", "ACC-2")}});
    return out;
  }();
  return files;
}

class ResultsWindowTest : public ResultsPageTest {
 protected:
  const std::vector<tovren::testing::ImportFile>& imports() const override { return imports_with_a_repeat(); }

  // Every window of the filter (each offset up to one past the end, limits
  // of one, two and one past the count) is the slice of the whole listing; a
  // window nearer the end is read from the end, so both ends are checked.
  void expect_every_window_is_a_slice(const Json& filter, const std::vector<std::string>& whole) {
    const std::string r = revision();
    const Json listing = reply(filter);
    ASSERT_TRUE(listing.is_object()) << filter << " " << listing;
    EXPECT_EQ(numbers(listing), whole) << filter;
    const auto n = static_cast<std::int64_t>(whole.size());
    for (std::int64_t offset = 0; offset <= n + 1; ++offset) {
      for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{2}, n + 1}) {
        const Json got = reply(filter, {{"offset", offset}, {"limit", limit}, {"revision", r}});
        ASSERT_TRUE(got.is_object()) << got;
        const auto first = std::min(offset, n);
        const auto last = std::min(offset + limit, n);
        EXPECT_EQ(numbers(got), std::vector<std::string>(whole.begin() + first, whole.begin() + last))
            << filter << " offset " << offset << " limit " << limit;
        EXPECT_EQ(got["count"], n);
      }
    }
  }
};

TEST_F(ResultsWindowTest, EveryWindowIsTheSliceOfTheWholeListingWhateverEndItIsReadFrom) {
  const std::vector<std::string> acc1 = numbers(reply(account("ACC-1")));
  ASSERT_EQ(acc1, (std::vector<std::string>{"4000001", "4000002", "4000003", "4000004", "4000005", "4000006"}));
  // The filters a window is walked for off the account's time index or its
  // amount index, and some it is not (a status, a search).
  const Json credits = account("ACC-1", {{"directions", {tovren::testing::kCreditText}}});
  const Json merchant = account("ACC-1", {{"types", {"Pay to merchant"}}});
  const Json later = account("ACC-1", {{"from", "05/03/2024 09:07"}, {"to", "31/12/2024 23:59"}});
  const Json by_amount = account("ACC-1", {{"sort", "amount_descending"}});
  const Json credits_by_amount =
      account("ACC-1", {{"sort", "amount_ascending"}, {"directions", {tovren::testing::kCreditText}}});
  const Json unmatched = account("ACC-1", {{"statuses", {"Unmatched", "NotMatchable"}}});
  const Json prefix = account("ACC-1", {{"search", {{"kind", "transaction_prefix"}, {"term", "40000"}}}});
  for (const Json& filter :
       {account("ACC-1"), credits, merchant, later, by_amount, credits_by_amount, unmatched, prefix}) {
    const Json listing = reply(filter);
    ASSERT_TRUE(listing.is_object()) << filter << " " << listing;
    expect_every_window_is_a_slice(filter, numbers(listing));
  }
  EXPECT_EQ(numbers(reply(credits)).size(), 5U);
  const Json later_rows = reply(later);
  EXPECT_EQ(numbers(later_rows), acc1);
  EXPECT_EQ(later_rows["count"], 6);
  EXPECT_EQ(reply(account("ACC-1", {{"to", "05/03/2024 09:06"}}))["count"], 0);
  EXPECT_EQ(numbers(reply(account("ACC-2"))), (std::vector<std::string>{"5000001", "5000002", "5000003"}));

  // Voiding the repeat leaves 5000003 without an active occurrence, while
  // 5000001 stays through its first statement: the walk must pass over the
  // transaction that is no longer active.
  auto preview = committed_services::read_import_void_preview(ticket(), 4);
  ASSERT_TRUE(preview.has_value()) << preview.error().code;
  auto voided = committed_services::commit_import_void(ticket(), 4, preview->preview_token);
  ASSERT_TRUE(voided.has_value()) << voided.error().code;
  const Json acc2_period = account("ACC-2", {{"from", "01/01/2000 00:00"}, {"to", "31/12/2099 23:59"}});
  const Json acc2_by_amount = account("ACC-2", {{"sort", "amount_descending"}});
  const Json acc2_period_by_amount =
      account("ACC-2", {{"sort", "amount_ascending"}, {"from", "01/01/2000 00:00"}, {"to", "31/12/2099 23:59"}});
  for (const Json& filter : {account("ACC-2"), account("ACC-2", {{"types", {"Pay to merchant"}}}), acc2_period,
                             acc2_by_amount, acc2_period_by_amount}) {
    const Json listing = reply(filter);
    ASSERT_TRUE(listing.is_object()) << filter << " " << listing;
    expect_every_window_is_a_slice(filter, numbers(listing));
  }
  EXPECT_EQ(numbers(reply(account("ACC-2"))), (std::vector<std::string>{"5000001", "5000002"}));
  EXPECT_EQ(numbers(reply(account("ACC-2", {{"types", {"Pay to merchant"}}}))), std::vector<std::string>{"5000001"});
  const Json in_period = reply(acc2_period);
  EXPECT_EQ(numbers(in_period), (std::vector<std::string>{"5000001", "5000002"}));
  EXPECT_EQ(in_period["count"], 2);
  EXPECT_EQ(in_period["account_counts"][0]["count"], 2);
  for (const Json& filter : {acc2_by_amount, acc2_period_by_amount}) {
    const Json by_amount_rows = reply(filter);
    std::vector<std::string> found = numbers(by_amount_rows);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"5000001", "5000002"})) << filter;
    EXPECT_EQ(by_amount_rows["count"], 2) << filter;
  }
}

// Thirty transactions of ACC-3 over five times, each time shared by six
// rows whose numbers are not in time order, and over five amounts of four
// lengths: a kept edge must order ties by the transaction number, and the
// amounts by length first.
std::vector<tovren::testing::StatementRaw> acc3_rows(int count, int first_number, const char* earliest_day) {
  static const char* const amounts[][2] = {{"5.00", "105.00"},    {"20.00", "120.00"},     {"150.00", "250.00"},
                                           {"7.50", "107.50"},    {"1000.00", "1100.00"}, {"20.00", "120.00"},
                                           {"150.00", "250.00"}};
  std::vector<tovren::testing::StatementRaw> rows;
  for (int i = 0; i < count; ++i) {
    tovren::testing::StatementRaw raw = tovren::testing::plain_statement_raw(std::to_string(first_number + i), "ACC-3");
    raw[1] = earliest_day != nullptr ? std::string(earliest_day) + "/04/2024 08:00"
                                     : std::to_string(10 + (i * 3) % 5) + "/04/2024 10:00";
    raw[4] = raw[5] = amounts[i % 7][0];
    raw[8] = amounts[i % 7][1];
    rows.push_back(std::move(raw));
  }
  return rows;
}

TEST_F(ResultsWindowTest, AWindowNextToAPageAlreadyReadStartsFromItsKeptEdge) {
  commit_statement(acc3_rows(30, 8000000, nullptr), tovren::testing::source_file(0x72));
  committed::PageBoundaries& kept = reader_.page_boundaries();
  // A listing of the account alone, one walked off its time index (a
  // period), one through the derived rows (a status), a search, and amount
  // orders.
  const Json alone = account("ACC-3");
  const Json period = account("ACC-3", {{"from", "11/04/2024 00:00"}, {"to", "31/12/2024 23:59"}});
  const Json status = account("ACC-3", {{"statuses", {"NotApplicable"}}});
  const Json prefix = account("ACC-3", {{"search", {{"kind", "transaction_prefix"}, {"term", "80000"}}}});
  // Amount orders, of the account alone, of a period (both walked off the
  // account's amount index) and through the derived rows.
  const Json largest = account("ACC-3", {{"sort", "amount_descending"}});
  const Json largest_later =
      account("ACC-3", {{"sort", "amount_descending"}, {"from", "11/04/2024 00:00"}, {"to", "31/12/2024 23:59"}});
  const Json smallest = account("ACC-3", {{"sort", "amount_ascending"}, {"statuses", {"NotApplicable"}}});
  const std::string r = revision();
  for (const Json& filter : {alone, period, status, prefix, largest, largest_later, smallest}) {
    const std::vector<std::string> whole = numbers(reply(filter));
    const auto n = static_cast<std::int64_t>(whole.size());
    ASSERT_GE(n, 10) << filter;
    for (const std::int64_t limit : {std::int64_t{1}, std::int64_t{3}}) {
      // Windows by either end, and in the middle.
      for (const std::int64_t offset : {std::int64_t{1}, n / 2, n - 2}) {
        kept.forget();
        const Json cold = reply(filter, {{"offset", offset}, {"limit", limit}, {"revision", r}});
        const auto last = std::min(offset + limit, n);
        // The page read first: the one before, the one after, and one five
        // rows before or after (a jump). The reply must be the one a read
        // without kept edges gives, byte for byte.
        for (const std::int64_t shown : {offset - limit, offset + limit, offset - 5, offset + 5}) {
          if (shown < 0 || shown >= n) continue;
          kept.forget();
          ASSERT_TRUE(reply(filter, {{"offset", shown}, {"limit", limit}, {"revision", r}}).is_object());
          const std::uint64_t before = kept.starts_from_before();
          const std::uint64_t after = kept.starts_from_after();
          const Json got = reply(filter, {{"offset", offset}, {"limit", limit}, {"revision", r}});
          ASSERT_TRUE(got.is_object()) << got;
          EXPECT_EQ(numbers(got), std::vector<std::string>(whole.begin() + offset, whole.begin() + last))
              << filter << " offset " << offset << " limit " << limit << " after the page at " << shown;
          EXPECT_EQ(got["count"], n);
          EXPECT_EQ(json::dump(got), json::dump(cold));
          // Next to the page shown, with both ends farther: the walk starts
          // at the kept edge on that side.
          const bool ends_farther = std::min(offset, n - last) > 1;
          if (ends_farther && shown == offset - limit) {
            EXPECT_EQ(kept.starts_from_before(), before + 1) << filter << " offset " << offset;
          }
          if (ends_farther && shown == offset + limit && last < n) {
            EXPECT_EQ(kept.starts_from_after(), after + 1) << filter << " offset " << offset;
          }
        }
      }
    }
  }
  // A number prefix is read as a range of the number's index: each term
  // selects exactly the numbers that begin with it.
  std::vector<std::string> acc3;
  for (int i = 0; i < 30; ++i) acc3.push_back(std::to_string(8000000 + i));
  for (const std::string term : {"8", "80000", "800002", "8000029", "80000290", "7", "79", "81", "8000030"}) {
    const Json got = reply(account("ACC-3", {{"search", {{"kind", "transaction_prefix"}, {"term", term}}}}));
    ASSERT_TRUE(got.is_object()) << term << " " << got;
    std::vector<std::string> expected;
    for (const std::string& number : acc3) {
      if (number.starts_with(term)) expected.push_back(number);
    }
    std::vector<std::string> found = numbers(got);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected) << term;
    EXPECT_EQ(got["count"], expected.size()) << term;
  }
  // A jump from the first page to the middle and back again, a page at a
  // time, in one state: every window its slice.
  kept.forget();
  const std::vector<std::string> whole = numbers(reply(alone));
  for (const std::int64_t offset : {0, 15, 16, 17, 14, 13, 29, 28, 1}) {
    EXPECT_EQ(numbers(reply(alone, {{"offset", offset}, {"limit", 1}, {"revision", r}})),
              std::vector<std::string>{whole[static_cast<std::size_t>(offset)]})
        << offset;
  }
}

TEST_F(ResultsWindowTest, AnEdgeKeptBeforeAWriteIsNeverUsedAfterIt) {
  commit_statement(acc3_rows(30, 8000000, nullptr), tovren::testing::source_file(0x72));
  committed::PageBoundaries& kept = reader_.page_boundaries();
  const Json alone = account("ACC-3");
  const Json period = account("ACC-3", {{"from", "01/04/2024 00:00"}, {"to", "31/12/2024 23:59"}});
  std::uint8_t seed = 0x73;
  int number = 8100000;
  for (const Json& filter : {alone, period}) {
    // The page at 10 keeps the rows at 10 and 12.
    ASSERT_TRUE(reply(filter, {{"offset", 10}, {"limit", 3}, {"revision", revision()}}).is_object());
    // Two rows earlier than every other move each row on by two places: the
    // row kept at 12 is now at 14.
    commit_statement(acc3_rows(2, number, "01"), tovren::testing::source_file(seed++));
    number += 2;
    const std::string moved = revision();
    const std::uint64_t before = kept.starts_from_before();
    const Json got = reply(filter, {{"offset", 13}, {"limit", 3}, {"revision", moved}});
    ASSERT_TRUE(got.is_object()) << got;
    EXPECT_EQ(kept.starts_from_before(), before) << filter;
    kept.forget();
    EXPECT_EQ(json::dump(got), json::dump(reply(filter, {{"offset", 13}, {"limit", 3}, {"revision", moved}})));
    const std::vector<std::string> whole = numbers(reply(filter));
    EXPECT_EQ(numbers(got), std::vector<std::string>(whole.begin() + 13, whole.begin() + 16)) << filter;
  }
}

TEST(PageBoundaries, KeepsTheLatestStateOnlyWithinItsBounds) {
  using committed::PageBoundaries;
  using committed::PageEdge;
  PageBoundaries kept;
  const database::TxnRow state{7, {1, 2, 3}};
  const auto listing = [](std::int64_t account) {
    domain::CommittedFilter filter;
    filter.accounts = std::vector<std::int64_t>{account};
    return filter;
  };
  const auto edge = [](std::int64_t position) {
    return PageEdge{position,
                    {.interpreted_at = "2024-04-10 10:00",
                     .transaction_number = std::to_string(8000000 + position),
                     .amount_minor = ""}};
  };
  // The nearest edges on either side of a window, or none.
  kept.keep(state, listing(1), {edge(10), edge(19), edge(40)});
  auto near = kept.nearest(state, listing(1), 20, 29);
  EXPECT_EQ(near.before, edge(19));
  EXPECT_EQ(near.after, edge(40));
  near = kept.nearest(state, listing(1), 0, 9);
  EXPECT_FALSE(near.before);
  EXPECT_EQ(near.after, edge(10));
  EXPECT_EQ(kept.nearest(state, listing(1), 41, 50).after, std::nullopt);
  EXPECT_EQ(kept.nearest(state, listing(2), 20, 29).before, std::nullopt);

  // A listing holds at most kMaxEdges edges: the least recently used go.
  for (std::int64_t p = 100; p < 100 + static_cast<std::int64_t>(PageBoundaries::kMaxEdges); ++p) {
    kept.keep(state, listing(1), {edge(p)});
  }
  EXPECT_EQ(kept.nearest(state, listing(1), 11, 11).before, std::nullopt) << "edges 10 and 19 were dropped";
  EXPECT_EQ(kept.nearest(state, listing(1), 99, 99).after, edge(100));
  // At most kMaxListings listings: the least recently used goes.
  for (std::int64_t account = 2; account <= static_cast<std::int64_t>(PageBoundaries::kMaxListings) + 1; ++account) {
    kept.keep(state, listing(account), {edge(5)});
  }
  EXPECT_EQ(kept.nearest(state, listing(1), 150, 150).before, std::nullopt);
  EXPECT_EQ(kept.nearest(state, listing(2), 6, 6).before, edge(5));
  // Another committed state drops every edge, and so does forget.
  EXPECT_EQ(kept.nearest(database::TxnRow{8, {1, 2, 3}}, listing(2), 6, 6).before, std::nullopt);
  EXPECT_EQ(kept.nearest(state, listing(2), 6, 6).before, std::nullopt);
  kept.keep(state, listing(2), {edge(5)});
  EXPECT_EQ(kept.nearest(database::TxnRow{7, {1, 2, 4}}, listing(2), 6, 6).before, std::nullopt);
  kept.keep(state, listing(2), {edge(5)});
  kept.forget();
  EXPECT_EQ(kept.nearest(state, listing(2), 6, 6).before, std::nullopt);
}

TEST_F(ResultsPageTest, StaleMatchStatesAreServedUnlessTheFilterSelectsByThem) {
  // A decision for the shared key and a statement of ACC-3 matching it leave
  // ACC-1's result for that key stale.
  commit_acc3_over_the_resolved_shared_key();

  const Json served = reply(account("ACC-1"));
  ASSERT_TRUE(served.is_object()) << served;
  EXPECT_EQ(served["has_stale"], true);
  EXPECT_EQ(served["count"], 6);
  EXPECT_EQ(reply(account("ACC-1", {{"section", "Outgoing"}}))["has_stale"], false);
  EXPECT_EQ(reply(account("ACC-1", {{"search", {{"kind", "raw_phone_contains"}, {"term", "0522222222"}}}}))["has_stale"],
            true);
  // A scope the stale rows are found in through their own index, whatever
  // else narrows it: a period, a number prefix.
  EXPECT_EQ(reply(account("ACC-1", {{"from", "01/01/2024 00:00"}, {"to", "31/12/2024 23:59"}}))["has_stale"], true);
  EXPECT_EQ(reply(account("ACC-1", {{"search", {{"kind", "transaction_prefix"}, {"term", "4"}}}}))["has_stale"], true);
  EXPECT_EQ(reply(account("ACC-1", {{"from", "01/01/2030 00:00"}, {"to", "31/12/2030 23:59"}}))["has_stale"], false);
  for (const Json& more : {Json{{"statuses", {"Matched"}}}, Json{{"section", "Matching"}},
                           Json{{"section", "InstantSale"}}, Json{{"conflict_states", {"Unresolved"}}},
                           Json{{"review_states", {"NoReview"}}},
                           Json{{"search", {{"kind", "contact_prefix"}, {"term", "Dana"}}}},
                           Json{{"search", {{"kind", "phone_key_exact"}, {"term", "0522222222"}}}}}) {
    EXPECT_EQ(reply(account("ACC-1", more)), Json("MATCH_STATE_NOT_CURRENT")) << more.dump();
  }
  // A phone_key_exact term without a key searches the raw phone instead,
  // which needs no match results.
  EXPECT_TRUE(reply(account("ACC-1", {{"search", {{"kind", "phone_key_exact"}, {"term", "2222"}}}})).is_object());

  // The rule, as the export will use it.
  domain::CommittedFilter f;
  EXPECT_FALSE(committed_services::selects_by_match_results(f));
  f.section = domain::ResultsSection::Outgoing;
  EXPECT_FALSE(committed_services::selects_by_match_results(f));
  f.search = domain::SearchTarget{domain::SearchTarget::Form::PhoneKey, "", std::nullopt};
  EXPECT_FALSE(committed_services::selects_by_match_results(f));
  f.review_states = {domain::ReviewState::NoReview};
  EXPECT_TRUE(committed_services::selects_by_match_results(f));
}

TEST_F(ResultsPageTest, ChecksTheFilterThenThePageThenTheSnapshot) {
  const std::string r = revision();
  const std::string older = std::to_string(std::stoll(r) - 1);
  const Json acc1 = account("ACC-1");
  const Json missing{{"accounts", {999}}};
  const Json first{{"offset", 0}, {"limit", 1}};
  struct Case {
    Json filter;
    Json page;
    std::string answer;
  };
  const Case cases[] = {
      {Json::object(), first, "ACCOUNT_SCOPE_REQUIRED"},
      {Json{{"accounts", Json::array()}}, first, "ACCOUNT_SCOPE_REQUIRED"},
      {Json{{"accounts", {account_id_of("ACC-1"), account_id_of("ACC-2")}}}, Json(nullptr), "ACCOUNT_SCOPE_REQUIRED"},
      {Json{{"accounts", {account_id_of("ACC-1")}}, {"colour", "red"}}, Json(nullptr), "INVALID_FILTER"},
      {account("ACC-1", Json{{"from", "06/03/2024 00:00"}, {"to", "05/03/2024 23:59"}}), first, "INVALID_FILTER"},
      {acc1, Json(nullptr), "INVALID_PAGE"},
      {acc1, Json{{"offset", 0}, {"limit", 0}}, "INVALID_PAGE"},
      {acc1, Json{{"offset", 0}, {"limit", 201}}, "INVALID_PAGE"},
      {acc1, Json{{"offset", 10'000'001}, {"limit", 1}, {"revision", r}}, "INVALID_PAGE"},
      {acc1, Json{{"offset", 0}, {"limit", 1}, {"cursor", 1}}, "INVALID_PAGE"},
      {acc1, Json{{"offset", 0}, {"limit", 1}, {"revision", 5}}, "INVALID_PAGE"},
      {missing, Json{{"offset", 1}, {"limit", 1}}, "VIEW_STALE"},  // the page before the filter's names
      {acc1, Json{{"offset", 1}, {"limit", 1}, {"revision", nullptr}}, "VIEW_STALE"},
      {missing, Json{{"offset", 0}, {"limit", 1}, {"revision", older}}, "VIEW_STALE"},
      {missing, first, "INVALID_FILTER"},
      {account("ACC-1", Json{{"statement_import", 1}}), first, "INVALID_FILTER"},
      {acc1, Json{{"offset", 10'000'000}, {"limit", 200}, {"revision", r}}, "ok"},
      {acc1, Json{{"offset", 0}, {"limit", 200}, {"revision", "+" + r}}, "ok"},
      {acc1, Json{{"offset", 0}, {"limit", 1}, {"revision", "-0"}}, r == "0" ? "ok" : "VIEW_STALE"},
  };
  for (const Case& c : cases) {
    auto got = page(c.filter, c.page);
    EXPECT_EQ(got ? std::string("ok") : got.error().code, c.answer) << c.filter.dump() << " " << c.page.dump();
    if (!got) {
      EXPECT_EQ(got.error(), domain::view_error(c.answer));
    }
  }
  EXPECT_EQ(page(Json::object(), first).error().message, "Select one account to view or export financial data.");
  // The page limit at its edge: 200 rows of a page of 200, the next offset
  // after 1 row of a page of 1.
  EXPECT_EQ(reply(acc1, first)["next_offset"], 1);
}

TEST_F(ResultsPageTest, TheRowBudgetAtItsEdge) {
  // Rows on one account whose counter-party name (column U) is `length`
  // bytes; every other text alike, so two rows differ in length by the
  // difference of their names.
  const auto commit_named = [&](std::uint8_t seed, const std::vector<std::pair<std::string, std::size_t>>& rows) {
    std::vector<tovren::testing::StatementRaw> raws;
    for (const auto& [number, length] : rows) {
      tovren::testing::StatementRaw raw = tovren::testing::plain_statement_raw(number, "ACC-3");
      raw[20] = std::string(length, 'n');
      raws.push_back(std::move(raw));
    }
    return commit_statement(raws, tovren::testing::source_file(seed));
  };
  const auto in_import = [&](std::int64_t import_id) {
    return account("ACC-3", Json{{"introducing_import", import_id}});
  };
  // The length of a row with a one-byte name, less that byte.
  // (Its second row: every later row's transaction id has as many digits.)
  const std::int64_t probe = commit_named(0x81, {{"9000000", 1}, {"9000001", 1}});
  const Json probed = reply(in_import(probe));
  ASSERT_TRUE(probed.is_object()) << probed;
  ASSERT_EQ(probed["rows"][1]["transaction_id"], 10);
  const std::size_t base = json::dump(probed["rows"][1]).size() - 1;
  const std::size_t budget = kMaxViewRowsBytes;

  // Two rows that fill the budget exactly are both kept; one byte more ends
  // the page after the first.
  const std::size_t first_name = 1'000'000;
  const std::size_t fill = budget - 2 * base - first_name;
  const std::int64_t exact = commit_named(0x82, {{"9000011", first_name}, {"9000012", fill}, {"9000013", 1}});
  const Json both = reply(in_import(exact));
  ASSERT_TRUE(both.is_object()) << both;
  ASSERT_EQ(numbers(both), (std::vector<std::string>{"9000011", "9000012"}));
  EXPECT_EQ(json::dump(both["rows"][0]).size() + json::dump(both["rows"][1]).size(), budget);
  EXPECT_EQ(both["next_offset"], 2);
  EXPECT_EQ(both["count"], 3);
  const std::int64_t over = commit_named(0x83, {{"9000021", first_name}, {"9000022", fill + 1}});
  const Json one = reply(in_import(over));
  EXPECT_EQ(numbers(one), std::vector<std::string>{"9000021"});
  EXPECT_EQ(one["next_offset"], 1);
  EXPECT_EQ(one["account_counts"][0]["count"], 2);

  // A first row that alone fills the budget is served; one byte more is
  // RESPONSE_TOO_LARGE.
  const std::int64_t alone = commit_named(0x84, {{"9000031", budget - base}});
  EXPECT_EQ(numbers(reply(in_import(alone))), std::vector<std::string>{"9000031"});
  const std::int64_t too_large = commit_named(0x85, {{"9000041", budget - base + 1}});
  EXPECT_EQ(reply(in_import(too_large)), Json("RESPONSE_TOO_LARGE"));
}

TEST_F(ResultsPageTest, AStoredAmountThatIsNoMinorUnitTextIsNoBlankAmount) {
  tovren::testing::StatementRaw huge = tovren::testing::plain_statement_raw("8000001", "ACC-3");
  huge[4] = std::string(32'770, '9');
  commit_statement({huge}, tovren::testing::source_file(0x71));
  EXPECT_EQ(reply(account("ACC-3")), Json("PERSISTENCE_UNAVAILABLE"));
  EXPECT_EQ(page(account("ACC-3"), {{"offset", 0}, {"limit", 1}}).error(), domain::persistence_unavailable());
}

}  // namespace
}  // namespace results_page_test
}  // namespace tovren::commands
