// The closing phases of a matching re-evaluation: the match result of every
// active business transaction with its change row, the key change rows, the
// per-account status counts before and after, and the run's own record,
// written last because it seals the rows of its run.
#include <map>

#include "domain/committed_vocabulary.h"
#include "domain/match_row_digest.h"
#include "domain/transaction_type.h"
#include "infrastructure/committed/reevaluation_tables.h"
#include "infrastructure/committed/results_conditions.h"

namespace tovren::committed::reevaluation_detail {
namespace {

constexpr std::size_t kPairCount = 7;
// The order here is the index used throughout: it fixes the slots of AccountCounts and the order
// in which write_counts writes its rows. For example, Conflict with Resolved is pair 3, so its
// Before count is in slot 3 and its After count in slot 7 + 3 = 10.
constexpr std::array<std::pair<std::string_view, std::string_view>, kPairCount> kPairs = {{
    {"Matched", "None"},
    {"Unmatched", "None"},
    {"Conflict", "Unresolved"},
    {"Conflict", "Resolved"},
    {"Conflict", "NeedsReview"},
    {"NotMatchable", "None"},
    {"NotApplicable", "None"},
}};

// The pair's index; an absent conflict state is "None".
ReevaluationResult<std::size_t> status_pair_index(std::string_view status, std::optional<std::string_view> conflict) {
  const std::string_view state = conflict.value_or("None");
  for (std::size_t i = 0; i < kPairCount; ++i) {
    if (kPairs[i].first == status && kPairs[i].second == state) return i;
  }
  // A combination outside the table, such as Matched with Unresolved, fails the run instead of
  // being left out of the counts.
  return fail();
}

using AccountCounts = std::array<std::int64_t, 2 * kPairCount>;  // Before pairs, then After pairs

// The four-iterator form of std::equal also compares lengths, so a stored blob shorter or longer
// than the digest is unequal and is never read past its end. An absent fingerprint equals nothing,
// which makes a first evaluation count as changed.
bool same_fingerprint(const std::optional<std::vector<std::uint8_t>>& stored, const Sha256Digest& computed) {
  return stored && std::equal(stored->begin(), stored->end(), computed.begin(), computed.end());
}

// One active transaction as the query gives it.
struct TransactionRow {
  std::int64_t transaction_id = 0;
  std::int64_t account_id = 0;
  std::string transaction_type;
  std::string raw_c;
  std::string raw_o;
  // Absent when the transaction has no phone entry for field O.
  std::optional<std::int64_t> phone_id;
  // This and the other stored fields come from a LEFT JOIN on match_result, so they are all absent
  // for a transaction that has not been evaluated before. They hold the result as it was before
  // this run overwrites it.
  std::optional<std::string> stored_status;
  std::optional<std::string> stored_conflict;
  std::optional<std::vector<std::uint8_t>> stored_fingerprint;
  std::optional<std::int64_t> stored_phone_revision;
};

// The column numbers follow the SELECT in evaluate_transactions, so a change to its column list
// must be made here too.
ReevaluationResult<TransactionRow> read_transaction(const sqlite::Statement& rows) {
  TransactionRow row;
  auto id = integer_at(rows, 0);
  auto account = integer_at(rows, 1);
  auto type = text_at(rows, 2);
  auto raw_c = text_at(rows, 3);
  auto raw_o = text_at(rows, 4);
  auto phone = optional_integer_at(rows, 5);
  auto status = optional_text_at(rows, 6);
  auto conflict = optional_text_at(rows, 7);
  auto fingerprint = optional_blob_at(rows, 8);
  auto revision = optional_integer_at(rows, 9);
  // For the optional columns this tests whether the read succeeded, not whether a value is there:
  // a NULL phone or status passes as an absent value, while a failed read ends the run.
  if (!id || !account || !type || !raw_c || !raw_o || !phone || !status || !conflict || !fingerprint || !revision) {
    return fail();
  }
  row.transaction_id = *id;
  row.account_id = *account;
  row.transaction_type = std::move(*type);
  row.raw_c = std::move(*raw_c);
  row.raw_o = std::move(*raw_o);
  row.phone_id = *phone;
  row.stored_status = std::move(*status);
  row.stored_conflict = std::move(*conflict);
  row.stored_fingerprint = std::move(*fingerprint);
  row.stored_phone_revision = *revision;
  return row;
}

// 1 and 2: every active transaction's match result (in contact-correction
// mode, those of the keys the change touched), its counts and its change row (written as the transaction is evaluated: the rows and their
// order are those of a pass over the collected records, without holding a
// record per transaction).
ReevaluationResult<std::int64_t> evaluate_transactions(sqlite::Connection& connection, RunState& run,
                                                       MatchingRunControl& control,
                                                       std::map<std::int64_t, AccountCounts>& counts) {
  const domain::RuleSet& rules = *run.inputs.rules;
  const std::span<const std::uint8_t> target(run.target);
  // Every b is active, so its match_result row is exactly its row of
  // active_match_result; joining that view instead would make SQLite build
  // the whole view in memory (every active transaction's result, with an
  // index over it) before the first row. Each b's activeness is probed
  // through its own occurrences: the active view probes every active import
  // for each transaction.
  auto rows = bound(connection,
                    "SELECT b.transaction_id,b.account_id,b.transaction_type,o.raw_c,o.raw_o,p.phone_id,m.status,"
                    "m.conflict_state,m.input_fingerprint,m.phone_revision FROM business_transaction b JOIN "
                    "transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id LEFT JOIN phone_entry p "
                    "ON p.transaction_id=b.transaction_id AND p.field_code='O' LEFT JOIN match_result m ON "
                    "m.transaction_id=b.transaction_id WHERE " TOVREN_ACTIVE_TRANSACTION_SQL("b.transaction_id")
                    " ORDER BY b.transaction_id");
  if (!rows) return std::unexpected(rows.error());
  std::int64_t evaluated = 0;
  for (;;) {
    auto more = next_row(*rows);
    if (!more) return std::unexpected(more.error());
    if (!*more) return evaluated;
    // A failure from the control ends the pass before this transaction is evaluated and is handed
    // to the caller as it is.
    if (auto stepped = control.step(); !stepped) return std::unexpected(stepped.error());
    auto read = read_transaction(*rows);
    if (!read) return std::unexpected(read.error());
    const TransactionRow& row = *read;

    const auto type = domain::transaction_type_from_label(row.transaction_type);
    if (!type) return fail();
    const std::optional<std::size_t> field = rules.matching_field(*type);
    // The query loads only the raw text and phone of column O, so a rule set that matches on
    // another column cannot be evaluated here and fails the run.
    if (field && *field != domain::kMatchingColumnO) return fail();
    // Null in three cases: the type has no matching field, the transaction has no phone entry for
    // O, or the run does not hold that phone. With a matching field, the last two are both treated
    // as having no phone.
    const PhoneSlot* phone = field && row.phone_id ? run.phones.find(*row.phone_id) : nullptr;

    // The matching input and, for a key, its holders, resolution and
    // generation.
    domain::MatchInputVariant variant = domain::MatchInputVariant::NoMatchingField;
    // The situation stays at "no phone" unless a phone is there but not Valid, in which case that
    // phone's state replaces it.
    std::uint8_t situation = domain::kInputNoPhone;
    const KeyEntry* entry = nullptr;
    if (field) {
      if (!phone) {
        variant = domain::MatchInputVariant::NotMatchable;
      } else if (phone->evaluation.state != domain::PhoneState::Valid) {
        variant = domain::MatchInputVariant::NotMatchable;
        situation = static_cast<std::uint8_t>(phone->evaluation.state);
      } else {
        variant = domain::MatchInputVariant::Key;
        if (!phone->evaluation.key) return fail();
        // May find nothing. The variant is still Key then, but with no holders, no resolution and
        // no generation.
        entry = run.keys.find(*phone->evaluation.key);
      }
    }
    // A contact correction leaves every transaction phone's evaluation as it
    // was, so only a key whose holders or resolution changed (a new
    // generation) can change a match: the other transactions are neither
    // evaluated nor counted.
    if (run.correction()) {
      // Skipped before anything is counted, so in correction mode the evaluated total, the phone
      // total and the per-account counts cover only transactions whose key was touched.
      if (entry == nullptr || !entry->touched) continue;
      ++run.phones_evaluated;
    }
    std::vector<std::int64_t> holders;
    std::optional<domain::ResolutionSummary> summary;
    if (entry) {
      // These are the holders after the change, not the ones behind the stored result; the outcome
      // and the fingerprint both rest on them.
      holders = run.keys.new_holders(*entry);
      if (entry->resolution) summary = domain::ResolutionSummary{entry->resolution->selected_contact_id,
                                                                 entry->resolution->state};
    }
    // A contact is named only when exactly one holds the key. With two or more holders the
    // decision gets their number and the resolution summary, if there is one.
    const std::optional<std::int64_t> single = holders.size() == 1 ? std::optional(holders.front()) : std::nullopt;
    const domain::MatchOutcome outcome =
        domain::decide_match_outcome(static_cast<std::uint8_t>(variant), situation, holders.size(), single, summary);

    // Gathers what the result depends on: the type text, the target rules fingerprint, the raw
    // field, the phone's evaluation, the resolution and the holders. Its digest is later compared
    // with the stored one to tell whether the transaction changed, so an input that affects the
    // outcome but is left out here would let a correction keep an outdated result.
    domain::MatchInput input;
    input.row.type_text = row.raw_c;
    input.row.matching_fingerprint = run.target;
    if (field) input.row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, row.raw_o};
    if (phone) {
      input.row.phone = domain::MatchRowPhone{
          static_cast<std::uint8_t>(phone->evaluation.state), static_cast<std::uint8_t>(phone->evaluation.reason),
          phone->evaluation.key ? std::optional<std::string>(phone->evaluation.key->to_string()) : std::nullopt};
    }
    if (entry && entry->resolution) {
      input.row.resolution = domain::MatchRowResolution{static_cast<std::uint64_t>(entry->resolution->decision_id),
                                                        static_cast<std::uint8_t>(entry->resolution->state)};
    }
    // The count must be taken before the next line moves the vector away.
    input.holder_count = holders.size();
    input.holders = std::move(holders);
    auto fingerprint = domain::match_input_fingerprint(input);
    if (!fingerprint) return fail();

    const std::string_view status = domain::match_status_name(outcome.status);
    const std::optional<std::string_view> conflict =
        outcome.conflict == domain::ConflictState::None
            ? std::nullopt
            : std::optional<std::string_view>(domain::conflict_state_name(outcome.conflict));
    // Compares with the fingerprint read before the write below, so the upsert cannot make a
    // changed transaction look unchanged.
    const bool unchanged = same_fingerprint(row.stored_fingerprint, *fingerprint);
    const std::span<const std::uint8_t> new_fingerprint(*fingerprint);
    const std::optional<std::int64_t> new_phone_revision =
        phone ? std::optional<std::int64_t>(phone->revision) : std::nullopt;
    // A rule run rewrites even an unchanged result, which refreshes its rule version and
    // evaluation time and clears explicitly_stale. A correction leaves an unchanged row as it is,
    // earlier evaluation time included.
    if (!run.correction() || !unchanged) {
      // The key and its generation are stored only for a Key input, while the phone id and
      // revision are stored whenever a phone was found. An Invalid phone therefore gives a row
      // with a phone but no key.
      const bool keyed = variant == domain::MatchInputVariant::Key;
      const std::optional<std::int64_t> generation = entry ? entry->current_generation : std::nullopt;
      if (auto written = execute(
              connection,
              "INSERT INTO match_result(transaction_id,matching_field,phone_id,phone_revision,normalized_key,"
              "key_generation_id,matching_fingerprint,input_fingerprint,rule_version,status,conflict_state,reason,"
              "attributed_contact_id,holder_count,explicitly_stale,evaluated_at) VALUES "
              "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,0,?15) ON CONFLICT(transaction_id) DO UPDATE SET "
              "matching_field=excluded.matching_field,phone_id=excluded.phone_id,phone_revision=excluded.phone_"
              "revision,normalized_key=excluded.normalized_key,key_generation_id=excluded.key_generation_id,"
              "matching_fingerprint=excluded.matching_fingerprint,input_fingerprint=excluded.input_fingerprint,"
              "rule_version=excluded.rule_version,status=excluded.status,conflict_state=excluded.conflict_state,"
              "reason=excluded.reason,attributed_contact_id=excluded.attributed_contact_id,holder_count=excluded."
              "holder_count,explicitly_stale=0,evaluated_at=excluded.evaluated_at",
              {row.transaction_id, field ? SqlArg(std::string_view("O")) : SqlArg(std::monostate{}),
               phone ? SqlArg(phone->phone_id) : SqlArg(std::monostate{}), optional_arg(new_phone_revision),
               keyed ? SqlArg(phone->evaluation.key->text()) : SqlArg(std::monostate{}),
               keyed ? optional_arg(generation) : SqlArg(std::monostate{}), target, new_fingerprint,
               rules.rule_version(), status, optional_arg(conflict), outcome.reason,
               optional_arg(outcome.attributed_contact), static_cast<std::int64_t>(input.holder_count),
               std::string_view(run.inputs.run_time)});
          !written) {
        return std::unexpected(written.error());
      }
    }

    // A first use of an account creates its array with every slot at zero. Counting happens before
    // the unchanged check further down, so transactions that get no change row still count.
    AccountCounts& account = counts[row.account_id];
    // A transaction without a stored result adds to After only, so an account's Before total can
    // be lower than its After total. Going from Conflict with NeedsReview to Matched raises slot 4
    // and slot 7 + 0 = 7.
    if (row.stored_status) {
      auto before = status_pair_index(*row.stored_status, row.stored_conflict
                                                              ? std::optional<std::string_view>(*row.stored_conflict)
                                                              : std::nullopt);
      if (!before) return std::unexpected(before.error());
      ++account[*before];
    }
    auto after = status_pair_index(status, conflict);
    if (!after) return std::unexpected(after.error());
    ++account[kPairCount + *after];
    ++evaluated;

    // The transaction's change row.
    if (run.correction()) {
      // A correction records only real changes, whereas the rule branch below writes a row for
      // each transaction it evaluates, with equal fingerprints where nothing changed.
      if (unchanged) continue;
      if (auto stepped = control.step(); !stepped) return std::unexpected(stepped.error());
      // The correction's change row needs an earlier status and fingerprint, so a touched
      // transaction that has never been evaluated fails the run.
      if (!row.stored_status || !row.stored_fingerprint) return fail();
      // An absent conflict state is written as the text "None" on both sides here, while
      // match_result stores it as NULL.
      if (auto written = execute(connection, "INSERT INTO contact_evaluation_transaction_change VALUES (?1,?2,?3,?4,?5,?6,?7,?8)",
                                 {run.run_id, row.transaction_id, std::string_view(*row.stored_status),
                                  std::string_view(row.stored_conflict ? *row.stored_conflict : "None"), status,
                                  conflict.value_or("None"), std::span<const std::uint8_t>(*row.stored_fingerprint),
                                  new_fingerprint});
          !written) {
        return std::unexpected(written.error());
      }
    } else {
      if (auto stepped = control.step(); !stepped) return std::unexpected(stepped.error());
      // NULL marks a transaction that had no stored fingerprint before this run.
      const SqlArg from = row.stored_fingerprint ? SqlArg(std::span<const std::uint8_t>(*row.stored_fingerprint))
                                                 : SqlArg(std::monostate{});
      if (auto written = execute(connection, "INSERT INTO reevaluation_transaction_change VALUES (?1,?2,?3,?4,?5,?6)",
                                 {run.run_id, row.transaction_id, from, new_fingerprint,
                                  optional_arg(row.stored_phone_revision), optional_arg(new_phone_revision)});
          !written) {
        return std::unexpected(written.error());
      }
    }
  }
}

// 3.
ReevaluationResult<> write_key_changes(sqlite::Connection& connection, RunState& run, MatchingRunControl& control) {
  // Both tables take the same four values in the same order, so only the table name depends on the
  // mode. The INSERT names no columns and so relies on the column order of the tables.
  const std::string_view sql = run.correction() ? "INSERT INTO contact_evaluation_key_change VALUES (?1,?2,?3,?4)"
                                                : "INSERT INTO reevaluation_key_change VALUES (?1,?2,?3,?4)";
  for (const KeyChange& change : run.key_changes) {
    if (auto stepped = control.step(); !stepped) return stepped;
    // A change without an earlier generation stores NULL as its starting point.
    if (auto written = execute(connection, sql,
                               {run.run_id, change.key.text(), optional_arg(change.from_generation), change.to_generation});
        !written) {
      return written;
    }
  }
  return {};
}

// 4.
ReevaluationResult<> write_counts(sqlite::Connection& connection, RunState& run, MatchingRunControl& control,
                                  const std::map<std::int64_t, AccountCounts>& counts) {
  // A rule run writes all 14 rows for each account, zeros included: two sides of seven pairs. A
  // correction writes only the pairs that occur, so there a missing row means zero.
  const std::string_view sql = run.correction() ? "INSERT INTO contact_evaluation_count VALUES (?1,?2,?3,?4,?5,?6)"
                                                : "INSERT INTO reevaluation_count VALUES (?1,?2,?3,?4,?5,?6)";
  for (const auto& [account, values] : counts) {
    for (std::size_t side = 0; side < 2; ++side) {
      for (std::size_t pair = 0; pair < kPairCount; ++pair) {
        // Side 1 with pair 2 reads slot 1 * 7 + 2 = 9, the After count of Conflict with
        // Unresolved.
        const std::int64_t count = values[side * kPairCount + pair];
        if (run.correction()) {
          // The control is stepped only in a rule run; a correction goes through its counts
          // without asking it.
          if (count < 1) continue;
        } else if (auto stepped = control.step(); !stepped) {
          return stepped;
        }
        if (auto written = execute(connection, sql,
                                   {run.run_id, account, std::string_view(side == 0 ? "Before" : "After"),
                                    kPairs[pair].first, kPairs[pair].second, count});
            !written) {
          return written;
        }
      }
    }
  }
  return {};
}

// 5, rule mode.
ReevaluationResult<> write_reevaluation_row(sqlite::Connection& connection, RunState& run, std::int64_t evaluated) {
  const MatchingRunInputs& in = run.inputs;
  // Read after the match results, key changes and counts have been written, so the finish time
  // covers them; run_time serves as the start time and as the evaluation time of the match
  // results.
  auto finished = read_clock_text(in.clock);
  if (!finished) return std::unexpected(finished.error());
  std::int64_t phones = 0;
  // The number of phones evaluated is the sum of the Before buckets, unclassified ones included.
  // Buckets of 5, 2, 0, 1 and 3 give 11.
  for (const std::int64_t bucket : run.before) phones += bucket;
  const SqlArg from = in.from_fingerprint ? SqlArg(std::span<const std::uint8_t>(*in.from_fingerprint))
                                          : SqlArg(std::monostate{});
  // The Before side has five phone counts and the After side four: the row has no column for
  // phones left unclassified. The arguments must stay in the order of the named columns, since
  // they are bound by position.
  return execute(
      connection,
      "INSERT INTO reevaluation(reevaluation_id,trigger_kind,from_rule_version,to_rule_version,from_matching_"
      "fingerprint,to_matching_fingerprint,started_at,finished_at,from_preview_revision,to_preview_revision,"
      "transactions_evaluated,phones_evaluated,phones_valid_before,phones_invalid_before,phones_unsupported_before,"
      "phones_ambiguous_before,phones_unclassified_before,phones_valid_after,phones_invalid_after,phones_unsupported_"
      "after,phones_ambiguous_after) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,"
      "?21)",
      {run.run_id, std::string_view(in.kind == 2 ? "ExplicitRules" : "ExplicitRebuild"),
       std::string_view(in.from_rule_version), in.rules->rule_version(), from,
       std::span<const std::uint8_t>(run.target), std::string_view(in.run_time), std::string_view(*finished),
       in.from_revision, in.to_revision, evaluated, phones, run.before[kValid], run.before[kInvalid],
       run.before[kUnsupported], run.before[kAmbiguous], run.before[kUnclassified], run.after[kValid],
       run.after[kInvalid], run.after[kUnsupported], run.after[kAmbiguous]});
}

// 5, contact-correction mode.
ReevaluationResult<> write_correction_record(sqlite::Connection& connection, RunState& run, std::int64_t evaluated) {
  const MatchingRunInputs& in = run.inputs;
  // One slot per state a phone can have after the run. GROUP BY gives no row for a state without
  // phones, so the zeros set here stand for those.
  std::array<std::int64_t, 4> after{};
  {
    // The After counts are read back from the database, over the effective contact phones and the
    // phones of transactions together. UNION ALL matters: the inner query selects only the state,
    // so a plain UNION would merge equal rows and count each state once.
    auto rows = bound(connection,
                      "SELECT state,count(*) FROM (SELECT state FROM contact_effective_phone UNION ALL SELECT e.state "
                      "FROM phone_entry p JOIN phone_evaluation e USING(phone_id) WHERE p.transaction_id IS NOT NULL) "
                      "GROUP BY state");
    if (!rows) return std::unexpected(rows.error());
    for (;;) {
      auto more = next_row(*rows);
      if (!more) return std::unexpected(more.error());
      if (!*more) break;
      auto state_text = text_at(*rows, 0);
      auto count = integer_at(*rows, 1);
      if (!state_text || !count) return fail();
      auto state = domain::parse_phone_state(*state_text);
      if (!state) return fail();
      // The numeric value of the parsed state is the slot, so the names in kStates must be in the
      // same order as those values.
      after[static_cast<std::size_t>(*state)] = *count;
    }
  }
  // The Before rows use all five names and the After rows the first four, so "Unclassified" has to
  // stay last.
  constexpr std::array<std::string_view, 5> kStates = {"Valid", "Invalid", "UnsupportedFormat", "Ambiguous",
                                                       "Unclassified"};
  // Zero counts are written too, unlike the per-account counts of a correction, so a run always
  // has five Before rows and four After rows here.
  for (std::size_t i = 0; i < 5; ++i) {
    if (auto written = execute(connection, "INSERT INTO contact_evaluation_phone_count VALUES (?1,?2,?3,?4)",
                               {run.run_id, std::string_view("Before"), kStates[i], in.correction->phones_before[i]});
        !written) {
      return written;
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (auto written = execute(connection, "INSERT INTO contact_evaluation_phone_count VALUES (?1,?2,?3,?4)",
                               {run.run_id, std::string_view("After"), kStates[i], after[i]});
        !written) {
      return written;
    }
  }
  auto finished = read_clock_text(in.clock);
  if (!finished) return std::unexpected(finished.error());
  // The rule version and the target fingerprint are each bound once but fill two columns, so both
  // columns of each pair hold the same value: a correction does not change the rules. The phone
  // total is the one evaluate_transactions raised for each touched transaction, not a sum of the
  // state counts above.
  return execute(connection,
                 "INSERT INTO contact_change_evaluation VALUES (?1,'ContactCorrection',NULL,?2,?2,?3,?3,?4,?5,?6,?7)",
                 {run.run_id, in.rules->rule_version(), std::span<const std::uint8_t>(run.target),
                  std::string_view(in.run_time), std::string_view(*finished), evaluated, run.phones_evaluated});
}

}  // namespace

// The order matters: the first pass fills `counts` and gives the evaluated total, which the later
// steps write out. The first failure returns at once and nothing here undoes the rows already
// written, so they last until the caller rolls back its transaction.
ReevaluationResult<> record_matching_run(sqlite::Connection& connection, RunState& run, MatchingRunControl& control) {
  std::map<std::int64_t, AccountCounts> counts;
  auto evaluated = evaluate_transactions(connection, run, control, counts);
  if (!evaluated) return std::unexpected(evaluated.error());
  if (auto done = write_key_changes(connection, run, control); !done) return done;
  if (auto done = write_counts(connection, run, control, counts); !done) return done;
  return run.correction() ? write_correction_record(connection, run, *evaluated)
                          : write_reevaluation_row(connection, run, *evaluated);
}

}  // namespace tovren::committed::reevaluation_detail
