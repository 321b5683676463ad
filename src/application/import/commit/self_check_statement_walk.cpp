// The one walk of the staged statement rows and the lookups its steps share.
#include "application/import/commit/self_check_statement_walk.h"

#include <algorithm>

#include "application/import/commit/reactivated_matches.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::import_commit::self_check {

// The workspace's own answer (the one every reader and writer of committed
// matching asks); a failed query is the step's query failure.
Checked<bool> WalkCaches::matching_state_is_current() {
  // Success and failure are both stored, so a failed query is not asked again and each later row
  // gets the same answer.
  if (!matching_state_) {
    auto current = committed::matching_state_is_current(context_.workspace, context_.matching_fingerprint);
    if (current) {
      matching_state_ = *current;
    } else {
      matching_state_ = Checked<bool>(fail(kQuery));
    }
  }
  return *matching_state_;
}

// The outer optional tells whether the set was loaded, the inner Checked whether loading worked.
// The first call reads every id into a local set that is stored only at the end of the rows. A
// failed read or an id that does not decode drops the partial set and leaves a failure that all
// later calls return.
Checked<bool> WalkCaches::brings_back(std::int64_t transaction_id) {
  if (!reactivated_) {
    Query q(context_.workspace, kReactivatedTransactionsSql);
    q.bind(context_.import_id);
    std::set<std::int64_t> ids;
    for (;;) {
      auto row = q.next();
      if (!row) {
        reactivated_ = Checked<std::set<std::int64_t>>(fail(kQuery));
        break;
      }
      if (!*row) {
        reactivated_ = std::move(ids);
        break;
      }
      const std::int64_t id = q.integer(0);
      if (!q.decoded()) {
        reactivated_ = Checked<std::set<std::int64_t>>(fail(kQuery));
        break;
      }
      ids.insert(id);
    }
  }
  if (!*reactivated_) return fail((*reactivated_).error());
  return (*reactivated_)->contains(transaction_id);
}

// The ORDER BY carries the whole scheme: phones_of walks this result and the staged rows side by
// side and never goes back, so phones of one source row must be adjacent and source rows must
// ascend.
StagedPhoneStream::StagedPhoneStream(sqlite::Connection& scratch)
    : phones_(scratch,
              "SELECT source_row, phone_column, state, reason, normalized_key FROM transaction_phones ORDER BY "
              "source_row ASC, phone_column ASC;") {}

// Only the source row is decoded here. The statement stays on the phone it reached, and phones_of
// reads the other columns from it before it steps again.
Checked<bool> StagedPhoneStream::advance() {
  auto row = phones_.next();
  if (!row) return fail(kQuery);
  if (!*row) {
    at_end_ = true;
    return false;
  }
  // A source row is an INTEGER of a STRICT table.
  current_row_ = phones_.integer(0);
  if (!phones_.decoded()) return fail(kQuery);
  return true;
}

// A merge step. With phones on source rows 2, 2 and 5, asking for 2 returns two phones and leaves
// the stream on 5; asking for 3 returns an empty list without moving; asking for 5 returns the
// last one. Asking for 2 again would return nothing, since its phones are already behind the
// stream.
Checked<std::vector<StagedPhone>> StagedPhoneStream::phones_of(std::int64_t source_row) {
  if (!started_) {
    started_ = true;
    if (auto first = advance(); !first) return fail(first.error());
  }
  // Passes over phones of source rows that no step asked about.
  while (!at_end_ && current_row_ < source_row) {
    if (auto next = advance(); !next) return fail(next.error());
  }
  std::vector<StagedPhone> phones;
  while (!at_end_ && current_row_ == source_row) {
    StagedPhone phone;
    phone.phone_column = phones_.integer(1);
    phone.state = phones_.integer(2);
    phone.reason = phones_.integer(3);
    phone.normalized_key = phones_.optional_text(4);
    if (!phones_.decoded()) return fail(kQuery);
    phones.push_back(std::move(phone));
    if (auto next = advance(); !next) return fail(next.error());
  }
  return phones;
}

