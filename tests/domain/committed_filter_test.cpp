// The committed-transaction filter: what parses into which typed filter, and
// what is refused (always INVALID_FILTER, or ACCOUNT_SCOPE_REQUIRED for the
// account-scoped form).
#include "domain/committed_filter.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "domain/phone_search.h"

namespace tovren::domain {
namespace {

using Json = nlohmann::ordered_json;
using Code = FilterError::Code;

// Consecutive ids are distinct and, from 1 up, positive, so the length of the list alone decides
// the outcome: ids(1, 256) parses and ids(1, 257) is refused.
Json ids(std::int64_t first, std::size_t count) {
  Json array = Json::array();
  for (std::size_t i = 0; i < count; ++i) array.push_back(first + static_cast<std::int64_t>(i));
  return array;
}

// The kind is put in unchecked, so the refusal cases can also send one the parser does not know,
// such as phone_prefix.
Json search(std::string_view kind, const std::string& term) {
  return Json{{"search", {{"kind", kind}, {"term", term}}}};
}

// n counts code points, not bytes. The search term limit is counted the same way: 128 two-byte
// Arabic letters take 256 bytes and still pass.
std::string repeat_code_point(std::string_view cp, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out.append(cp);
  return out;
}

TEST(CommittedFilter, EmptyObjectHasNoRestrictions) {
  const auto filter = FilterDefinition::parse(Json::object());
  ASSERT_TRUE(filter);
  EXPECT_EQ(*filter, CommittedFilter{});
  // Named on its own because a missing sort reads as a real value, Canonical, and not as an absent
  // one.
  EXPECT_EQ(filter->sort, ResultsSort::Canonical);
}

TEST(CommittedFilter, ParsesEveryMember) {
  // from and to are the same minute, which is accepted; a range is refused only when from is
  // later. 9007199254740991 is 2^53 - 1, the largest account id that parses. The direction is
  // matched by its Arabic text.
  const Json value = Json::parse(R"({
    "section": "InstantSale", "accounts": [7, 9007199254740991],
    "statuses": ["Matched", "Conflict"], "conflict_states": ["NeedsReview"],
    "review_states": ["NoReview", "Approved", "Revoked"], "types": ["Pay to merchant"],
    "directions": ["مدين"], "from": "01/01/2024 00:00", "to": "01/01/2024 00:00",
    "introducing_import": 3, "statement_import": 4,
    "search": {"kind": "contact_prefix", "term": "Sam"}, "sort": "amount_descending"})");
  const auto filter = FilterDefinition::parse(value);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->section, ResultsSection::InstantSale);
  EXPECT_EQ(filter->accounts, (std::vector<std::int64_t>{7, 9007199254740991}));
  EXPECT_EQ(filter->statuses, (std::vector{MatchStatus::Matched, MatchStatus::Conflict}));
  EXPECT_EQ(filter->conflict_states, std::vector{ConflictState::NeedsReview});
  EXPECT_EQ(filter->review_states.size(), 3u);
  EXPECT_EQ(filter->types, std::vector{TransactionType::PayToMerchant});
  EXPECT_EQ(filter->directions, std::vector{Direction::Debit});
  EXPECT_EQ(filter->from, (StatementTime{2024, 1, 1, 0, 0}));
  EXPECT_EQ(filter->introducing_import, 3);
  EXPECT_EQ(filter->statement_import, 4);
  EXPECT_EQ(filter->search, (SearchTarget{SearchTarget::Form::ContactPrefix, "Sam", std::nullopt}));
  EXPECT_EQ(filter->sort, ResultsSort::AmountDescending);

