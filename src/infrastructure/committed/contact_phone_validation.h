// Phone validation of the contact changes: a phone text evaluated by the
// rules, with the other contacts that already hold its key (at most 20 listed,
// within a 16,384-byte budget, ascending contact id), against the
// workspace's current preview revision and current matching.
//
// Contract: runs its statements on the given read connection (the read
// frame's snapshot, or the planner's connection) and writes nothing. Runs on
// the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/sqlite_connection.h"
#include "domain/contact_change_replies.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::committed {

using domain::contact_change::PhoneValidation;

inline constexpr std::size_t kMaxSharedHolders = 20;
inline constexpr std::size_t kSharedHoldersBudget = 16'384;

// The evaluation of `text` and, with a key, the count and list of the key's
// holders other than `contact_id`. A listed contact id outside 1..2^53-1 is
// CONTACT_LIMIT_EXCEEDED; database failures are mapped by
// contact_change_sql_error.
ContactChangeResult<PhoneValidation> validate_contact_phone(sqlite::Connection& connection,
                                                            const domain::RuleSet& rules, std::int64_t revision,
                                                            std::string_view text,
                                                            std::optional<std::int64_t> contact_id);

// The reads of the validate_phone operation, in order: the rule identity and
// the revision (another one: VIEW_STALE); with a contact id its phones
// (their errors; a removed contact: CONTACT_ACTION_INVALID);
// ensure_matching_current; validate_contact_phone.
ContactChangeResult<PhoneValidation> validate_phone_reads(sqlite::Connection& connection, const domain::RuleSet& rules,
                                                          std::int64_t revision, std::string_view text,
                                                          std::optional<std::int64_t> contact_id);

}  // namespace tovren::committed
