// The frequent-number candidates and the ignore body.
#include "infrastructure/committed/frequent_notices.h"

#include <algorithm>

#include "base/decimal_text.h"
#include "base/sqlite_statement.h"
#include "domain/instant_sale_review.h"
#include "domain/matching_manifest.h"
#include "infrastructure/committed/browse.h"
#include "infrastructure/committed/sql_params.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::committed {
namespace frequent_notice_read {

using domain::ViewError;
using sqlite::ColumnType;
using sqlite::StepResult;


// Lists phone keys with many approved, unmatched incoming transactions that no phone holder owns
// and nobody has ignored, and records a key as ignored. read_notice_candidates passes a series of
// gates first: the request, the classified fingerprint, the rule versions of the ignore rows and
// the schema version. Stale or unvouched state yields an empty page that still carries the
// revision, while unreadable state yields an error. The query then supplies keys in page order,
// and a per-key lookup drops those with a holder. ignore_number_body stores the active rule
// version with each ignored key, which a later read checks again.
bool same_bytes(std::span<const std::uint8_t> bytes, const Sha256Digest& digest) {
  return bytes.size() == digest.size() && std::equal(bytes.begin(), bytes.end(), digest.begin());
}

// The built-in fingerprint of a built-in rule version, none for others.
std::optional<Sha256Digest> built_in_fingerprint(std::string_view rule_version) {
  // The fingerprint is computed from the manifest in the program, not read from the database, so
  // it can serve as the reference for a stored one.
  if (rule_version == domain::kCurrentRuleVersion) {
    return domain::compute_matching_fingerprint(domain::current_matching_manifest());
  }
  if (rule_version == domain::kEarlierRuleVersion) {
    return domain::compute_matching_fingerprint(domain::earlier_matching_manifest());
  }
  return std::nullopt;
}

// The name alone is not enough: a rule set stored under a built-in version name but with other
// fingerprint bytes answers false.
bool is_built_in_with_its_fingerprint(std::string_view rule_version, std::span<const std::uint8_t> fingerprint) {
  const auto built_in = built_in_fingerprint(rule_version);
  return built_in && same_bytes(fingerprint, *built_in);
}

// B.6: whether every ignore row names a rule version the running rules can
// vouch for; false answers the empty page.
std::expected<bool, ViewError> ignore_rules_accepted(sqlite::Connection& connection,
                                                     const std::string& active_rule_version) {
  // The left join keeps ignore rows whose rule version has no rule_set row. They arrive with a
  // NULL fingerprint and are turned down in the loop, whereas an inner join would silently drop
  // them.
  auto rows = connection.prepare(
      "SELECT DISTINCT i.rule_version,r.matching_fingerprint FROM instant_sale_ignore i LEFT JOIN rule_set r ON "
      "r.rule_version=i.rule_version");
  if (!rows) return unavailable();
  std::vector<std::uint8_t> active_fingerprint;
  {
    auto s = connection.prepare("SELECT matching_fingerprint FROM rule_set WHERE rule_version=?1");
    if (!s || !s->bind_text(1, active_rule_version)) return unavailable();
    auto step = s->step();
    if (!step || *step != StepResult::Row || s->column_type(0) != ColumnType::Blob) return unavailable();
    const auto bytes = s->column_blob(0);
    active_fingerprint.assign(bytes.begin(), bytes.end());
  }
  const bool active_built_in = is_built_in_with_its_fingerprint(active_rule_version, active_fingerprint);
  for (;;) {
    auto step = rows->step();
    if (!step) return unavailable();
    // Running out of rows means that no ignore row was turned down, so an empty ignore table is
    // accepted as well.
    if (*step != StepResult::Row) return true;
    if (rows->column_type(1) != ColumnType::Blob) return false;  // NULL (or no such rule set)
    if (rows->column_type(0) != ColumnType::Text) return unavailable();
    const std::string_view version = rows->column_text(0);
    // Rows made under the active version are accepted whether or not that version is built in.
    if (version == active_rule_version) continue;
    // A row from another version passes only when both versions are built in and carry their own
    // fingerprints. Ignores made under the earlier built-in rules thus survive a move to the
    // current ones, but a custom active rule set rejects them.
    if (!(is_built_in_with_its_fingerprint(version, rows->column_blob(1)) && active_built_in)) return false;
  }
}

// The two ways to find out whether a key has a holder; the schema version decides which one a read
// uses.
enum class Exclusion : std::uint8_t { EffectivePhone, Generation };

}  // namespace frequent_notice_read