  // The same thirteen members as an array in member order.
  Json array = Json::array();
  // In the array form position alone ties a value to its member, so this list must keep the order
  // in which the parser reads them. value is const, and nlohmann's const operator[] needs the key
  // to exist, so a name added here must also be in the JSON text above.
  for (const char* name :
       {"section", "accounts", "statuses", "conflict_states", "review_states", "types",
        "directions", "from", "to", "introducing_import", "statement_import", "search", "sort"})
    array.push_back(value[name]);
  // Index 11 is search. Swapping in its positional form shows that a nested record may be an array
  // as well.
  array[11] = Json::array({"contact_prefix", "Sam"});
  EXPECT_EQ(FilterDefinition::parse(array), filter);
}

TEST(CommittedFilter, NewestFirstSort) {
  const auto filter = FilterDefinition::parse(Json{{"sort", "newest_first"}});
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->sort, ResultsSort::NewestFirst);
  // The name function gives back the text that parse reads, so the two must change together.
  EXPECT_EQ(results_sort_name(ResultsSort::NewestFirst), "newest_first");
}

TEST(CommittedFilter, NumberSearchSetsTheStatementAside) {
  struct Case {
    Json filter;
    bool set_aside;
  };
  // Setting aside needs both a transaction number search, exact or prefix, and a statement import.
  // With a phone or contact search the import stays, and in the last row there is none to drop, so
  // the call reports false.
  const Case cases[] = {
      {{{"statement_import", 4}, {"search", {{"kind", "transaction_exact"}, {"term", "4200000001234"}}}}, true},
      {{{"statement_import", 4}, {"search", {{"kind", "transaction_prefix"}, {"term", "42"}}}}, true},
      {{{"statement_import", 4}, {"search", {{"kind", "raw_phone_contains"}, {"term", "0599"}}}}, false},
      {{{"statement_import", 4}, {"search", {{"kind", "contact_prefix"}, {"term", "Sam"}}}}, false},
      {{{"statement_import", 4}}, false},
      {{{"search", {{"kind", "transaction_exact"}, {"term", "4200000001234"}}}}, false},
  };
  for (const Case& c : cases) {
    auto filter = FilterDefinition::parse(c.filter);
    ASSERT_TRUE(filter) << c.filter;
    // The call below changes the filter in place, so the comparison needs a copy taken before it.
    const CommittedFilter before = *filter;
    EXPECT_EQ(set_aside_statement_for_number_search(*filter), c.set_aside) << c.filter;
    EXPECT_EQ(filter->statement_import, c.set_aside ? std::nullopt : before.statement_import) << c.filter;
    // Nothing else of the filter changes.
    filter->statement_import = before.statement_import;
    EXPECT_EQ(*filter, before) << c.filter;
  }
}

