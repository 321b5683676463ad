// The filter over committed transactions that the user interface sends as a
// command argument. FilterDefinition::parse turns the JSON value into a typed
// CommittedFilter or refuses it; every refusal is the same INVALID_FILTER
// error, which never says which member was wrong. The account-scoped form
// additionally demands exactly one account (ACCOUNT_SCOPE_REQUIRED). How a
// typed filter becomes a query belongs to the committed readers.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/committed_vocabulary.h"
#include "domain/phone_key.h"
#include "domain/statement_time.h"
#include "domain/transaction_type.h"

namespace tovren::domain {

inline constexpr std::size_t kMaxFilterJsonBytes = 65536;
inline constexpr std::size_t kMaxSearchTermCodePoints = 128;
inline constexpr std::size_t kMaxFilterListValues = 256;
inline constexpr std::size_t kMaxReviewStates = 3;
inline constexpr std::int64_t kMaxFilterId = 9'007'199'254'740'991;  // 2^53 - 1

struct SearchTarget {
  enum class Form : std::uint8_t {
    TransactionExact = 0,
    TransactionPrefix = 1,
    PhoneKey = 2,
    RawPhoneContains = 3,
    ContactPrefix = 4,
  };
  Form form = Form::TransactionExact;
  std::string term;                       // every form but PhoneKey
  std::optional<NormalizedPhoneKey> key;  // PhoneKey only
  bool operator==(const SearchTarget&) const = default;
};

// The typed filter. Empty lists and absent optionals mean "no restriction".
struct CommittedFilter {
  std::optional<std::int64_t> introducing_import;
  std::optional<std::int64_t> statement_import;
  std::vector<MatchStatus> statuses;
  std::vector<ConflictState> conflict_states;
  std::vector<ReviewState> review_states;
  std::vector<TransactionType> types;
  std::vector<Direction> directions;
  std::optional<std::vector<std::int64_t>> accounts;
  std::optional<StatementTime> from;
  std::optional<StatementTime> to;
  std::optional<SearchTarget> search;
  ResultsSort sort = ResultsSort::Canonical;
  std::optional<ResultsSection> section;
  bool operator==(const CommittedFilter&) const = default;
};

enum class FilterValidationError : std::uint8_t {
  EmptyAccountList,
  TooManyValues,
  DuplicateValue,
  IdBelowOne,
  InvalidConflictState,
  InvertedDateRange,
  SearchTermMissing,
  SearchTermTooLong,
};

struct FilterError {
  enum class Code : std::uint8_t { InvalidFilter, AccountScopeRequired };
  Code code = Code::InvalidFilter;
  // "INVALID_FILTER" / "ACCOUNT_SCOPE_REQUIRED"
  std::string_view code_text() const;
  // "The workspace query could not be completed." /
  // "Select one account to view or export financial data."
  std::string_view message() const;
  bool operator==(const FilterError&) const = default;
};

struct FilterDefinition {
  // Parses the JSON filter: an object with at most the thirteen members
  // (section, accounts, statuses, conflict_states, review_states, types,
  // directions, from, to, introducing_import, statement_import, search,
  // sort), or an array of exactly those thirteen in that order; then
  // validates it. Any fault is InvalidFilter.
  static std::expected<CommittedFilter, FilterError> parse(const nlohmann::ordered_json& filter);

  // The structural limits of a typed filter, checked in a fixed order.
  static std::expected<void, FilterValidationError> validate(const CommittedFilter& filter);
};

// A transaction number names one transaction of its account, whichever of
// the account's statements holds it: a search by transaction number (exact
// or by its start) sets the statement choice aside and looks in every
// statement. Answers whether the filter named a statement that was set aside.
bool set_aside_statement_for_number_search(CommittedFilter& filter);

// The filter of financial views and exports: an "accounts" member that is an
// empty array counts as absent, parse failures pass through unchanged, and
// the typed filter must hold exactly one account (else AccountScopeRequired).
std::expected<CommittedFilter, FilterError> parse_account_scoped_filter(
    const nlohmann::ordered_json& filter);

}  // namespace tovren::domain
