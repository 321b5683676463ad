// The three passes of the contact evidence re-verification.
#include "application/import/commit/contact_evidence.h"

#include <set>

#include "application/import/analysis/workspace_key_presence.h"
#include "application/import/commit/contact_key_changes.h"
#include "application/import/commit/holder_fingerprints.h"
#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "infrastructure/committed/holder_set_digest.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/match_key_row_digest.h"

namespace tovren::import_commit {
namespace {

using contact_sql::fail;
using contact_sql::Sql;

// The key order is needed because key_current walks its own streams beside these rows. The column
// positions 0 to 9 are the ones read_staged_key reads, so the two must change together.
constexpr std::string_view kPerKeySql =
    "SELECT key, rule_version, matching_fingerprint, key_generation_id, decision_id, event_id, state, "
    "selected_contact_ref_kind, selected_contact_id, activated_at FROM matching_per_key ORDER BY key ASC;";
constexpr std::string_view kLiveHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;";
// Gives the holders of the key ?1 that the workspace has now but that are not recorded in
// resolution_holder for the decision ?2. The order by id lets same_ids compare them pair by pair.
constexpr std::string_view kLiveAdditionalSql =
    "SELECT h.contact_id FROM phone_key_holder h WHERE h.normalized_key=?1 AND NOT EXISTS(SELECT 1 FROM "
    "resolution_holder r WHERE r.decision_id=?2 AND r.contact_id=h.contact_id) ORDER BY h.contact_id;";
// Leaves out a holder that is a restoration candidate while a selection row with policy 1 exists.
// The test on holder_kind=0 inside the subquery confines that exclusion to committed contacts, so
// rows of kind 1 would pass untouched.
constexpr std::string_view kStagedAdditionalCommittedSql =
    "SELECT holder_id FROM matching_per_key_additional_holders h WHERE key=?1 AND holder_kind=?2 AND NOT "
    "EXISTS(SELECT 1 FROM restoration_candidates c JOIN restoration_selection s ON s.policy=1 WHERE "
    "c.contact_id=h.holder_id AND h.holder_kind=0) ORDER BY holder_id";
constexpr std::string_view kStagedAdditionalCardsSql =
    "SELECT holder_id FROM matching_per_key_additional_holders WHERE key=?1 AND holder_kind=?2 ORDER BY holder_id "
    "ASC;";
// DISTINCT makes a card with two entries for the same key appear once. Without it the lockstep
// comparison with the recorded card ids would fail on the repeated ordinal.
constexpr std::string_view kNewKeyCardsSql =
    "SELECT DISTINCT c.card_ordinal FROM card_phone_entries c INNER JOIN contact_cards cc ON "
    "cc.card_ordinal=c.card_ordinal WHERE c.normalized_key=?1 AND c.state=0 AND cc.classification=0 ORDER BY "
    "c.card_ordinal ASC;";
constexpr std::string_view kMat20Sql =
    "SELECT account_id, committed_transaction_id, before_status, before_conflict, after_status, after_conflict, key, "
    "before_rowgen_hash, after_rowgen_hash FROM matching_mat20_transactions ORDER BY account_id ASC, "
    "committed_transaction_id ASC;";

// The live resolution with its accepted state (a text other than "Active",
// "NeedsReview", "Revoked" fails).
struct LiveResolution {
  committed::KeyResolution row;
  domain::ResolutionState state = domain::ResolutionState::Active;
};
ContactResult<std::optional<LiveResolution>> read_live_resolution(sqlite::Connection& workspace,
                                                                  std::string_view key) {
  auto read = committed::read_key_resolution(workspace, key);
  if (!read) return fail(ContactFailure::Storage);
  // A key without a resolution is a normal answer, given as an empty optional. It stays apart from
  // a failed read, which ends the verification.
  if (!*read) return std::optional<LiveResolution>();
  const auto state = domain::parse_resolution_state((*read)->state);
  // Superseded is a state the parser knows, yet it is refused for a live resolution just like an
  // unknown text. Both are Storage failures and not a stale preview.
  if (!state || *state == domain::ResolutionState::Superseded) return fail(ContactFailure::Storage);
  return std::optional<LiveResolution>(LiveResolution{std::move(**read), *state});
}

ContactResult<std::optional<committed::KeyGeneration>> read_live_generation(sqlite::Connection& workspace,
                                                                            std::string_view key) {
  auto read = committed::read_key_generation(workspace, key);
  if (!read) return fail(ContactFailure::Storage);
  return std::move(*read);
}

// The next integer of column 0 of a stream, none at the end.
ContactResult<std::optional<std::int64_t>> next_id(sqlite::Statement& rows) {
  CONTACT_TRY(row, Sql::next(rows));
  if (!row) return std::optional<std::int64_t>();
  CONTACT_TRY(id, Sql::integer(rows, 0));
  return std::optional<std::int64_t>(id);
}

// Two id streams in lockstep: equal pair by pair, ending together.
ContactResult<bool> same_ids(sqlite::Statement& a, sqlite::Statement& b) {
  for (;;) {
    CONTACT_TRY(x, next_id(a));
    CONTACT_TRY(y, next_id(b));
    // Reached when at least one stream has ended, and true only if both have. For 3, 5 against 3
    // the first pair matches, then 5 meets the end and the answer is false. Two empty streams are
    // equal. Both queries must use the same order, or equal sets would differ here.
    if (!x || !y) return !x && !y;
    if (*x != *y) return false;
  }
}

// Pass 1.
ContactResult<bool> prospective_ids_current(sqlite::Connection& scratch, sqlite::Connection& workspace) {
  CONTACT_TRY(count, contact_sql::single_integer(scratch, "SELECT count(*) FROM matching_prospective_contacts;"));
  // Returns before the MIN query, which would give NULL on an empty table. A preview that creates
  // no contacts depends on no particular next id.
  if (count <= 0) return true;
  CONTACT_TRY(largest, contact_sql::single_integer(workspace, "SELECT COALESCE(MAX(contact_id), 0) FROM contact;"));
  CONTACT_TRY(smallest,
              contact_sql::single_integer(scratch, "SELECT MIN(contact_id) FROM matching_prospective_contacts;"));
  // The prospective ids must start right after the largest live contact id. With 41 as the largest
  // and 42 as the smallest, 41 equals 41 and the preview holds. If a contact 42 has been added
  // since, 41 no longer equals 42 and the evidence is stale. An empty contact table counts as 0,
  // so the ids must then start at 1.
  return smallest - 1 == largest;
}

struct StagedKey {
  std::string key;
  std::string rule_version;
  Sha256Digest fingerprint{};
  // An empty value stands for NULL in the staged row. key_current compares these with the live
  // side as optionals, so empty matches empty and differs from a number, 0 included.
  std::optional<std::int64_t> generation_id, decision_id, event_id, state, ref_kind, selected;
  std::optional<std::string> activated_at;
};

ContactResult<StagedKey> read_staged_key(const sqlite::Statement& rows) {
  StagedKey k;
  CONTACT_TRY(key, Sql::text(rows, 0));
  CONTACT_TRY(rule_version, Sql::text(rows, 1));
  // A fingerprint of the wrong length is a Storage failure here, the same as a missing one, so it
  // cannot pass for a mere mismatch.
  CONTACT_TRY(fingerprint, contact_sql::digest_column(rows, 2, ContactFailure::Storage));
  CONTACT_TRY(generation, Sql::optional_integer(rows, 3));
  CONTACT_TRY(decision, Sql::optional_integer(rows, 4));
  CONTACT_TRY(event, Sql::optional_integer(rows, 5));
  CONTACT_TRY(state, Sql::optional_integer(rows, 6));
  CONTACT_TRY(ref_kind, Sql::optional_integer(rows, 7));
  CONTACT_TRY(selected, Sql::optional_integer(rows, 8));
  CONTACT_TRY(activated, Sql::optional_text(rows, 9));
  k.key = std::move(key);
  k.rule_version = std::move(rule_version);
  k.fingerprint = fingerprint;
  k.generation_id = generation;
  k.decision_id = decision;
  k.event_id = event;
  k.state = state;
  k.ref_kind = ref_kind;
  k.selected = selected;
  k.activated_at = std::move(activated);
  return k;
}

// The staged reads of pass 2 that depend on the key alone, each one statement
// stepped once through in key order beside the walk of the keys instead of
// one statement per key: the committed holders the preview recorded (without
// the restoration candidates of a RestoreAll), the staged cards holding the
// key through a Valid entry and the card holders recorded, and the number of
// holders recorded beyond an active decision.
constexpr std::string_view kStagedCommittedHoldersByKeySql =
    "SELECT key, holder_id, display_name FROM matching_per_key_holders h WHERE holder_kind=0 AND NOT "
    "EXISTS(SELECT 1 FROM restoration_candidates c JOIN restoration_selection s ON s.policy=1 WHERE "
    "c.contact_id=h.holder_id) ORDER BY key ASC, holder_id ASC;";
constexpr std::string_view kKeyCardsByKeySql =
    "SELECT c.normalized_key, c.card_ordinal FROM card_phone_entries c INNER JOIN contact_cards cc ON "
    "cc.card_ordinal=c.card_ordinal WHERE c.normalized_key IS NOT NULL AND c.state=0 ORDER BY c.normalized_key "
    "ASC, c.card_ordinal ASC;";
constexpr std::string_view kStagedCardHoldersByKeySql =
    "SELECT key, holder_id FROM matching_per_key_holders WHERE holder_kind=1 ORDER BY key ASC, holder_id ASC;";
constexpr std::string_view kAdditionalCountsByKeySql =
    "SELECT key, count(*) FROM matching_per_key_additional_holders GROUP BY key ORDER BY key ASC;";

using contact_sql::KeyRows;

// One instance serves the whole of pass 2 and carries its position from key to key. The keys must
// therefore be asked for in ascending order, and a stream has to be moved past a key's rows before
// the next key is looked up.
struct StagedKeyStreams {
  KeyRows committed_holders;
  KeyRows cards;
  KeyRows card_holders;
  KeyRows additional_counts;
  // Whether the workspace has a generation, a resolution or holders of the
  // key: a table without any is not read for it.
  analysis::WorkspaceKeyPresence generations{analysis::kNextGenerationKeySql};
  analysis::WorkspaceKeyPresence resolutions{analysis::kNextResolutionKeySql};
  analysis::WorkspaceKeyPresence holders{analysis::kNextHolderKeySql};
};

ContactResult<bool> present(analysis::WorkspaceKeyPresence& table, sqlite::Connection& workspace,
                            std::string_view key) {
  const std::optional<bool> has = table.has(workspace, key);
  // An empty answer means the lookup itself failed, which must not be taken for an absent key.
  if (!has) return fail(ContactFailure::Storage);
  return *has;
}

ContactResult<StagedKeyStreams> staged_key_streams(sqlite::Connection& scratch) {
  CONTACT_TRY(committed_holders, KeyRows::open(scratch, kStagedCommittedHoldersByKeySql));
  CONTACT_TRY(cards, KeyRows::open(scratch, kKeyCardsByKeySql));
  CONTACT_TRY(card_holders, KeyRows::open(scratch, kStagedCardHoldersByKeySql));
  CONTACT_TRY(additional_counts, KeyRows::open(scratch, kAdditionalCountsByKeySql));
  // The four opened streams fill the first members in declaration order. The presence members get
  // their default initializers, so reordering the members would break this list.
  return StagedKeyStreams{std::move(committed_holders), std::move(cards), std::move(card_holders),
                          std::move(additional_counts)};
}

// The ids of column 1 of the rows of `key`, as they come.
ContactResult<std::vector<std::int64_t>> key_ids_of(KeyRows& rows, std::string_view key) {
  // Repeated ids are kept here, unlike in distinct_ids_of. A card recorded twice for a key
  // therefore makes the comparison in step 6 fail.
  std::vector<std::int64_t> ids;
  CONTACT_CHECK(rows.ids_of(key, ids));
  return ids;
}

// Pass 2, steps 2 to 8 for one key.
ContactResult<bool> key_current(sqlite::Connection& scratch, StagedKeyStreams& streams, const domain::RuleSet& rules,
                                sqlite::Connection& workspace, const Sha256Digest& running, const StagedKey& k) {
  // Stays empty when the key has no generation in the workspace. The later steps read that
  // emptiness as the case of a key not yet committed.
  std::optional<committed::KeyGeneration> generation;
  CONTACT_TRY(any_generation, present(streams.generations, workspace, k.key));
  if (any_generation) {
    CONTACT_TRY(read, read_live_generation(workspace, k.key));
    generation = std::move(read);
  }
  std::optional<LiveResolution> resolution;
  CONTACT_TRY(any_resolution, present(streams.resolutions, workspace, k.key));
  if (any_resolution) {
    CONTACT_TRY(read, read_live_resolution(workspace, k.key));
    resolution = std::move(read);
  }
  // 3.
  const std::string expected_version =
      generation ? generation->rule_version : std::string(rules.rule_version());
  // A key with a live generation must carry that generation's fingerprint and rule version. A key
  // without one must carry those of the running rules, since nothing in the workspace fixes them
  // yet.
  const Sha256Digest expected_fingerprint = generation ? generation->matching_fingerprint : running;
  if (k.rule_version != expected_version || k.fingerprint != expected_fingerprint) return false;
  // The ids are compared as optionals, so a generation that appeared or vanished since the preview
  // is a mismatch, just like a changed id.
  if (k.generation_id != (generation ? std::optional<std::int64_t>(generation->generation_id) : std::nullopt)) {
    return false;
  }
  // 4.
  if (!resolution) {
    // Without a live resolution the preview must not have recorded one, so a single filled field
    // among the six is enough to make the key stale.
    if (k.decision_id || k.event_id || k.state || k.ref_kind || k.selected || k.activated_at) return false;
  } else {
    const committed::KeyResolution& r = resolution->row;
    // The selected contact may be empty on both sides. The reference kind must be present and 0,
    // because an empty optional also differs from 0. The activation time is tested for presence
    // before it is dereferenced.
    if (k.decision_id != r.decision_id || k.event_id != r.event_id || k.selected != r.selected_contact_id ||
        k.state != static_cast<std::int64_t>(resolution->state) || k.ref_kind != 0 || !k.activated_at ||
        *k.activated_at != r.activated_at) {
      return false;
    }
  }
  // 5.
  std::uint64_t committed_count = 0;
  {
    CONTACT_TRY(any_holder, present(streams.holders, workspace, k.key));
    // Left empty when the workspace has no holders of the key. The loop then sees the live side as
    // ended at once, and still demands that the staged side has no rows for the key.
    std::optional<sqlite::Statement> live;
    if (any_holder) {
      CONTACT_TRY(rows, Sql::query(workspace, kLiveHoldersSql, k.key));
      live.emplace(std::move(rows));
    }
    KeyRows& staged = streams.committed_holders;
    for (;;) {
      std::optional<std::int64_t> x;
      if (live) {
        CONTACT_TRY(id, next_id(*live));
        x = id;
      }
      // This looks whether the stream stands on a row of this key without moving past it. With
      // live holders 7 and 9 and a staged 7 alone, the second round has 9 against no row and the
      // key is stale.
      CONTACT_TRY(staged_row, staged.at(k.key));
      if (!x || !staged_row) {
        if (x || staged_row) return false;
        break;
      }
      CONTACT_TRY(y, Sql::integer(staged.row(), 1));
      CONTACT_TRY(staged_name, Sql::text(staged.row(), 2));
      // Moves on to the next staged row, so both columns have to be read before this call.
      staged.take();
      if (*x != y) return false;
      // The name is part of the evidence: a renamed contact makes the key stale even if the ids
      // still agree. A holder without an effective contact row is a Storage failure instead.
      CONTACT_TRY(live_name, read_contact_display_name(workspace, *x));
      if (live_name != staged_name) return false;
      ++committed_count;
    }
  }
  // 6.
  {
    std::vector<std::int64_t> cards;
    // A card that holds the key through two entries counts once on this side, to match a recorded
    // holder list with one row per card.
    CONTACT_CHECK(contact_sql::distinct_ids_of(streams.cards, k.key, cards));
    CONTACT_TRY(staged, key_ids_of(streams.card_holders, k.key));
    if (cards != staged) return false;
  }
  // 7.
  if (!generation) {
    if (committed_count != 0) return false;
  } else {
    // The sign is tested before the cast, which would turn -1 into a huge count. The stored count
    // must equal the number of pairs matched in step 5, and that same number is then handed to
    // both digests.
    if (generation->holder_count < 0 || static_cast<std::uint64_t>(generation->holder_count) != committed_count) {
      return false;
    }
    auto live = committed::holder_set_digest(workspace, k.key, committed_count);
    if (!live) return fail(ContactFailure::Storage);
    auto staged = staged_holder_set_fingerprint(scratch, k.key, committed_count, true);
    if (!staged) return fail(ContactFailure::Storage);
    if (*live != *staged) return false;
  }
  // 8.
  if (resolution && resolution->state == domain::ResolutionState::Active) {
    {
      // Under an active decision, holders beyond those it recorded are allowed, but they must be
      // the same ones the preview listed. Committed contacts are compared here, and card holders
      // after this block against the scratch tables.
      CONTACT_TRY(live, Sql::query(workspace, kLiveAdditionalSql, k.key, resolution->row.decision_id));
      CONTACT_TRY(staged, Sql::query(scratch, kStagedAdditionalCommittedSql, k.key, std::int64_t{0}));
      CONTACT_TRY(same, same_ids(live, staged));
      if (!same) return false;
    }
    CONTACT_TRY(staged, Sql::query(scratch, kStagedAdditionalCardsSql, k.key, std::int64_t{1}));
    CONTACT_TRY(cards, Sql::query(scratch, kNewKeyCardsSql, k.key));
    CONTACT_TRY(same, same_ids(staged, cards));
    if (!same) return false;
  } else {
    // The grouped query yields no row for a key without additional holders, so a missing row means
    // 0. Where there is no active decision, a recorded additional holder contradicts the live
    // state.
    std::int64_t additional = 0;
    CONTACT_TRY(counted, streams.additional_counts.at(k.key));
    if (counted) {
      CONTACT_TRY(count, Sql::integer(streams.additional_counts.row(), 1));
      streams.additional_counts.take();
      additional = count;
    }
    if (additional != 0) return false;
  }
  return true;
}

struct Transition {
  std::int64_t account_id = 0;
  std::int64_t transaction_id = 0;
  std::int64_t before_status = 0, before_conflict = 0, after_status = 0, after_conflict = 0;
  std::string key;
  std::optional<Sha256Digest> before_hash, after_hash;
};

ContactResult<Transition> read_transition(const sqlite::Statement& rows) {
  Transition t;
  CONTACT_TRY(account, Sql::integer(rows, 0));
  CONTACT_TRY(transaction, Sql::integer(rows, 1));
  CONTACT_TRY(before_status, Sql::integer(rows, 2));
  CONTACT_TRY(before_conflict, Sql::integer(rows, 3));
  CONTACT_TRY(after_status, Sql::integer(rows, 4));
  CONTACT_TRY(after_conflict, Sql::integer(rows, 5));
  CONTACT_TRY(key, Sql::optional_text(rows, 6));
  CONTACT_TRY(before_hash, contact_sql::optional_digest_column(rows, 7, ContactFailure::Storage));
  CONTACT_TRY(after_hash, contact_sql::optional_digest_column(rows, 8, ContactFailure::Storage));
  // The column is read as optional and a NULL is then refused by hand, because the later lookups
  // all need a key.
  if (!key) return fail(ContactFailure::Storage);
  t.account_id = account;
  t.transaction_id = transaction;
  t.before_status = before_status;
  t.before_conflict = before_conflict;
  t.after_status = after_status;
  t.after_conflict = after_conflict;
  t.key = std::move(*key);
  t.before_hash = before_hash;
  t.after_hash = after_hash;
  return t;
}

// The match row keeps its digests as raw byte vectors. Comparing in that form makes a stored blob
// of another length unequal instead of an error.
std::vector<std::uint8_t> bytes_of(const Sha256Digest& digest) { return {digest.begin(), digest.end()}; }

// Pass 3, steps 2 to 9 for one transition.
ContactResult<bool> transition_current(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                       const Sha256Digest& running, const Transition& t) {
  // 2.
  CONTACT_TRY(holders, read_key_holders(workspace, t.key));
  CONTACT_TRY(prospective, count_prospective_key_holders(scratch, t.key));
  const std::uint64_t before_count = static_cast<std::uint64_t>(holders.count);
  // The sum stops at the maximum rather than wrapping round to a small count that could select
  // another outcome. Normally it is plain addition: 2 live holders and 3 prospective ones give 5.
  const std::uint64_t after_count =
      prospective > UINT64_MAX - before_count ? UINT64_MAX : before_count + prospective;
  // 3.
  CONTACT_TRY(resolution, read_live_resolution(workspace, t.key));
  CONTACT_TRY(generation, read_live_generation(workspace, t.key));
  // 4.
  CONTACT_TRY(txn, Sql::query(workspace,
                              "SELECT b.account_id, o.raw_c, o.raw_o FROM business_transaction b JOIN "
                              "transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id WHERE "
                              "b.transaction_id=?1;",
                              t.transaction_id));
  CONTACT_TRY(has_txn, Sql::next(txn));
  // A transaction that cannot be found with its introducing occurrence is a Storage failure. One
  // that is found under another account only makes the evidence stale.
  if (!has_txn) return fail(ContactFailure::Storage);
  CONTACT_TRY(account_id, Sql::integer(txn, 0));
  CONTACT_TRY(raw_c, Sql::text(txn, 1));
  CONTACT_TRY(raw_o, Sql::text(txn, 2));
  if (account_id != t.account_id) return false;
  // 5.
  CONTACT_TRY(match, read_match_state(workspace, t.transaction_id));
  // Checked before the id is dereferenced for the evaluation query. A match without a phone cannot
  // belong to a key transition.
  if (!match.phone_id) return fail(ContactFailure::Storage);
  CONTACT_TRY(evaluation, Sql::query(workspace,
                                     "SELECT state, reason, normalized_key, revision FROM phone_evaluation WHERE "
                                     "phone_id=?1;",
                                     *match.phone_id));
  CONTACT_TRY(has_evaluation, Sql::next(evaluation));
  if (!has_evaluation) return fail(ContactFailure::Storage);
  CONTACT_TRY(state_text, Sql::text(evaluation, 0));
  CONTACT_TRY(reason_text, Sql::text(evaluation, 1));
  CONTACT_TRY(evaluated_key, Sql::optional_text(evaluation, 2));
  CONTACT_TRY(revision, Sql::integer(evaluation, 3));
  const auto state = domain::parse_phone_state(state_text);
  const auto reason = domain::parse_phone_reason(reason_text);
  if (!state || !reason) return fail(ContactFailure::Storage);
  // Unreadable state or reason texts have already failed above. Here the texts are known, and a
  // different key, state or reason means the phone has been evaluated differently since the
  // preview.
  if (!evaluated_key || *evaluated_key != t.key || *state != domain::PhoneState::Valid ||
      *reason != domain::PhoneReason::Eligible) {
    return false;
  }
  if (!domain::parse_phone_key(t.key)) return fail(ContactFailure::Storage);
  // 6.
  std::optional<domain::ResolutionSummary> summary;
  // Left empty without a resolution. The outcome rules receive just the selected contact and the
  // state, and the same summary serves the before and after decisions.
  if (resolution) summary = domain::ResolutionSummary{resolution->row.selected_contact_id, resolution->state};
  constexpr auto kKey = static_cast<std::uint8_t>(domain::MatchInputVariant::Key);
  const domain::MatchOutcome before = domain::decide_match_outcome(kKey, 0, before_count, holders.sole, summary);
  // The absence of a conflict is held as NULL in the match row and not as a name, so None has to
  // become an empty optional before the comparison.
  const std::optional<std::string> before_conflict =
      before.conflict == domain::ConflictState::None
          ? std::nullopt
          : std::optional<std::string>(domain::conflict_state_name(before.conflict));
  // The outcome is worked out again from the live holders and resolution, and the stored match row
  // must agree with it. The test after this one holds the preview's own before values to the same
  // result, so all three have to coincide.
  if (match.status != domain::match_status_name(before.status) || match.conflict_state != before_conflict ||
      match.reason != before.reason || match.attributed_contact_id != before.attributed_contact ||
      match.holder_count != holders.count || match.normalized_key != t.key) {
    return false;
  }
  if (t.before_status != static_cast<std::int64_t>(before.status) ||
      t.before_conflict != static_cast<std::int64_t>(before.conflict)) {
    return false;
  }
  // 7.
  const domain::MatchOutcome after = domain::decide_match_outcome(kKey, 0, after_count, std::nullopt, summary);
  // Only status and conflict are compared, as the transition records nothing else about the
  // outcome after the commit.
  if (t.after_status != static_cast<std::int64_t>(after.status) ||
      t.after_conflict != static_cast<std::int64_t>(after.conflict)) {
    return false;
  }
  // 8.
  const Sha256Digest expected_fingerprint = generation ? generation->matching_fingerprint : running;
  // One row value feeds both digests. Its text, phone, resolution and fingerprint stay the same
  // across the transition, so the two digests differ through the holder count and the holders
  // alone.
  domain::MatchRow row;
  row.type_text = raw_c;
  row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, raw_o};
  row.phone = domain::MatchRowPhone{0, 0, t.key};
  if (resolution) {
    row.resolution = domain::MatchRowResolution{static_cast<std::uint64_t>(resolution->row.decision_id),
                                                static_cast<std::uint8_t>(resolution->state)};
  }
  row.matching_fingerprint = expected_fingerprint;
  Sha256Digest before_digest{};
  {
    CONTACT_TRY(live, Sql::query(workspace, kLiveHoldersSql, t.key));
    bool failed = false;
    auto digest = committed::match_key_row_digest(row, before_count, live, failed);
    // The digest can fail through the flag, set while the holders are read, or by giving no value.
    // Either one ends the check as a Storage failure.
    if (failed || !digest) return fail(ContactFailure::Storage);
    before_digest = *digest;
  }
  // The two hashes come as a pair or not at all, so one without the other is a mismatch.
  if (t.before_hash.has_value() != t.after_hash.has_value()) return false;
  if (t.before_hash) {
    if (*t.before_hash != before_digest) return false;
    // The holders expected after the commit draw on the scratch database and the workspace
    // together, because the contacts to be added exist only in the former.
    CONTACT_TRY(post, read_prospective_key_holders(scratch, workspace, t.key));
    auto after_digest = domain::match_set_row_digest(row, after_count, post);
    if (!after_digest) return fail(ContactFailure::Storage);
    if (*after_digest != *t.after_hash) return false;
  } else if (prospective != 0) {
    return false;
  }
  // 9.
  if (match.input_fingerprint != bytes_of(before_digest)) return false;
  if (match.key_generation_id !=
      (generation ? std::optional<std::int64_t>(generation->generation_id) : std::nullopt)) {
    return false;
  }
  if (match.matching_fingerprint != bytes_of(expected_fingerprint)) return false;
  // The stored revision is optional and an empty one differs from the number read, so a match
  // without a revision is stale.
  if (match.phone_revision != revision) return false;
  return true;
}

}  // namespace

