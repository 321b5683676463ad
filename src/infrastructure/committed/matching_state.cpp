// The rule identity read and the matching check of the contact changes.
#include "infrastructure/committed/matching_state.h"

#include <algorithm>
#include <string_view>

#include "domain/matching_type_predicate.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::committed {
namespace {

using sqlite::ColumnType;

// Gives a missing row or an unexpected column type the form of an SqliteError, so callers get it
// through the same mapping as a real database failure.
ContactChangeError no_answer() {
  return contact_change_sql_error(sqlite::SqliteError{0, 0, sqlite::SqliteErrorKind::Other, "no row"});
}

// Copies the blob, because SQLite's column memory lasts only until the statement is stepped, reset
// or finalized, while the identity is returned to the caller.
std::vector<std::uint8_t> bytes_of(const sqlite::Statement& s, int column) {
  const auto blob = s.column_blob(column);
  return {blob.begin(), blob.end()};
}

// The size test must come first: this form of std::equal takes its length from the first range
// alone and would read past the digest for a longer blob. An empty vector, as left by a NULL
// fingerprint, never matches.
bool equals(const std::vector<std::uint8_t>& bytes, const Sha256Digest& digest) {
  return bytes.size() == digest.size() && std::equal(bytes.begin(), bytes.end(), digest.begin());
}

}  // namespace

// The inner join yields a row only if the active version has a rule_set row, so a workspace naming
// an unknown version fails here instead of returning a partial identity.
ContactChangeResult<WorkspaceRuleIdentity> read_rule_identity(sqlite::Connection& connection) {
  auto s = connection.prepare_cached(
      "SELECT w.preview_revision,w.active_rule_version,r.matching_fingerprint,w.classified_fingerprint FROM "
      "workspace_state w JOIN rule_set r ON r.rule_version=w.active_rule_version WHERE w.singleton=1");
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  auto step = s->step();
  if (!step) return std::unexpected(contact_change_sql_error(step.error()));
  if (*step != sqlite::StepResult::Row || s->column_type(0) != ColumnType::Integer ||
      s->column_type(1) != ColumnType::Text) {
    return std::unexpected(no_answer());
  }
  WorkspaceRuleIdentity identity;
  identity.preview_revision = s->column_int64(0);
  identity.active_rule_version = std::string(s->column_text(1));
  // Both fingerprints may be NULL but are kept differently: this one stays an empty vector, the
  // classified one stays nullopt. Any other type than blob or NULL is an error.
  if (s->column_type(2) == ColumnType::Blob) {
    identity.matching_fingerprint = bytes_of(*s, 2);
  } else if (s->column_type(2) != ColumnType::Null) {
    return std::unexpected(no_answer());
  }
  if (s->column_type(3) == ColumnType::Blob) {
    identity.classified_fingerprint = bytes_of(*s, 3);
  } else if (s->column_type(3) != ColumnType::Null) {
    return std::unexpected(no_answer());
  }
  return identity;
}

ContactChangeResult<> ensure_matching_current(sqlite::Connection& connection, const domain::RuleSet& rules) {
  const auto not_current = [] { return std::unexpected(contact_change_error("MATCH_STATE_NOT_CURRENT")); };
  auto identity = read_rule_identity(connection);
  if (!identity) return std::unexpected(identity.error());
  const Sha256Digest expected = rules.matching_fingerprint();
  // Both fingerprints are compared with the running rules, not merely with each other: if they
  // agree on an older rule set, the result is still not current. The nullopt test guards the
  // dereference after it.
  if (!equals(identity->matching_fingerprint, expected) || !identity->classified_fingerprint ||
      !equals(*identity->classified_fingerprint, expected)) {
    return not_current();
  }
  auto current = matching_state_is_current(connection, expected);
  if (!current) return std::unexpected(contact_change_sql_error(current.error()));
  if (!*current) return not_current();
  // The predicate text depends on the rule set, so the SQL is assembled on each call and prepared
  // without the statement cache.
  const std::string predicate = domain::matching_type_predicate(match_freshness_predicate(), rules);
  // The active transactions' rows of the freshness base, each probed through
  // its own occurrences (active_match_freshness_base would first list every
  // active transaction).
  auto s = connection.prepare("SELECT EXISTS(SELECT 1 FROM match_freshness_base fb WHERE " TOVREN_ACTIVE_TRANSACTION_SQL(
                                  "fb.transaction_id") " AND NOT (" +
                              predicate + "))");
  if (!s) return std::unexpected(contact_change_sql_error(s.error()));
  if (auto bound = s->bind_blob(1, expected); !bound) return std::unexpected(contact_change_sql_error(bound.error()));
  auto step = s->step();
  if (!step) return std::unexpected(contact_change_sql_error(step.error()));
  // EXISTS returns one integer row even over empty tables, so a workspace with no active match
  // rows gives 0 and passes. No row or another type is therefore a failure, not a stale state.
  if (*step != sqlite::StepResult::Row || s->column_type(0) != ColumnType::Integer) {
    return std::unexpected(no_answer());
  }
  if (s->column_int64(0) != 0) return not_current();
  return {};
}

}  // namespace tovren::committed
