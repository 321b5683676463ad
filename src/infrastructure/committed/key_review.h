// The review of one shared phone key: its generation, the decision in force
// and its state, the actions the allowed-action rule accepts now, every
// holder with its phones and the other contacts of the same name, the
// spellings under which the key was seen, the accounts whose active matches
// carry it, and the history of its decisions with their holder sets and
// events, and while a revoke is offered what it would change for the user.
//
// The decision in force and its state are read from the key's pointer row
// exactly as the decision writer reads them (read_key_resolution), so the
// actions offered are the ones the writer accepts, also when the key's
// transactions are all hidden by a void. The history lists the decisions
// that every view listing decisions shows (listed_decisions.h): those the
// active views keep, and the decision in force.
//
// Every failure is a ViewError with the query message: INVALID_FILTER for a
// key without a current generation, PERSISTENCE_UNAVAILABLE for any statement
// or column failure, a holder without an effective contact row, a negative
// count or a phone entry that is neither "Imported" nor "App".
//
// Contract: runs on the caller's thread on one read snapshot's connection;
// writes nothing and leaves its transaction open.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/resolution_decision.h"
#include "domain/view_error.h"
#include "infrastructure/committed/contact_views.h"

namespace tovren::committed {

struct KeySpelling {
  std::string origin;  // "Contact" or "Transaction"
  std::string raw;
  std::int64_t count = 0;
  bool operator==(const KeySpelling&) const = default;
};

struct KeyReviewHolder {
  std::int64_t contact_id = 0;
  std::string display_name;
  bool additional = false;
  std::vector<RetainedPhone> phones;  // at most 50
  bool phones_truncated = false;
  std::vector<std::int64_t> same_name_contacts;  // at most 20
  bool same_name_truncated = false;
  bool operator==(const KeyReviewHolder&) const = default;
};

struct KeyReviewAccount {
  std::int64_t account_id = 0;
  std::string account;
  std::optional<std::string> label;
  std::string role;  // "Current", "Previous" or "Legacy"
  std::int64_t count = 0;
  bool operator==(const KeyReviewAccount&) const = default;
};

struct DecisionEventEntry {
  std::int64_t event_id = 0;
  std::string event_type;
  std::string state_after;
  std::string cause_code;
  std::string occurred_at;
  std::string rule_version;
  std::int64_t generation_id = 0;
  bool operator==(const DecisionEventEntry&) const = default;
};

struct DecisionHistoryEntry {
  std::int64_t decision_id = 0;
  std::int64_t selected_contact_id = 0;
  std::string selected_contact;
  std::string state;
  std::string activated_at;
  std::string rule_version;
  std::int64_t generation_id = 0;
  std::optional<std::int64_t> previous_decision_id;
  std::vector<std::int64_t> holders;  // at most 201
  std::vector<DecisionEventEntry> events;
  bool operator==(const DecisionHistoryEntry&) const = default;
};

struct DecisionHistory {
  std::vector<DecisionHistoryEntry> entries;  // oldest first, at most 200
  bool truncated = false;
};

struct KeyReview {
  std::string key;
  std::int64_t generation = 0;
  std::int64_t revision = 0;
  bool rules_current = false;
  std::int64_t holder_count = 0;
  std::string state;  // "NoResolution", "Active", "Revoked" or "NeedsReview"
  std::optional<std::int64_t> current_decision_id;
  std::vector<std::string> allowed_actions;
  std::vector<KeySpelling> spellings;
  bool spellings_truncated = false;
  std::vector<KeyReviewHolder> holders;
  bool holders_truncated = false;
  std::vector<KeyReviewAccount> accounts;
  std::int64_t transaction_count = 0;
  std::int64_t additional_holders = 0;
  std::vector<DecisionHistoryEntry> history;
  bool history_truncated = false;
  // While a revoke is offered: what it would change of the key's active
  // transactions (those of `accounts`), as the decision writer rewrites them.
  std::optional<domain::DecisionImpact> revoke_impact;
};

inline constexpr std::size_t kReviewHolderLimit = 200;
inline constexpr std::size_t kReviewPhoneLimit = 50;
inline constexpr std::size_t kReviewSameNameLimit = 20;
inline constexpr std::size_t kReviewSpellingLimit = 100;
inline constexpr std::size_t kHistoryDecisionLimit = 200;
inline constexpr std::int64_t kHistoryHolderLimit = 201;

// The review of `key` (a normalized key) at `revision`; `rules_current` as
// the caller judged it from the workspace state and the matching state.
std::expected<KeyReview, domain::ViewError> read_key_review(sqlite::Connection& connection, std::string_view key,
                                                            std::int64_t revision, bool rules_current);

// The key's decisions as the history section lists them.
std::expected<DecisionHistory, domain::ViewError> read_decision_history(sqlite::Connection& connection,
                                                                        std::string_view key);

}  // namespace tovren::committed