ContactResult<MatchState> read_match_state(sqlite::Connection& workspace, std::int64_t transaction_id) {
  CONTACT_TRY(rows, Sql::query(workspace,
                               "SELECT status, conflict_state, reason, attributed_contact_id, holder_count, phone_id, "
                               "phone_revision, normalized_key, key_generation_id, matching_fingerprint, "
                               "input_fingerprint FROM match_result WHERE transaction_id=?1;",
                               transaction_id));
  CONTACT_TRY(row, Sql::next(rows));
  // The caller names a transaction that must have a match row, so its absence is a Storage failure
  // and not an empty result.
  if (!row) return fail(ContactFailure::Storage);
  MatchState m;
  CONTACT_TRY(status, Sql::text(rows, 0));
  CONTACT_TRY(conflict, Sql::optional_text(rows, 1));
  CONTACT_TRY(reason, Sql::text(rows, 2));
  CONTACT_TRY(attributed, Sql::optional_integer(rows, 3));
  CONTACT_TRY(holder_count, Sql::integer(rows, 4));
  CONTACT_TRY(phone_id, Sql::optional_integer(rows, 5));
  CONTACT_TRY(phone_revision, Sql::optional_integer(rows, 6));
  CONTACT_TRY(key, Sql::optional_text(rows, 7));
  CONTACT_TRY(generation, Sql::optional_integer(rows, 8));
  // The two fingerprints are taken as they are, without a length check. transition_current decides
  // on them by comparing whole byte vectors.
  CONTACT_TRY(matching, Sql::blob(rows, 9));
  CONTACT_TRY(input, Sql::blob(rows, 10));
  m.status = std::move(status);
  m.conflict_state = std::move(conflict);
  m.reason = std::move(reason);
  m.attributed_contact_id = attributed;
  m.holder_count = holder_count;
  m.phone_id = phone_id;
  m.phone_revision = phone_revision;
  m.normalized_key = std::move(key);
  m.key_generation_id = generation;
  m.matching_fingerprint = std::move(matching);
  m.input_fingerprint = std::move(input);
  return m;
}

