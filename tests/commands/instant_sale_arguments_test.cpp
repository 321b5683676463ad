// The argument checks of the instant-sale commands, in their order: the
// review commands' four arguments, the history's page and revision, and the
// operational counts' account, filter and pin (arguments that pass every
// check reach the snapshot, which a session-less ticket refuses), the bulk
// selection with its bounds (200 ids, 65,536 bytes), and the frequent-number
// page's limit and cursor.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "application/committed/committed_reader.h"
#include "base/json.h"
#include "commands/instant_sale.h"
#include "domain/rule_set.h"

namespace tovren::commands {
namespace {

using json::Json;

// Taking arguments as JSON text keeps spellings apart that a C++ literal would blur: 5, 5.0 and
// 1e3 are separate cases in the tables below. A text that fails to parse marks the test as failed
// but returns a null Json, so the caller carries on and its own label still shows up.
Json parsed(std::string_view text) {
  auto value = json::parse_strict(text, json::ParseLimits{1 << 16});
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Json();
}


// The account is judged first and has its own code, so the row that is wrong in all four places
// answers ACCOUNT_SCOPE_REQUIRED. A bad transaction, revision or request id answers
// INVALID_FILTER.
TEST(InstantSaleArguments, ReviewArgumentsAreCheckedInOrder) {
  // Both ids must be JSON integers from 1 to 9007199254740991, which is 2^53 - 1; one more is
  // refused. The revision is a text of plain decimal digits, so "012", "+12" and "12 " fail, as
  // does 9223372036854775808, one past the largest signed 64-bit value. The request id has exactly
  // 32 characters in lower case: 31, 33 or capital letters are refused.
  const struct {
    const char* account;
    const char* transaction;
    const char* revision;
    const char* request_id;
    const char* code;  // "" when accepted
  } cases[] = {
      {"5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", ""},
      {"5", "9007199254740991", R"("0")", R"("0123456789abcdef0123456789abcdef")", ""},
      {R"("5")", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"null", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"0", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"-7", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"7.5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"5.0", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"1e3", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"9007199254740992", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "ACCOUNT_SCOPE_REQUIRED"},
      {"true", "null", "12", "null", "ACCOUNT_SCOPE_REQUIRED"},  // wrong everywhere
      {"5", "null", "null", "null", "INVALID_FILTER"},
      {"5", R"("7")", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7.0", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "9007199254740992", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "0", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "-3", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", "12", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("012")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("+12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("-1")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12 ")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("9223372036854775808")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12")", R"("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA")", "INVALID_FILTER"},
      {"5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12")", R"("aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa")", "INVALID_FILTER"},
      {"5", "7", R"("12")", "null", "INVALID_FILTER"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.account) + " " + c.transaction + " " + c.revision + " " + c.request_id;
    const auto request = parse_review_arguments(parsed(c.account), parsed(c.transaction), parsed(c.revision),
                                                parsed(c.request_id), domain::ReviewAction::Revoke);
    // The code column is read through its first character, so an accepted row needs an empty text
    // there and not a null pointer.
    if (*c.code == '\0') {
      // A failed ASSERT leaves the whole test, so the rows after it do not run. It has to come
      // first because the lines below read the value.
      ASSERT_TRUE(request) << label << ": " << request.error().code;
      EXPECT_EQ(request->action, domain::ReviewAction::Revoke);
      // Each accepted row uses account 5. A new accepted row with another account needs its own
      // expected column.
      EXPECT_EQ(request->account_id, 5);
    } else {
      ASSERT_FALSE(request) << label;
      // The whole error is compared with the one built from the code, not the code alone, so a
      // differing message fails as well.
      EXPECT_EQ(request.error(), domain::view_error(c.code)) << label;
    }
  }
}

// The checks interleave: account, then the shape of the page, then the range of the transaction,
// then the limit. Transaction 0 shows it: with page [0] the answer is INVALID_PAGE, but with
// [0,0], which has the right shape, the transaction is refused first with INVALID_FILTER.
TEST(InstantSaleArguments, HistoryArgumentsAreCheckedInOrder) {
  // A page is an object with exactly offset and limit, in either key order, or the pair [offset,
  // limit]. The limit runs from 1 to 100, and an offset as large as 1000000000000000 passes while
  // -1 does not. A malformed revision answers INVALID_PAGE here, where the review arguments answer
  // INVALID_FILTER.
  const struct {
    const char* account;
    const char* transaction;
    const char* page;
    const char* revision;  // nullptr: absent
    const char* code;
  } cases[] = {
      {"5", "7", R"({"offset":0,"limit":20})", nullptr, ""},
      {"5", "7", R"({"limit":100,"offset":0})", R"("0")", ""},
      {"5", "7", "[0,20]", "null", ""},
      {"5", "7", "[1000000000000000,1]", R"("4")", ""},
      {"0", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"-1", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"9007199254740992", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"5.0", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {R"("5")", "7", "[0,20]", nullptr, "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"("5")", "[0,20]", nullptr, "INVALID_FILTER"},
      {"5", "null", "[0,20]", nullptr, "INVALID_FILTER"},
      {"5", "7", "null", nullptr, "INVALID_PAGE"},
      {"5", "7", R"({"offset":0,"limit":20,"revision":"4"})", nullptr, "INVALID_PAGE"},
      {"5", "7", R"({"offset":0})", nullptr, "INVALID_PAGE"},
      {"5", "7", R"({"offset":0.0,"limit":20})", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,20,1]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,4294967296]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,101]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,0]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[-1,20]", nullptr, "INVALID_PAGE"},
      {"5", "7", "[0,20]", "4", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("04")", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("+4")", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("-4")", "INVALID_PAGE"},
      {"5", "7", "[0,20]", R"("")", "INVALID_PAGE"},
      {"5", "0", "[0]", nullptr, "INVALID_PAGE"},      // the page before the transaction's range
      {"5", "0", "[0,0]", nullptr, "INVALID_FILTER"},  // the range before the limit
      {"5", "-7", "[0,20]", nullptr, "INVALID_FILTER"},
  };
  for (const auto& c : cases) {
    // The dash stands in for an absent revision, since appending a null char pointer to a string
    // is undefined behaviour.
    const std::string label = std::string(c.account) + " " + c.transaction + " " + c.page + " " +
                              (c.revision ? c.revision : "-");
    // Two inputs must stay distinct: a nullptr column becomes an empty optional, while the text
    // null becomes an optional that holds a JSON null. Both are accepted as no revision.
    const std::optional<Json> revision = c.revision ? std::optional<Json>(parsed(c.revision)) : std::nullopt;
    const auto request = parse_history_arguments(parsed(c.account), parsed(c.transaction), parsed(c.page), revision);
    if (*c.code == '\0') {
      ASSERT_TRUE(request) << label << ": " << request.error().code;
      EXPECT_EQ(request->account_id, 5);
      // As with the account, the accepted rows all share transaction 7, which is why the expected
      // value is fixed.
      EXPECT_EQ(request->transaction_id, 7);
    } else {
      ASSERT_FALSE(request) << label;
      EXPECT_EQ(request.error(), domain::view_error(c.code)) << label;
    }
  }
}

// No row succeeds. WORKSPACE_LOCKED is the good outcome, because it can only be reached once the
// account, filter and pin have passed; the other codes name the argument that stopped the call
// earlier.
TEST(InstantSaleArguments, CountsArgumentsAreCheckedBeforeTheSnapshot) {
  const committed_services::CommittedReader reader(std::make_shared<app::WorkspaceAccessGate>(),
                                                   domain::shared_built_in_rule_set());
  const app::SessionTicket no_session{};
  // The filter must name exactly one account as a JSON integer: a missing list, an empty one, two
  // entries, "5" or 5.0 all answer ACCOUNT_SCOPE_REQUIRED, just like a bad account argument.
  // Another fault in the filter, such as an unknown section, answers INVALID_FILTER. A pin may be
  // null, an object with at most a revision, or an array of one; the empty object passes but the
  // empty array does not.
  const struct {
    const char* account;
    const char* filter;
    const char* pin;
    const char* code;  // the snapshot's refusal when every check passed
  } cases[] = {
      {"5", R"({"accounts":[5]})", "null", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", "{}", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", R"({"revision":null})", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", "[null]", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[5]})", R"(["12"])", "WORKSPACE_LOCKED"},
      {"5", R"({"accounts":[6]})", "null", "WORKSPACE_LOCKED"},  // the mismatch is found in the snapshot
      {"0", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"-3", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"9007199254740992", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {R"("5")", R"({"accounts":[5]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[5,6]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":["5"]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[5.0]})", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", "{}", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", "null", "null", "ACCOUNT_SCOPE_REQUIRED"},
      {"5", R"({"accounts":[5],"section":"Elsewhere"})", "null", "INVALID_FILTER"},
      {"5", R"({"accounts":[5]})", R"({"revision":12})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"rev":"12"})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"(["12","13"])", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", "[]", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"("12")", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"revision":"012"})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"revision":"+12"})", "INVALID_PAGE"},
      {"5", R"({"accounts":[5]})", R"({"revision":"-1"})", "INVALID_PAGE"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.account) + " " + c.filter + " " + c.pin;
    const auto reply = run_operational_counts(reader, no_session, parsed(c.account), parsed(c.filter), parsed(c.pin));
    ASSERT_FALSE(reply) << label;
    // Only the code is compared here, since the refusals come from the snapshot as well as from
    // the argument checks.
    EXPECT_EQ(reply.error().code, c.code) << label;
  }
  // The text is all digits with no leading zero, so its form is right and only its size can have
  // it refused. 4,096 digits are far beyond a 64-bit revision.
  Json long_pin = Json::object();
  long_pin["revision"] = std::string(4096, '1');
  EXPECT_EQ(run_operational_counts(reader, no_session, Json(5), parsed(R"({"accounts":[5]})"), long_pin).error().code,
            "INVALID_PAGE");
}