TEST(CommittedFilter, Refusals) {
  const std::string long_term = repeat_code_point("\xD8\xB3", 129);  // 129 Arabic letters
  Json big = Json{{"search", {{"kind", "contact_prefix"}, {"term", "x"}}}};
  Json huge = Json::object();
  huge["types"] = Json::array();
  // Even without the trailing blanks, 5000 strings of 15 characters with their quotes and commas
  // come to about 90,000 bytes, well over 65536.
  for (int i = 0; i < 5000; ++i) huge["types"].push_back("Pay to merchant            ");

  // Several rows sit just past a limit whose accepted side is in Passes: 257 accounts against 256,
  // 2^53 against 2^53 - 1, 29 Feb 2023 against 29 Feb 2024, and 129 code points against 128. Names
  // are matched by exact case, and the number 7.0 is no id although its value is whole.
  const std::pair<std::string_view, Json> cases[] = {
      {"null", Json(nullptr)},
      {"a string", Json("filter")},
      {"an array of the wrong length", Json::array({nullptr, nullptr})},
      {"empty accounts", Json{{"accounts", Json::array()}}},
      {"duplicate account", Json{{"accounts", {7, 7}}}},
      {"account zero", Json{{"accounts", {0}}}},
      {"negative account", Json{{"accounts", {-3}}}},
      {"account 2^53", Json{{"accounts", {9007199254740992LL}}}},
      {"fractional account", Json::parse(R"({"accounts":[7.0]})")},
      {"257 accounts", Json{{"accounts", ids(1, 257)}}},
      {"accounts not an array", Json{{"accounts", 7}}},
      {"statement import 2^53", Json{{"statement_import", 9007199254740992LL}}},
      {"statement import zero", Json{{"statement_import", 0}}},
      {"introducing import zero", Json{{"introducing_import", 0}}},
      {"introducing import text", Json{{"introducing_import", "1"}}},
      {"status case", Json{{"statuses", {"Matched", "matched"}}}},
      {"status twice", Json{{"statuses", {"Matched", "Matched"}}}},
      {"statuses null", Json{{"statuses", nullptr}}},
      {"status not a string", Json{{"statuses", {1}}}},
      {"conflict None", Json{{"conflict_states", {"None"}}}},
      {"review twice", Json{{"review_states", {"Approved", "Approved"}}}},
      {"type case", Json{{"types", {"Pay to Merchant"}}}},
      {"direction unknown", Json{{"directions", {"credit"}}}},
      {"from after to", Json{{"from", "01/01/2024 00:01"}, {"to", "01/01/2024 00:00"}}},
      {"29 Feb 2023", Json{{"from", "29/02/2023 00:00"}}},
      {"ISO date", Json{{"to", "2024-02-29T00:00"}}},
      {"from a number", Json{{"from", 5}}},
      {"sort unknown", Json{{"sort", "newest"}}},
      {"section case", Json{{"section", "matching"}}},
      {"unknown member", Json{{"revision", 1}}},
      {"empty term", search("transaction_exact", "")},
      {"129 code points", search("transaction_exact", long_term)},
      {"unknown kind", search("phone_prefix", "0501")},
      {"phone term with letters", search("phone_key_exact", "05x1234567")},
      {"phone term with three digits", search("phone_key_exact", "050")},
      {"search extra member",
       Json{{"search", {{"kind", "contact_prefix"}, {"term", "a"}, {"x", 1}}}}},
      {"search without term", Json{{"search", {{"kind", "contact_prefix"}}}}},
      {"search term number", Json{{"search", {{"kind", "contact_prefix"}, {"term", 5}}}}},
      {"search short array", Json{{"search", Json::array({"contact_prefix"})}}},
      {"over 65536 bytes", huge},
  };
  for (const auto& [name, value] : cases) {
    const auto filter = FilterDefinition::parse(value);
    // The lines below read the error, which a successful parse does not hold, so the test must
    // stop here if a row is accepted.
    ASSERT_FALSE(filter) << name;
    EXPECT_EQ(filter.error().code, Code::InvalidFilter) << name;
    // Code and message are the same for every refusal and do not tell which member was wrong; only
    // the row's name in the test output does.
    EXPECT_EQ(filter.error().code_text(), "INVALID_FILTER");
    EXPECT_EQ(filter.error().message(), "The workspace query could not be completed.");
  }
}

TEST(CommittedFilter, Passes) {
  // Members that look alike differ here. An introducing import may exceed 2^53, while account and
  // statement import ids may not. An empty list is fine for statuses and types but refused for
  // accounts, and null counts as absent for section, accounts and search but is refused for
  // statuses.
  const std::pair<std::string_view, Json> cases[] = {
      {"largest id",
       Json{{"accounts", {9007199254740991LL}}, {"statement_import", 9007199254740991LL}}},
      {"introducing import beyond 2^53", Json{{"introducing_import", 9007199254740993LL}}},
      {"256 accounts", Json{{"accounts", ids(1, 256)}}},
      {"29 Feb 2024", Json{{"from", "29/02/2024 00:00"}}},
      {"section null", Json{{"section", nullptr}, {"accounts", nullptr}, {"search", nullptr}}},
      {"empty lists", Json{{"statuses", Json::array()}, {"types", Json::array()}}},
      {"128 code points", search("transaction_exact", repeat_code_point("\xD8\xB3", 128))},
      {"prefix search", search("transaction_prefix", "12")},
      {"raw phone", search("raw_phone_contains", "0501")},
  };
  for (const auto& [name, value] : cases) EXPECT_TRUE(FilterDefinition::parse(value)) << name;
}

