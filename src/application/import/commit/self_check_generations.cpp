// The key-generation check: the generations, current pointers and holders
// the commit wrote against the sealed matching evidence. A contact import
// walks the staged per-key evidence, with what the file brings to each key
// read once for all keys; a statement import the column O keys of its New
// rows; both then require every generation the commit created to belong to a
// key that this import had reason to touch.
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "application/import/commit/holder_fingerprints.h"
#include "application/import/commit/self_check_readers.h"
#include "application/import/commit/self_check_statement_walk.h"
#include "application/import/commit/self_check_steps.h"
#include "domain/holder_set_fingerprint.h"
#include "domain/phone_key.h"
#include "infrastructure/committed/holder_set_digest.h"

namespace tovren::import_commit {

using namespace self_check;

namespace {

// Returned when the committed generations differ from the evidence. Failed reads and unusable
// staged values use kQuery and kBad instead, so a caller can tell a mismatch from a check that
// could not be finished.
constexpr Byte kGenerations = 8;

// The largest generation id of the key below the given one. With ids 4, 9 and 15, asking for 15
// gives 9 and asking for 4 gives none.
Checked<std::optional<std::int64_t>> read_previous_generation(sqlite::Connection& workspace, std::string_view key,
                                                              std::int64_t generation) {
  Query q(workspace, "SELECT max(generation_id) FROM phone_key_generation WHERE normalized_key=?1 AND generation_id<?2;");
  q.bind(key).bind(generation);
  auto row = q.next();
  // An aggregate without GROUP BY yields one row even when nothing matches, so having no earlier
  // generation arrives as NULL in that row, and a missing row can only be a failure.
  if (!row || !*row) return fail(kQuery);
  auto previous = q.optional_integer(0);
  if (!q.decoded()) return fail(kQuery);
  return previous;
}

// Two levels of absence are kept apart: a missing generation row is a kQuery failure, while a row
// whose event column is NULL succeeds with an empty optional.
Checked<std::optional<std::int64_t>> read_generation_resolution_event(sqlite::Connection& workspace,
                                                                      std::int64_t generation, std::string_view key) {
  Query q(workspace,
          "SELECT resolution_event_id FROM phone_key_generation WHERE generation_id=?1 AND normalized_key=?2;");
  q.bind(generation).bind(key);
  auto row = q.next();
  if (!row || !*row) return fail(kQuery);
  auto event = q.optional_integer(0);
  if (!q.decoded()) return fail(kQuery);
  return event;
}

// The key's current generation with its generation row (none when the
// generation has no row), read in one statement: Missing without a current
// pointer.
struct CurrentWithRow {
  std::int64_t generation = 0;
  std::optional<GenerationRow> row;
};
// The LEFT JOIN keeps the pointer row even when its generation row is absent, so the caller can
// tell three cases apart: no pointer (Missing), a pointer without a row (empty `row`), and a
// failed read (Query).
std::expected<CurrentWithRow, CurrentGeneration::Failure> read_current_with_row(sqlite::Connection& workspace,
                                                                                std::string_view key) {
  using Failure = CurrentGeneration::Failure;
  Query q(workspace,
          "SELECT c.generation_id, g.generation_id, g.holder_count, g.holder_set_fingerprint, g.resolution_event_id, "
          "g.matching_fingerprint, g.rule_version FROM phone_key_current c LEFT JOIN phone_key_generation g ON "
          "g.generation_id=c.generation_id AND g.normalized_key=c.normalized_key WHERE c.normalized_key=?1;");
  q.bind(key);
  auto row = q.next();
  if (!row) return std::unexpected(Failure::Query);
  if (!*row) return std::unexpected(Failure::Missing);
  CurrentWithRow out;
  out.generation = q.integer(0);
  if (!q.decoded()) return std::unexpected(Failure::Query);
  // Column 1 is the joined generation_id. A matched row has it equal to the pointer's id, so NULL
  // here means that the join found nothing.
  if (!q.is_null(1)) {
    GenerationRow g{q.integer(2), q.blob(3), q.optional_integer(4), q.blob(5), q.text(6)};
    if (!q.decoded()) return std::unexpected(Failure::Query);
    out.row = std::move(g);
  }
  return out;
}

// A generation this commit wrote for a key that gained holders, with its row
// as read beside the key's current pointer (none: a failed read).
Checked<bool> check_generation_row(const SelfCheckContext& context, std::string_view key,
                                   const std::optional<GenerationRow>& row,
                                   const std::optional<std::int64_t>& previous_event) {
  if (!row) return fail(kQuery);
  // The generation must carry the fingerprint and rule version of the running import. A mismatch
  // is an answer of false, not a failure.
  if (!equals_digest(row->matching_fingerprint, context.matching_fingerprint) ||
      row->rule_version != context.header.running_rule_version) {
    return false;
  }
  // A new generation carries over the resolution event of the one before it. If the previous
  // generation had event 12, this one must have 12; if there was no previous generation or it had
  // no event, this one must have none.
  if (row->resolution_event_id != previous_event) return false;
  // The key's holders, read once for their count and for the digest.
  std::vector<std::int64_t> holders;
  {
    Query q(context.workspace, "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;");
    q.bind(key);
    for (;;) {
      auto next = q.next();
      if (!next) return fail(kQuery);
      if (!*next) break;
      const std::int64_t contact = q.integer(0);
      if (!q.decoded()) return fail(kQuery);
      // The ORDER BY puts equal contacts side by side, so comparing with the last one kept is
      // enough to drop repeats: 3, 3, 7 becomes 3, 7. Without that order the count and the digest
      // input would be wrong.
      if (holders.empty() || holders.back() != contact) holders.push_back(contact);
    }
  }
  // The sign is tested before the cast, since -1 would turn into a huge unsigned number. The
  // stored count is compared with distinct contacts, not with holder rows.
  if (row->holder_count < 0 || holders.size() != static_cast<std::uint64_t>(row->holder_count)) return false;
  auto digest = committed::holder_set_digest_of(context.workspace, key, static_cast<std::uint64_t>(row->holder_count),
                                                holders);
  if (!digest) return fail(kQuery);
  return equals_digest(row->holder_set_fingerprint, *digest);
}

// What the staged file brings to each key, read once for every key: the
// number of New cards holding it (Valid entries) and whether a restoration
// candidate holds it.
struct ArrivingHolders {
  std::unordered_map<std::string, std::int64_t> new_cards;
  std::unordered_set<std::string> restored;