// A failed query is kept as an error, but a missing row is kept as an Occurrence with both fields
// empty. The accessors below turn an absent classification into kQuery themselves.
const Checked<RowLookups::Occurrence>& RowLookups::occurrence() {
  if (!occurrence_) {
    Query q(context_.workspace,
            "SELECT classification, transaction_id FROM transaction_occurrence WHERE import_id=?1 AND "
            "source_record=?2;");
    q.bind(context_.import_id).bind(row_.source_row);
    auto found = q.next();
    if (!found) {
      occurrence_ = fail(kQuery);
    } else {
      Occurrence o;
      if (*found) {
        o.classification = q.text(0);
        if (!q.decoded()) o.classification.reset();
        if (!q.is_null(1)) {
          // A classification that failed to decode has already turned decoded() false, so only a
          // change from true to false is put down to the id. In that case the id is kept
          // unchecked, and both readers of it reject the absent classification first.
          const bool was_decoded = q.decoded();
          o.transaction_id = q.integer(1);
          if (was_decoded && !q.decoded()) o.transaction_id.reset();
        }
      }
      occurrence_ = std::move(o);
    }
  }
  return *occurrence_;
}

// The view points into the occurrence cached in this object, so it must not outlive the RowLookups
// of the row.
Checked<std::string_view> RowLookups::occurrence_classification() {
  const auto& o = occurrence();
  if (!o) return fail(o.error());
  if (!o->classification) return fail(kQuery);
  return std::string_view(*o->classification);
}

Checked<std::int64_t> RowLookups::new_transaction_id() {
  const auto& o = occurrence();
  if (!o) return fail(o.error());
  if (!o->classification || *o->classification != "New" || !o->transaction_id) return fail(kQuery);
  return *o->transaction_id;
}

// Rows staged with another outcome return before any query. A row staged as duplicate whose
// occurrence is not "Duplicate", or names no transaction, is a failure and not an empty answer.
Checked<std::optional<std::int64_t>> RowLookups::reactivated_transaction_id() {
  if (row_.outcome != kOutcomeDuplicate) return std::optional<std::int64_t>();
  const auto& o = occurrence();
  if (!o) return fail(o.error());
  if (!o->classification || *o->classification != "Duplicate" || !o->transaction_id) return fail(kQuery);
  auto back = caches_.brings_back(*o->transaction_id);
  if (!back) return fail(back.error());
  return *back ? o->transaction_id : std::nullopt;
}

// The cache is required, not just faster: the first call moves the shared stream past this row, so
// a second phones_of would find no phones.
const Checked<std::vector<StagedPhone>>& RowLookups::staged_phones() {
  if (!staged_phones_) staged_phones_ = caches_.phones().phones_of(row_.source_row);
  return *staged_phones_;
}

// One slot holds the last transaction asked for. Row and field both start as kQuery and are
// replaced separately, so a missing row fails both, while a bad matching_field leaves the decoded
// row usable.
const Checked<MatchRow>& RowLookups::match_result(std::int64_t transaction_id) {
  if (!match_result_ || match_result_->transaction_id != transaction_id) {
    Query q(context_.workspace,
            "SELECT status, conflict_state, reason, attributed_contact_id, holder_count, phone_id, phone_revision, "
            "normalized_key, key_generation_id, matching_fingerprint, input_fingerprint, rule_version, "
            "explicitly_stale, matching_field FROM match_result WHERE transaction_id=?1;");
    q.bind(transaction_id);
    MatchResult read{transaction_id, fail(kQuery), fail(kQuery)};
    auto found = q.next();
    if (found && *found) {
      MatchRow row = decode_match_row(q);
      if (q.decoded()) {
        read.row = std::move(row);
        auto field = q.optional_text(13);
        if (q.decoded()) read.field = std::move(field);
      } else {
        // The field is read from the same row by its own statement.
        Query field(context_.workspace, "SELECT matching_field FROM match_result WHERE transaction_id=?1;");
        field.bind(transaction_id);
        auto again = field.next();
        if (again && *again) {
          auto value = field.optional_text(0);
          if (field.decoded()) read.field = std::move(value);
        }
      }
    }
    match_result_.emplace(std::move(read));
  }
  return match_result_->row;
}

