// The self-check driver and its own five steps: the classification counts
// and introduced rows, the account totals, and the three walks over the
// staged records (transaction ownership, raw texts of duplicates, the
// classification of each record with the total).
#include "application/import/commit/self_check.h"

#include <limits>

#include "application/import/commit/self_check_readers.h"
#include "application/import/commit/self_check_steps.h"
#include "application/import/commit/self_check_test_hook.h"

namespace tovren::import_commit {

using namespace self_check;

namespace {

bool is_contact_import(const SelfCheckContext& context) { return context.header.source_kind == 1; }

SelfCheckHook& installed_hook() {
  static SelfCheckHook hook;
  return hook;
}

constexpr std::string_view kOccurrenceTextsByIdSql =
    "SELECT raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, "
    "raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, "
    "raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak FROM transaction_occurrence WHERE "
    "occurrence_id=?1;";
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
  if (!row || !*row) return fail(kQuery);
  std::array<std::string, 37> texts;
  for (int i = 0; i < 37; ++i) texts[static_cast<std::size_t>(i)] = q.text(i);
  if (!q.decoded()) return fail(kQuery);
  return texts;
}

Checked<std::int64_t> read_staged_outcome(sqlite::Connection& scratch, std::int64_t source_row) {
  return single_integer(scratch, "SELECT outcome FROM transactions WHERE source_row=?1;", source_row);
}

// 255 with `differs` set when the account's committed records of this
// import do not number `total`; 0 when a statement fails or the account has
// no row.
std::uint8_t check_account_total(const SelfCheckContext& context, std::string_view account, std::int64_t total,
                                 bool& differs) {
  auto account_id = single_integer(context.workspace, "SELECT account_id FROM account WHERE raw_d=?1;", account);
  if (!account_id) return 0;
  auto committed = single_integer(context.workspace,
                                  "SELECT count(*) FROM business_transaction b CROSS JOIN transaction_occurrence o ON "
                                  "o.transaction_id=b.transaction_id WHERE b.account_id=?2 AND o.import_id=?1 AND "
                                  "o.classification<>'EmptyRow';",
                                  context.import_id, *account_id);
  if (!committed) return 0;
  if (*committed != total) differs = true;
  return kPass;
}

}  // namespace

void set_self_check_hook(SelfCheckHook hook) { installed_hook() = std::move(hook); }

std::uint8_t check_classification_counts(const SelfCheckContext& context) {
  const StagedHeader& h = context.header;
  const bool contacts = is_contact_import(context);
  struct Pair {
    std::string_view classification;
    std::int64_t staged;
  };
  const std::array<Pair, 4> statement = {
      {{"New", h.txn_new}, {"Duplicate", h.txn_duplicate}, {"InFileDuplicate", h.txn_infile}, {"EmptyRow", h.empty_rows}}};
  const std::array<Pair, 3> cards = {{{"New", h.card_new}, {"Duplicate", h.card_duplicate}, {"Empty", h.card_empty}}};
  const std::string_view count_sql =
      contacts ? "SELECT count(*) FROM card_occurrence WHERE import_id=?1 AND classification=?2;"
               : "SELECT count(*) FROM transaction_occurrence WHERE import_id=?1 AND classification=?2;";
  const std::span<const Pair> pairs = contacts ? std::span<const Pair>(cards) : std::span<const Pair>(statement);
  for (const Pair& pair : pairs) {
    auto count = single_integer(context.workspace, count_sql, context.import_id, pair.classification);
    if (!count) return count.error();
    if (*count != pair.staged) return 0;
  }
  auto introduced = single_integer(context.workspace,
                                   contacts ? "SELECT count(*) FROM contact WHERE introduced_import_id=?1;"
                                            : "SELECT count(*) FROM business_transaction WHERE introduced_import_id=?1;",
                                   context.import_id);
  if (!introduced) return introduced.error();
  return *introduced == (contacts ? h.card_new : h.txn_new) ? kPass : 0;
}

