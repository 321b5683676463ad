// Whether the workspace is still the one an import preview was computed
// against: its preview revision and rule fingerprints, the rule-version
// record, the freshness of every cached match result and of the contact
// phone classification, whether the stored matching state (phone
// fingerprints and key holders) is current, and whether a source file was
// committed before.
//
// Contract: every call runs its statements on the given connection (a read
// snapshot, or any connection that sees the workspace schema), prepared and
// finalized within the call; it never writes and leaves the connection's
// transaction as it was. Runs on the caller's thread.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"
#include "domain/workspace_rules.h"
#include "infrastructure/committed/workspace_read_error.h"

namespace tovren::committed {

// The workspace_state row with its active rule set's fingerprint. NotFound
// without the singleton row; a fingerprint of the wrong length reads absent.
ReadResult<domain::WorkspaceStateRow> read_workspace_state(sqlite::Connection& connection);

// The record of the running rule set (`rule_set_name`, `current_fingerprint`)
// against the workspace's state: NotFound when either workspace fingerprint
// is absent; read_workspace_state's failures pass on.
ReadResult<domain::RuleVersionRecord> read_rule_versions(sqlite::Connection& connection, std::string_view rule_set_name,
                                                         const Sha256Digest& current_fingerprint);

// The fixed query that asks whether any active committed transaction's cached
// match result is stale, written for the rule set in which only
// "Pay to merchant" has a matching field (?1: the current fingerprint).
extern const std::string_view kStaleMatchQuery;

// The row predicate of that query: the text from just after its first
// "WHERE " up to its final " = 0 );", a COALESCE that is 1 exactly for a row
// whose cached match result is current and 0 otherwise, never NULL (?1: the
// current fingerprint). The import commit, the committed snapshots and the
// writers that keep match results current put it into their own queries
// over match_freshness_base.
// A query text without it stops the program (an internal error).
std::string_view match_freshness_predicate();

// True when the workspace's classified and active matching fingerprints are
// `fingerprint` and every effective contact phone carries the fingerprint of
// its own rule version. A failure is the database's own error (the caller
// maps it; busy and locked stay recognisable).
sqlite::SqliteResult<bool> is_classification_current(sqlite::Connection& connection, const Sha256Digest& fingerprint);

// True when the classification is current (is_classification_current) and,
// only then, phone_matching_state_is_current. Failures as above.
sqlite::SqliteResult<bool> matching_state_is_current(sqlite::Connection& connection, const Sha256Digest& fingerprint);

// True when every effective contact phone carries `fingerprint` and the
// phone-key holders are exactly the (key, contact) pairs of the Valid
// effective phones, in both directions; the workspace's classified
// fingerprint is not looked at. Failures as above.
sqlite::SqliteResult<bool> phone_matching_state_is_current(sqlite::Connection& connection,
                                                           const Sha256Digest& fingerprint);

// True when every cached match result of the active committed transactions,
// and the workspace's classification, are current under `rules` (whose
// matching fingerprint is `current_fingerprint`).
ReadResult<bool> check_matching_freshness(sqlite::Connection& connection, const Sha256Digest& current_fingerprint,
                                          const domain::RuleSet& rules);

// The committed source file with this SHA-256 and byte size, or none.
ReadResult<std::optional<domain::SourceIdentityMatch>> source_identity_lookup(sqlite::Connection& connection,
                                                                              std::span<const std::uint8_t, 32> sha256,
                                                                              std::uint64_t byte_size);

}  // namespace tovren::committed