TEST(CommittedFilter, PhoneKeySearch) {
  using Form = SearchTarget::Form;
  // A phone_key_exact search ends in one of two forms. When the term yields a phone key, that key
  // is searched, with the country code turned into a leading zero: 972501234567 becomes
  // 0501234567. Otherwise the search falls back to RawPhoneContains with the term, as for 0501,
  // which is too short, and +0501234567, whose plus is kept.
  const struct {
    std::string term;
    Form form;
    std::string_view key_or_term;
  } cases[] = {
      {"050-123-4567", Form::PhoneKey, "0501234567"},
      {"+972 (50) 123.4567", Form::PhoneKey, "0501234567"},
      {"972501234567", Form::PhoneKey, "0501234567"},  // twelve digits get a "+"
      {"\xD9\xA0\xD9\xA5\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7",
       Form::PhoneKey, "0501234567"},
      {"\xDB\xB0\xDB\xB5"
       "01234567",
       Form::PhoneKey, "0501234567"},
      {"0501", Form::RawPhoneContains, "0501"},
      {"+0501234567", Form::RawPhoneContains, "+0501234567"},
  };
  for (const auto& c : cases) {
    const auto filter = FilterDefinition::parse(search("phone_key_exact", c.term));
    ASSERT_TRUE(filter) << c.term;
    ASSERT_TRUE(filter->search);
    EXPECT_EQ(filter->search->form, c.form) << c.term;
    // The form tells which field to read: the key is dereferenced only for PhoneKey, and the
    // fallback rows are checked by their term.
    if (c.form == Form::PhoneKey) {
      EXPECT_EQ(filter->search->key->text(), c.key_or_term);
    } else {
      EXPECT_EQ(filter->search->term, c.key_or_term);
    }
  }
}

TEST(PhoneSearchTerm, Normalization) {
  const auto n = normalize_phone_search_term("+972 50-123-4567");
  ASSERT_TRUE(n);
  // digits keeps the country code as typed, without plus and separators; only the evaluated key is
  // brought to the local form.
  EXPECT_EQ(n->digits, "972501234567");
  EXPECT_EQ(n->evaluation.key->text(), "0501234567");
  // A plus may stand only once and before the first digit, letters are refused, and at least four
  // digits are needed: 123 fails here while 0501 is a valid term.
  for (const std::string_view bad : {"05+01", "123", "050 123 456x", "++972501234567", "+", "12a4", "1+234", ""})
    EXPECT_FALSE(normalize_phone_search_term(bad)) << bad;
  // Separators are dropped before the plus is looked at; Arabic-Indic digits
  // read as their ASCII values.
  for (const std::string_view same : {" +972501234567", "(+972) 50 123 4567", "+٩٧٢٥٠"
                                      "١٢٣٤٥٦٧"}) {
    const auto other = normalize_phone_search_term(same);
    ASSERT_TRUE(other) << same;
    EXPECT_EQ(other->digits, "972501234567") << same;
    EXPECT_EQ(other->evaluation.key->text(), "0501234567") << same;
  }
  const auto local = normalize_phone_search_term("050-123 4567");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->digits, "0501234567");
  // Four digits are enough for a search term but too few for a phone key. So normalizing succeeds
  // and the evaluation carries the reason, which is the case where a key search falls back to the
  // raw text.
  const auto short_one = normalize_phone_search_term("(05) 01");
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->evaluation.reason, PhoneReason::TooFewDigits);
}