std::uint8_t check_account_totals(const SelfCheckContext& context) {
  if (is_contact_import(context)) return kPass;
  Query q(context.scratch,
          "SELECT account, classification, type, direction, status, conflict, record_count, earliest_at, latest_at, "
          "amount_sum_minor, total_sum_minor, fee_sum_minor, total_present_count, fee_present_count FROM "
          "txn_summaries ORDER BY account ASC, classification ASC, type ASC, direction ASC, status ASC, conflict "
          "ASC;");
  bool differs = false;
  std::optional<std::string> group;
  std::int64_t total = 0;
  for (;;) {
    auto row = q.next();
    if (!row) return kQuery;
    if (!*row) break;
    std::string account = q.text(0);
    for (const int c : {1, 2, 3, 4, 5}) (void)q.integer(c);
    const std::int64_t records = q.integer(6);
    for (const int c : {7, 8, 9, 10, 11}) (void)q.text(c);
    (void)q.integer(12);
    (void)q.integer(13);
    if (!q.decoded()) return kQuery;
    if (group && *group != account) {
      if (check_account_total(context, *group, total, differs) != kPass) return kQuery;
      total = 0;
    }
    if (!group || *group != account) group = std::move(account);
    // Saturating at the largest signed value.
    total = (records > 0 && total > std::numeric_limits<std::int64_t>::max() - records)
                ? std::numeric_limits<std::int64_t>::max()
                : total + records;
  }
  if (group && check_account_total(context, *group, total, differs) != kPass) return kQuery;
  return differs ? 0 : kPass;
}

std::uint8_t check_transaction_ownership(const SelfCheckContext& context) {
  StagedTransactions rows(context.scratch);
  bool differs = false;
  for (;;) {
    auto next = rows.next();
    if (!next) return next.error();
    if (!*next) break;
    const StagedRow& row = **next;
    if (differs || row.outcome == kOutcomeEmpty) continue;
    auto count = single_integer(context.workspace,
                                "SELECT count(*) FROM business_transaction WHERE transaction_number=?1;", row.raw[0]);
    if (!count) return count.error();
    if (*count != 1) {
      differs = true;
      continue;
    }
    Query q(context.workspace, "SELECT introduced_import_id FROM business_transaction WHERE transaction_number=?1;");
    q.bind(row.raw[0]);
    auto found = q.next();
    if (!found || !*found) return kQuery;
    const std::int64_t introducing = q.integer(0);
    if (!q.decoded()) return kQuery;
    bool introduced_here_expected = false;
    if (row.outcome == kOutcomeNew) {
      introduced_here_expected = true;
    } else if (row.outcome == kOutcomeDuplicate) {
      introduced_here_expected = false;
    } else {
      if (!row.first_staged_row) return kBad;
      auto first = read_staged_outcome(context.scratch, *row.first_staged_row);
      if (!first) return first.error();
      introduced_here_expected = *first == kOutcomeNew;
    }
    if ((introducing == context.import_id) != introduced_here_expected) differs = true;
  }
  return differs ? 1 : kPass;
}

std::uint8_t check_duplicate_raw_texts(const SelfCheckContext& context) {
  StagedTransactions rows(context.scratch);
  bool differs = false;
  for (;;) {
    auto next = rows.next();
    if (!next) return next.error();
    if (!*next) break;
    const StagedRow& row = **next;
    if (differs) continue;
    Checked<std::array<std::string, 37>> texts;
    if (row.outcome == kOutcomeDuplicate) {
      if (!row.related_committed_transaction_id) return kBad;
      auto occurrence = single_integer(context.workspace,
                                       "SELECT introducing_occurrence_id FROM business_transaction WHERE "
                                       "transaction_id=?1;",
                                       *row.related_committed_transaction_id);
      if (!occurrence) return occurrence.error();
      texts = read_occurrence_raw_texts(context.workspace, kOccurrenceTextsByIdSql, *occurrence);
    } else if (row.outcome == kOutcomeInFileDuplicate) {
      if (!row.first_staged_row) return kBad;
      texts = read_occurrence_raw_texts(context.workspace, kOccurrenceTextsByRecordSql, context.import_id,
                                        *row.first_staged_row);
    } else {
      continue;
    }
    if (!texts) return texts.error();
    if (*texts != row.raw) differs = true;
  }
  return differs ? 2 : kPass;
}

