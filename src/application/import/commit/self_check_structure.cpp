// The checks of the import as a whole: rows left without the row they must
// be linked to, the import record (free identifier, source file, header
// texts, the other kind's rows absent, counts adding up), the warning
// acknowledgements, and the chain of account activations.
#include <optional>
#include <string>
#include <vector>

#include "application/import/analysis/account_policy.h"
#include "application/import/commit/self_check_recounts.h"
#include "application/import/commit/self_check_support.h"
#include "application/import/commit/self_check_steps.h"

namespace tovren::import_commit {

using namespace self_check;

namespace {

// Compares what a commit has written to the workspace with the staged header and the scratch
// tables, and answers one byte: kPass, the byte of the check that found a mismatch, or the error
// byte of a read that failed. The checks expect the import's rows to be in place but its
// committed_import row still to be absent, so they must run between those two writes. Apart from
// the acknowledgements, each check takes its own path for contacts (source kind 1) and for
// statements. They share no state but the context and, for the unlinked rows, a Recounts the
// caller may supply.
constexpr Byte kUnlinked = 11;
constexpr Byte kImportRecord = 12;
constexpr Byte kAcknowledgements = 13;
constexpr Byte kActivationChain = 15;

// Steps `sql` (?1 import_id) and compares its one text column with `codes`
// row by row: true when both lists are equal.
Checked<bool> texts_equal(sqlite::Connection& workspace, std::string_view sql, std::int64_t import_id,
                          const std::vector<std::string>& codes) {
  Query q(workspace, sql);
  q.bind(import_id);
  std::size_t index = 0;
  for (;;) {
    auto row = q.next();
    if (!row) return fail(kQuery);
    if (!*row) break;
    const std::string code = q.text(0);
    if (!q.decoded()) return fail(kQuery);
    // A surplus row or a different text settles the answer at once. The comparison goes by
    // position, so the callers sort both lists by code; codes A, B against rows A, C fail at the
    // second row.
    if (index >= codes.size() || codes[index] != code) return false;
    ++index;
  }
  // Running out of rows is not enough: codes A, B against the single row A end with index 1 and
  // give false. Two empty lists are equal.
  return index == codes.size();
}

}  // namespace

// Runs count queries that must each give 0 and stops at the first failed read or non-zero count.
// The recount is asked for only when a statement import has passed its own queries.
Byte self_check::unlinked_rows(const SelfCheckContext& context, Recounts& recounts) {
  // The two on the import's occurrences come from the recount.
  static constexpr std::array<std::string_view, 2> kStatement = {
      "SELECT count(*) FROM business_transaction b WHERE b.introduced_import_id=?1 AND NOT EXISTS(SELECT 1 FROM "
      "transaction_occurrence o WHERE o.occurrence_id=b.introducing_occurrence_id AND "
      "o.transaction_id=b.transaction_id AND o.import_id=?1 AND o.classification='New');",
      "SELECT count(*) FROM account a WHERE a.introduced_import_id=?1 AND NOT EXISTS(SELECT 1 FROM "
      "business_transaction b WHERE b.account_id=a.account_id AND b.introduced_import_id=?1);"};
  // A contact and the card that introduced it must point at each other: the first query finds
  // contacts without their New card, the second New cards without their contact. The third ties
  // the link to the classification, since an Empty card has no contact_id and every other card has
  // one.
  static constexpr std::array<std::string_view, 3> kContacts = {
      "SELECT count(*) FROM contact c WHERE c.introduced_import_id=?1 AND NOT EXISTS(SELECT 1 FROM card_occurrence "
      "k WHERE k.card_id=c.introducing_card_id AND k.contact_id=c.contact_id AND k.import_id=?1 AND "
      "k.classification='New');",
      "SELECT count(*) FROM card_occurrence k WHERE k.import_id=?1 AND k.classification='New' AND NOT "
      "EXISTS(SELECT 1 FROM contact c WHERE c.contact_id=k.contact_id AND c.introducing_card_id=k.card_id AND "
      "c.introduced_import_id=?1);",
      "SELECT count(*) FROM card_occurrence WHERE import_id=?1 AND ((classification='Empty' AND contact_id IS NOT "
      "NULL) OR (classification<>'Empty' AND contact_id IS NULL));"};
  const std::span<const std::string_view> statements =
      context.header.source_kind == 1 ? std::span<const std::string_view>(kContacts)
                                      : std::span<const std::string_view>(kStatement);
  for (const std::string_view sql : statements) {
    auto count = single_integer(context.workspace, sql, context.import_id);
    if (!count) return count.error();
    if (*count != 0) return kUnlinked;
  }
  if (context.header.source_kind == 1) return kPass;
  auto occurrences = recounts.occurrences();
  if (!occurrences) return occurrences.error();
  return (*occurrences)->dangling == 0 && (*occurrences)->misclassified == 0 ? kPass : kUnlinked;
}

std::uint8_t check_unlinked_rows(const SelfCheckContext& context) {
  Recounts recounts(context);
  return unlinked_rows(context, recounts);
}

std::uint8_t check_import_record(const SelfCheckContext& context) {
  const StagedHeader& h = context.header;
  sqlite::Connection& w = context.workspace;
  auto committed = single_integer(w, "SELECT count(*) FROM committed_import WHERE import_id=?1;", context.import_id);
  if (!committed) return committed.error();
  if (*committed != 0) return kImportRecord;

  Query source(w, "SELECT source_id, source_kind, first_import_id FROM source_file WHERE sha256=?1 AND byte_size=?2;");
  source.bind(std::span<const std::uint8_t>(h.sha256)).bind(h.byte_size);
  auto found = source.next();
  // A source file without a row is reported as kQuery, like a failed read, and not as
  // kImportRecord.
  if (!found || !*found) return kQuery;
  (void)source.integer(0);
  const std::string kind = source.text(1);
  const std::int64_t first_import = source.integer(2);
  // This covers all three reads, so source_id must be an integer too, although its value is
  // dropped.
  if (!source.decoded()) return kQuery;
  const bool contacts = h.source_kind == 1;
  if (kind != (contacts ? "ContactsVcf" : "TransactionsXlsx")) return kImportRecord;
  // Identity 0 must go with a source file first brought in by this import, and any other identity
  // with one first seen elsewhere. For import 7, identity 0 with first_import_id 7 passes, 0 with
  // 3 fails, and 1 with 3 passes.
  if ((h.source_identity == 0) != (first_import == context.import_id)) return kImportRecord;

  auto headers = single_integer(w, "SELECT count(*) FROM import_header WHERE import_id=?1;", context.import_id);
  if (!headers) return headers.error();
  if (contacts) {
    auto occurrences =
        single_integer(w, "SELECT count(*) FROM transaction_occurrence WHERE import_id=?1;", context.import_id);
    if (!occurrences) return occurrences.error();
    if (*headers != 0 || *occurrences != 0) return kImportRecord;
    // Each record read must be counted once as new, duplicate or empty: 5 + 2 + 1 passes for 8
    // records.
    return h.card_new + h.card_duplicate + h.card_empty == h.records_read ? kPass : kImportRecord;
  }
  if (*headers != 37) return kImportRecord;
  Query texts(w, "SELECT column_ordinal, raw_text FROM import_header WHERE import_id=?1 ORDER BY column_ordinal ASC;");
  texts.bind(context.import_id);
  std::int64_t read = 0;
  for (;;) {
    auto row = texts.next();
    if (!row) return kQuery;
    if (!*row) break;
    const std::int64_t ordinal = texts.integer(0);
    const std::string raw = texts.text(1);
    if (!texts.decoded()) return kQuery;
    // The ordinal counts from 1 and becomes an array index, so its range is tested before the
    // subtraction: 1 reads entry 0 and 37 reads entry 36.
    if (ordinal < 1 || ordinal > 37) return kImportRecord;
    // A header cell the workbook left out is stored as the empty text.
    const auto& staged = h.raw_headers[static_cast<std::size_t>(ordinal - 1)];
    if (staged.value_or(std::string()) != raw) return kImportRecord;
    ++read;
  }
  auto cards = single_integer(w, "SELECT count(*) FROM card_occurrence WHERE import_id=?1;", context.import_id);
  if (!cards) return cards.error();
  if (read != 37 || *cards != 0) return kImportRecord;
  return h.txn_new + h.txn_duplicate + h.txn_infile + h.empty_rows == h.records_read ? kPass : kImportRecord;
}

// Holds the required codes from the scratch database against two workspace lists: the stored
// acknowledgements and the codes of the Warning findings. Both must equal the required list, so an
// acknowledgement too many fails just like a missing one.
std::uint8_t check_warning_acknowledgements(const SelfCheckContext& context) {
  std::vector<std::string> required;
  {
    Query q(context.scratch, "SELECT code FROM required_acks ORDER BY code ASC;");
    for (;;) {
      auto row = q.next();
      // A failed read of the scratch database is kBad; failures in the workspace come back as
      // kQuery.
      if (!row) return kBad;
      if (!*row) break;
      required.push_back(q.text(0));
      if (!q.decoded()) return kBad;
    }
  }
  auto acks = texts_equal(context.workspace,
                          "SELECT warning_code FROM import_warning_ack WHERE import_id=?1 ORDER BY warning_code ASC;",
                          context.import_id, required);
  if (!acks) return acks.error();
  if (!*acks) return kAcknowledgements;
  // Several findings may share a code, hence DISTINCT: three findings of A and one of B compare as
  // A, B. The acknowledgements above are read without it, so a repeated row there counts as a
  // difference.
  auto findings = texts_equal(context.workspace,
                              "SELECT DISTINCT code FROM import_finding WHERE import_id=?1 AND severity='Warning' "
                              "ORDER BY code ASC;",
                              context.import_id, required);
  if (!findings) return findings.error();
  return *findings ? kPass : kAcknowledgements;
}

// Judges the whole activation table first, then this import's own activations against the staged
// account number and the activation before them, and last the account carried by the import's
// rows.
std::uint8_t check_activation_chain(const SelfCheckContext& context) {
  sqlite::Connection& w = context.workspace;
  // Counts activations that break a rule. Activation 1 has no predecessor and is no Replacement;
  // each later one is a Replacement that points at its id minus 1 and changes the account.
  // Baseline kinds stand only at id 1 and carry no import_id. A FirstImport introduces its own
  // account, with no account from an earlier committed import. The import being checked (?1) is
  // excused from the committed_import lookup, as its row is not there yet. IS NOT serves where a
  // NULL must count as a difference, since <> would yield NULL.
  auto broken = single_integer(
      w,
      "SELECT count(*) FROM account_activation h LEFT JOIN account a ON a.account_id=h.account_id LEFT JOIN "
      "account_activation p ON p.activation_id=h.previous_activation_id LEFT JOIN committed_import i ON "
      "i.import_id=h.import_id LEFT JOIN committed_import introduced ON introduced.import_id=a.introduced_import_id "
      "WHERE a.account_id IS NULL OR h.activation_id<1 OR h.kind NOT IN "
      "('MigrationBaseline','LegacyChoice','FirstImport','Replacement') OR h.previous_activation_id IS NOT (CASE "
      "WHEN h.activation_id=1 THEN NULL ELSE h.activation_id-1 END) OR (h.activation_id>1 AND (p.activation_id IS "
      "NULL OR p.account_id=h.account_id OR h.kind<>'Replacement')) OR (h.activation_id=1 AND h.kind='Replacement') "
      "OR (h.kind IN ('MigrationBaseline','LegacyChoice') AND h.import_id IS NOT NULL) OR (h.kind IN "
      "('MigrationBaseline','LegacyChoice') AND (h.activation_id<>1 OR introduced.import_id IS NULL)) OR "
      "(h.kind='MigrationBaseline' AND h.activated_at IS NOT introduced.committed_at) OR (h.kind IN "
      "('FirstImport','Replacement') AND (h.import_id IS NULL OR (h.import_id<>?1 AND (i.import_id IS NULL OR "
      "i.source_kind<>'TransactionsXlsx' OR h.activated_at IS NOT i.committed_at)))) OR (h.kind='FirstImport' AND "
      "(a.introduced_import_id IS NOT h.import_id OR EXISTS(SELECT 1 FROM account old JOIN committed_import oi ON "
      "oi.import_id=old.introduced_import_id WHERE old.introduced_import_id<h.import_id)))",
      context.import_id);
  if (!broken) return broken.error();
  std::int64_t count = 0;
  std::int64_t largest = 0;
  {
    // max() over an empty table is NULL, which integer() would reject, so coalesce makes it 0.
    Query q(w, "SELECT count(*),coalesce(max(activation_id),0) FROM account_activation");
    auto row = q.next();
    if (!row || !*row) return kQuery;
    count = q.integer(0);
    largest = q.integer(1);
    if (!q.decoded()) return kQuery;
  }
  // With distinct ids from 1 upward, equal numbers mean there is no gap: ids 1, 2, 3 give 3 and 3,
  // but 1, 2, 4 give 3 and 4. An empty table gives 0 and 0 and passes.
  if (*broken != 0 || count != largest) return kActivationChain;

  // An activation written by this import. The list may hold any number of them, but the rules
  // below accept one at most.
  struct ImportActivation {
    std::int64_t activation_id = 0;
    std::int64_t account_id = 0;
    std::optional<std::int64_t> previous_activation_id;
    std::string kind;
    std::string activated_at;
  };
  std::vector<ImportActivation> mine;
  {
    Query q(w,
            "SELECT activation_id,account_id,previous_activation_id,kind,activated_at FROM account_activation WHERE "
            "import_id=?1 ORDER BY activation_id");
    q.bind(context.import_id);
    for (;;) {
      auto row = q.next();
      if (!row) return kQuery;
      if (!*row) break;
      ImportActivation a{q.integer(0), q.integer(1), q.optional_integer(2), q.text(3), q.text(4)};
      if (!q.decoded()) return kQuery;
      mine.push_back(std::move(a));
    }
  }
  // A contact import introduces no account and activates none, and the account rules further down
  // do not apply to it.
  if (context.header.source_kind == 1) {
    auto accounts = single_integer(w, "SELECT (SELECT count(*) FROM account WHERE introduced_import_id=?1)",
                                   context.import_id);
    if (!accounts) return accounts.error();
    return (*accounts == 0 && mine.empty()) ? kPass : kActivationChain;
  }

  struct Previous {
    std::int64_t activation_id = 0;
    std::int64_t account_id = 0;
  };
  std::optional<Previous> previous;
  {
    // Finds the latest activation that is not this import's. IS NOT keeps those whose import_id is
    // NULL, such as a MigrationBaseline, which <> would drop.
    Query q(w,
            "SELECT activation_id,account_id FROM account_activation WHERE import_id IS NOT ?1 ORDER BY "
            "activation_id DESC LIMIT 1");
    q.bind(context.import_id);
    auto row = q.next();
    if (!row) return kQuery;
    if (*row) {
      previous = Previous{q.integer(0), q.integer(1)};
      if (!q.decoded()) return kQuery;
    }
  }
  analysis::AnalysisContext never_cancelled({}, {});
  auto staged = analysis::list_staged_account_numbers(context.scratch, never_cancelled);
  if (!staged) return kBad;
  std::optional<std::int64_t> expected_account;
  if (staged->kind == analysis::StatementAccount::Kind::Several) return kActivationChain;
  if (staged->kind == analysis::StatementAccount::Kind::One) {
    Query q(w, "SELECT account_id FROM account WHERE raw_d=?1;");
    q.bind(staged->value);
    auto row = q.next();
    if (!row) return kQuery;
    if (!*row) return kActivationChain;
    const std::int64_t account = q.integer(0);
    if (!q.decoded()) return kQuery;
    // A statement for the account already active must write no activation. Otherwise exactly one
    // is due: after activation 4 for account 2, a statement for account 5 needs id 5, previous 4
    // and kind Replacement. With nothing before it, the kind is FirstImport with id 1 and no
    // previous.
    if (previous && previous->account_id == account) {
      if (!mine.empty()) return kActivationChain;
    } else {
      const std::string_view kind = previous ? "Replacement" : "FirstImport";
      if (mine.size() != 1) return kActivationChain;
      const ImportActivation& r = mine.front();
      const std::int64_t expected_id = previous ? previous->activation_id + 1 : 1;
      const std::optional<std::int64_t> expected_previous =
          previous ? std::optional<std::int64_t>(previous->activation_id) : std::nullopt;
      // The table-wide query leaves out the time of this import's activation, so activated_at is
      // held against the commit time here.
      if (r.activation_id != expected_id || r.previous_activation_id != expected_previous || r.kind != kind ||
          r.account_id != account || r.activated_at != context.committed_at) {
        return kActivationChain;
      }
    }
    expected_account = account;
  } else {
    // Without a staged account number the active account, if there is one, stays as it was.
    if (!mine.empty()) return kActivationChain;
    if (previous) expected_account = previous->account_id;
  }
  std::optional<std::string> account_number;
  if (expected_account) {
    Query q(w, "SELECT raw_d FROM account WHERE account_id=?1");
    q.bind(*expected_account);
    auto row = q.next();
    if (!row) return kQuery;
    if (*row) {
      account_number = q.text(0);
      if (!q.decoded()) return kQuery;
    }
  }
  // IS NOT makes a missing transaction count, because its account_id is NULL after the LEFT JOIN.
  // Casting to BLOB compares the account texts byte by byte, whatever the collation. When no
  // account is expected, ?2 and ?3 are bound as NULL and only NULL matches.
  auto off_occurrences = single_integer(
      w,
      "SELECT count(*) FROM transaction_occurrence o LEFT JOIN business_transaction b ON "
      "b.transaction_id=o.transaction_id WHERE o.import_id=?1 AND o.classification<>'EmptyRow' AND (b.account_id IS "
      "NOT ?2 OR CAST(o.raw_d AS BLOB) IS NOT CAST(?3 AS BLOB))",
      context.import_id, expected_account, account_number);
  if (!off_occurrences) return off_occurrences.error();
  // One sum over transactions, accounts and summaries, which is 0 only when none of them names
  // another account than the expected one.
  auto off_rows = single_integer(
      w,
      "SELECT (SELECT count(*) FROM business_transaction WHERE introduced_import_id=?1 AND account_id IS NOT ?2) + "
      "(SELECT count(*) FROM account WHERE introduced_import_id=?1 AND account_id IS NOT ?2) + (SELECT count(*) "
      "FROM import_transaction_summary WHERE import_id=?1 AND account_id IS NOT ?2)",
      context.import_id, expected_account);
  if (!off_rows) return off_rows.error();
  return (*off_occurrences == 0 && *off_rows == 0) ? kPass : kActivationChain;
}

}  // namespace tovren::import_commit
