// The four freshness reads. Each prepares its statement uncached, binds,
// steps once and lets the statement go before it answers.
#include "infrastructure/committed/workspace_freshness.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>

#include "domain/matching_type_predicate.h"

namespace tovren::committed {
namespace {

// Decides whether stored matching and classification results still belong to a given rule
// fingerprint, and looks up source files already known by hash and size. The workspace row is the
// common starting point: the rule version record and the freshness check both read it first, then
// stop or go on according to its two fingerprints. The remaining checks are single SQL truth
// values over the result, phone and holder tables. They compare stored rows with each other and
// recompute no match. Several statements make up one answer, so it describes one state only if the
// caller keeps the connection on one snapshot.
std::optional<Sha256Digest> digest_of(const sqlite::Statement& statement, int column) {
  if (statement.column_type(column) != sqlite::ColumnType::Blob) return std::nullopt;
  const auto bytes = statement.column_blob(column);
  // A blob of another length counts as absent, just like NULL. The test also protects the copy
  // below, which would write past the fixed-size digest if the blob were longer.
  if (bytes.size() != kSha256Size) return std::nullopt;
  Sha256Digest digest{};
  std::copy(bytes.begin(), bytes.end(), digest.begin());
  return digest;
}

// Steps a one-row statement whose column 0 is an integer.
ReadResult<std::int64_t> single_integer(sqlite::Statement& statement) {
  auto step = statement.step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  if (*step != sqlite::StepResult::Row || statement.column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  return statement.column_int64(0);
}

// Runs a one-row query of a truth value with the fingerprint as ?1.
sqlite::SqliteResult<bool> fingerprint_truth(sqlite::Connection& connection, std::string_view sql,
                                             const Sha256Digest& fingerprint) {
  auto prepared = connection.prepare(sql);
  if (!prepared) return std::unexpected(prepared.error());
  sqlite::Statement& statement = *prepared;
  if (auto bound = statement.bind_blob(1, fingerprint); !bound) return std::unexpected(bound.error());
  auto step = statement.step();
  if (!step) return std::unexpected(step.error());
  // A missing row or a non-integer value must become an error here, because reading it as 0 would
  // pass for a genuine "not current".
  if (*step != sqlite::StepResult::Row || statement.column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(sqlite::SqliteError{0, 0, sqlite::SqliteErrorKind::Other, "no integer answer"});
  }
  return statement.column_int64(0) != 0;
}

}  // namespace

// Answers 1 when at least one row is stale. A row is fresh only if its stored result agrees with
// the current state in one of the listed shapes; COALESCE turns an undecided NULL comparison into
// 0, hence stale. For example, a result 'Matched' with result_holder_count 1 goes stale once a
// second contact holds the key, since current_holder_count is then 2. The resolution state is
// tested with IS NOT so that a key without a resolution (NULL) still reaches the 'Unresolved',
// 'UniqueHolder' and 'NoHolder' shapes.
const std::string_view kStaleMatchQuery =
    "SELECT EXISTS( SELECT 1 FROM active_match_freshness_base WHERE COALESCE( cache_exists = 1 AND "
    "explicitly_stale = 0 AND result_fingerprint IS NOT NULL AND result_fingerprint = ?1 AND "
    "result_rule_fingerprint = ?1 AND ( (transaction_type <> 'Pay to merchant' AND result_status = "
    "'NotApplicable' AND matching_field IS NULL AND result_phone_id IS NULL) OR (transaction_type = 'Pay "
    "to merchant' AND selected_raw_o = '' AND result_status = 'NotMatchable' AND result_reason = "
    "'NoPhone' AND result_phone_id IS NULL) OR ( transaction_type = 'Pay to merchant' AND selected_raw_o "
    "<> '' AND matching_field = 'O' AND result_phone_id IS NOT NULL AND phone_owner_transaction_id = "
    "transaction_id AND phone_field_code = 'O' AND evaluation_revision = result_phone_revision AND "
    "evaluation_fingerprint = result_fingerprint AND ( (evaluation_state <> 'Valid' AND result_status = "
    "'NotMatchable' AND result_reason = evaluation_state AND result_key IS NULL) OR ( evaluation_state = "
    "'Valid' AND evaluation_key = result_key AND result_generation_id = current_generation_id AND "
    "generation_fingerprint = result_fingerprint AND result_holder_count = current_holder_count AND ( "
    "(current_holder_count > 0 AND current_resolution_state = 'NeedsReview' AND result_status = "
    "'Conflict' AND result_conflict_state = 'NeedsReview' AND result_reason = 'ResolutionNeedsReview' "
    "AND result_attributed_contact_id IS NULL) OR (current_holder_count >= 2 AND "
    "current_resolution_state = 'Active' AND result_status = 'Conflict' AND result_conflict_state = "
    "'Resolved' AND result_reason = 'SharedKey' AND result_attributed_contact_id = "
    "current_selected_contact_id) OR (current_holder_count >= 2 AND current_resolution_state IS NOT "
    "'Active' AND current_resolution_state IS NOT 'NeedsReview' AND result_status = 'Conflict' AND "
    "result_conflict_state = 'Unresolved' AND result_reason = 'SharedKey' AND "
    "result_attributed_contact_id IS NULL) OR (current_holder_count = 1 AND current_resolution_state IS "
    "NOT 'NeedsReview' AND result_status = 'Matched' AND result_conflict_state IS NULL AND result_reason "
    "= 'UniqueHolder' AND result_attributed_contact_id = first_current_holder_id) OR "
    "(current_holder_count = 0 AND result_status = 'Unmatched' AND result_conflict_state IS NULL AND "
    "result_reason = 'NoHolder' AND result_attributed_contact_id IS NULL) ) AND ( "
    "(current_resolution_event_id IS NULL AND generation_resolution_event_id IS NULL) OR "
    "generation_resolution_event_id = current_resolution_event_id OR (current_resolution_event_type = "
    "'CarriedForward' AND generation_resolution_decision_id = current_resolution_decision_id AND "
    "generation_resolution_state = 'Active' AND current_resolution_state = 'Active') ) ) ) ) ), 0) = 0 );";

// Cuts the row condition out of the stale query so that both share one text. What remains runs
// from COALESCE( to its closing ", 0)": the trailing " = 0" is dropped, which reverses the sense,
// so the predicate is true for a fresh row and 0 for a stale one. It still refers to ?1 and to the
// columns of the freshness base, and the type words are those of the constant, before any rule set
// is applied.
std::string_view match_freshness_predicate() {
  constexpr std::string_view kWhere = "WHERE ";
  constexpr std::string_view kTail = " = 0 );";
  const std::size_t where = kStaleMatchQuery.find(kWhere);
  // The size comparison keeps the unsigned subtraction in the final substr from wrapping around if
  // the tail were to overlap the WHERE.
  if (where == std::string_view::npos || !kStaleMatchQuery.ends_with(kTail) ||
      kStaleMatchQuery.size() - kTail.size() < where + kWhere.size()) {
    std::fputs("internal error: entered unreachable code: fixed freshness preflight must contain its row predicate\n",
               stderr);
    std::abort();
  }
  const std::size_t begin = where + kWhere.size();
  return kStaleMatchQuery.substr(begin, kStaleMatchQuery.size() - kTail.size() - begin);
}

ReadResult<domain::WorkspaceStateRow> read_workspace_state(sqlite::Connection& connection) {
  // The LEFT JOIN keeps the workspace row even when its active rule version has no rule_set row;
  // the matching fingerprint is then NULL instead of the whole read ending in not found.
  auto statement = connection.prepare(
      "SELECT ws.preview_revision, ws.active_rule_version, rs.matching_fingerprint, ws.classified_fingerprint "
      "FROM workspace_state ws LEFT JOIN rule_set rs ON rs.rule_version = ws.active_rule_version "
      "WHERE ws.singleton = 1;");
  if (!statement) return std::unexpected(WorkspaceReadError::storage(statement.error()));
  auto step = statement->step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  if (*step != sqlite::StepResult::Row) return std::unexpected(WorkspaceReadError::not_found());
  if (statement->column_type(0) != sqlite::ColumnType::Integer ||
      statement->column_type(1) != sqlite::ColumnType::Text) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  domain::WorkspaceStateRow row;
  row.preview_revision = statement->column_int64(0);
  row.active_rule_version = std::string(statement->column_text(1));
  // A fingerprint that is NULL or malformed is left empty and is no error at this point. Callers
  // choose what that means: read_rule_versions reports not found, check_matching_freshness answers
  // false.
  row.matching_fingerprint = digest_of(*statement, 2);
  row.classified_fingerprint = digest_of(*statement, 3);
  return row;
}

ReadResult<domain::RuleVersionRecord> read_rule_versions(sqlite::Connection& connection, std::string_view rule_set_name,
                                                         const Sha256Digest& current_fingerprint) {
  auto state = read_workspace_state(connection);
  if (!state) return std::unexpected(state.error());
  if (!state->matching_fingerprint || !state->classified_fingerprint) {
    return std::unexpected(WorkspaceReadError::not_found());
  }
  domain::RuleVersionRecord record;
  record.rule_set_name = std::string(rule_set_name);
  record.active_rule_version = std::move(state->active_rule_version);
  record.current_fingerprint = current_fingerprint;
  record.matching_fingerprint = *state->matching_fingerprint;
  record.classified_fingerprint = *state->classified_fingerprint;
  return record;
}

// Needs the active rule set and the workspace to carry the fingerprint, and each effective phone
// to agree with the rule set of its own rule version, which need not be the active one. A phone
// whose version has no rule_set row makes the subquery NULL, and IS NOT then counts it as a
// mismatch where <> would let it through.
sqlite::SqliteResult<bool> is_classification_current(sqlite::Connection& connection, const Sha256Digest& fingerprint) {
  return fingerprint_truth(
      connection,
      "SELECT EXISTS(SELECT 1 FROM workspace_state w JOIN rule_set r ON r.rule_version=w.active_rule_version "
      "WHERE w.singleton=1 AND w.classified_fingerprint=?1 AND r.matching_fingerprint=?1) "
      "AND NOT EXISTS(SELECT 1 FROM contact_effective_phone p WHERE p.matching_fingerprint IS NULL "
      "OR p.rule_version IS NULL OR p.matching_fingerprint IS NOT "
      "(SELECT r.matching_fingerprint FROM rule_set r WHERE r.rule_version=p.rule_version))",
      fingerprint);
}

sqlite::SqliteResult<bool> matching_state_is_current(sqlite::Connection& connection, const Sha256Digest& fingerprint) {
  auto classified = is_classification_current(connection, fingerprint);
  // An error and a plain false both leave here unchanged; the phone tables are compared only after
  // a true.
  if (!classified || !*classified) return classified;
  return phone_matching_state_is_current(connection, fingerprint);
}

// Besides the fingerprint on each phone, this requires phone_key_holder and the 'Valid' phones to
// hold the same set of key and contact pairs. EXCEPT sees only one direction, so it runs both
// ways: the first finds a holder with no valid phone behind it, the second a valid phone with no
// holder. Two phones giving the same pair count once, and empty tables pass.
sqlite::SqliteResult<bool> phone_matching_state_is_current(sqlite::Connection& connection,
                                                           const Sha256Digest& fingerprint) {
  return fingerprint_truth(
      connection,
      "SELECT NOT EXISTS(SELECT 1 FROM contact_effective_phone WHERE matching_fingerprint IS NOT ?1) AND NOT "
      "EXISTS(SELECT normalized_key,contact_id FROM phone_key_holder EXCEPT SELECT normalized_key,contact_id FROM "
      "contact_effective_phone WHERE state='Valid') AND NOT EXISTS(SELECT normalized_key,contact_id FROM "
      "contact_effective_phone WHERE state='Valid' EXCEPT SELECT normalized_key,contact_id FROM phone_key_holder)",
      fingerprint);
}

ReadResult<bool> check_matching_freshness(sqlite::Connection& connection, const Sha256Digest& current_fingerprint,
                                          const domain::RuleSet& rules) {
  auto state = read_workspace_state(connection);
  if (!state) return std::unexpected(state.error());
  // An empty optional compares unequal to the digest, so a missing fingerprint answers false here,
  // before the costlier scan of the match rows.
  if (state->matching_fingerprint != current_fingerprint || state->classified_fingerprint != current_fingerprint) {
    return false;
  }
  // The type words in the fixed query are adapted to the given rules before it is prepared, so
  // freshness depends on the rule set passed in as well as on the fingerprint.
  const std::string query = domain::matching_type_predicate(kStaleMatchQuery, rules);
  auto statement = connection.prepare(query);
  if (!statement) return std::unexpected(WorkspaceReadError::storage(statement.error()));
  if (auto bound = statement->bind_blob(1, current_fingerprint); !bound) {
    return std::unexpected(WorkspaceReadError::storage(bound.error()));
  }
  auto stale = single_integer(*statement);
  if (!stale) return std::unexpected(stale.error());
  auto current = is_classification_current(connection, current_fingerprint);
  if (!current) return std::unexpected(WorkspaceReadError::storage(current.error()));
  // The first value counts against freshness and the second for it: 0 stale with a current
  // classification gives true, 1 stale gives false whatever the classification says.
  return *stale == 0 && *current;
}

// Both hash and size must match. An unknown file is a successful empty answer, distinct from a
// storage error.
ReadResult<std::optional<domain::SourceIdentityMatch>> source_identity_lookup(sqlite::Connection& connection,
                                                                              std::span<const std::uint8_t, 32> sha256,
                                                                              std::uint64_t byte_size) {
  // No stored size exceeds the largest signed 64-bit value.
  if (byte_size > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  auto statement = connection.prepare(
      "SELECT s.first_import_id, (SELECT count(*) FROM committed_import ci WHERE ci.source_id = s.source_id) "
      "AS prior_count FROM source_file s WHERE s.sha256 = ?1 AND s.byte_size = ?2;");
  if (!statement) return std::unexpected(WorkspaceReadError::storage(statement.error()));
  if (auto bound = statement->bind_blob(1, sha256); !bound) {
    return std::unexpected(WorkspaceReadError::storage(bound.error()));
  }
  if (auto bound = statement->bind_int64(2, static_cast<std::int64_t>(byte_size)); !bound) {
    return std::unexpected(WorkspaceReadError::storage(bound.error()));
  }
  auto step = statement->step();
  if (!step) return std::unexpected(WorkspaceReadError::storage(step.error()));
  if (*step != sqlite::StepResult::Row) return std::nullopt;
  // A source row whose first_import_id is NULL fails this test and is reported as a storage error,
  // not as an unknown file.
  if (statement->column_type(0) != sqlite::ColumnType::Integer ||
      statement->column_type(1) != sqlite::ColumnType::Integer) {
    return std::unexpected(WorkspaceReadError::storage());
  }
  // The second number counts each committed_import row of the source without looking at its state,
  // so three imports of one file give 3.
  return domain::SourceIdentityMatch{statement->column_int64(0), std::max<std::int64_t>(statement->column_int64(1), 0)};
}

}  // namespace tovren::committed