std::uint8_t check_record_classifications(const SelfCheckContext& context) {
  bool differs = false;
  if (!is_contact_import(context)) {
    StagedTransactions rows(context.scratch);
    for (;;) {
      auto next = rows.next();
      if (!next) return next.error();
      if (!*next) break;
      const StagedRow& row = **next;
      if (differs) continue;
      const auto expected = outcome_classification(row.outcome);
      if (!expected) return kBad;
      Query q(context.workspace,
              "SELECT classification FROM transaction_occurrence WHERE import_id=?1 AND source_record=?2;");
      q.bind(context.import_id).bind(row.source_row);
      auto found = q.next();
      if (!found || !*found) return kQuery;
      const std::string written = q.text(0);
      if (!q.decoded()) return kQuery;
      if (written != *expected) differs = true;
    }
  } else {
    Query cards(context.scratch, kStagedCardsSql);
    for (;;) {
      auto next = cards.next();
      if (!next) return kQuery;
      if (!*next) break;
      auto card = decode_staged_card(cards);
      if (!card) return card.error();
      if (differs) continue;
      const auto expected = card_classification(card->classification);
      if (!expected) return kBad;
      Query q(context.workspace,
              "SELECT classification FROM card_occurrence WHERE import_id=?1 AND card_ordinal=?2;");
      q.bind(context.import_id).bind(card->card_ordinal);
      auto found = q.next();
      if (!found || !*found) return kQuery;
      const std::string written = q.text(0);
      if (!q.decoded()) return kQuery;
      if (written != *expected) differs = true;
    }
  }
  auto total = single_integer(context.workspace,
                              is_contact_import(context) ? "SELECT count(*) FROM card_occurrence WHERE import_id=?1;"
                                                         : "SELECT count(*) FROM transaction_occurrence WHERE "
                                                           "import_id=?1;",
                              context.import_id);
  if (!total) return total.error();
  return (!differs && *total == context.header.records_read) ? kPass : 3;
}

std::uint8_t commit_self_check(const SelfCheckContext& context) {
  if (const SelfCheckHook& hook = installed_hook()) hook(context);
  using Step = std::uint8_t (*)(const SelfCheckContext&);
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
  for (const Step step : kSteps) {
    if (const std::uint8_t answer = step(context); answer != kPass) return answer;
  }
  return check_import_references(context.workspace, context.import_id);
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
    if (!q.decoded()) return fail(kQuery);
    visit(table, parent);
  }
}

}  // namespace

std::uint8_t check_import_references(sqlite::Connection& workspace, std::int64_t import_id) {
  struct Counted {
    std::string_view table;
    std::string_view sql;
  };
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
    auto count = single_integer(workspace, counted.sql, import_id);
    if (!count) return count.error();
    if (*count > 0) expected.push_back({counted.table, *count});
  }
  // The verdict of the first unexpected violation stands once the walk has
  // ended without a failure.
  bool unexpected = false;
  auto walked = walk_foreign_key_violations(workspace, [&](const std::string& table, const std::string& parent) {
    if (unexpected) return;
    Expected* entry = nullptr;
    for (Expected& e : expected) {
      if (e.table == table && parent == "committed_import") {
        entry = &e;
        break;
      }
    }
    if (!entry || --entry->remaining < 0) unexpected = true;
  });
  if (!walked) return walked.error();
  if (unexpected) return kSelfCheckForeignKeys;
  for (const Expected& e : expected) {
    if (e.remaining != 0) return kSelfCheckForeignKeys;
  }
  return kPass;
}

std::uint8_t check_foreign_keys(sqlite::Connection& workspace) {
  bool any = false;
  auto walked = walk_foreign_key_violations(workspace, [&](const std::string&, const std::string&) { any = true; });
  if (!walked) return kSelfCheckQueryFailure;
  return any ? kSelfCheckForeignKeys : kSelfCheckPassed;
}

}  // namespace tovren::import_commit