// This calls the parser directly, so the decoded values can be seen without a snapshot. In the
// last row the account is 5 and the filter names 9, and both come back as given: the parser does
// not compare them.
TEST(InstantSaleArguments, CountsArgumentsReadTheAccountFilterAndPin) {
  const struct {
    const char* account;
    const char* filter;
    const char* pin;
    std::int64_t filter_account;
    // An optional is needed because revision 0 is a real pin: ["0"] must give 0, while null and a
    // null revision give no pin.
    std::optional<std::int64_t> pinned;
  } cases[] = {
      {"5", R"({"accounts":[5]})", "null", 5, std::nullopt},
      {"5", R"({"accounts":[5]})", R"({"revision":null})", 5, std::nullopt},
      {"5", R"({"accounts":[5]})", R"(["0"])", 5, 0},
      {"5", R"({"statuses":["Unmatched"],"accounts":[9]})", R"({"revision":"12"})", 9, 12},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.account) + " " + c.filter + " " + c.pin;
    const auto args = parse_operational_counts_arguments(parsed(c.account), parsed(c.filter), parsed(c.pin));
    ASSERT_TRUE(args) << label << ": " << args.error().code;
    EXPECT_EQ(args->account_id, 5) << label;
    EXPECT_EQ(args->filter.accounts, std::vector<std::int64_t>{c.filter_account}) << label;
    EXPECT_EQ(args->pinned_revision, c.pinned) << label;
  }
}

