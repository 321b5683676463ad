// The three rechecks of a statement preview.
#include "application/import/commit/statement_rechecks.h"

#include <optional>
#include <string>

#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/phone_key.h"
#include "domain/transaction_type.h"
#include "application/import/commit/holder_fingerprints.h"
#include "infrastructure/committed/committed_transactions.h"
#include "infrastructure/committed/holder_set_digest.h"
#include "infrastructure/committed/key_holders.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/match_key_row_digest.h"

namespace tovren::import_commit {
namespace {

using sqlite::ColumnType;
using sqlite::StepResult;

// ---- Staged outcomes --------------------------------------------------------

RowResult<bool> committed_import_exists(sqlite::Connection& workspace, std::int64_t import_id) {
  auto s = workspace.prepare_cached("SELECT EXISTS(SELECT 1 FROM committed_import WHERE import_id = ?1);");
  if (!s || !s->bind_int64(1, import_id)) return std::unexpected(RowFailure::Storage);
  auto step = s->step();
  // SELECT EXISTS yields one row holding 0 or 1 whether or not the import is there, so no row or
  // another type is a failed read and not a "no".
  if (!step || *step != StepResult::Row || s->column_type(0) != ColumnType::Integer) {
    return std::unexpected(RowFailure::Storage);
  }
  return s->column_int64(0) != 0;
}

// Whether a group head fits the live workspace.
RowResult<bool> head_fits(sqlite::Connection& workspace, const std::string& number, std::int64_t outcome,
                          const std::optional<std::int64_t>& related, const std::optional<std::int64_t>& first,
                          std::int64_t next_import_id) {
  // Only New and Duplicate can head a number. Another outcome on the number's lowest source row is
  // answered as a misfit, which the caller turns into Stale, not as a failure.
  if (outcome != kOutcomeNew && outcome != kOutcomeDuplicate) return false;
  // The links are checked before any workspace read: a New head naming transaction 7, or a
  // Duplicate head naming none, is refused here. This also guarantees that `related` holds a value
  // where it is dereferenced below.
  if (outcome == kOutcomeNew && (related || first)) return false;
  if (outcome == kOutcomeDuplicate && (!related || first)) return false;
  auto committed = committed::read_committed_occurrence_raw(workspace, number);
  if (!committed) return std::unexpected(RowFailure::Storage);
  // A New head fits only while the workspace lacks the number, so a transaction committed under it
  // since the analysis makes the preview stale.
  if (outcome == kOutcomeNew) return !committed->has_value();
  if (!*committed) return false;
  const committed::CandidateOccurrence& found = **committed;
  // The Duplicate must still point at the same transaction, and that transaction must come from an
  // earlier import: with next_import_id 12, an introducing import of 11 passes and 12 does not.
  if (found.transaction_id != *related || found.introduced_import_id >= next_import_id) return false;
  return committed_import_exists(workspace, found.introduced_import_id);
}

// ---- Matching evidence ------------------------------------------------------

struct KeyEvidence {
  std::string key;
  std::string rule_version;
  std::vector<std::uint8_t> fingerprint;
  // The optional fields mirror nullable columns. Empty means nothing was sealed, and
  // key_evidence_current compares that emptiness too, so a key that has since gained a generation
  // or a decision counts as changed.
  std::optional<std::int64_t> generation_id;
  std::optional<std::int64_t> decision_id;
  std::optional<std::int64_t> event_id;
  // Kept as the numeric code, while the workspace stores a state text; accepted_resolution_state
  // turns the live text into the same code before the two are compared.
  std::optional<std::int64_t> state;
  std::optional<std::int64_t> ref_kind;
  std::optional<std::int64_t> selected;
  std::optional<std::string> activated_at;
};

// Reads a nullable integer column. `bad` is set on a wrong type and never cleared, so a caller can
// read a run of columns with one flag and test it once at the end; the empty result alone doesn't
// tell Null from a wrong type.
std::optional<std::int64_t> optional_int(const sqlite::Statement& s, int c, bool& bad) {
  if (s.column_type(c) == ColumnType::Null) return std::nullopt;
  if (s.column_type(c) != ColumnType::Integer) {
    bad = true;
    return std::nullopt;
  }
  return s.column_int64(c);
}

// The text counterpart of optional_int, with the same sticky flag. It returns a copy because
// SQLite's column text does not outlive the next step or reset of the statement.
std::optional<std::string> optional_text(const sqlite::Statement& s, int c, bool& bad) {
  if (s.column_type(c) == ColumnType::Null) return std::nullopt;
  if (s.column_type(c) != ColumnType::Text) {
    bad = true;
    return std::nullopt;
  }
  return std::string(s.column_text(c));
}

// The resolution state code of a stored state text: only Active,
// NeedsReview and Revoked are accepted.
std::optional<std::uint8_t> accepted_resolution_state(std::string_view text) {
  // An unknown text and Superseded give the same empty answer. The callers treat it as a failure
  // and not as a change: key_evidence_current reports Storage, recheck_staged_match_results
  // reports Inconsistent.
  const auto state = domain::parse_resolution_state(text);
  if (!state || *state == domain::ResolutionState::Superseded) return std::nullopt;
  return static_cast<std::uint8_t>(*state);
}

// Runs a count for one key. The query must take the key as its single parameter and return one
// integer; count(*) gives a row even for a key without entries, so a missing row is a failure and
// not a zero.
RowResult<std::int64_t> scratch_count(sqlite::Connection& scratch, std::string_view sql, std::string_view key) {
  auto s = scratch.prepare_cached(sql);
  if (!s || !s->bind_text(1, key)) return std::unexpected(RowFailure::Storage);
  auto step = s->step();
  if (!step || *step != StepResult::Row || s->column_type(0) != ColumnType::Integer) {
    return std::unexpected(RowFailure::Storage);
  }
  return s->column_int64(0);
}

// Current, stale or a failure for one key.
RowResult<bool> key_evidence_current(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                     const domain::RuleSet& rules, const Sha256Digest& running,
                                     const KeyEvidence& e) {
  constexpr auto failed = RowFailure::Storage;
  auto generation = committed::read_key_generation(workspace, e.key);
  if (!generation) return std::unexpected(failed);
  auto resolution = committed::read_key_resolution(workspace, e.key);
  if (!resolution) return std::unexpected(failed);
  std::optional<std::uint8_t> live_state;
  if (*resolution) {
    // The live state is decoded before anything is compared, so an unacceptable state is reported
    // as a failure even when the generation check would have answered stale.
    live_state = accepted_resolution_state((*resolution)->state);
    if (!live_state) return std::unexpected(failed);
  }
  const auto& gen = *generation;
  // 3-5: the generation.
  if (e.rule_version != (gen ? std::string_view(gen->rule_version) : rules.rule_version())) return false;
  // A key with a live generation is held to that generation's own fingerprint, and one without to
  // the running fingerprint. A key that already has a generation is therefore not made stale
  // merely because the running rules differ from those it was built with.
  const Sha256Digest& expected_fingerprint = gen ? gen->matching_fingerprint : running;
  // The sizes are compared first because std::equal is given no end for the second range: a sealed
  // blob longer than the digest would make it read past the digest's end.
  if (e.fingerprint.size() != expected_fingerprint.size() ||
      !std::equal(e.fingerprint.begin(), e.fingerprint.end(), expected_fingerprint.begin())) {
    return false;
  }
  // Comparing an empty optional with a value gives unequal, so a generation that appeared after
  // sealing is stale. Without a live generation the sealed identifier must be empty as well.
  if (gen ? e.generation_id != gen->generation_id : e.generation_id.has_value()) return false;
  // 6: the resolution.
  if (!*resolution) {
    // With no live resolution each sealed resolution field has to be empty; a single one left
    // means the key had a decision when the preview was sealed.
    if (e.decision_id || e.event_id || e.state || e.ref_kind || e.selected || e.activated_at) return false;
  } else {
    const committed::KeyResolution& r = **resolution;
    // Every comparison against a plain value also fails for an empty sealed field, so a decision
    // made after sealing is caught here without a separate test for presence.
    if (e.decision_id != r.decision_id || e.event_id != r.event_id ||
        e.state != static_cast<std::int64_t>(*live_state) || e.ref_kind != 0 || e.selected != r.selected_contact_id ||
        e.activated_at != r.activated_at) {
      return false;
    }
  }
  // 7: the live holder entries against the sealed ones.
  std::uint64_t live_entries = 0;
  // Entries count rows and holders count distinct contacts: rows for contacts 4, 4 and 9 give
  // three entries and two holders.
  std::uint64_t live_holders = 0;
  // A disagreement is remembered instead of returned, so the remaining rows are still read and a
  // failed read among them is reported as a failure, not hidden behind a stale answer.
  bool entries_agree = true;
  {
    auto rows = committed::open_key_holder_phones(workspace, e.key);
    if (!rows) return std::unexpected(failed);
    std::optional<std::int64_t> previous;
    for (;;) {
      auto row = committed::map_holder_phone_row(*rows);
      if (!row) return std::unexpected(failed);
      if (!*row) break;
      const committed::HolderPhoneRow& live = **row;
      // Counting distinct holders by comparing with the previous row works only on rows sorted by
      // contact. An out-of-order row would count a contact twice, so it is a failure.
      if (previous && live.contact_id < *previous) return std::unexpected(failed);
      if (!previous || live.contact_id != *previous) ++live_holders;
      previous = live.contact_id;
      ++live_entries;
      // Looks for the sealed twin of one live entry: same key, contact, entry and entry kind,
      // sealed with state and reason 0 and normalized to this key. The join brings the holder's
      // sealed display name along.
      auto sealed = scratch.prepare_cached(
          "SELECT e.raw_value,h.display_name FROM matching_per_key_entries e JOIN matching_per_key_holders h ON "
          "h.key=e.key AND h.holder_kind=e.holder_kind AND h.holder_id=e.holder_id WHERE e.key=?1 AND "
          "e.holder_kind=0 AND e.holder_id=?2 AND e.entry_kind=?4 AND e.entry_id=?3 AND e.property_ordinal=0 AND "
          "e.state=0 AND e.reason=0 AND e.normalized_key=?1;");
      if (!sealed || !sealed->bind_text(1, e.key) || !sealed->bind_int64(2, live.contact_id) ||
          !sealed->bind_int64(3, live.entry_id) ||
          !sealed->bind_int64(4, live.entry_kind == committed::PhoneRef::Kind::Imported ? 0 : 2)) {
        return std::unexpected(failed);
      }
      auto found = sealed->step();
      if (!found) return std::unexpected(failed);
      // The live name must exist for a contact that holds the key; a missing row or a name that
      // isn't text is a failure, whereas a differing name only makes the key stale.
      auto name = workspace.prepare_cached("SELECT display_name FROM contact_effective WHERE contact_id=?1;");
      if (!name || !name->bind_int64(1, live.contact_id)) return std::unexpected(failed);
      auto named = name->step();
      if (!named || *named != StepResult::Row || name->column_type(0) != ColumnType::Text) {
        return std::unexpected(failed);
      }
      // The row test comes first, since the columns may be read only when the sealed twin was
      // found. A missing twin, another raw value or another name all count as disagreement.
      const bool agree = *found == StepResult::Row && sealed->column_type(0) == ColumnType::Text &&
                         sealed->column_type(1) == ColumnType::Text && sealed->column_text(0) == live.raw_value &&
                         sealed->column_text(1) == name->column_text(0);
      if (!agree) entries_agree = false;
    }
  }
  // 8-10: the counts.
  auto sealed_entries = scratch_count(scratch, "SELECT count(*) FROM matching_per_key_entries WHERE key=?1;", e.key);
  if (!sealed_entries) return std::unexpected(sealed_entries.error());
  // The loop proves that each live entry was sealed, and the total proves the reverse. With three
  // entries sealed and two left live, both live ones agree, yet 3 differs from 2 and the key is
  // stale.
  if (static_cast<std::uint64_t>(*sealed_entries) != live_entries || !entries_agree) return false;
  auto sealed_holders = scratch_count(scratch, "SELECT count(*) FROM matching_per_key_holders WHERE key=?1;", e.key);
  if (!sealed_holders) return std::unexpected(sealed_holders.error());
  if (static_cast<std::uint64_t>(*sealed_holders) != live_holders) return false;
  // The generation's recorded holder count must match the live rows as well. A key without a
  // generation counts as zero holders, so any live holder makes it stale.
  if (static_cast<std::uint64_t>(gen ? gen->holder_count : 0) != live_holders) return false;
  // 11: the holder-set fingerprints.
  auto sealed_set = staged_holder_set_fingerprint(scratch, e.key, live_holders, false);
  if (!sealed_set) return std::unexpected(failed);
  // Both fingerprints are taken over live_holders holders; the checks above have already shown
  // that the sealed side has the same number.
  auto live_set = committed::holder_set_digest(workspace, e.key, live_holders);
  if (!live_set) return std::unexpected(failed);
  if (*sealed_set != *live_set) return false;
  // 12: the holders added since the current decision.
  auto added_sealed = scratch.prepare_cached(
      "SELECT holder_kind,holder_id FROM matching_per_key_additional_holders WHERE key=?1 ORDER BY "
      "holder_kind,holder_id;");
  if (!added_sealed || !added_sealed->bind_text(1, e.key)) return std::unexpected(failed);
  // Yields the next sealed pair of holder kind and identifier, or none at the end. SQLite may
  // start a finished query over when it is stepped again, so it must not be called after it has
  // answered none; the code below returns at the first none.
  const auto next_sealed = [&]() -> RowResult<std::optional<std::pair<std::int64_t, std::int64_t>>> {
    auto step = added_sealed->step();
    if (!step) return std::unexpected(failed);
    if (*step == StepResult::Done) return std::optional<std::pair<std::int64_t, std::int64_t>>();
    if (added_sealed->column_type(0) != ColumnType::Integer || added_sealed->column_type(1) != ColumnType::Integer) {
      return std::unexpected(failed);
    }
    return std::optional<std::pair<std::int64_t, std::int64_t>>(
        std::pair{added_sealed->column_int64(0), added_sealed->column_int64(1)});
  };
  // Holders added since the decision are listed only while the live resolution is Active. For
  // another state, or no resolution, this part is skipped and the sealed list has to be empty.
  if (live_state == static_cast<std::uint8_t>(domain::ResolutionState::Active)) {
    // The live additions are the current holders of the key that the decision did not record. They
    // come in the identifier order the sealed list is read in, which lets the two be walked side
    // by side.
    auto added_live = workspace.prepare_cached(
        "SELECT h.contact_id FROM phone_key_holder h WHERE h.normalized_key=?1 AND NOT EXISTS(SELECT 1 FROM "
        "resolution_holder r WHERE r.decision_id=?2 AND r.contact_id=h.contact_id) ORDER BY h.contact_id;");
    if (!added_live || !added_live->bind_text(1, e.key) || !added_live->bind_int64(2, (*resolution)->decision_id)) {
      return std::unexpected(failed);
    }
    for (;;) {
      auto live = added_live->step();
      if (!live) return std::unexpected(failed);
      if (*live == StepResult::Done) break;
      if (added_live->column_type(0) != ColumnType::Integer) return std::unexpected(failed);
      auto sealed = next_sealed();
      if (!sealed) return std::unexpected(sealed.error());
      // One sealed pair is consumed for each live addition. It must be of holder kind 0 and name
      // the same contact, and a sealed list that ends early is stale.
      if (!*sealed || (*sealed)->first != 0 || (*sealed)->second != added_live->column_int64(0)) return false;
    }
  }
  // Whatever is left over makes the key stale: for live additions 5 and 9 against sealed 5, 9 and
  // 12, the loop passes and 12 is found here.
  auto rest = next_sealed();
  if (!rest) return std::unexpected(rest.error());
  return !rest->has_value();
}

// ---- Staged match results ---------------------------------------------------

bool is_normalized_key(const std::optional<std::string>& key) {
  return key && domain::parse_phone_key(*key).has_value();
}

}  // namespace

// Makes one pass over the rows sorted by number and then source row, so the rows of a number are
// adjacent and the first of them is its head. Only heads are looked up in the workspace; the other
// rows are checked against the head's source row.
RowResult<Recheck> recheck_staged_outcomes(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                           std::int64_t next_import_id) {
  auto rows = scratch.prepare(
      "SELECT source_row, raw_a, outcome, related_committed_transaction_id, first_staged_row FROM transactions WHERE "
      "outcome != 5 ORDER BY raw_a ASC, source_row ASC;");
  if (!rows || rows->parameter_count() != 0) return std::unexpected(RowFailure::Storage);
  bool stale = false;
  std::optional<std::string> group;
  std::int64_t head_row = 0;
  for (;;) {
    auto step = rows->step();
    if (!step) return std::unexpected(RowFailure::Storage);
    if (*step == StepResult::Done) break;
    bool bad = false;
    if (rows->column_type(0) != ColumnType::Integer || rows->column_type(1) != ColumnType::Text ||
        rows->column_type(2) != ColumnType::Integer) {
      return std::unexpected(RowFailure::Storage);
    }
    const std::int64_t source_row = rows->column_int64(0);
    const std::string_view number = rows->column_text(1);
    const std::int64_t outcome = rows->column_int64(2);
    const auto related = optional_int(*rows, 3, bad);
    const auto first = optional_int(*rows, 4, bad);
    if (bad) return std::unexpected(RowFailure::Storage);
    // Once stale, the remaining rows are still stepped and type-checked but no longer compared, so
    // a later failed read answers Storage instead of Stale.
    if (stale) continue;
    if (group && number == *group) {
      // Each further row must point at the head and not at its neighbour: for one number on rows
      // 3, 8 and 11, both 8 and 11 have to name row 3.
      if (outcome != kOutcomeInFileDuplicate || related || first != head_row) stale = true;
      continue;
    }
    // The number is copied because the view into the statement ends with the next step, while the
    // group is compared with the rows that follow.
    group = std::string(number);
    head_row = source_row;
    auto fits = head_fits(workspace, *group, outcome, related, first, next_import_id);
    if (!fits) return std::unexpected(fits.error());
    if (!*fits) stale = true;
  }
  return stale ? Recheck::Stale : Recheck::Current;
}

// Reads the sealed keys one at a time and hands each to key_evidence_current. The verdict is
// failed for any bad read, neither failed nor current for the first stale key, and current when
// the keys run out, which includes a preview without keys.
EvidenceVerdict recheck_matching_evidence(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                          const domain::RuleSet& rules, const Sha256Digest& running_fingerprint) {
  constexpr EvidenceVerdict kFailed{true, false};
  auto keys = scratch.prepare(
      "SELECT key,rule_version,matching_fingerprint,key_generation_id,decision_id,event_id,state,"
      "selected_contact_ref_kind,selected_contact_id,activated_at FROM matching_per_key ORDER BY key;");
  if (!keys || keys->parameter_count() != 0) return kFailed;
  for (;;) {
    auto step = keys->step();
    if (!step) return kFailed;
    if (*step == StepResult::Done) return EvidenceVerdict{false, true};
    if (keys->column_type(0) != ColumnType::Text || keys->column_type(1) != ColumnType::Text ||
        keys->column_type(2) != ColumnType::Blob) {
      return kFailed;
    }
    bool bad = false;
    KeyEvidence e;
    e.key = std::string(keys->column_text(0));
    e.rule_version = std::string(keys->column_text(1));
    const auto fingerprint = keys->column_blob(2);
    e.fingerprint.assign(fingerprint.begin(), fingerprint.end());
    e.generation_id = optional_int(*keys, 3, bad);
    e.decision_id = optional_int(*keys, 4, bad);
    e.event_id = optional_int(*keys, 5, bad);
    e.state = optional_int(*keys, 6, bad);
    e.ref_kind = optional_int(*keys, 7, bad);
    e.selected = optional_int(*keys, 8, bad);
    e.activated_at = optional_text(*keys, 9, bad);
    if (bad) return kFailed;
    auto current = key_evidence_current(scratch, workspace, rules, running_fingerprint, e);
    if (!current) return kFailed;
    if (!*current) return EvidenceVerdict{false, false};
  }
}

// Rebuilds each row's match from live data, compares it with the staged match, then compares the
// row digest. `still_current` is only ever cleared here, so the caller has to pass it in as true;
// it says nothing when the scan returns a failure.
RowResult<void> recheck_staged_match_results(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                             const domain::RuleSet& rules, const Sha256Digest& running_fingerprint,
                                             CommitProgress& progress, bool& still_current) {
  constexpr auto malformed = RowFailure::Inconsistent;
  auto rows = open_staged_rows(scratch);
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    auto next = next_staged_row(*rows);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    const StagedRow& row = **next;
    progress.tick();
    if (row.outcome == kOutcomeEmpty) continue;

    // 4: the column-O phone.
    auto phones = read_staged_txn_phones(scratch, row.source_row);
    if (!phones) return std::unexpected(RowFailure::Storage);
    const StagedPhone* phone = column_o_phone(*phones);
    // The ranges are checked before the codes are narrowed to eight bits below; a state of 256
    // would otherwise become 0 and pass for a usable phone.
    if (phone && (phone->state < 0 || phone->state > 3 || phone->reason < 0 || phone->reason > 12)) {
      return std::unexpected(malformed);
    }
    // 5-6: the type and its matching field.
    const auto type = domain::transaction_type_from_label(row.raw[2]);
    if (!type) return std::unexpected(malformed);
    const bool has_field = rules.matching_field(*type).has_value();

    // 7: the match as the live workspace decides it.
    domain::MatchOutcome outcome;
    std::uint64_t holder_count = 0;
    // Set only for a phone of state 0 with a parseable key. From here on its presence selects the
    // digest over the key's holders, its absence the digest without holders.
    std::optional<std::string> key;
    std::optional<committed::KeyGeneration> generation;
    std::optional<committed::KeyResolution> resolution;
    std::optional<std::uint8_t> resolution_state;
    if (!has_field) {
      outcome = domain::decide_match_outcome(static_cast<std::uint8_t>(domain::MatchInputVariant::NoMatchingField), 0,
                                             0, std::nullopt, std::nullopt);
    } else if (!phone || phone->state != 0) {
      // For an unusable phone the value passed as the reason is the phone's state, not its reason:
      // state 2 with reason 5 passes 2. A row without a column-O phone passes kInputNoPhone.
      const std::uint8_t reason = phone ? static_cast<std::uint8_t>(phone->state) : domain::kInputNoPhone;
      outcome = domain::decide_match_outcome(static_cast<std::uint8_t>(domain::MatchInputVariant::NotMatchable),
                                             reason, 0, std::nullopt, std::nullopt);
    } else {
      // State 0 promises a usable key, so a missing or unparseable one means the staged data
      // contradicts itself, not that the workspace changed.
      if (!is_normalized_key(phone->normalized_key)) return std::unexpected(malformed);
      key = *phone->normalized_key;
      auto g = committed::read_key_generation(workspace, *key);
      if (!g) return std::unexpected(RowFailure::Storage);
      generation = std::move(*g);
      auto r = committed::read_key_resolution(workspace, *key);
      if (!r) return std::unexpected(RowFailure::Storage);
      resolution = std::move(*r);
      std::optional<domain::ResolutionSummary> summary;
      if (resolution) {
        resolution_state = accepted_resolution_state(resolution->state);
        if (!resolution_state) return std::unexpected(malformed);
        summary = domain::ResolutionSummary{resolution->selected_contact_id,
                                            static_cast<domain::ResolutionState>(*resolution_state)};
      }
      // One query gives the number of holders and the smallest contact. Over no holders the count
      // is 0 and min is Null, which leaves `smallest` empty.
      auto count = workspace.prepare_cached(
          "SELECT count(*),min(contact_id) FROM phone_key_holder WHERE normalized_key=?1;");
      if (!count || !count->bind_text(1, *key)) return std::unexpected(RowFailure::Storage);
      auto counted = count->step();
      if (!counted || *counted != StepResult::Row || count->column_type(0) != ColumnType::Integer) {
        return std::unexpected(RowFailure::Storage);
      }
      holder_count = static_cast<std::uint64_t>(count->column_int64(0));
      std::optional<std::int64_t> smallest;
      if (count->column_type(1) == ColumnType::Integer) smallest = count->column_int64(1);
      outcome = domain::decide_match_outcome(static_cast<std::uint8_t>(domain::MatchInputVariant::Key), 0,
                                             holder_count, smallest, summary);
    }

    // 8: the staged match against it.
    const bool match_same =
        row.match_status == static_cast<std::int64_t>(outcome.status) &&
        row.match_conflict_state == static_cast<std::int64_t>(outcome.conflict) && row.match_reason &&
        *row.match_reason == outcome.reason && row.match_attributed_contact == outcome.attributed_contact &&
        row.match_holder_count == static_cast<std::int64_t>(holder_count) && row.match_key == key;
    // A changed match makes the digest pointless for this row, but the scan goes on, since
    // malformed data in a later row must still end it with a failure. Past this point the staged
    // holder count is known to be present and equal to the live one.
    if (!match_same) {
      still_current = false;
      continue;
    }

    // 9-10: the row digest over the live inputs.
    domain::MatchRow input;
    input.type_text = row.raw[2];
    input.matching_fingerprint = running_fingerprint;
    if (has_field) {
      // Raw cells are indexed from zero, so column O, the fifteenth, is index 14. The cell's text
      // goes into the digest even when no phone was staged for it.
      input.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, row.raw[14]};
      if (phone) {
        domain::MatchRowPhone p;
        p.state = static_cast<std::uint8_t>(phone->state);
        p.reason = static_cast<std::uint8_t>(phone->reason);
        p.key = key;
        input.phone = std::move(p);
      }
    }
    std::expected<Sha256Digest, domain::MatchDigestFailure> digest;
    if (key) {
      // The generation's own fingerprint replaces the running one, the same choice
      // key_evidence_current makes for a key with a generation.
      if (generation) input.matching_fingerprint = generation->matching_fingerprint;
      if (resolution) {
        input.resolution =
            domain::MatchRowResolution{static_cast<std::uint64_t>(resolution->decision_id), *resolution_state};
      }
      // The holders are handed to the digest as an open query in contact order instead of being
      // collected, so a key with many holders costs no extra memory here.
      auto holders =
          workspace.prepare_cached("SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;");
      if (!holders || !holders->bind_text(1, *key)) return std::unexpected(RowFailure::Storage);
      bool holder_failure = false;
      digest = committed::match_key_row_digest(input, static_cast<std::uint64_t>(*row.match_holder_count), *holders,
                                               holder_failure);
      // Tested before the digest itself, so a failed holder read is reported as Storage and not as
      // malformed staged data.
      if (holder_failure) return std::unexpected(RowFailure::Storage);
    } else {
      digest = domain::match_txn_row_digest(input, 0);
    }
    if (!digest) return std::unexpected(malformed);

    // 11.
    const bool row_current =
        row.outcome == kOutcomeNew ? (row.rowgen_hash && *row.rowgen_hash == *digest) : !row.rowgen_hash;
    // A New row needs a sealed digest equal to the recomputed one, and a row of another outcome
    // must have none. A mismatch clears the flag and the scan continues.
    if (!row_current) still_current = false;
  }
}

}  // namespace tovren::import_commit