ContactResult<std::string> read_contact_display_name(sqlite::Connection& workspace, std::int64_t contact_id) {
  CONTACT_TRY(rows, Sql::query(workspace, "SELECT display_name FROM contact_effective WHERE contact_id=?1",
                               contact_id));
  CONTACT_TRY(row, Sql::next(rows));
  if (!row) return fail(ContactFailure::Storage);
  return Sql::text(rows, 0);
}

ContactResult<std::int64_t> count_additional_key_holders(sqlite::Connection& scratch, std::string_view key) {
  // An ungrouped count gives one row even when nothing matches, so an unknown key answers 0.
  return contact_sql::single_integer(scratch, "SELECT count(*) FROM matching_per_key_additional_holders WHERE key=?1;",
                                     key);
}

ContactResult<EvidenceState> verify_contacts_matching_evidence(sqlite::Connection& scratch,
                                                               const domain::RuleSet& rules,
                                                               sqlite::Connection& workspace,
                                                               const Sha256Digest& running_fingerprint) {
  // Pass 1.
  CONTACT_TRY(ids, prospective_ids_current(scratch, workspace));
  // A shifted id range already decides the answer, so the per-key and transition rows are not read
  // in that case.
  if (!ids) return EvidenceState::Stale;
  // Pass 2.
  bool current = true;
  {
    auto rows = scratch.prepare(kPerKeySql);
    if (!rows || rows->parameter_count() != 0) return fail(ContactFailure::Storage);
    CONTACT_TRY(streams, staged_key_streams(scratch));
    for (;;) {
      CONTACT_TRY(row, Sql::next(*rows));
      if (!row) break;
      CONTACT_TRY(staged, read_staged_key(*rows));
      // After the first mismatch the remaining rows are still read, but no longer compared with
      // the workspace. A malformed staged row further down thus still comes out as a failure
      // instead of being hidden behind Stale.
      if (!current) continue;
      CONTACT_TRY(same, key_current(scratch, streams, rules, workspace, running_fingerprint, staged));
      current = same;
    }
  }
  // Pass 3 starts only if the keys held, so a stale key hides whatever the transition rows
  // contain.
  if (!current) return EvidenceState::Stale;
  // Pass 3.
  auto rows = scratch.prepare(kMat20Sql);
  if (!rows || rows->parameter_count() != 0) return fail(ContactFailure::Storage);
  for (;;) {
    CONTACT_TRY(row, Sql::next(*rows));
    if (!row) break;
    CONTACT_TRY(transition, read_transition(*rows));
    // As in pass 2, the rest of the rows is decoded for failures while the costlier live checks
    // are skipped.
    if (!current) continue;
    CONTACT_TRY(same, transition_current(scratch, workspace, running_fingerprint, transition));
    current = same;
  }
  return current ? EvidenceState::Current : EvidenceState::Stale;
}

}  // namespace tovren::import_commit
