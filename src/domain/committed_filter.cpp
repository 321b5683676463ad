// Parsing and validation of the committed-transaction filter. Invariants:
// every refusal of parse is InvalidFilter with the one fixed message; a typed
// filter that parse returns has passed validate; no JSON error escapes as an
// exception (values are inspected by type before they are read).
#include "domain/committed_filter.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

#include "base/json.h"
#include "domain/phone_search.h"
#include "domain/utf8.h"

namespace tovren::domain {
namespace {

using Json = nlohmann::ordered_json;

constexpr FilterError kInvalid{FilterError::Code::InvalidFilter};
constexpr FilterError kScopeRequired{FilterError::Code::AccountScopeRequired};

// The members in the order of the array form.
constexpr std::array<std::string_view, 13> kMembers = {
    "section",    "accounts", "statuses", "conflict_states",    "review_states",    "types",
    "directions", "from",     "to",       "introducing_import", "statement_import", "search",
    "sort"};

// Each value is the index of its name in kMembers and of its slot in the array that read_members
// gets. If one order changes without the other, a value is read as a different member, for example
// "from" as "to", and the compiler does not notice.
enum Member : std::size_t {
  kSection,
  kAccounts,
  kStatuses,
  kConflictStates,
  kReviewStates,
  kTypes,
  kDirections,
  kFrom,
  kTo,
  kIntroducingImport,
  kStatementImport,
  kSearch,
  kSort,
};

struct Fail {};  // internal: any fault while reading members

bool in_id_range(std::int64_t id) { return id >= 1 && id <= kMaxFilterId; }

// Maps a required array of strings through `from_name`.
template <typename T, typename FromName>
std::expected<std::vector<T>, Fail> string_list(const Json* value, FromName from_name) {
  std::vector<T> out;
  // An absent member arrives as a null pointer and gives the empty list, which restricts nothing.
  // A JSON null is not an array, so the next check refuses it, unlike for accounts and the
  // optional members.
  if (value == nullptr) return out;
  if (!value->is_array()) return std::unexpected(Fail{});
  out.reserve(value->size());
  for (const Json& item : *value) {
    if (!item.is_string()) return std::unexpected(Fail{});
    // One name that `from_name` does not know fails the whole list. Repeated names pass here and
    // are caught later by check_list.
    const auto mapped = from_name(item.get_ref<const std::string&>());
    if (!mapped) return std::unexpected(Fail{});
    out.push_back(*mapped);
  }
  return out;
}

// An optional string member: absent or null is nullopt, a non-string fails.
std::expected<std::optional<std::string_view>, Fail> optional_string(const Json* value) {
  // The outer expected reports a fault and the inner optional reports absence, so callers test
  // both. The view points into the JSON value and is valid only while that value lives unchanged.
  if (value == nullptr || value->is_null()) return std::optional<std::string_view>{};
  if (!value->is_string()) return std::unexpected(Fail{});
  return std::optional<std::string_view>(value->get_ref<const std::string&>());
}

std::expected<std::optional<std::int64_t>, Fail> optional_integer(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::int64_t>{};
  const auto n = json::as_signed(*value);
  if (!n) return std::unexpected(Fail{});
  return n;
}

std::expected<std::optional<StatementTime>, Fail> optional_time(const Json* value) {
  const auto text = optional_string(value);
  if (!text) return std::unexpected(Fail{});
  if (!*text) return std::optional<StatementTime>{};
  const auto time = parse_statement_timestamp(**text);
  if (!time) return std::unexpected(Fail{});
  return std::optional<StatementTime>(*time);
}

// Takes an object with "kind" and "term" in either order, or the array [kind, term]. Any other
// member name fails, and a missing one leaves its pointer null for the check after the branches.
std::expected<std::optional<SearchTarget>, Fail> parse_search(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<SearchTarget>{};
  const Json* kind = nullptr;
  const Json* term = nullptr;
  if (value->is_object()) {
    for (auto it = value->begin(); it != value->end(); ++it) {
      if (it.key() == "kind") {
        kind = &it.value();
      } else if (it.key() == "term") {
        term = &it.value();
      } else {
        return std::unexpected(Fail{});
      }
    }
  } else if (value->is_array() && value->size() == 2) {
    kind = &(*value)[0];
    term = &(*value)[1];
  } else {
    return std::unexpected(Fail{});
  }
  if (kind == nullptr || term == nullptr || !kind->is_string() || !term->is_string())
    return std::unexpected(Fail{});
  const std::string& k = kind->get_ref<const std::string&>();
  const std::string& t = term->get_ref<const std::string&>();
  // The limit counts code points, not bytes: 128 two-byte letters take 256 bytes and still pass.
  if (t.empty() || code_point_count(t) > kMaxSearchTermCodePoints) return std::unexpected(Fail{});

  using Form = SearchTarget::Form;
  if (k == "transaction_exact") return SearchTarget{Form::TransactionExact, t, std::nullopt};
  if (k == "transaction_prefix") return SearchTarget{Form::TransactionPrefix, t, std::nullopt};
  if (k == "raw_phone_contains") return SearchTarget{Form::RawPhoneContains, t, std::nullopt};
  if (k == "contact_prefix") return SearchTarget{Form::ContactPrefix, t, std::nullopt};
  if (k == "phone_key_exact") {
    // Three outcomes: a term that cannot be normalized fails the filter, one that yields a key
    // becomes PhoneKey with an empty term, and one normalized without a key becomes
    // RawPhoneContains with the term as it was sent.
    const auto normalized = normalize_phone_search_term(t);
    if (!normalized) return std::unexpected(Fail{});
    if (normalized->evaluation.key)
      return SearchTarget{Form::PhoneKey, std::string(), normalized->evaluation.key};
    return SearchTarget{Form::RawPhoneContains, t, std::nullopt};
  }
  return std::unexpected(Fail{});
}

// Reads the members (already placed by position) into a typed filter.
std::expected<CommittedFilter, Fail> read_members(const std::array<const Json*, 13>& m) {
  CommittedFilter filter;

  // Null and absent both leave accounts unset. An empty array gives a list that is set but empty,
  // which validate refuses, so the two cases must stay distinct.
  if (const Json* accounts = m[kAccounts]; accounts != nullptr && !accounts->is_null()) {
    if (!accounts->is_array()) return std::unexpected(Fail{});
    std::vector<std::int64_t> ids;
    ids.reserve(accounts->size());
    for (const Json& item : *accounts) {
      const auto id = json::as_signed(item);
      if (!id || !in_id_range(*id)) return std::unexpected(Fail{});
      ids.push_back(*id);
    }
    filter.accounts = std::move(ids);
  }

  auto statuses = string_list<MatchStatus>(m[kStatuses], match_status_from_name);
  auto conflicts = string_list<ConflictState>(m[kConflictStates], conflict_state_from_name);
  auto reviews = string_list<ReviewState>(m[kReviewStates], review_state_from_name);
  auto types = string_list<TransactionType>(m[kTypes], transaction_type_from_label);
  // A filter names only the two directions a transaction can have.
  auto directions = string_list<Direction>(m[kDirections], [](std::string_view label) -> std::optional<Direction> {
    const Direction direction = direction_from_label(label);
    // direction_from_label never fails, so Unrecognized has to become none here. Otherwise any
    // misspelt label would pass as a filter value.
    if (direction == Direction::Unrecognized) return std::nullopt;
    return direction;
  });
  // All five results are tested before any is read, because using * on a failed expected is
  // undefined behaviour.
  if (!statuses || !conflicts || !reviews || !types || !directions) return std::unexpected(Fail{});
  filter.statuses = std::move(*statuses);
  filter.conflict_states = std::move(*conflicts);
  filter.review_states = std::move(*reviews);
  filter.types = std::move(*types);
  filter.directions = std::move(*directions);

  const auto from = optional_time(m[kFrom]);
  const auto to = optional_time(m[kTo]);
  const auto introducing = optional_integer(m[kIntroducingImport]);
  const auto statement = optional_integer(m[kStatementImport]);
  if (!from || !to || !introducing || !statement) return std::unexpected(Fail{});
  // The first star opens the expected, the second the optional. An absent import passes, while 0
  // and 2^53 fail; validate repeats only the lower bound.
  if (*statement && !in_id_range(**statement)) return std::unexpected(Fail{});
  filter.from = *from;
  filter.to = *to;
  filter.introducing_import = *introducing;
  filter.statement_import = *statement;

  auto search = parse_search(m[kSearch]);
  if (!search) return std::unexpected(Fail{});
  filter.search = std::move(*search);

  const auto sort = optional_string(m[kSort]);
  const auto section = optional_string(m[kSection]);
  if (!sort || !section) return std::unexpected(Fail{});
  // An absent sort keeps the default Canonical, and an absent section stays unset.
  if (*sort) {
    const auto value = results_sort_from_name(**sort);
    if (!value) return std::unexpected(Fail{});
    filter.sort = *value;
  }
  if (*section) {
    const auto value = results_section_from_name(**section);
    if (!value) return std::unexpected(Fail{});
    filter.section = *value;
  }
  return filter;
}

// The size is tested first, so the set never grows past `limit`, and an overlong list with repeats
// reports TooManyValues. The limit itself is allowed: 256 accounts pass, 257 do not.
template <typename T>
std::expected<void, FilterValidationError> check_list(const std::vector<T>& values,
                                                      std::size_t limit) {
  if (values.size() > limit) return std::unexpected(FilterValidationError::TooManyValues);
  std::set<T> seen;
  for (const T& value : values) {
    if (!seen.insert(value).second) return std::unexpected(FilterValidationError::DuplicateValue);
  }
  return {};
}

}  // namespace

std::string_view FilterError::code_text() const {
  return code == Code::InvalidFilter ? "INVALID_FILTER" : "ACCOUNT_SCOPE_REQUIRED";
}

std::string_view FilterError::message() const {
  return code == Code::InvalidFilter ? "The workspace query could not be completed."
                                     : "Select one account to view or export financial data.";
}

// Works in stages: size limit, placing the members by position, reading them into types, then
// validate. The slots point into `filter`, so it must stay unchanged until read_members returns.
std::expected<CommittedFilter, FilterError> FilterDefinition::parse(const Json& filter) {
  const std::string compact = json::dump(filter);
  // Measures the text this value dumps to, not the text that arrived. Exactly 65536 bytes are
  // accepted.
  if (compact.size() > kMaxFilterJsonBytes) return std::unexpected(kInvalid);

  std::array<const Json*, 13> members{};
  if (filter.is_object()) {
    for (auto it = filter.begin(); it != filter.end(); ++it) {
      const auto known = std::ranges::find(kMembers, std::string_view(it.key()));
      if (known == kMembers.end()) return std::unexpected(kInvalid);
      const auto index = static_cast<std::size_t>(known - kMembers.begin());
      // A repeated name finds its slot filled and is refused, so neither value silently wins.
      if (members[index] != nullptr) return std::unexpected(kInvalid);
      members[index] = &it.value();
    }
  } else if (filter.is_array() && filter.size() == kMembers.size()) {
    // Every slot gets a pointer here, so the array form marks an absent optional member with null
    // and an unrestricted name list with [], where null would fail.
    for (std::size_t i = 0; i < kMembers.size(); ++i) members[i] = &filter[i];
  } else {
    return std::unexpected(kInvalid);
  }

  auto typed = read_members(members);
  if (!typed) return std::unexpected(kInvalid);
  // The specific reason is dropped here; only a direct call of validate reveals it.
  if (!validate(*typed)) return std::unexpected(kInvalid);
  return std::move(*typed);
}

// Answers with the first fault found, so the order of the checks decides which error is reported.
// Accounts [0, 0] give DuplicateValue, not IdBelowOne, because the repeat check runs before the
// range check.
std::expected<void, FilterValidationError> FilterDefinition::validate(
    const CommittedFilter& filter) {
  using E = FilterValidationError;
  if (filter.accounts) {
    if (filter.accounts->empty()) return std::unexpected(E::EmptyAccountList);
    if (auto ok = check_list(*filter.accounts, kMaxFilterListValues); !ok) return ok;
    if (std::ranges::any_of(*filter.accounts, [](std::int64_t id) { return id < 1; }))
      return std::unexpected(E::IdBelowOne);
  }
  if (auto ok = check_list(filter.statuses, kMaxFilterListValues); !ok) return ok;
  if (auto ok = check_list(filter.conflict_states, kMaxFilterListValues); !ok) return ok;
  // conflict_state_from_name never yields None, so this can only catch a filter that was not read
  // by parse.
  if (std::ranges::find(filter.conflict_states, ConflictState::None) !=
      filter.conflict_states.end())
    return std::unexpected(E::InvalidConflictState);
  if (auto ok = check_list(filter.review_states, kMaxReviewStates); !ok) return ok;
  if (auto ok = check_list(filter.types, kMaxFilterListValues); !ok) return ok;
  if (auto ok = check_list(filter.directions, kMaxFilterListValues); !ok) return ok;
  // Equal bounds pass, and a single bound has nothing to be compared with.
  if (filter.from && filter.to && *filter.from > *filter.to)
    return std::unexpected(E::InvertedDateRange);
  if ((filter.introducing_import && *filter.introducing_import < 1) ||
      (filter.statement_import && *filter.statement_import < 1))
    return std::unexpected(E::IdBelowOne);
  // PhoneKey is exempt because parse_search leaves its term empty and stores the key instead.
  if (filter.search && filter.search->form != SearchTarget::Form::PhoneKey) {
    if (filter.search->term.empty()) return std::unexpected(E::SearchTermMissing);
    if (code_point_count(filter.search->term) > kMaxSearchTermCodePoints)
      return std::unexpected(E::SearchTermTooLong);
  }
  return {};
}

bool set_aside_statement_for_number_search(CommittedFilter& filter) {
  using Form = SearchTarget::Form;
  if (!filter.statement_import || !filter.search) return false;
  // Phone and contact searches keep the statement choice. The search itself is not changed, and a
  // second call on the same filter answers false because the statement is already gone.
  if (filter.search->form != Form::TransactionExact && filter.search->form != Form::TransactionPrefix) return false;
  filter.statement_import.reset();
  return true;
}

// For the object form, "accounts" as [7] passes, while [] and [7, 8] parse but fail the count and
// give AccountScopeRequired. [0] already fails inside parse and gives InvalidFilter.
std::expected<CommittedFilter, FilterError> parse_account_scoped_filter(const Json& filter) {
  std::expected<CommittedFilter, FilterError> typed;
  const auto accounts = filter.is_object() ? filter.find("accounts") : filter.end();
  // The object test comes first, so `accounts` is not dereferenced for other values. The
  // thirteen-element array form is not rewritten: an empty list in its accounts slot stays
  // InvalidFilter.
  if (filter.is_object() && accounts != filter.end() && accounts->is_array() && accounts->empty()) {
    // Works on a copy, since the caller's value is const and parse would refuse the empty list.
    Json without = filter;
    without.erase("accounts");
    typed = FilterDefinition::parse(without);
  } else {
    typed = FilterDefinition::parse(filter);
  }
  if (!typed) return typed;
  if (!typed->accounts || typed->accounts->size() != 1) return std::unexpected(kScopeRequired);
  return typed;
}

}  // namespace tovren::domain