  // A key absent from the map is one that no New card holds, so it reads as 0 and is not inserted.
  std::int64_t new_cards_of(const std::string& key) const {
    const auto found = new_cards.find(key);
    return found == new_cards.end() ? 0 : found->second;
  }
};

Checked<ArrivingHolders> read_arriving_holders(sqlite::Connection& scratch) {
  ArrivingHolders out;
  {
    // Counting distinct cards makes a card that lists the same key twice count once. GROUP BY
    // gives one row per key, so the emplace below has nothing to overwrite.
    Query q(scratch,
            "SELECT c.normalized_key, count(DISTINCT c.card_ordinal) FROM card_phone_entries c INNER JOIN "
            "contact_cards cc ON cc.card_ordinal=c.card_ordinal WHERE c.state=0 AND cc.classification=0 AND "
            "c.normalized_key IS NOT NULL GROUP BY c.normalized_key;");
    for (;;) {
      auto row = q.next();
      if (!row) return fail(kQuery);
      if (!*row) break;
      std::string key = q.text(0);
      const std::int64_t cards = q.integer(1);
      if (!q.decoded()) return fail(kQuery);
      out.new_cards.emplace(std::move(key), cards);
    }
  }
  Query q(scratch,
          "SELECT DISTINCT normalized_key FROM restoration_phones WHERE state='Valid' AND normalized_key IS NOT "
          "NULL;");
  for (;;) {
    auto row = q.next();
    if (!row) return fail(kQuery);
    if (!*row) return out;
    std::string key = q.text(0);
    if (!q.decoded()) return fail(kQuery);
    out.restored.insert(std::move(key));
  }
}

// Works in two directions. The per-key walk requires a new generation for each key that gained
// holders and none for the others; the reads after it start from the generations created and
// require their number and their keys to fit. Either direction alone would let a surplus or a lack
// go unseen.
std::uint8_t check_contact_generations(const SelfCheckContext& context) {
  bool differs = false;
  std::int64_t must_have_new = 0;
  auto arriving = read_arriving_holders(context.scratch);
  if (!arriving) return arriving.error();
  {
    Query keys(context.scratch, kPerKeySql);
    for (;;) {
      auto next = keys.next();
      if (!next) return kQuery;
      if (!*next) break;
      auto row = decode_per_key(keys);
      if (!row) return row.error();
      // After the first difference the walk goes on only to decode the remaining rows, so a later
      // unreadable row is still reported with its own code rather than as a mismatch.
      if (differs) continue;
      const std::string& key = row->key;
      const bool gained = arriving->new_cards_of(key) != 0 || arriving->restored.contains(key);
      auto read = read_current_with_row(context.workspace, key);
      if (!read) {
        // A key without a current pointer is acceptable only if the file brings it no holder. For
        // a gained key the missing pointer ends the check with kBad.
        if (read.error() != CurrentGeneration::Failure::Missing) return kQuery;
        if (!gained) continue;
        return kBad;
      }
      const std::int64_t current = read->generation;
      // Ids from first_new_generation_id upwards belong to this commit. If that id is 100, a
      // pointer at 99 is older and a pointer at 100 was written here.
      const bool written_here = current >= context.first_new_generation_id;
      if (!gained) {
        if (written_here) differs = true;
        continue;
      }
      // Counted before the pointer is judged, because each gained key should account for exactly
      // one created generation in the total compared below.
      ++must_have_new;
      if (!written_here) {
        differs = true;
        continue;
      }
      auto previous = read_previous_generation(context.workspace, key, current);
      if (!previous) return kQuery;
      std::optional<std::int64_t> event;
      // The outer optional says whether an earlier generation exists, the inner one whether it had
      // a resolution event. A key's first generation leaves `event` empty.
      if (*previous) {
        auto previous_event = read_generation_resolution_event(context.workspace, **previous, key);
        if (!previous_event) return kQuery;
        event = *previous_event;
      }
      auto in_order = check_generation_row(context, key, read->row, event);
      if (!in_order) return kQuery;
      // Plain assignment cannot erase an earlier difference, because this line is reached only
      // while `differs` is still false.
      differs = !*in_order;
    }
  }
  auto created = single_integer(context.workspace, "SELECT count(*) FROM phone_key_generation WHERE generation_id>=?1;",
                                context.first_new_generation_id);
  if (!created) return created.error();
  // Three gained keys and four created rows end here. If the walk stopped counting after a
  // difference, the totals may disagree for that reason, but the code returned is the same one.
  if (*created != must_have_new) return kGenerations;
  Query created_keys(context.workspace,
                     "SELECT normalized_key FROM phone_key_generation WHERE generation_id>=?1 ORDER BY generation_id "
                     "ASC;");
  created_keys.bind(context.first_new_generation_id);
  for (;;) {
    auto next = created_keys.next();
    if (!next) return kQuery;
    if (!*next) break;
    const std::string key = created_keys.text(0);
    if (!created_keys.decoded()) return kQuery;
    // A generation only for a key a New card or a restored contact brings.
    if (arriving->new_cards_of(key) == 0 && !arriving->restored.contains(key)) return kGenerations;
  }
  return differs ? kGenerations : kPass;
}

}  // namespace

namespace self_check {

// The column O key of a New row: its generation against the holders the
// commit wrote and the sealed evidence.
Checked<bool> generation_row_check(const SelfCheckContext& context, RowLookups& lookups) {
  // Only New rows with a Valid column O phone are examined. Other outcomes, a missing column O
  // phone and non-zero phone states pass, while a Valid phone without a key is kBad.
  if (lookups.row().outcome != kOutcomeNew) return true;
  const auto& phones = lookups.staged_phones();
  if (!phones) return fail(phones.error());
  const StagedPhone* column_o = column_o_phone(*phones);
  if (!column_o || column_o->state != 0) return true;
  if (!column_o->normalized_key) return fail(kBad);
  const std::string& key = *column_o->normalized_key;
  auto current = lookups.current_generation(key);
  if (!current) return fail(kQuery);
  // A generation created by a statement import must describe a key without holders: recorded count
  // 0, no holder rows, no resolution event, and the fingerprint of the empty set for this key.
  if (*current >= context.first_new_generation_id) {
    auto empty_set = domain::holder_set_fingerprint(key);
    if (!domain::parse_phone_key(key) || !empty_set) return fail(kBad);
    auto generation = lookups.generation_row(*current, key);
    if (!generation) return fail(kQuery);
    auto holder_rows = lookups.holder_count(key);
    if (!holder_rows) return fail(kQuery);
    return !generation->resolution_event_id && generation->holder_count == 0 && *holder_rows == 0 &&
           equals_digest(generation->holder_set_fingerprint, *empty_set) &&
           equals_digest(generation->matching_fingerprint, context.matching_fingerprint) &&
           generation->rule_version == context.header.running_rule_version;
  }
  auto generation = lookups.generation_row(*current, key);
  if (!generation) return fail(kQuery);
  auto holders = read_key_holders(context.workspace, key);
  if (!holders) return fail(kQuery);
  // For an older generation, its recorded count must equal the holders present now before any
  // digest is computed, and a negative count fails before it is cast.
  if (generation->holder_count < 0 || holders->holder_count != static_cast<std::uint64_t>(generation->holder_count)) {
    return false;
  }
  const auto count = static_cast<std::uint64_t>(generation->holder_count);
  auto committed_digest = committed::holder_set_digest(context.workspace, key, count);
  // A stored value that cannot be converted counts as bad data, other database failures as kQuery.
  // The staged digest below is split in the same way.
  if (!committed_digest) {
    return fail(committed_digest.error().kind == committed::DatabaseFailureKind::Conversion ? kBad : kQuery);
  }
  auto staged_digest = staged_holder_set_fingerprint(context.scratch, key, count, false);
  if (!staged_digest) return fail(staged_digest.error() == FingerprintFailure::BadStoredValue ? kBad : kQuery);
  if (*committed_digest != *staged_digest) return false;
  // Equal digests are not sufficient for an older generation: the row passes only if the matching
  // state is also reported as current.
  auto current_state = lookups.caches().matching_state_is_current();
  if (!current_state) return fail(kQuery);
  return *current_state;
}

// After the forward walk: every generation the commit created belongs to a
// Valid phone of a New row, in any phone column.
Byte finish_statement_generations(const SelfCheckContext& context, Byte walked) {
  // Only a pass or a generations mismatch continues. Any other code from the walk is final, but a
  // failed read below can still replace a mismatch with kQuery or kBad.
  if (walked != kPass && walked != kGenerations) return walked;
  Query created_keys(context.workspace,
                     "SELECT normalized_key FROM phone_key_generation WHERE generation_id>=?1 ORDER BY generation_id "
                     "ASC;");
  created_keys.bind(context.first_new_generation_id);
  for (;;) {
    auto next = created_keys.next();
    if (!next) return kQuery;
    if (!*next) break;
    const std::string key = created_keys.text(0);
    if (!created_keys.decoded()) return kQuery;
    // EXISTS yields 0 or 1, and the query sets no condition on the phone column, so a generation
    // whose key appears only in column P of a New row is accepted.
    auto staged = single_integer(context.scratch,
                                 "SELECT EXISTS(SELECT 1 FROM transactions t JOIN transaction_phones p ON "
                                 "p.source_row=t.source_row WHERE t.outcome=0 AND p.state=0 AND p.normalized_key=?1);",
                                 key);
    if (!staged) return kBad;
    if (*staged == 0) return kGenerations;
  }
  // Returning `walked` rather than kPass keeps a mismatch that the walk already found.
  return walked;
}

}  // namespace self_check

std::uint8_t check_key_generations(const SelfCheckContext& context) {
  // Source kind 1 is the contact import, which has its own walk. Other kinds take the row walk
  // first, because the final step needs its result.
  if (context.header.source_kind == 1) return check_contact_generations(context);
  return finish_statement_generations(context, walk_one(context, WalkStep::Generations));
}

}  // namespace tovren::import_commit