// Called for its effect of filling the slot for this transaction, which also replaces whatever
// another transaction had there.
Checked<std::optional<std::string>> RowLookups::match_field(std::int64_t transaction_id) {
  (void)match_result(transaction_id);
  return match_result_->field;
}

// Starts from failure values and overwrites what could be read. No phone_key_current row gives
// Missing; the LEFT JOIN keeps a current id whose generation row is absent, which gives a valid
// current with row_found false. The entries live in a deque because push_back there leaves
// references to earlier entries intact, and callers hold such references.
const RowLookups::KeyGeneration& RowLookups::key_generation(const std::string& key) {
  for (const KeyGeneration& known : generations_) {
    if (known.key == key) return known;
  }
  using Failure = CurrentGeneration::Failure;
  KeyGeneration g{key, std::unexpected(Failure::Query), false, fail(kQuery), false};
  Query q(context_.workspace,
          "SELECT c.generation_id, g.generation_id, g.holder_count, g.holder_set_fingerprint, "
          "g.resolution_event_id, g.matching_fingerprint, g.rule_version FROM phone_key_current c LEFT JOIN "
          "phone_key_generation g ON g.generation_id=c.generation_id AND g.normalized_key=c.normalized_key WHERE "
          "c.normalized_key=?1;");
  q.bind(key);
  auto found = q.next();
  if (found) {
    if (!*found) {
      g.current = std::unexpected(Failure::Missing);
    } else {
      const std::int64_t current = q.integer(0);
      if (q.decoded()) {
        g.current = current;
        g.row_found = !q.is_null(1);
        if (g.row_found) {
          // The fingerprint alone first, as read_generation_fingerprint
          // decodes it; then the whole row.
          Query& row = q;
          (void)row.blob(5);
          g.fingerprint_decoded = row.decoded();
          GenerationRow generation{row.integer(2), row.blob(3), row.optional_integer(4), row.blob(5), row.text(6)};
          // A bad rule_version, for example, leaves row at kQuery while fingerprint_decoded stays
          // true, the case generation_fingerprint handles by its last read.
          if (row.decoded()) g.row = std::move(generation);
        }
      }
    }
  }
  generations_.push_back(std::move(g));
  return generations_.back();
}

std::expected<std::int64_t, CurrentGeneration::Failure> RowLookups::current_generation(const std::string& key) {
  return key_generation(key).current;
}

// Only the current generation is cached. If the key's current generation is 7 and 5 is asked for,
// or the current one could not be read, the row comes from its own query each time.
Checked<GenerationRow> RowLookups::generation_row(std::int64_t generation, const std::string& key) {
  const KeyGeneration& g = key_generation(key);
  if (!g.current || *g.current != generation) return read_generation_row(context_.workspace, generation, key);
  if (!g.row_found) return fail(kQuery);
  return g.row;
}

Checked<std::vector<std::uint8_t>> RowLookups::generation_fingerprint(std::int64_t generation,
                                                                       const std::string& key) {
  const KeyGeneration& g = key_generation(key);
  if (!g.current || *g.current != generation) {
    return read_generation_fingerprint(context_.workspace, generation, key);
  }
  if (!g.row_found || !g.fingerprint_decoded) return fail(kQuery);
  if (g.row) return g.row->matching_fingerprint;
  // The row did not decode in full but its fingerprint did.
  return read_generation_fingerprint(context_.workspace, generation, key);
}

// The count and the smallest holder are judged apart. A key without holders gives count 0 and a
// NULL minimum, which is a good answer with no smallest. A minimum that does not decode fails
// holder_count_and_smallest but not holder_count.
const RowLookups::Holders& RowLookups::holders(const std::string& key) {
  for (const Holders& known : holders_) {
    if (known.key == key) return known;
  }
  Holders h{key, fail(kQuery), false, std::nullopt};
  Query q(context_.workspace, "SELECT count(*), min(contact_id) FROM phone_key_holder WHERE normalized_key=?1;");
  q.bind(key);
  auto found = q.next();
  if (found && *found) {
    const std::int64_t count = q.integer(0);
    if (q.decoded()) {
      h.count = count;
      h.smallest = q.optional_integer(1);
      h.smallest_decoded = q.decoded();
    }
  }
  holders_.push_back(std::move(h));
  return holders_.back();
}