TEST(CommittedFilter, AccountScoped) {
  // No code means that the value must parse. Exactly one account is wanted, and an empty list is
  // reported as a missing scope although the plain parse calls it invalid. Other faults keep
  // INVALID_FILTER: [7, 7] is a duplicate before it is a wrong number of accounts.
  const std::pair<Json, std::optional<Code>> cases[] = {
      {Json{{"accounts", {7}}}, std::nullopt},
      {Json{{"accounts", Json::array()}}, Code::AccountScopeRequired},
      {Json::object(), Code::AccountScopeRequired},
      {Json{{"accounts", nullptr}}, Code::AccountScopeRequired},
      {Json{{"accounts", {7, 8}}}, Code::AccountScopeRequired},
      {Json{{"accounts", {7, 7}}}, Code::InvalidFilter},
      {Json{{"accounts", {7}}, {"revision", 1}}, Code::InvalidFilter},
      {Json(nullptr), Code::InvalidFilter},
  };
  for (const auto& [value, code] : cases) {
    const auto filter = parse_account_scoped_filter(value);
    if (!code) {
      ASSERT_TRUE(filter) << value.dump();
      EXPECT_EQ(filter->accounts, std::vector<std::int64_t>{7});
      continue;
    }
    ASSERT_FALSE(filter) << value.dump();
    EXPECT_EQ(filter.error().code, *code) << value.dump();
  }
  EXPECT_EQ(FilterError{Code::AccountScopeRequired}.code_text(), "ACCOUNT_SCOPE_REQUIRED");
  EXPECT_EQ(FilterError{Code::AccountScopeRequired}.message(),
            "Select one account to view or export financial data.");
  // Two accounts are refused only by the scoped form; the plain parse takes them.
  EXPECT_TRUE(FilterDefinition::parse(Json{{"accounts", {7, 8}}}));
}

TEST(CommittedFilter, ValidateFailureKinds) {
  using E = FilterValidationError;
  // Turns the result into an optional error, empty for a valid filter, so that one comparison
  // covers both outcomes.
  const auto kind = [](const CommittedFilter& f) {
    const auto ok = FilterDefinition::validate(f);
    return ok ? std::optional<E>() : std::optional<E>(ok.error());
  };
  // One filter is reused throughout. Each step must clear the previous fault before it sets the
  // next, or the earlier one could be reported instead.
  CommittedFilter f;
  EXPECT_EQ(kind(f), std::nullopt);
  f.accounts = std::vector<std::int64_t>{};
  EXPECT_EQ(kind(f), E::EmptyAccountList);
  f.accounts = std::vector<std::int64_t>{0};
  EXPECT_EQ(kind(f), E::IdBelowOne);
  f.accounts.reset();
  f.conflict_states = {ConflictState::None};
  EXPECT_EQ(kind(f), E::InvalidConflictState);
  f.conflict_states.clear();
  // Approved stands here twice, yet the answer is TooManyValues: the count is checked before
  // duplicates. Three review states are accepted, four are too many.
  f.review_states = {ReviewState::Approved, ReviewState::Revoked, ReviewState::NoReview,
                     ReviewState::Approved};
  EXPECT_EQ(kind(f), E::TooManyValues);
  // Two values are within the count, so now the duplicate itself is reported.
  f.review_states = {ReviewState::Approved, ReviewState::Approved};
  EXPECT_EQ(kind(f), E::DuplicateValue);
  f.review_states.clear();
  // The range is inverted by a single minute, across midnight.
  f.from = StatementTime{2024, 1, 2, 0, 0};
  f.to = StatementTime{2024, 1, 1, 23, 59};
  EXPECT_EQ(kind(f), E::InvertedDateRange);
  // from can stay set, since a range without an upper end cannot be inverted.
  f.to.reset();
  f.introducing_import = 0;
  EXPECT_EQ(kind(f), E::IdBelowOne);
  f.introducing_import.reset();
  f.search = SearchTarget{SearchTarget::Form::ContactPrefix, "", std::nullopt};
  EXPECT_EQ(kind(f), E::SearchTermMissing);
  f.search->term = std::string(129, 'a');
  EXPECT_EQ(kind(f), E::SearchTermTooLong);
}

}  // namespace
}  // namespace tovren::domain
