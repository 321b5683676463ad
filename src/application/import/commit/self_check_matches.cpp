// The match checks: the outcome every affected transaction must have,
// recomputed from the key's holders and current resolution after the
// commit's writes, against the written match_result; and the provenance of
// each written match_result (fresh, under the running fingerprint and rule
// version, tied to the current phone evaluation and key generation, computed
// from the sealed inputs).
#include <algorithm>
#include <optional>
#include <string>

#include "application/import/commit/self_check_readers.h"
#include "application/import/commit/self_check_statement_walk.h"
#include "application/import/commit/self_check_steps.h"
#include "domain/phone_key.h"
#include "domain/transaction_type.h"

namespace tovren::import_commit {

using namespace self_check;

namespace {

constexpr Byte kOutcomes = 9;
constexpr Byte kProvenance = 10;

// These numbers are compared directly with the staged after_status and turned into text for
// comparison with the written rows, so changing one breaks both comparisons.
constexpr std::int64_t kMatched = 0;
constexpr std::int64_t kUnmatched = 1;
constexpr std::int64_t kConflict = 2;
constexpr std::int64_t kNotMatchable = 3;
constexpr std::int64_t kNotApplicable = 4;

// The conflict codes are used in the same two ways, except that kNoConflict has no text in a
// written match: it is stored as an absent conflict_state.
constexpr std::int64_t kNoConflict = 0;
constexpr std::int64_t kUnresolved = 1;
constexpr std::int64_t kResolved = 2;
constexpr std::int64_t kNeedsReview = 3;

struct ExpectedMatch {
  std::int64_t status = 0;
  std::int64_t conflict = 0;
  // A view without storage of its own. It is filled from string literals, which outlive any
  // ExpectedMatch; a temporary string here would leave it dangling.
  std::string_view reason;
  std::optional<std::int64_t> attributed_contact;
  std::int64_t holder_count = 0;
  // expected_for_key leaves this empty, and expected_for_row fills it in for a Valid key. The
  // contact check compares without it.
  std::optional<std::string> normalized_key;
};

// The outcome of a valid key with `holders` holders (the single one given)
// under its current resolution.
ExpectedMatch expected_for_key(std::uint64_t holders, std::optional<std::int64_t> single,
                               const std::optional<CurrentResolution>& resolution) {
  const std::int64_t n = static_cast<std::int64_t>(holders);
  // The order of the branches is the rule. Having no holder comes first, so such a key is
  // Unmatched even when a resolution exists, whatever its state.
  if (holders == 0) return {kUnmatched, kNoConflict, "NoHolder", std::nullopt, 0, std::nullopt};
  // NeedsReview is tested before the single-holder case, so a key with one holder whose resolution
  // needs review is still a Conflict, with no attributed contact.
  if (resolution && resolution->state == kResolutionNeedsReview) {
    return {kConflict, kNeedsReview, "ResolutionNeedsReview", std::nullopt, n, std::nullopt};
  }
  const bool active = resolution && resolution->state == kResolutionActive;
  const std::optional<std::int64_t> selected =
      active ? std::optional<std::int64_t>(resolution->selected_contact_id) : std::nullopt;
  // With one holder, an active resolution's selected contact takes the place of the holder itself.
  // The status stays Matched and the count 1.
  if (holders == 1) return {kMatched, kNoConflict, "UniqueHolder", active ? selected : single, 1, std::nullopt};
  // Three holders and an active resolution selecting contact 7 give Conflict, Resolved, contact 7
  // and count 3. Without an active resolution the same key gives Unresolved and no contact.
  if (active) return {kConflict, kResolved, "SharedKey", selected, n, std::nullopt};
  return {kConflict, kUnresolved, "SharedKey", std::nullopt, n, std::nullopt};
}

// The comparison is exact, including letter case: "merchant" is lower case in the first text and
// capitalised in the third. An unlisted text gives none, which expected_for_row reports as kBad.
std::optional<domain::TransactionType> type_of(std::string_view raw_c) {
  if (raw_c == "Pay to merchant") return domain::TransactionType::PayToMerchant;
  if (raw_c == "Administration") return domain::TransactionType::Administration;
  if (raw_c == "Pay to Merchant for business") return domain::TransactionType::PayToMerchantForBusiness;
  return std::nullopt;
}

bool written_matches(const MatchRow& w, const ExpectedMatch& e) {
  if (w.status != *match_status_text(e.status)) return false;
  // No conflict must be written as an absent value, so a stored text fails even if it says so in
  // words. For other codes the value must be present and equal.
  if (e.conflict == kNoConflict ? w.conflict_state.has_value()
                                : (!w.conflict_state || *w.conflict_state != *conflict_text(e.conflict))) {
    return false;
  }
  if (w.reason != e.reason) return false;
  if (w.attributed_contact_id != e.attributed_contact) return false;
  if (w.holder_count != e.holder_count) return false;
  // NotMatchable and NotApplicable must not carry a key. The other statuses need a key on both
  // sides, so an expectation whose key was never filled in cannot match.
  const bool keyless = e.status == kNotMatchable || e.status == kNotApplicable;
  if (keyless) return !w.normalized_key.has_value();
  return w.normalized_key && e.normalized_key && *w.normalized_key == *e.normalized_key;
}

// The expected outcome of one New statement row, or of a Duplicate row
// whose transaction the import brings back (its raw texts are the
// transaction's, so its staged phone is the transaction's phone).
Checked<ExpectedMatch> expected_for_row(const SelfCheckContext& context, RowLookups& lookups) {
  const StagedRow& row = lookups.row();
  const auto& phones = lookups.staged_phones();
  if (!phones) return fail(phones.error());
  const StagedPhone* column_o = column_o_phone(*phones);
  // The ranges are tested before the type is looked at, so an impossible state or reason is kBad
  // even for a type that has no matching field.
  if (column_o && (column_o->state < 0 || column_o->state > 3 || column_o->reason < 0 || column_o->reason > 12)) {
    return fail(kBad);
  }
  const auto type = type_of(row.raw[2]);
  if (!type) return fail(kBad);
  // The type decides before the phone does: a type without a matching field is NotApplicable
  // whatever column O holds, even a Valid number.
  if (!context.rules.matching_field(*type)) {
    return ExpectedMatch{kNotApplicable, kNoConflict, "TypeHasNoMatchingField", std::nullopt, 0, std::nullopt};
  }
  if (!column_o) return ExpectedMatch{kNotMatchable, kNoConflict, "NoPhone", std::nullopt, 0, std::nullopt};
  // For states 1 to 3 the expected reason names the state, not the staged phone's own reason code.
  // State 0 goes on to the key lookup.
  switch (column_o->state) {
    case 1: return ExpectedMatch{kNotMatchable, kNoConflict, "Invalid", std::nullopt, 0, std::nullopt};
    case 2: return ExpectedMatch{kNotMatchable, kNoConflict, "UnsupportedFormat", std::nullopt, 0, std::nullopt};
    case 3: return ExpectedMatch{kNotMatchable, kNoConflict, "Ambiguous", std::nullopt, 0, std::nullopt};
    default: break;
  }
  // A phone in state 0 must have a key that parses. Otherwise the evidence is unusable, and the
  // row is reported as kBad rather than as a mismatch.
  if (!column_o->normalized_key || !domain::parse_phone_key(*column_o->normalized_key)) return fail(kBad);
  const std::string& key = *column_o->normalized_key;
  auto holders = lookups.holder_count_and_smallest(key);
  if (!holders) return fail(kQuery);
  // `single` is the smallest holder, which is the unique one only when n is 1. expected_for_key
  // uses it in that branch alone, so it does not matter for other counts.
  const auto [n, single] = *holders;
  if (n < 0) return fail(kQuery);
  auto resolution = lookups.current_resolution(key);
  if (!resolution) return fail(resolution.error());
  ExpectedMatch expected = expected_for_key(static_cast<std::uint64_t>(n), single, *resolution);
  expected.normalized_key = key;
  return expected;
}

enum class Verdict : std::uint8_t { Passed, Differs };

// The provenance of one transaction's written match_result; any failure of
// a read is kQuery. With `lookups` the reads a row shares with other steps
// come from there.
Checked<Verdict> check_match_row(const SelfCheckContext& context, std::int64_t transaction_id,
                                 std::span<const std::uint8_t> expected_input, bool input_expected,
                                 RowLookups* lookups) {
  // Filled only when there are no lookups. It is declared at function level because `m` may refer
  // to it until the end of the function.
  Checked<MatchRow> read;
  if (!lookups) read = read_match_result(context.workspace, transaction_id);
  const Checked<MatchRow>& m = lookups ? lookups->match_result(transaction_id) : read;
  if (!m) return fail(kQuery);
  if (m->explicitly_stale != 0 || !equals_digest(m->matching_fingerprint, context.matching_fingerprint) ||
      m->rule_version != context.header.running_rule_version) {
    return Verdict::Differs;
  }
  auto field = lookups ? lookups->match_field(transaction_id) : read_match_field(context.workspace, transaction_id);
  if (!field) return fail(kQuery);
  // A NotApplicable match must be free of ties: no matching field, phone, revision, key or
  // generation.
  if (m->status == "NotApplicable") {
    if (*field || m->phone_id || m->normalized_key || m->phone_revision || m->key_generation_id) {
      return Verdict::Differs;
    }
  } else {
    // Other statuses must name field O, and phone with revision, and key with generation, must be
    // present or absent together. The dereferences of phone_revision and key_generation_id below
    // rely on this pairing.
    if (!*field || **field != "O" || m->phone_id.has_value() != m->phone_revision.has_value() ||
        m->normalized_key.has_value() != m->key_generation_id.has_value()) {
      return Verdict::Differs;
    }
    if (m->phone_id) {
      auto evaluation = read_phone_revision(context.workspace, *m->phone_id);
      if (!evaluation) return fail(kQuery);
      // The match must have used the phone's present evaluation: a match made from revision 2
      // differs once the evaluation stands at revision 3.
      if (*m->phone_revision != evaluation->revision ||
          !equals_digest(evaluation->matching_fingerprint, context.matching_fingerprint)) {
        return Verdict::Differs;
      }
    }
    if (m->normalized_key) {
      auto current = lookups ? lookups->current_generation(*m->normalized_key)
                             : read_current_generation(context.workspace, *m->normalized_key);
      if (!current) return fail(kQuery);
      // The match must point at the key's current generation. One tied to generation 40 differs
      // when the pointer has moved to 41, even if both have the same holders.
      if (*current != *m->key_generation_id) return Verdict::Differs;
      auto generation = lookups ? lookups->generation_fingerprint(*m->key_generation_id, *m->normalized_key)
                                : read_generation_fingerprint(context.workspace, *m->key_generation_id,
                                                              *m->normalized_key);
      if (!generation) return fail(kQuery);
      if (!equals_digest(*generation, context.matching_fingerprint)) return Verdict::Differs;
      // Only the success of this read counts here: an unreadable resolution gives kQuery. Its
      // content is compared in the outcome check.
      auto resolution = lookups ? lookups->current_resolution(*m->normalized_key)
                                : read_current_resolution(context.workspace, *m->normalized_key);
      if (!resolution) return fail(kQuery);
    }
  }
  // The stored digest must be 32 bytes long. The four-iterator form of std::equal also compares
  // lengths, so an expected digest of another size gives Differs instead of reading past the end.
  if (input_expected && (m->input_fingerprint.size() != 32 ||
                         !std::equal(m->input_fingerprint.begin(), m->input_fingerprint.end(),
                                     expected_input.begin(), expected_input.end()))) {
    return Verdict::Differs;
  }
  return Verdict::Passed;
}

bool is_normalized_key(std::string_view key) { return domain::parse_phone_key(key).has_value(); }

}  // namespace

namespace self_check {

// The transaction whose match a row's outcome and provenance are checked
// for: a New row's, or the transaction a Duplicate row brings back; none for
// every other row.
Checked<std::optional<std::int64_t>> matched_transaction(RowLookups& lookups) {
  // A New row must have a transaction, so failing to find one is an error. A reactivated
  // transaction may be absent, and callers then pass the row.
  if (lookups.row().outcome == kOutcomeNew) {
    const auto& transaction = lookups.new_transaction_id();
    if (!transaction) return fail(transaction.error());
    return std::optional<std::int64_t>(*transaction);
  }
  return lookups.reactivated_transaction_id();
}

Checked<bool> outcome_row(const SelfCheckContext& context, RowLookups& lookups) {
  const auto transaction = matched_transaction(lookups);
  if (!transaction) return fail(transaction.error());
  if (!*transaction) return true;
  auto expected = expected_for_row(context, lookups);
  if (!expected) return fail(expected.error());
  const auto& written = lookups.match_result(**transaction);
  if (!written) return fail(written.error());
  return written_matches(*written, *expected);
}

Checked<bool> provenance_row(const SelfCheckContext& context, RowLookups& lookups) {
  const StagedRow& row = lookups.row();
  // A transaction brought back was matched by the commit from the workspace
  // (it has no sealed digest): fresh, under the running rules, tied to the
  // current evaluation and generation.
  if (row.outcome == kOutcomeDuplicate) {
    const auto transaction = lookups.reactivated_transaction_id();
    if (!transaction) return fail(transaction.error());
    if (!*transaction) return true;
    // The empty digest goes with `false`, which skips the input comparison. Passing true here
    // would make each such row differ.
    auto verdict = check_match_row(context, **transaction, {}, false, &lookups);
    if (!verdict) return fail(kQuery);
    return *verdict == Verdict::Passed;
  }
  if (row.outcome != kOutcomeNew) return true;
  const auto& transaction = lookups.new_transaction_id();
  if (!transaction) return fail(transaction.error());
  // A New row without its sealed digest has nothing to compare the match input with, so it is kBad
  // rather than a pass.
  if (!row.rowgen_hash) return fail(kBad);
  auto verdict = check_match_row(context, *transaction, *row.rowgen_hash, true, &lookups);
  if (!verdict) return fail(kQuery);
  return *verdict == Verdict::Passed;
}

}  // namespace self_check

// A contact import is checked in two walks: one compares staged result, recomputed result and
// written match for each affected transaction, the other compares the staged resolution of each
// key with the current one. `differs` carries over from the first walk to the second.
std::uint8_t check_match_outcomes(const SelfCheckContext& context) {
  if (context.header.source_kind != 1) return walk_one(context, WalkStep::Outcomes);
  bool differs = false;
  {
    Query rows(context.scratch, kMat20Sql);
    for (;;) {
      auto next = rows.next();
      if (!next) return kQuery;
      if (!*next) break;
      auto row = decode_mat20(rows);
      if (!row) return row.error();
      if (differs) continue;
      if (!row->key) return kBad;
      auto holders = read_key_holders(context.workspace, *row->key);
      if (!holders) return holders.error();
      auto resolution = read_current_resolution(context.workspace, *row->key);
      if (!resolution) return resolution.error();
      // The key is parsed after both reads, so when a read fails and the key is also malformed,
      // the read's error is the one returned.
      if (!is_normalized_key(*row->key)) return kBad;
      const ExpectedMatch e = expected_for_key(holders->holder_count, holders->unique_holder, *resolution);
      auto written = read_match_result(context.workspace, row->committed_transaction_id);
      if (!written) return written.error();
      // The recomputed expectation is compared with both sides: as numbers with the staged row,
      // and as text, contact, count and reason with the written match. Agreement of staged and
      // written values alone is not enough.
      const bool equal = row->after_status == e.status && row->after_conflict == e.conflict &&
                         written->status == *match_status_text(e.status) &&
                         written->attributed_contact_id == e.attributed_contact &&
                         written->holder_count == static_cast<std::int64_t>(holders->holder_count) &&
                         written->reason == e.reason;
      if (!equal) differs = true;
    }
  }
  Query keys(context.scratch, kPerKeySql);
  for (;;) {
    auto next = keys.next();
    if (!next) return kQuery;
    if (!*next) break;
    auto row = decode_per_key(keys);
    if (!row) return row.error();
    if (differs) continue;
    auto current = read_current_resolution(context.workspace, row->key);
    if (!current) return current.error();
    bool equal = false;
    // A key without a current resolution must also have none in the evidence: decision, event and
    // state all absent. One leftover value is a difference.
    if (!*current) {
      equal = !row->decision_id && !row->event_id && !row->state;
    } else {
      // Presence is tested before each dereference, and the state must lie in 0 to 3. All three
      // values must then equal the current resolution's.
      equal = row->state && *row->state >= 0 && *row->state < 4 && row->decision_id && row->event_id &&
              *row->decision_id == (*current)->decision_id && *row->event_id == (*current)->event_id &&
              *row->state == (*current)->state;
    }
    if (!equal) differs = true;
  }
  return differs ? kOutcomes : kPass;
}

std::uint8_t check_match_provenance(const SelfCheckContext& context) {
  if (context.header.source_kind != 1) return walk_one(context, WalkStep::Provenance);
  bool differs = false;
  Query rows(context.scratch, kMat20Sql);
  for (;;) {
    auto next = rows.next();
    if (!next) return kQuery;
    if (!*next) break;
    auto row = decode_mat20(rows);
    if (!row) return row.error();
    if (differs) continue;
    // The span only views the digest held by `row`, so it is valid for this iteration. Without a
    // digest it is empty, and the flag passed below keeps it from being compared.
    const std::span<const std::uint8_t> after =
        row->after_rowgen_hash ? std::span<const std::uint8_t>(*row->after_rowgen_hash) : std::span<const std::uint8_t>();
    // A null `lookups` makes the check read each value directly from the workspace, since this
    // walk has no statement row to share reads with.
    auto verdict =
        check_match_row(context, row->committed_transaction_id, after, row->after_rowgen_hash.has_value(), nullptr);
    if (!verdict) return kQuery;
    if (*verdict == Verdict::Differs) differs = true;
  }
  return differs ? kProvenance : kPass;
}

}  // namespace tovren::import_commit