// An accepted key is a JSON text of ten digits that starts with 0 and has another digit than 0 in
// second place. Nine or eleven digits, a letter, a plus sign, a bare number or an array around the
// text are refused.
TEST(InstantSaleArguments, NoticeKeyIsANormalizedPhoneKey) {
  const struct {
    const char* key;
    bool accepted;
  } cases[] = {
      {R"("0544444444")", true},
      {R"("0199999999")", true},
      {R"("0044444444")", false},
      {R"("054444444")", false},
      {R"("05444444444")", false},
      {R"("054444444a")", false},
      {R"("+970544444")", false},
      {R"("")", false},
      {"544444444", false},
      {"null", false},
      {R"(["0544444444"])", false},
  };
  for (const auto& c : cases) {
    const auto key = parse_notice_key(parsed(c.key));
    if (c.accepted) {
      ASSERT_TRUE(key) << c.key;
      // The key is compared with the input itself, so the parser must hand it back unchanged; it
      // checks the form and does not normalize.
      EXPECT_EQ(Json(*key), parsed(c.key));
    } else {
      ASSERT_FALSE(key) << c.key;
      EXPECT_EQ(key.error(), domain::view_error("INVALID_FILTER")) << c.key;
    }
  }
}

// The ids `count` .. 1, distinct and descending.
Json id_array(std::size_t count) {
  Json ids = Json::array();
  // The unsigned counter stops at 1 and never goes below zero, and a count of 0 gives an empty
  // array. For 3 the result is [3,2,1].
  for (std::size_t i = count; i > 0; --i) ids.push_back(static_cast<std::int64_t>(i));
  return ids;
}