Checked<std::pair<std::int64_t, std::optional<std::int64_t>>> RowLookups::holder_count_and_smallest(
    const std::string& key) {
  const Holders& h = holders(key);
  if (!h.count || !h.smallest_decoded) return fail(kQuery);
  return std::make_pair(*h.count, h.smallest);
}

Checked<std::int64_t> RowLookups::holder_count(const std::string& key) { return holders(key).count; }

// Failures are remembered like answers. Results are returned by value, so growth of the vector
// cannot leave a caller with a dangling reference.
Checked<std::optional<CurrentResolution>> RowLookups::current_resolution(const std::string& key) {
  for (const auto& [known, resolution] : resolutions_) {
    if (known == key) return resolution;
  }
  resolutions_.emplace_back(key, read_current_resolution(context_.workspace, key));
  return resolutions_.back().second;
}

namespace {

struct StepOfWalk {
  RowCheck check;
  Byte mismatch;
};

// Indexed by the numeric value of WalkStep, so the order must match the enum: PhoneEntries is 3
// and selects phone_entries_row with mismatch 6. A new step needs an enumerator, an entry at the
// same position here and a larger kWalkSteps.
constexpr std::array<StepOfWalk, kWalkSteps> kStepsOfWalk = {{
    {ownership_row, 1},
    {duplicate_texts_row, 2},
    {classification_row, 3},
    {phone_entries_row, 6},
    {generation_row_check, 8},
    {outcome_row, 9},
    {provenance_row, 10},
}};

}  // namespace

// Rows form the outer loop and steps the inner one, so all steps see a row while its lookups are
// cached. The caches live for the whole walk because the phone stream must carry its position from
// row to row.
WalkAnswers walk_statement_rows(const SelfCheckContext& context, std::span<const WalkStep> steps) {
  struct Running {
    std::size_t index;
    bool differs = false;
    std::optional<Byte> failed;
  };
  std::vector<Running> running;
  for (const WalkStep step : steps) running.push_back(Running{static_cast<std::size_t>(step), false, std::nullopt});
  WalkCaches caches(context);
  StagedTransactions rows(context.scratch);
  for (;;) {
    auto next = rows.next();
    if (!next) {
      // A row that cannot be read ends every step still walking, also one
      // that found a difference before.
      for (Running& r : running) {
        if (!r.failed) r.failed = next.error();
      }
      break;
    }
    if (!*next) break;
    // Made anew for each row, since it refers to this staged row and its cached answers would be
    // wrong for the next.
    RowLookups lookups(context, **next, caches);
    for (Running& r : running) {
      if (r.failed || r.differs) continue;
      auto agrees = kStepsOfWalk[r.index].check(context, lookups);
      if (!agrees) {
        r.failed = agrees.error();
      } else if (!*agrees) {
        r.differs = true;
      }
    }
    // Once every step has ended on a failure no row matters any more; a step
    // that only found a difference still reads the rows to the end.
    if (std::all_of(running.begin(), running.end(), [](const Running& r) { return r.failed.has_value(); })) break;
  }
  WalkAnswers answers;
  for (const Running& r : running) {
    // A failure outranks a difference: a step that differed on the fourth row, followed by a ninth
    // row that cannot be read, answers the read failure and not its mismatch value. Steps that
    // were not asked for keep an empty answer.
    answers[r.index] = r.failed ? *r.failed : r.differs ? kStepsOfWalk[r.index].mismatch : kPass;
  }
  return answers;
}

Byte walk_one(const SelfCheckContext& context, WalkStep step) {
  const WalkStep steps[] = {step};
  // The dereference relies on the step being in the span, which gives it an answer even when there
  // are no staged rows.
  return *walk_statement_rows(context, steps)[static_cast<std::size_t>(step)];
}

}  // namespace tovren::import_commit::self_check
