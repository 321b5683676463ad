// The self-check driver and its own five steps: the classification counts
// and introduced rows, the account totals, and the three walks over the
// staged records (transaction ownership, raw texts of duplicates, the
// classification of each record with the total).
#include "application/import/commit/self_check.h"

#include <limits>

#include "application/import/commit/self_check_readers.h"
#include "application/import/commit/self_check_recounts.h"
#include "application/import/commit/self_check_statement_walk.h"
#include "application/import/commit/self_check_steps.h"
#include "application/import/commit/self_check_test_hook.h"

namespace tovren::import_commit {

using namespace self_check;

namespace {

// Source kind 1 is a contact import; any other value is checked as a statement import.
bool is_contact_import(const SelfCheckContext& context) { return context.header.source_kind == 1; }

// A function-local static exists from its first use, so the hook can be installed at any point of
// start-up. It begins empty, which means no call, and it is shared by the whole process without a
// lock.
SelfCheckHook& installed_hook() {
  static SelfCheckHook hook;
  return hook;
}

// The 37 columns stand in the order of StagedRow::raw, from raw_a at index 0 to raw_z at 25 and
// raw_ak at 36. Texts are compared by position, so this list and the one below must keep that
// order.
constexpr std::string_view kOccurrenceTextsByIdSql =
    "SELECT raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, "
    "raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, "
    "raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak FROM transaction_occurrence WHERE "
    "occurrence_id=?1;";
// Finds the occurrence by its place in the import instead of by id, for a staged row that knows
// only the source row it repeats.
constexpr std::string_view kOccurrenceTextsByRecordSql =
    "SELECT raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, "
    "raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, "
    "raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak FROM transaction_occurrence WHERE "
    "import_id=?1 AND source_record=?2;";

// The 37 raw texts of one occurrence, read by one of the two statements.
template <typename... Args>
Checked<std::array<std::string, 37>> read_occurrence_raw_texts(sqlite::Connection& workspace, std::string_view sql,
                                                               const Args&... args) {
  Query q(workspace, sql);
  (q.bind(args), ...);
  auto row = q.next();
  // The caller expects the occurrence to exist, so a missing row is a query failure here, not a
  // difference.
  if (!row || !*row) return fail(kQuery);
  std::array<std::string, 37> texts;
  for (int i = 0; i < 37; ++i) texts[static_cast<std::size_t>(i)] = q.text(i);
  // The reads are judged once, after all 37, so one undecodable text discards the whole array.
  if (!q.decoded()) return fail(kQuery);
  return texts;
}

// Lets an in-file duplicate be judged by the outcome of the row it repeats.
Checked<std::int64_t> read_staged_outcome(sqlite::Connection& scratch, std::int64_t source_row) {
  return single_integer(scratch, "SELECT outcome FROM transactions WHERE source_row=?1;", source_row);
}

// 255 with `differs` set when the account's committed records of this
// import do not number `total`; 0 when a statement fails or the account has
// no row.
std::uint8_t check_account_total(const SelfCheckContext& context, Recounts& recounts, std::string_view account,
                                 std::int64_t total, bool& differs) {
  auto account_id = single_integer(context.workspace, "SELECT account_id FROM account WHERE raw_d=?1;", account);
  if (!account_id) return 0;
  auto committed = recounts.occurrences();
  if (!committed) return 0;
  const auto found = (*committed)->account_records.find(*account_id);
  // An account without an entry in the recount has 0 committed records: a staged total of 0 agrees
  // with it, a total of 3 sets `differs`. The flag is only raised here, so a later account cannot
  // clear it.
  if ((found == (*committed)->account_records.end() ? 0 : found->second) != total) differs = true;
  return kPass;
}

}  // namespace

// Replaces the hook of the whole process; an empty one switches the call off.
void set_self_check_hook(SelfCheckHook hook) { installed_hook() = std::move(hook); }

namespace {

RowWritesHook& installed_row_writes_hook() {
  static RowWritesHook hook;
  return hook;
}

}  // namespace

void set_row_writes_hook(RowWritesHook hook) { installed_row_writes_hook() = std::move(hook); }

// Does nothing until a hook is installed.
void call_row_writes_hook() {
  if (const RowWritesHook& hook = installed_row_writes_hook()) hook();
}

namespace self_check {

// Compares the staged header's counts with what the workspace holds for this import, then the
// number of New records with the contacts or transactions the import introduced. A difference
// answers 0 at once; a failing count answers its own error.
Byte classification_counts(const SelfCheckContext& context, Recounts& recounts) {
  const StagedHeader& h = context.header;
  if (is_contact_import(context)) {
    const std::array<std::pair<std::string_view, std::int64_t>, 3> cards = {
        {{"New", h.card_new}, {"Duplicate", h.card_duplicate}, {"Empty", h.card_empty}}};
    for (const auto& [classification, staged] : cards) {
      auto count = single_integer(context.workspace,
                                  "SELECT count(*) FROM card_occurrence WHERE import_id=?1 AND classification=?2;",
                                  context.import_id, classification);
      if (!count) return count.error();
      if (*count != staged) return 0;
    }
    auto introduced = single_integer(context.workspace, "SELECT count(*) FROM contact WHERE introduced_import_id=?1;",
                                     context.import_id);
    if (!introduced) return introduced.error();
    // Only a New card introduces a contact. With 5 New, 2 Duplicate and 1 Empty, exactly 5
    // contacts must name this import as their introducer, whatever the cards' own classifications
    // say.
    return *introduced == h.card_new ? kPass : 0;
  }
  auto occurrences = recounts.occurrences();
  if (!occurrences) return occurrences.error();
  // In the order of kOccurrenceClassifications.
  const std::array<std::int64_t, 4> staged = {h.txn_new, h.txn_duplicate, h.txn_infile, h.empty_rows};
  // The index ties the staged count to the recount, so both arrays must keep the same order of
  // classifications.
  for (std::size_t i = 0; i < staged.size(); ++i) {
    if ((*occurrences)->by_classification[i] != staged[i]) return 0;
  }
  auto introduced = recounts.introduced_transactions();
  if (!introduced) return introduced.error();
  // Repeated and empty rows introduce no transaction, so the introduced ones must equal the New
  // rows alone.
  return *introduced == h.txn_new ? kPass : 0;
}

// Adds up the staged summaries per account and compares each sum with the account's committed
// records. The rows come sorted by account, so a change of account closes a group: A 3, A 2, B 4
// checks A with 5 when B appears, and B with 4 after the loop. Without that order an account could
// be checked with part of its sum.
Byte account_totals(const SelfCheckContext& context, Recounts& recounts) {
  if (is_contact_import(context)) return kPass;
  Query q(context.scratch,
          "SELECT account, classification, type, direction, status, conflict, record_count, earliest_at, latest_at, "
          "amount_sum_minor, total_sum_minor, fee_sum_minor, total_present_count, fee_present_count FROM "
          "txn_summaries ORDER BY account ASC, classification ASC, type ASC, direction ASC, status ASC, conflict "
          "ASC;");
  // A difference is remembered rather than answered at once, so that a query failure further on
  // still takes precedence over it.
  bool differs = false;
  std::optional<std::string> group;
  std::int64_t total = 0;
  for (;;) {
    auto row = q.next();
    if (!row) return kQuery;
    if (!*row) break;
    std::string account = q.text(0);
    // The values are not needed, but reading them puts their types under the decoded() test below,
    // so a malformed summary row fails the step.
    for (const int c : {1, 2, 3, 4, 5}) (void)q.integer(c);
    const std::int64_t records = q.integer(6);
    for (const int c : {7, 8, 9, 10, 11}) (void)q.text(c);
    (void)q.integer(12);
    (void)q.integer(13);
    if (!q.decoded()) return kQuery;
    if (group && *group != account) {
      // The helper's 0 means a failed lookup, not a difference; it is turned into the query
      // failure here, while a difference travels through `differs`.
      if (check_account_total(context, recounts, *group, total, differs) != kPass) return kQuery;
      total = 0;
    }
    // The text is moved only when a new group starts, and `account` is not used after that.
    if (!group || *group != account) group = std::move(account);
    // Saturating at the largest signed value.
    total = (records > 0 && total > std::numeric_limits<std::int64_t>::max() - records)
                ? std::numeric_limits<std::int64_t>::max()
                : total + records;
  }
  // The last account has no following row to close it. With no summaries at all there is no group
  // and the step passes.
  if (group && check_account_total(context, recounts, *group, total, differs) != kPass) return kQuery;
  return differs ? 0 : kPass;
}

}  // namespace self_check

// Run alone, a step makes its own recounts; statement_self_check instead hands one Recounts to the
// steps that can use it.
std::uint8_t check_classification_counts(const SelfCheckContext& context) {
  Recounts recounts(context);
  return classification_counts(context, recounts);
}

std::uint8_t check_account_totals(const SelfCheckContext& context) {
  Recounts recounts(context);
  return account_totals(context, recounts);
}

namespace self_check {

// Tests that exactly one transaction carries the row's number and that the right import introduced
// it: this one for a New row, another for a Duplicate, and for an in-file duplicate whichever its
// first row calls for. False is a difference; an error means the question could not be answered.
Checked<bool> ownership_row(const SelfCheckContext& context, RowLookups& lookups) {
  const StagedRow& row = lookups.row();
  if (row.outcome == kOutcomeEmpty) return true;
  // The transactions with the row's number, counted by stepping them; the
  // introducing import is read from the first when there is exactly one.
  Query q(context.workspace, "SELECT introduced_import_id FROM business_transaction WHERE transaction_number=?1;");
  q.bind(row.raw[0]);
  std::int64_t count = 0;
  std::optional<std::int64_t> first;  // none unless the first value is an integer
  for (;;) {
    auto found = q.next();
    if (!found) return fail(kQuery);
    if (!*found) break;
    // The walk goes on after the second match, so a failure in a later step is still answered as
    // such.
    if (++count == 1) {
      first = q.optional_integer(0);
      // An unreadable first value is not reported yet: with two matches the count already decides,
      // and only a single match needs the value.
      if (!q.decoded()) first.reset();
    }
  }
  // No transaction and several are the same difference: the number must lead to one owner.
  if (count != 1) return false;
  if (!first) return fail(kQuery);
  const std::int64_t introducing = *first;
  bool introduced_here_expected = false;
  if (row.outcome == kOutcomeNew) {
    introduced_here_expected = true;
  } else if (row.outcome == kOutcomeDuplicate) {
    introduced_here_expected = false;
  } else {
    // If row 9 repeats row 4 and row 4 is New, the transaction must have been introduced here; if
    // row 4 is itself a Duplicate of a committed transaction, it must come from another import. A
    // row that names no first row cannot be judged and is bad staging data.
    if (!row.first_staged_row) return fail(kBad);
    auto first_outcome = read_staged_outcome(context.scratch, *row.first_staged_row);
    if (!first_outcome) return fail(first_outcome.error());
    introduced_here_expected = *first_outcome == kOutcomeNew;
  }
  // Comparing the two truth values catches both directions: a transaction wrongly introduced here
  // and one wrongly left to another import.
  return (introducing == context.import_id) == introduced_here_expected;
}

// Tests that a repeated row has the very texts of what it repeats. A Duplicate is held against the
// occurrence that introduced the committed transaction, an in-file duplicate against the
// occurrence this import wrote for the first row. New and empty rows repeat nothing and pass.
Checked<bool> duplicate_texts_row(const SelfCheckContext& context, RowLookups& lookups) {
  const StagedRow& row = lookups.row();
  Checked<std::array<std::string, 37>> texts;
  if (row.outcome == kOutcomeDuplicate) {
    // The outcome promises a link to the committed transaction; without it there is nothing to
    // compare, which is bad staging data rather than a difference.
    if (!row.related_committed_transaction_id) return fail(kBad);
    auto occurrence = single_integer(context.workspace,
                                     "SELECT introducing_occurrence_id FROM business_transaction WHERE "
                                     "transaction_id=?1;",
                                     *row.related_committed_transaction_id);
    if (!occurrence) return fail(occurrence.error());
    texts = read_occurrence_raw_texts(context.workspace, kOccurrenceTextsByIdSql, *occurrence);
  } else if (row.outcome == kOutcomeInFileDuplicate) {
    if (!row.first_staged_row) return fail(kBad);
    // The first row's staged number is used as the source_record of its written occurrence, so
    // this works only after the import's occurrences are in the workspace.
    texts = read_occurrence_raw_texts(context.workspace, kOccurrenceTextsByRecordSql, context.import_id,
                                      *row.first_staged_row);
  } else {
    return true;
  }
  if (!texts) return fail(texts.error());
  // One differing text among the 37 is enough for false; there is no trimming or other tolerance.
  return *texts == row.raw;
}

Checked<bool> classification_row(const SelfCheckContext&, RowLookups& lookups) {
  const StagedRow& row = lookups.row();
  // An outcome without a classification name is bad staging data, answered before the workspace is
  // asked.
  const auto expected = outcome_classification(row.outcome);
  if (!expected) return fail(kBad);
  auto written = lookups.occurrence_classification();
  if (!written) return fail(written.error());
  return *written == *expected;
}

// Completes the walk with the total. A walk that ended in a failure is passed on unchanged, but a
// 3 still goes through the count, so that a failing count outranks the difference.
Byte finish_record_classifications(const SelfCheckContext& context, Byte walked) {
  if (walked != kPass && walked != 3) return walked;
  auto total = single_integer(context.workspace, "SELECT count(*) FROM transaction_occurrence WHERE import_id=?1;",
                              context.import_id);
  if (!total) return total.error();
  // The walk looks only from staged rows to written ones; the total catches written rows that no
  // staged row accounts for. With 10 records read and 11 occurrences the answer is 3 even if the
  // 10 agree.
  return (walked == kPass && *total == context.header.records_read) ? kPass : 3;
}

}  // namespace self_check

// Runs the row walk for this one step; the full statement check takes the same answer from a walk
// shared with six others.
std::uint8_t check_transaction_ownership(const SelfCheckContext& context) {
  return walk_one(context, WalkStep::Ownership);
}

std::uint8_t check_duplicate_raw_texts(const SelfCheckContext& context) {
  return walk_one(context, WalkStep::DuplicateTexts);
}

std::uint8_t check_record_classifications(const SelfCheckContext& context) {
  if (!is_contact_import(context)) {
    return finish_record_classifications(context, walk_one(context, WalkStep::Classifications));
  }
  bool differs = false;
  Query cards(context.scratch, kStagedCardsSql);
  for (;;) {
    auto next = cards.next();
    if (!next) return kQuery;
    if (!*next) break;
    auto card = decode_staged_card(cards);
    if (!card) return card.error();
    // After the first difference the remaining cards are still read and decoded, since a failure
    // among them outranks the 3, but their workspace lookups are spared.
    if (differs) continue;
    const auto expected = card_classification(card->classification);
    if (!expected) return kBad;
    Query q(context.workspace, "SELECT classification FROM card_occurrence WHERE import_id=?1 AND card_ordinal=?2;");
    q.bind(context.import_id).bind(card->card_ordinal);
    auto found = q.next();
    // A staged card without a written occurrence ends as a query failure, unlike a card written
    // under another classification.
    if (!found || !*found) return kQuery;
    const std::string written = q.text(0);
    if (!q.decoded()) return kQuery;
    if (written != *expected) differs = true;
  }
  auto total =
      single_integer(context.workspace, "SELECT count(*) FROM card_occurrence WHERE import_id=?1;", context.import_id);
  if (!total) return total.error();
  // As for statement rows, the total finds card occurrences that no staged card asked for.
  return (!differs && *total == context.header.records_read) ? kPass : 3;
}

namespace {

using Step = std::uint8_t (*)(const SelfCheckContext&);

// The first answer other than 255 of `steps`, run in order.
Byte first_failure(const SelfCheckContext& context, std::span<const Step> steps) {
  for (const Step step : steps) {
    if (const Byte answer = step(context); answer != kPass) return answer;
  }
  return kPass;
}

// A contact import: every step on its own, in order.
Byte contact_self_check(const SelfCheckContext& context) {
  // The order decides the answer when several steps would fail, as only the first failure is
  // reported. The reference check stands apart because it takes the connection and the import id
  // instead of the context.
  constexpr std::array<Step, 17> kSteps = {
      check_classification_counts,   check_account_totals,
      check_transaction_ownership,   check_duplicate_raw_texts,
      check_record_classifications,  check_card_occurrences,
      check_duplicate_cards,         check_restoration_choice,
      check_phone_entries,           check_phone_summaries,
      check_key_generations,         check_match_outcomes,
      check_match_provenance,        check_unlinked_rows,
      check_import_record,           check_warning_acknowledgements,
      check_activation_chain};
  if (const Byte answer = first_failure(context, kSteps); answer != kPass) return answer;
  return check_import_references(context.workspace, context.import_id);
}

// A statement import: the same steps in the same order, those that compare
// staged rows answered from one walk of them.
Byte statement_self_check(const SelfCheckContext& context) {
  // One Recounts serves the steps below that take it, so they judge the same recount.
  Recounts recounts(context);
  if (const Byte answer = classification_counts(context, recounts); answer != kPass) return answer;
  if (const Byte answer = account_totals(context, recounts); answer != kPass) return answer;
  constexpr std::array<WalkStep, kWalkSteps> kWalked = {WalkStep::Ownership,    WalkStep::DuplicateTexts,
                                                        WalkStep::Classifications, WalkStep::PhoneEntries,
                                                        WalkStep::Generations, WalkStep::Outcomes,
                                                        WalkStep::Provenance};
  // The walk covers its seven steps before any of their answers is looked at. The answers are then
  // taken up one by one between the other steps, so the first failure reported is the one a
  // step-by-step run would give.
  const WalkAnswers walked = walk_statement_rows(context, kWalked);
  // The answer is read without testing that it is there, so a step asked for below must be listed
  // in kWalked. The step's own number is the index, not its place in that list.
  const auto answer_of = [&](WalkStep step) { return *walked[static_cast<std::size_t>(step)]; };
  if (const Byte answer = answer_of(WalkStep::Ownership); answer != kPass) return answer;
  if (const Byte answer = answer_of(WalkStep::DuplicateTexts); answer != kPass) return answer;
  // The walk alone does not settle this step; the total of occurrences is still to be compared.
  if (const Byte answer = finish_record_classifications(context, answer_of(WalkStep::Classifications));
      answer != kPass) {
    return answer;
  }
  // These run for a statement import as well, at the same place in the order as for a contact
  // import.
  constexpr std::array<Step, 3> kCards = {check_card_occurrences, check_duplicate_cards, check_restoration_choice};
  if (const Byte answer = first_failure(context, kCards); answer != kPass) return answer;
  if (const Byte answer = finish_phone_entries(context, answer_of(WalkStep::PhoneEntries)); answer != kPass) {
    return answer;
  }
  if (const Byte answer = phone_summaries(context, recounts); answer != kPass) return answer;
  if (const Byte answer = finish_statement_generations(context, answer_of(WalkStep::Generations));
      answer != kPass) {
    return answer;
  }
  if (const Byte answer = answer_of(WalkStep::Outcomes); answer != kPass) return answer;
  if (const Byte answer = answer_of(WalkStep::Provenance); answer != kPass) return answer;
  if (const Byte answer = unlinked_rows(context, recounts); answer != kPass) return answer;
  constexpr std::array<Step, 3> kAfter = {check_import_record, check_warning_acknowledgements,
                                          check_activation_chain};
  if (const Byte answer = first_failure(context, kAfter); answer != kPass) return answer;
  // The recounts are handed on so that the introduced transactions need not be counted by a
  // separate statement.
  return import_references(context.workspace, context.import_id, &recounts);
}

}  // namespace

// The hook runs before the first step, so whatever it does to the workspace or the staging is seen
// by the whole check.
std::uint8_t commit_self_check(const SelfCheckContext& context) {
  if (const SelfCheckHook& hook = installed_hook()) hook(context);
  return is_contact_import(context) ? contact_self_check(context) : statement_self_check(context);
}

namespace {

// Walks every row of "PRAGMA foreign_key_check;" (child table, parent
// table) to the end, handing each to `visit`; a failure anywhere in the walk
// is kQuery, whatever was visited before. Nothing is kept: an import of a
// million rows has a violation per row until its committed_import row exists.
template <typename Visit>
Checked<void> walk_foreign_key_violations(sqlite::Connection& connection, Visit&& visit) {
  Query q(connection, "PRAGMA foreign_key_check;");
  for (;;) {
    auto row = q.next();
    if (!row) return fail(kQuery);
    if (!*row) return {};
    const std::string table = q.text(0);
    const std::string parent = q.text(2);
    // Both names are tested before the visit, so the visitor does not see a half-read violation.
    if (!q.decoded()) return fail(kQuery);
    visit(table, parent);
  }
}

}  // namespace

std::uint8_t check_import_references(sqlite::Connection& workspace, std::int64_t import_id) {
  return import_references(workspace, import_id, nullptr);
}

// Before the import's committed_import row exists, the rows that refer to it violate their foreign
// key. The check turns this to use: each table must show exactly as many violations toward
// committed_import as it has rows of this import, and no other violation may exist. It must
// therefore run before that row is written.
Byte self_check::import_references(sqlite::Connection& workspace, std::int64_t import_id, Recounts* recounts) {
  struct Counted {
    std::string_view table;
    std::string_view sql;
  };
  // Each query counts by the column that holds the import id in its table, whose name varies. A
  // table that refers to committed_import but is missing here would make its violations
  // unexpected.
  static constexpr std::array<Counted, 16> kTables = {{
      {"source_file", "SELECT count(*) FROM source_file WHERE first_import_id=?1;"},
      {"import_header", "SELECT count(*) FROM import_header WHERE import_id=?1;"},
      {"account", "SELECT count(*) FROM account WHERE introduced_import_id=?1;"},
      {"business_transaction", "SELECT count(*) FROM business_transaction WHERE introduced_import_id=?1;"},
      {"transaction_occurrence", "SELECT count(*) FROM transaction_occurrence WHERE import_id=?1;"},
      {"contact", "SELECT count(*) FROM contact WHERE introduced_import_id=?1;"},
      {"card_occurrence", "SELECT count(*) FROM card_occurrence WHERE import_id=?1;"},
      {"phone_entry", "SELECT count(*) FROM phone_entry WHERE introduced_import_id=?1;"},
      {"import_finding", "SELECT count(*) FROM import_finding WHERE import_id=?1;"},
      {"import_warning_ack", "SELECT count(*) FROM import_warning_ack WHERE import_id=?1;"},
      {"import_transaction_summary", "SELECT count(*) FROM import_transaction_summary WHERE import_id=?1;"},
      {"import_phone_summary", "SELECT count(*) FROM import_phone_summary WHERE import_id=?1;"},
      {"account_activation", "SELECT count(*) FROM account_activation WHERE import_id=?1;"},
      {"reevaluation", "SELECT count(*) FROM reevaluation WHERE trigger_import_id=?1;"},
      {"contact_reimport_choice", "SELECT count(*) FROM contact_reimport_choice WHERE import_id=?1;"},
      {"contact_change_batch", "SELECT count(*) FROM contact_change_batch WHERE import_id=?1;"},
  }};
  struct Expected {
    std::string_view table;
    std::int64_t remaining = 0;
  };
  std::vector<Expected> expected;
  for (const Counted& counted : kTables) {
    auto count = recounts && counted.table == "business_transaction" ? recounts->introduced_transactions()
                                                                      : single_integer(workspace, counted.sql, import_id);
    if (!count) return count.error();
    // A table without rows of this import gets no entry, so a single violation in it is already
    // unexpected.
    if (*count > 0) expected.push_back({counted.table, *count});
  }
  // The verdict of the first unexpected violation stands once the walk has
  // ended without a failure.
  bool unexpected = false;
  auto walked = walk_foreign_key_violations(workspace, [&](const std::string& table, const std::string& parent) {
    // Later violations no longer matter for the verdict, but the walk still runs to its end to
    // find a failure.
    if (unexpected) return;
    Expected* entry = nullptr;
    for (Expected& e : expected) {
      if (e.table == table && parent == "committed_import") {
        entry = &e;
        break;
      }
    }
    // A table with 3 rows goes from 3 to 0 over three violations; a fourth makes it -1 and is
    // unexpected. So is a violation toward a parent other than committed_import, which finds no
    // entry.
    if (!entry || --entry->remaining < 0) unexpected = true;
  });
  // A failed walk is answered before the verdict, since its counts are incomplete.
  if (!walked) return walked.error();
  if (unexpected) return kSelfCheckForeignKeys;
  for (const Expected& e : expected) {
    // A remainder means a counted row raised no violation: 3 rows and 2 violations leave 1, so one
    // reference did not behave as one to a row still to be written.
    if (e.remaining != 0) return kSelfCheckForeignKeys;
  }
  return kPass;
}

// The plain form, which expects no violation at all; it can pass only once the import's
// committed_import row exists or nothing refers to it.
std::uint8_t check_foreign_keys(sqlite::Connection& workspace) {
  bool any = false;
  auto walked = walk_foreign_key_violations(workspace, [&](const std::string&, const std::string&) { any = true; });
  // A walk that broke off proves nothing, even if it had already met a violation, so the query
  // failure comes first.
  if (!walked) return kSelfCheckQueryFailure;
  return any ? kSelfCheckForeignKeys : kSelfCheckPassed;
}

}  // namespace tovren::import_commit