// The order is account, ids, then revision, and the confirm's batch id and digest have a table of
// their own further down. The row with null in all three places therefore answers for the account.
TEST(InstantSaleArguments, BulkArgumentsAreCheckedInOrderAndSorted) {
  // These two are well formed, 32 and 64 lower-case characters, so a refused confirm in the first
  // table can only be due to the account, the ids or the revision.
  const Json batch = Json(std::string(32, 'a'));
  const Json digest = Json(std::string(64, 'b'));
  // INSTANT_SALE_DUPLICATE_IDENTITY covers more than repeated ids: a selection that is no array,
  // and an element that is no integer from 1 to 9007199254740991, get the same code. Only the
  // empty array has a separate one.
  const struct {
    const char* account;
    const char* ids;
    const char* revision;
    const char* code;  // "" when accepted
  } cases[] = {
      {"5", "[15,3]", R"("12")", ""},
      {"5", "[9007199254740991]", R"("0")", ""},
      {R"("5")", "[1]", R"("12")", "ACCOUNT_SCOPE_REQUIRED"},
      {"7.0", "[1]", R"("12")", "ACCOUNT_SCOPE_REQUIRED"},
      {"null", "null", "null", "ACCOUNT_SCOPE_REQUIRED"},  // the account wins
      {"5", "null", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", R"({"a":1})", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", R"("1,2")", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", "[5,5]", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", "[1,1.5]", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", "[1,\"2\"]", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", "[0]", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", "[9007199254740992]", R"("12")", "INSTANT_SALE_DUPLICATE_IDENTITY"},
      {"5", "[]", R"("12")", "INSTANT_SALE_BATCH_EMPTY"},
      {"5", "[1]", "12", "INVALID_FILTER"},
      {"5", "[1]", R"("012")", "INVALID_FILTER"},
      {"5", "[1]", R"("+12")", "INVALID_FILTER"},
      {"5", "[1]", R"("-1")", "INVALID_FILTER"},
      {"5", "[1]", R"("")", "INVALID_FILTER"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.account) + " " + c.ids + " " + c.revision;
    const Json ids = parsed(c.ids);
    // Null pointers for the batch id and digest select the summary form, which has neither. Both
    // forms run on every row because they must agree on the shared arguments.
    const auto summary = parse_bulk_arguments(parsed(c.account), ids, parsed(c.revision), nullptr, nullptr);
    const auto confirm = parse_bulk_arguments(parsed(c.account), ids, parsed(c.revision), &batch, &digest);
    if (*c.code == '\0') {
      ASSERT_TRUE(summary) << label << ": " << summary.error().code;
      ASSERT_TRUE(confirm) << label << ": " << confirm.error().code;
      // The input [15,3] must come back as 3, 15, so callers cannot rely on the order they sent.
      // Equal neighbours would pass this check, but [5,5] is refused before it gets here.
      EXPECT_TRUE(std::is_sorted(summary->transaction_ids.begin(), summary->transaction_ids.end())) << label;
      EXPECT_EQ(confirm->batch_id, batch.get<std::string>());
    } else {
      ASSERT_FALSE(summary) << label;
      EXPECT_EQ(summary.error(), domain::view_error(c.code)) << label;
      ASSERT_FALSE(confirm) << label;
      EXPECT_EQ(confirm.error(), domain::view_error(c.code)) << label;
    }
  }
  // The confirm's own strings.
  const struct {
    Json batch;
    Json digest;
    const char* code;
  } keys[] = {
      {Json(std::string(32, 'A')), digest, "INVALID_FILTER"},
      {Json(std::string(31, 'a')), digest, "INVALID_FILTER"},
      {Json(std::string(33, 'a')), digest, "INVALID_FILTER"},
      {Json(nullptr), digest, "INVALID_FILTER"},
      {batch, Json(std::string(63, 'b')), "INVALID_FILTER"},
      {batch, Json(std::string(64, 'B')), "INVALID_FILTER"},
      {batch, Json(7), "INVALID_FILTER"},
  };
  for (const auto& k : keys) {
    // The account, ids and revision are valid in each row, which leaves the batch id or the digest
    // as the only cause of a refusal. A present but null batch id is refused, unlike the null
    // pointer that marks a summary.
    const auto confirm = parse_bulk_arguments(Json(5), parsed("[1]"), parsed(R"("12")"), &k.batch, &k.digest);
    ASSERT_FALSE(confirm) << json::dump(k.batch) << " " << json::dump(k.digest);
    EXPECT_EQ(confirm.error().code, k.code);
  }
}

TEST(InstantSaleArguments, BulkSelectionBoundsAtTwoHundredIdsAndSixtyFourKibibytes) {
  const Json revision = Json("0");
  // Folds the result into one text: empty when the selection is accepted, otherwise the error
  // code.
  const auto selection = [&](const Json& ids) {
    auto r = parse_bulk_arguments(Json(5), ids, revision, nullptr, nullptr);
    return r ? std::string() : r.error().code;
  };
  EXPECT_EQ(selection(id_array(200)), "");
  EXPECT_EQ(selection(id_array(201)), "INSTANT_SALE_BATCH_TOO_LARGE");
  Json repeated = id_array(201);
  // The array runs from 201 down to 1, so index 200 holds the 1 and index 194 already holds 7. The
  // selection now has both a repeat and one id too many, and the repeat is reported: duplicates
  // are looked for before the count is judged.
  repeated[200] = 7;
  EXPECT_EQ(selection(repeated), "INSTANT_SALE_DUPLICATE_IDENTITY");
  // The byte bound comes before the elements are read: an array of zeros of
  // exactly 65,536 bytes reaches the element checks, one byte more does not.
  Json zeros = Json::array();
  // The size is 32,767 digits, 32,766 commas and two brackets. The asserts on the dumped size keep
  // this arithmetic honest, as the expectations below depend on the exact byte count.
  for (int i = 0; i < 32'767; ++i) zeros.push_back(0);  // 2 * 32,767 + 1 bytes
  ASSERT_EQ(json::dump(zeros).size(), 65'535U);
  zeros.back() = 10;  // one more byte
  ASSERT_EQ(json::dump(zeros).size(), 65'536U);
  // Zero is out of range for an id, so this code proves that the elements were read. It also comes
  // ahead of the limit of 200 ids, which this array far exceeds.
  EXPECT_EQ(selection(zeros), "INSTANT_SALE_DUPLICATE_IDENTITY");
  zeros.back() = 100;
  ASSERT_EQ(json::dump(zeros).size(), 65'537U);
  // The byte bound answers with INVALID_FILTER, not with the code for too many ids, which is what
  // tells the two limits apart.
  EXPECT_EQ(selection(zeros), "INVALID_FILTER");
}

TEST(InstantSaleArguments, NoticeLimitAndCursorAreCheckedInOrder) {
  // The limit is a JSON integer from 1 to 200. A cursor is an object with exactly count and key,
  // in either order, or the pair [count, key]. Its count starts at 6, so 5 is refused, and ends at
  // 9007199254740991; its key follows the same rules as the notice key above.
  const struct {
    const char* limit;
    const char* after;  // nullptr: absent
    const char* code;   // "" when accepted
  } cases[] = {
      {"1", nullptr, ""},
      {"200", nullptr, ""},
      {"20", R"({"count":6,"key":"0544444444"})", ""},
      {"20", R"([6,"0544444444"])", ""},
      {"20", R"({"key":"0544444444","count":9007199254740991})", ""},
      {"0", nullptr, "INVALID_FILTER"},
      {"201", nullptr, "INVALID_FILTER"},
      {"-1", nullptr, "INVALID_FILTER"},
      {"20.5", nullptr, "INVALID_FILTER"},
      {"20.0", nullptr, "INVALID_FILTER"},
      {R"("20")", nullptr, "INVALID_FILTER"},
      {"null", nullptr, "INVALID_FILTER"},
      {"4294967296", nullptr, "INVALID_FILTER"},
      {"20", "null", "INVALID_FILTER"},
      {"20", "true", "INVALID_FILTER"},
      {"20", "6", "INVALID_FILTER"},
      {"20", R"("0544444444")", "INVALID_FILTER"},
      {"20", R"({"count":5,"key":"0544444444"})", "INVALID_FILTER"},
      {"20", R"({"count":6,"key":"0544444444","x":1})", "INVALID_FILTER"},
      {"20", R"({"count":6})", "INVALID_FILTER"},
      {"20", R"({"count":6,"keys":"0544444444"})", "INVALID_FILTER"},
      {"20", R"({"count":6.0,"key":"0544444444"})", "INVALID_FILTER"},
      {"20", R"({"count":"6","key":"0544444444"})", "INVALID_FILTER"},
      {"20", R"({"count":6,"key":544444444})", "INVALID_FILTER"},
      {"20", R"({"count":6,"key":"0044444444"})", "INVALID_FILTER"},
      {"20", R"({"count":6,"key":"054444444"})", "INVALID_FILTER"},
      {"20", R"({"count":9007199254740992,"key":"0544444444"})", "INVALID_FILTER"},
      {"20", R"([6])", "INVALID_FILTER"},
      {"20", R"([6,"0544444444",1])", "INVALID_FILTER"},
      {"0", R"({"count":5,"key":"0544444444"})", "INVALID_FILTER"},
  };
  for (const auto& c : cases) {
    const std::string label = std::string(c.limit) + " " + (c.after ? c.after : "(absent)");
    // Unlike the history's revision, a JSON null is not the same as an absent cursor: the first is
    // refused, the second asks for no starting point.
    const std::optional<Json> after = c.after ? std::optional<Json>(parsed(c.after)) : std::nullopt;
    const auto args = parse_notice_arguments(parsed(c.limit), after);
    if (*c.code == '\0') {
      ASSERT_TRUE(args) << label << ": " << args.error().code;
      // An accepted cursor must survive into the arguments, and an absent one must not turn into a
      // default.
      EXPECT_EQ(args->after.has_value(), c.after != nullptr) << label;
    } else {
      ASSERT_FALSE(args) << label;
      EXPECT_EQ(args.error(), domain::view_error(c.code)) << label;
    }
  }
}

}  // namespace
}  // namespace tovren::commands
