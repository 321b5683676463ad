// The shared-key readers: the list of shared phone keys, the ledger of
// resolution decisions, the transactions whose match result carries one key
// and the holders of one key. Each runs its count and its page statement on
// one read snapshot's connection; their texts are fixed, chosen by the
// parsed filter, and every user value is bound as a numbered parameter, the
// page's limit and offset as the two after the filter's.
//
// Every failure is a ViewError with the query message: a statement that
// cannot be prepared, bound, stepped or read, a column of another type, a
// state text outside its vocabulary or a negative count is
// PERSISTENCE_UNAVAILABLE; a holders page for a key without a current
// generation is INVALID_FILTER.
//
// Contract: runs on the caller's thread on the given connection, writes
// nothing and leaves its transaction open.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/page_definition.h"
#include "domain/view_error.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {

// ---- shared-key list ----

// OneOrMore: the numbers some contact holds (a decision that waits for a
// holder is not among them).
enum class HolderCountFilter : std::uint8_t { Zero = 0, One = 1, TwoOrMore = 2, OneOrMore = 3 };
// NoResolutionOrRevoked: a number never decided or whose decision was
// revoked; held by two or more contacts, its transactions wait for the
// user's decision.
enum class ResolutionStateFilter : std::uint8_t {
  NoResolution = 0,
  Active = 1,
  NeedsReview = 2,
  Revoked = 3,
  NoResolutionOrRevoked = 4
};

struct SharedKeyFilter {
  std::optional<std::string> key;  // a normalized key
  bool with_transactions_only = false;
  std::optional<HolderCountFilter> holders;
  std::optional<ResolutionStateFilter> state;
  bool operator==(const SharedKeyFilter&) const = default;
};

struct SharedKeyRow {
  std::string key;
  std::int64_t holder_count = 0;
  std::string state;  // "Active", "NeedsReview", "Revoked" or "NoResolution"
  std::optional<std::string> selected_contact;
  std::int64_t transaction_count = 0;
  // The decision's contact is removed (its name is the one it had).
  bool selected_contact_removed = false;
  bool operator==(const SharedKeyRow&) const = default;
};

// The SQL of the list for `filter`: the conditions with their parameters
// (the state's name, then the key), the count statement and the page
// statement (its limit and offset numbered after them).
struct SharedKeyQuery {
  SqlParams params;
  std::string count_sql;
  std::string page_sql;
};
SharedKeyQuery shared_key_query(const SharedKeyFilter& filter);

// ---- resolutions ledger ----

enum class LedgerStateFilter : std::uint8_t { Active = 0, NeedsReview = 1, Superseded = 2, Revoked = 3 };

struct LedgerFilter {
  std::optional<LedgerStateFilter> state;
  std::optional<std::string> key;  // a normalized key
  bool operator==(const LedgerFilter&) const = default;
};

struct LedgerRow {
  std::int64_t decision_id = 0;
  std::string key;
  std::int64_t selected_contact_id = 0;
  std::string selected_contact;
  std::string state;  // "Active", "NeedsReview", "Superseded" or "Revoked"
  bool is_current = false;
  std::string activated_at;
  std::string rule_version;
  std::optional<std::int64_t> previous_decision_id;
  std::int64_t snapshot_holders = 0;
  std::int64_t current_holders = 0;
  bool operator==(const LedgerRow&) const = default;
};

// The ledger source, the conditions ("1=1", then the state and the key) and
// the two statements, as for the key list.
struct LedgerQuery {
  SqlParams params;
  std::string count_sql;
  std::string page_sql;
};
LedgerQuery ledger_query(const LedgerFilter& filter);

// ---- transactions of a key ----

struct KeyTransactionRow {
  std::int64_t account_id = 0;
  std::string account;  // the account's raw identifier text
  std::optional<std::string> label;
  std::string role;  // "Current", "Previous" or "Legacy"
  std::string transaction_number;
  std::string timestamp;  // the source row's column B text
  std::string transaction_type;
  std::string direction;
  std::string amount;  // the source row's column E text
  bool current = false;
  // Only when current: the result's status, conflict state and the name of
  // the contact it attributes the transaction to (none for a removed one).
  std::optional<std::string> status;
  std::optional<std::string> conflict_state;
  std::optional<std::string> attributed_contact;
  bool operator==(const KeyTransactionRow&) const = default;
};

// The count and page statements of the key's transactions, `freshness` being
// the expression that says per row of match_freshness_base whether its cached
// result is current (?1 the current matching fingerprint, ?2 the key, ?3 the
// account when one is given).
struct KeyTransactionsQuery {
  std::string count_sql;
  std::string page_sql;
};
KeyTransactionsQuery key_transactions_query(std::string_view freshness, bool with_account);

// The expression that reads every row as not current.
inline constexpr std::string_view kNeverCurrentExpression = "0 * length(?1)";

// ---- holders of a key ----

struct KeyHolderRow {
  std::int64_t contact_id = 0;
  std::string display_name;
  bool operator==(const KeyHolderRow&) const = default;
};

// ---- the page of every reader ----

template <typename Row>
struct ResolutionPage {
  std::vector<Row> rows;
  std::int64_t total = 0;
};

std::expected<ResolutionPage<SharedKeyRow>, domain::ViewError> read_shared_keys_page(
    sqlite::Connection& connection, const SharedKeyFilter& filter, const domain::PageDefinition& page);

std::expected<ResolutionPage<LedgerRow>, domain::ViewError> read_ledger_page(sqlite::Connection& connection,
                                                                               const LedgerFilter& filter,
                                                                               const domain::PageDefinition& page);

// `freshness` as for key_transactions_query; `fingerprint` the current
// matching fingerprint bound as ?1.
std::expected<ResolutionPage<KeyTransactionRow>, domain::ViewError> read_key_transactions_page(
    sqlite::Connection& connection, std::string_view freshness, const Sha256Digest& fingerprint,
    std::string_view key, std::optional<std::int64_t> account, const domain::PageDefinition& page);

// INVALID_FILTER when the key has no row in phone_key_current; the total
// counts every holder row of the key, the rows only those with an effective
// contact.
std::expected<ResolutionPage<KeyHolderRow>, domain::ViewError> read_key_holders_page(
    sqlite::Connection& connection, std::string_view key, const domain::PageDefinition& page);

}  // namespace tovren::committed