// The length test comes first, so the indexed characters exist. 0212345678 passes, while
// 0012345678 fails on its second digit and 021234567 on its length.
bool is_notice_key(std::string_view text) {
  if (text.size() != 10 || text[0] != '0' || text[1] < '1' || text[1] > '9') return false;
  return std::all_of(text.begin() + 2, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::expected<void, domain::ViewError> check_notice_request(std::uint32_t limit,
                                                            const std::optional<NoticeCursor>& after) {
  // The lower bound also protects the paging below, which takes the last candidate once the page
  // is full and so needs a limit of at least one.
  if (limit < 1 || limit > kMaxNoticePageLimit) return std::unexpected(domain::view_error("INVALID_FILTER"));
  if (after && (after->count < kNoticeThreshold || after->count > domain::kMaxReviewIdentifier)) {
    return std::unexpected(domain::view_error("INVALID_FILTER"));
  }
  if (after && !is_notice_key(after->key)) return std::unexpected(domain::view_error("INVALID_FILTER"));
  return {};
}

std::expected<NoticePage, domain::ViewError> read_notice_candidates(sqlite::Connection& connection,
                                                                   const domain::RuleSet& rules, std::uint32_t limit,
                                                                   const std::optional<NoticeCursor>& after) {
  using namespace frequent_notice_read;
  // B.1.
  if (auto checked = check_notice_request(limit, after); !checked) return std::unexpected(checked.error());
  NoticePage page;
  // B.3.
  std::optional<std::vector<std::uint8_t>> classified;
  std::string active_rule_version;
  {
    auto s = connection.prepare(
        "SELECT preview_revision,classified_fingerprint,active_rule_version FROM workspace_state WHERE singleton=1");
    if (!s) return unavailable();
    auto step = s->step();
    if (!step || *step != StepResult::Row || s->column_type(0) != ColumnType::Integer ||
        s->column_type(2) != ColumnType::Text || s->column_int64(0) < 0) {
      return unavailable();
    }
    // Set before the gates that can return early, so an empty page still tells which revision it
    // describes.
    page.revision = integer_text(s->column_int64(0));
    // A classified fingerprint that is not a blob is left absent and leads to an empty page,
    // unlike a malformed revision or rule version, which is an error. The bytes are copied because
    // the statement ends with this block.
    if (s->column_type(1) == ColumnType::Blob) {
      const auto bytes = s->column_blob(1);
      classified.emplace(bytes.begin(), bytes.end());
    }
    active_rule_version = std::string(s->column_text(2));
  }
  // B.4, B.5.
  const Sha256Digest fingerprint = rules.matching_fingerprint();
  // Counts derived under another fingerprint would not fit the given rules, so the page stays
  // empty until the workspace is classified under them.
  if (!classified || !same_bytes(*classified, fingerprint)) return page;
  // B.6.
  auto accepted = ignore_rules_accepted(connection, active_rule_version);
  if (!accepted) return std::unexpected(accepted.error());
  if (!*accepted) return page;
  // B.7.
  Exclusion exclusion = Exclusion::EffectivePhone;
  {
    // On an empty table max() still returns one row, holding NULL, which the type check turns into
    // an error.
    auto s = connection.prepare("SELECT max(version) FROM schema_version");
    if (!s) return unavailable();
    auto step = s->step();
    if (!step || *step != StepResult::Row || s->column_type(0) != ColumnType::Integer) return unavailable();
    // Version 7 takes the generation path and version 8 the effective-phone path.
    if (s->column_int64(0) <= 7) {
      exclusion = Exclusion::Generation;
      // Autocommit means that no transaction is open, so the separate reads of this path could see
      // different snapshots. The fingerprint is then read again inside the transaction before it
      // is relied on.
      if (connection.is_autocommit()) return unavailable();
      auto c = connection.prepare("SELECT classified_fingerprint FROM workspace_state WHERE singleton=1");
      if (!c) return unavailable();
      auto row = c->step();
      if (!row || *row != StepResult::Row || c->column_type(0) != ColumnType::Blob ||
          !same_bytes(c->column_blob(0), fingerprint)) {
        return unavailable();
      }
    }
  }
  // B.8. The active transactions, each one's latest review, direction and
  // match bucket are the committed views' derived state (one row per active
  // transaction, kept by every write and proved at every open); its partial
  // index lists the approved, unmatched incoming ones, so the count reads
  // those rows only. Under the built-in freshness predicate the freshness of
  // every active transaction is the one the derived state keeps, worked out
  // under the classified fingerprint (this fingerprint, B.5).
  const std::string predicate = rule_freshness_predicate(rules);
  // The test compares SQL text. Only an identical predicate may use the stored is_current flag;
  // any other is evaluated for each transaction in the fresh part of the query.
  const bool built_in_freshness = predicate == match_freshness_predicate();
  const std::string fresh =
      built_in_freshness ? std::string()
                         : "fresh AS (SELECT transaction_id," + predicate + " AS current FROM match_freshness_base), ";
  // INDEXED BY makes preparing fail if that index is missing or unusable, instead of falling back
  // to a full scan. There is no LIMIT because the loop below still drops keys. The cursor
  // condition mirrors the sort order: after count 9 and key 0210000005, the next rows are larger
  // keys with count 9, then keys with count 8 or less. Changing one without the other would skip
  // or repeat rows.
  const std::string sql =
      "WITH " + fresh +
      "counts AS (SELECT m.normalized_key AS phone_key,count(*) AS n FROM transaction_view_state v "
      "INDEXED BY ix_view_state_approved_credit "
      "JOIN match_result m ON m.transaction_id=v.transaction_id " +
      (built_in_freshness ? std::string() : std::string("JOIN fresh f ON f.transaction_id=v.transaction_id ")) +
      "WHERE v.review_kind='Approved' AND v.match_status='Unmatched' "
      "AND v.direction='\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86' AND " +
      (built_in_freshness ? std::string("v.is_current=1") : std::string("f.current=1")) +
      " AND m.normalized_key IS NOT NULL GROUP BY m.normalized_key HAVING count(*)>=6) "
      "SELECT phone_key,n FROM counts WHERE NOT EXISTS "
      "(SELECT 1 FROM instant_sale_ignore i WHERE i.phone_key=counts.phone_key) "
      "AND (?2 IS NULL OR n<?2 OR (n=?2 AND phone_key>?3)) "
      "ORDER BY n DESC,phone_key ASC";
  auto s = connection.prepare(sql);
  if (!s) return unavailable();
  // With the built-in predicate the statement text shows only ?2 and ?3, yet this bind is still
  // valid, since SQLite counts parameters up to the highest number used.
  if (!s->bind_blob(1, std::span<const std::uint8_t>(fingerprint.data(), fingerprint.size()))) return unavailable();
  // A NULL in ?2 switches the cursor condition off, so the first page starts at the highest count.
  if (after) {
    if (!s->bind_int64(2, after->count) || !s->bind_text(3, after->key)) return unavailable();
  } else if (!s->bind_null(2) || !s->bind_null(3)) {
    return unavailable();
  }
  // B.9. The matching state is asked of the snapshot once, at the first row
  // that needs it: no row of one snapshot can find it otherwise.
  bool matching_current = false;
  for (;;) {
    auto step = s->step();
    if (!step) return unavailable();
    if (*step != StepResult::Row) break;
    if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Integer) return unavailable();
    const std::string key(s->column_text(0));
    const std::int64_t n = s->column_int64(1);
    // A key of another form is treated as unreadable data and fails the whole read; it is not
    // skipped.
    if (!is_notice_key(key) || n < 0 || n > domain::kMaxReviewIdentifier) return unavailable();
    if (exclusion == Exclusion::EffectivePhone) {
      if (!matching_current) {
        auto current = matching_state_is_current(connection, fingerprint);
        if (!current || !*current) return unavailable();
        matching_current = true;
      }
      // With the matching state current (just proved on this snapshot) every
      // effective phone carries this fingerprint and the holders are exactly
      // the effective valid phones by key and contact, so a valid effective
      // phone of this fingerprint holds the key exactly when the key has a
      // holder: its primary key answers at once, where the effective phones'
      // view reads every phone entry.
      auto held = connection.prepare_cached("SELECT EXISTS(SELECT 1 FROM phone_key_holder WHERE normalized_key=?1)");
      if (!held || !held->bind_text(1, key)) return unavailable();
      auto row = held->step();
      if (!row || *row != StepResult::Row || held->column_type(0) != ColumnType::Integer) return unavailable();
      // A held key is passed over without using up a place on the page, so the loop may read many
      // more rows than the limit.
      if (held->column_int64(0) != 0) continue;
    } else {
      if (connection.is_autocommit()) return unavailable();
      // The generation's recorded holder count must equal the holders actually stored. A recorded
      // 2 against 1 stored row is an error, as is a key without a current generation; only an
      // agreed count of 0 leaves the key as a candidate.
      auto g = connection.prepare_cached(
          "SELECT g.matching_fingerprint,g.holder_count,(SELECT count(*) FROM phone_key_holder h WHERE "
          "h.normalized_key=p.normalized_key) FROM phone_key_current p JOIN phone_key_generation g ON "
          "g.generation_id=p.generation_id AND g.normalized_key=p.normalized_key WHERE p.normalized_key=?1");
      if (!g || !g->bind_text(1, key)) return unavailable();
      auto row = g->step();
      if (!row || *row != StepResult::Row || g->column_type(0) != ColumnType::Blob ||
          g->column_type(1) != ColumnType::Integer || !same_bytes(g->column_blob(0), fingerprint) ||
          g->column_int64(1) != g->column_int64(2)) {
        return unavailable();
      }
      if (g->column_int64(1) > 0) continue;
    }
    // Tested only after a further key has passed every check, so a cursor is given only when
    // another candidate exists. With a limit of 2 and three passing keys, the third sets the
    // cursor to the second; with exactly two, the loop ends and no cursor is set.
    if (page.candidates.size() == limit) {
      page.next_after = NoticeCursor{page.candidates.back().approved_transaction_count, page.candidates.back().phone_key};
      break;
    }
    page.candidates.push_back(NoticeCandidate{key, n});
  }
  return page;
}

// Ignoring is repeatable: a key that already has a row answers true at once, keeps its first time
// and rule version, and never asks for the clock.
std::expected<NoticeIgnoreResult, domain::ViewError> ignore_number_body(sqlite::Connection& connection,
                                                                       std::string_view phone_key,
                                                                       const DecisionTime& decision_time) {
  using namespace frequent_notice_read;
  // B.2.1, B.2.2.
  {
    auto s = connection.prepare_cached("SELECT EXISTS(SELECT 1 FROM instant_sale_ignore WHERE phone_key=?1)");
    if (!s || !s->bind_text(1, phone_key)) return unavailable();
    auto step = s->step();
    if (!step || *step != StepResult::Row || s->column_type(0) != ColumnType::Integer) return unavailable();
    if (s->column_int64(0) != 0) return NoticeIgnoreResult{std::string(phone_key), true};
  }
  // B.2.3.
  if (!decision_time) return std::unexpected(domain::view_error("CLOCK_UNAVAILABLE"));
  auto ignored_at = decision_time();
  if (!ignored_at) return std::unexpected(ignored_at.error());
  // The rule version is taken from workspace_state by the same statement that writes the row, so
  // the two cannot disagree. It is the version ignore_rules_accepted later examines.
  auto s = connection.prepare_cached(
      "INSERT INTO instant_sale_ignore(phone_key,ignored_at,rule_version) SELECT ?1,?2,active_rule_version FROM "
      "workspace_state WHERE singleton=1");
  if (!s || !s->bind_text(1, phone_key) || !s->bind_text(2, *ignored_at)) return unavailable();
  auto step = s->step();
  // If the workspace_state row is absent, the select yields nothing and the insert succeeds with
  // no row, so success of the step alone is not proof. The step is tested first because a failed
  // insert leaves the change count of an earlier statement in place.
  if (!step || connection.changes() != 1) return unavailable();
  return NoticeIgnoreResult{std::string(phone_key), true};
}

}  // namespace tovren::committed
