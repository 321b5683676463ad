// The row passes and copies of a statement import.
#include "application/import/commit/statement_writers.h"

#include <array>
#include <optional>
#include <string_view>

#include "domain/committed_vocabulary.h"
#include "domain/holder_set_fingerprint.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "domain/statement_time.h"
#include "domain/transaction_type.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::import_commit {
namespace {

using sqlite::ColumnType;
using sqlite::StepResult;

// The first five parameters are the occurrence's own columns and the other 37 are the raw cells A
// to AK, from ?6 for raw_a to ?42 for raw_ak. add_occurrence binds in exactly this order.
constexpr std::string_view kOccurrenceInsertSql =
    "INSERT INTO transaction_occurrence (occurrence_id, import_id, source_record, transaction_id, classification, "
    "raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, raw_o, raw_p, "
    "raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, raw_ad, raw_ae, "
    "raw_af, raw_ag, raw_ah, raw_ai, raw_aj, raw_ak) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, "
    "?36, ?37, ?38, ?39, ?40, ?41, ?42);";

// Binds parameters in order, remembering whether one failed.
class Binder {
 public:
  // Resets the statement first because SQLite refuses to bind one that has been stepped and not
  // reset. The result is ignored: a reset repeats the error of the last step, which was already
  // reported.
  explicit Binder(sqlite::Statement& s) : s_(s) { (void)s_.reset(); }
  Binder& integer(std::int64_t v) { return take(s_.bind_int64(next_++, v)); }
  // An empty value still uses up its position by binding null; skipping it would shift every later
  // parameter by one.
  Binder& optional_integer(const std::optional<std::int64_t>& v) {
    return v ? integer(*v) : take(s_.bind_null(next_++));
  }
  Binder& text(std::string_view v) { return take(s_.bind_text(next_++, v)); }
  Binder& optional_text(const std::optional<std::string>& v) {
    return v ? text(*v) : take(s_.bind_null(next_++));
  }
  Binder& optional_view(std::optional<std::string_view> v) { return v ? text(*v) : take(s_.bind_null(next_++)); }
  Binder& blob(std::span<const std::uint8_t> v) { return take(s_.bind_blob(next_++, v)); }
  Binder& null() { return take(s_.bind_null(next_++)); }
  bool ok() const { return ok_; }

 private:
  Binder& take(const sqlite::SqliteResult<void>& r) {
    // A failed bind is remembered and never undone by a later success, so a chain of calls needs
    // just one check of ok(), which execute and lookup make before they step.
    if (!r) ok_ = false;
    return *this;
  }
  // Held by reference: the statement must outlive the binder and should not be bound by another
  // one until this run is done.
  sqlite::Statement& s_;
  // SQLite numbers parameters from 1.
  int next_ = 1;
  bool ok_ = true;
};

// Runs an insert whose parameters are bound: Constraint or Storage on failure.
RowResult<> execute(sqlite::Statement& s, const Binder& bound) {
  if (!bound.ok()) return std::unexpected(RowFailure::Storage);
  auto step = s.step();
  if (!step) {
    // The kind of failure is what lets a caller tell a broken constraint from a storage error. The
    // statement is reset on both paths, so the next row can bind it again.
    const RowFailure failure = failure_of_execute(step.error());
    (void)s.reset();
    return std::unexpected(failure);
  }
  (void)s.reset();
  return {};
}

// Runs a one-column lookup: its integer, none for no row, Storage otherwise.
RowResult<std::optional<std::int64_t>> lookup(sqlite::Statement& s, const Binder& bound) {
  // Reads at most the first row, so it suits queries that look up a unique value. An absent row is
  // a successful empty answer, and each caller decides whether that is acceptable.
  if (!bound.ok()) return std::unexpected(RowFailure::Storage);
  auto step = s.step();
  if (!step) {
    (void)s.reset();
    return std::unexpected(RowFailure::Storage);
  }
  std::optional<std::int64_t> value;
  if (*step == StepResult::Row) {
    if (s.column_type(0) != ColumnType::Integer) {
      (void)s.reset();
      return std::unexpected(RowFailure::Storage);
    }
    // The value is taken before the reset, which ends the row it is read from.
    value = s.column_int64(0);
  }
  (void)s.reset();
  return value;
}

// Turns a counter that has no identifier to give into Inconsistent, the failure the row writers
// pass on.
RowResult<std::int64_t> take(IdCounter& counter) {
  auto id = counter.take();
  if (!id) return std::unexpected(RowFailure::Inconsistent);
  return *id;
}

// Checks the code's range before the cast, so a missing code or one such as 3 gives no text
// instead of an enum value that does not exist. The callers answer Inconsistent for an empty
// result.
std::optional<std::string_view> transaction_type_text(std::optional<std::int64_t> code) {
  if (!code || *code < 0 || *code > 2) return std::nullopt;
  return domain::transaction_type_label(static_cast<domain::TransactionType>(*code));
}
std::optional<std::string_view> direction_text(std::optional<std::int64_t> code) {
  if (!code || *code < 0 || *code > 1) return std::nullopt;
  return domain::direction_label(static_cast<domain::Direction>(*code));
}
// Staged phone states run from 0 to 3, the range recheck_staged_match_results accepts as well; the
// two must change together.
std::optional<std::string_view> phone_state_text(std::int64_t code) {
  if (code < 0 || code > 3) return std::nullopt;
  return domain::phone_state_name(static_cast<domain::PhoneState>(code));
}
// Phone reasons run from 0 to 12, again the range the recheck accepts. Widening one without the
// other would refuse the commit at one of the two places.
std::optional<std::string_view> phone_reason_text(std::int64_t code) {
  if (code < 0 || code > 12) return std::nullopt;
  return domain::phone_reason_name(static_cast<domain::PhoneReason>(code));
}
std::optional<std::string_view> match_status_text(std::int64_t code) {
  if (code < 0 || code > 4) return std::nullopt;
  return domain::match_status_name(static_cast<domain::MatchStatus>(code));
}
// The summary tables write the code 0 as "None".
std::optional<std::string_view> conflict_text(std::int64_t code) {
  // Accepts 0 for the summaries; write_new_row calls this for codes 1 to 3 and stores null for 0.
  if (code < 0 || code > 3) return std::nullopt;
  return domain::conflict_state_name(static_cast<domain::ConflictState>(code));
}

// The phone columns of a statement row, in the order they are written.
struct PhoneColumn {
  std::string_view field_code;
  // Zero-based position of the cell in the row's raw values, while source_order counts the same
  // column from one: Z, the 26th column, has index 25 and order 26.
  std::size_t raw_index;
  std::int64_t source_order;
  // The number staged phones carry for this column; write_new_row uses it to find the staged phone
  // that belongs to a cell.
  std::int64_t phone_column;
};
// Column O comes first and has phone column 0, the one that feeds the match. AE is the 31st
// column, 26 plus 5, hence index 30 and order 31.
constexpr std::array<PhoneColumn, 4> kPhoneColumns = {{{"O", 14, 15, 0}, {"P", 15, 16, 1}, {"Z", 25, 26, 2},
                                                       {"AE", 30, 31, 3}}};

// Gathers one occurrence row for either pass. The binding order must follow kOccurrenceInsertSql,
// and the row must bring one cell for each of the 37 raw parameters. An empty row passes no
// transaction, which is stored as null.
RowResult<> add_occurrence(MultiRowInsert& b, std::int64_t occurrence, std::int64_t import_id, const StagedRow& row,
                           std::optional<std::int64_t> transaction, std::string_view classification) {
  b.integer(occurrence).integer(import_id).integer(row.source_row).optional_integer(transaction).text(classification);
  for (const std::string& cell : row.raw) b.text(cell);
  return b.end_row();
}

// The account of a New row: found, or inserted with the next identifier.
RowResult<std::int64_t> row_account(NewRowCommitContext& c, const std::string& raw_d) {
  // Accounts are inserted at once and not gathered, so the next row with the same raw text finds
  // the account through the lookup. An identifier is taken only when the lookup found nothing, and
  // the account then names this import as the one that introduced it.
  StatementRowStatements& s = c.statements;
  Binder find(s.account_lookup);
  find.text(raw_d);
  auto found = lookup(s.account_lookup, find);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  auto id = take(c.accounts);
  if (!id) return std::unexpected(id.error());
  Binder insert(s.account_insert);
  insert.integer(*id).text(raw_d).integer(c.import_id);
  if (auto done = execute(s.account_insert, insert); !done) return std::unexpected(done.error());
  return *id;
}

// The row's key generation: the current one, or a new first generation.
RowResult<std::int64_t> row_generation(NewRowCommitContext& c, const std::string& key) {
  StatementRowStatements& s = c.statements;
  // Generations gathered but not yet written are invisible to the lookup, so this map is asked
  // first. Without it, two rows with the same new key in one batch would each create a first
  // generation.
  if (const auto gathered = s.gathered_generations.find(key); gathered != s.gathered_generations.end()) {
    return gathered->second;
  }
  Binder find(s.generation_lookup);
  find.text(key);
  auto found = lookup(s.generation_lookup, find);
  if (!found) return std::unexpected(found.error());
  if (*found) return **found;
  auto id = take(c.generations);
  if (!id) return std::unexpected(id.error());
  if (!domain::parse_phone_key(key)) return std::unexpected(RowFailure::Inconsistent);
  // The fingerprint of a key without holders, matching the holder count of 0 fixed in the insert.
  // That agrees with the evidence recheck, which accepts a key without a generation only when it
  // has no live holders.
  auto empty_set = domain::holder_set_fingerprint(key);
  if (!empty_set) return std::unexpected(RowFailure::Inconsistent);
  MultiRowInsert& generation = s.generation_insert;
  generation.integer(*id).text(key).blob(c.fingerprint).blob(*empty_set).text(c.rule_version).text(c.committed_at);
  if (auto done = generation.end_row(); !done) return std::unexpected(done.error());
  // The generation and its entry as the current one are gathered together, and flush writes the
  // generation first because the current entry refers to it.
  MultiRowInsert& current = s.current_insert;
  current.text(key).integer(*id);
  if (auto done = current.end_row(); !done) return std::unexpected(done.error());
  // Remembered until the next flush, after which the lookup sees the row in the table.
  s.gathered_generations.emplace(key, *id);
  return *id;
}

// Gathers everything one New row produces: its transaction, occurrence, phone entries with
// evaluations, a key generation if needed, and the match result. A failure can come after some of
// these were gathered, so the caller must give up the import and not go on with the next row.
RowResult<> write_new_row(NewRowCommitContext& c, sqlite::Connection& scratch, const StagedRow& row) {
  StatementRowStatements& s = c.statements;
  // Both identifiers are taken before either row is built, because the transaction names its
  // introducing occurrence and the occurrence names its transaction.
  auto occurrence = take(c.occurrences);
  if (!occurrence) return std::unexpected(occurrence.error());
  auto transaction = take(c.transactions);
  if (!transaction) return std::unexpected(transaction.error());
  auto account = row_account(c, row.raw[3]);
  if (!account) return std::unexpected(account.error());
  // The interpreted timestamp is preferred and the raw cell of column B is the fallback; a text
  // that cannot be formatted to the minute is Inconsistent.
  auto minute = domain::format_statement_minute(row.interpreted_timestamp ? *row.interpreted_timestamp : row.raw[1]);
  if (!minute) return std::unexpected(RowFailure::Inconsistent);
  const auto type = transaction_type_text(row.txn_type);
  const auto direction = direction_text(row.direction);
  if (!type || !direction) return std::unexpected(RowFailure::Inconsistent);

  MultiRowInsert& txn = s.transaction_insert;
  txn.integer(*transaction).text(row.raw[0]).integer(*account).integer(c.import_id).integer(*occurrence);
  txn.text(*minute).text(*type).text(*direction);
  // The amounts fill ?9 to ?17, so the loop has to bind nine values in the order of the insert's
  // columns, from the amount to the fee. A missing amount is stored as null and not as zero.
  for (const auto& amount : row.amounts) txn.optional_text(amount);
  txn.text(c.rule_version).blob(row.dup15_raw_hash).blob(row.dup15_value_hash);
  if (auto done = txn.end_row(); !done) return done;

  // Recorded as New with the transaction's identifier; commit_repeat_occurrences later skips this
  // row because of the same outcome.
  if (auto done = add_occurrence(s.occurrence_insert, *occurrence, c.import_id, row, *transaction, "New"); !done) {
    return done;
  }

  auto phones = read_staged_txn_phones(scratch, row.source_row);
  if (!phones) return std::unexpected(phones.error());
  // These three are filled by column O alone and describe the input of the match result written at
  // the end. The other phone columns are stored but do not take part in matching.
  std::optional<std::int64_t> matching_phone;
  std::optional<std::string> matching_key;
  std::optional<std::int64_t> matching_generation;
  for (const PhoneColumn& column : kPhoneColumns) {
    const std::string& cell = row.raw[column.raw_index];
    // An empty cell gets neither a phone entry nor an evaluation and uses up no identifier.
    if (cell.empty()) continue;
    auto phone_id = take(c.phones);
    if (!phone_id) return std::unexpected(phone_id.error());
    MultiRowInsert& entry = s.phone_entry_insert;
    entry.integer(*phone_id).integer(c.import_id).integer(*transaction).text(column.field_code);
    entry.integer(column.source_order).text(cell);
    if (auto done = entry.end_row(); !done) return done;
    const StagedPhone* staged = nullptr;
    for (const StagedPhone& p : *phones) {
      if (p.phone_column == column.phone_column) staged = &p;
    }
    // The entry exists because the cell has text, so a staged phone must exist too; without it
    // there is no state to write, and the staged data is Inconsistent.
    if (staged == nullptr) return std::unexpected(RowFailure::Inconsistent);
    const auto state = phone_state_text(staged->state);
    const auto reason = phone_reason_text(staged->reason);
    if (!state || !reason) return std::unexpected(RowFailure::Inconsistent);
    MultiRowInsert& evaluation = s.phone_evaluation_insert;
    // The insert fixes the revision at 1, the value the match result gives for the phone revision
    // below.
    evaluation.integer(*phone_id).text(*state).text(*reason).optional_text(staged->normalized_key);
    evaluation.text(c.rule_version).blob(c.fingerprint).text(c.committed_at);
    if (auto done = evaluation.end_row(); !done) return done;
    // Columns P, Z and AE are finished once their evaluation is gathered.
    if (column.phone_column != 0) continue;
    // Set for any non-empty column O, even one whose phone is unusable. The match result then
    // names the phone it looked at while its key and generation stay null.
    matching_phone = *phone_id;
    if (staged->state == 0 && staged->normalized_key) {
      matching_key = *staged->normalized_key;
      // Finds or creates the generation before the match result is gathered, since that row stores
      // its identifier.
      auto generation = row_generation(c, *matching_key);
      if (!generation) return std::unexpected(generation.error());
      matching_generation = *generation;
    }
  }

  // The match result, as sealed.
  if (!row.rowgen_hash || !row.match_status || !match_status_text(*row.match_status) || !row.match_conflict_state ||
      *row.match_conflict_state < 0 || *row.match_conflict_state > 3) {
    // Everything dereferenced below is checked here or in the check after the type: a New row
    // without its digest, status or conflict code cannot be written as sealed.
    return std::unexpected(RowFailure::Inconsistent);
  }
  const auto kind = domain::transaction_type_from_label(row.raw[2]);
  if (!kind) return std::unexpected(RowFailure::Inconsistent);
  // Asks the rules the same question as the recheck, from the label in column C, so both agree on
  // whether the type is matched by phone at all.
  const bool has_field = c.rules.matching_field(*kind).has_value();
  if (!row.match_reason || !row.match_holder_count) return std::unexpected(RowFailure::Inconsistent);
  MultiRowInsert& match = s.match_result_insert;
  match.integer(*transaction);
  if (has_field) {
    // An empty column O still records "O" as the matching field, followed by four nulls for the
    // phone, its revision, the key and the generation.
    match.text("O").optional_integer(matching_phone);
    match.optional_integer(matching_phone ? std::optional<std::int64_t>(1) : std::nullopt);
    match.optional_text(matching_key).optional_integer(matching_generation);
  } else {
    // Five nulls stand for the same five columns, ?2 to ?6; one fewer would move every later value
    // into the wrong column.
    match.null().null().null().null().null();
  }
  match.blob(c.fingerprint).blob(*row.rowgen_hash).text(c.rule_version).text(*match_status_text(*row.match_status));
  // Conflict code 0 is stored as null in a match result, unlike in the summary tables; the codes 1
  // to 3 are stored by name.
  if (*row.match_conflict_state == 0) {
    match.null();
  } else {
    match.text(*conflict_text(*row.match_conflict_state));
  }
  match.text(*row.match_reason).optional_integer(row.match_attributed_contact).integer(*row.match_holder_count);
  match.text(c.committed_at);
  return match.end_row();
}

// A pass's end: what it gathered is written; a failure of the pass itself
// comes after the rows gathered before it, as it would row by row.
RowResult<> end_of_pass(StatementRowStatements& s, RowResult<> pass) {
  // The flush runs whether the pass succeeded or not, and its failure wins: if row 10 broke a
  // constraint and row 12 was malformed, row 10's failure is the one reported.
  if (auto flushed = s.flush(); !flushed) return flushed;
  return pass;
}

}  // namespace

RowResult<StatementRowStatements> prepare_statement_row_statements(sqlite::Connection& workspace) {
  // The position in this list ties three places together: the flag in kBatched, the array that is
  // filled, and the member it is moved into at the end. A statement added or moved here must be
  // changed in all of them.
  const std::array<std::string_view, 10> sql = {
      "SELECT account_id FROM account WHERE raw_d = ?1;",
      "INSERT INTO account (account_id, raw_d, introduced_import_id) VALUES (?1, ?2, ?3);",
      "INSERT INTO business_transaction (transaction_id, transaction_number, account_id, introduced_import_id, "
      "introducing_occurrence_id, interpreted_at, transaction_type, direction, currency, amount_minor, total_minor, "
      "balance_before_minor, balance_after_minor, commission_j_minor, commission_k_minor, commission_l_minor, "
      "commission_m_minor, fee_minor, interpretation_rule_version, other_fields_raw_hash, other_fields_value_hash) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'ILS', ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20);",
      kOccurrenceInsertSql,
      "INSERT INTO phone_entry (phone_id, introduced_import_id, contact_id, property_id, transaction_id, field_code, "
      "source_order, raw_value, parameters_raw) VALUES (?1, ?2, NULL, NULL, ?3, ?4, ?5, ?6, '');",
      "INSERT INTO phone_evaluation (phone_id, revision, state, reason, normalized_key, rule_version, "
      "matching_fingerprint, evaluated_at) VALUES (?1, 1, ?2, ?3, ?4, ?5, ?6, ?7);",
      "SELECT generation_id FROM phone_key_current WHERE normalized_key = ?1;",
      "INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, holder_set_fingerprint, "
      "holder_count, resolution_event_id, rule_version, created_at, holder_encoding) VALUES (?1, ?2, ?3, ?4, 0, NULL, "
      "?5, ?6, 'tovren.holders.v2');",
      "INSERT INTO phone_key_current (normalized_key, generation_id) VALUES (?1, ?2);",
      "INSERT INTO match_result (transaction_id, matching_field, phone_id, phone_revision, normalized_key, "
      "key_generation_id, matching_fingerprint, input_fingerprint, rule_version, status, conflict_state, reason, "
      "attributed_contact_id, holder_count, explicitly_stale, evaluated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "?9, ?10, ?11, ?12, ?13, ?14, 0, ?15);"};
  // The account lookup, the account insert and the generation lookup are ordinary statements. The
  // lookups return rows, and the account insert must take effect before the next row looks for its
  // account.
  constexpr std::array<bool, 10> kBatched = {false, false, true, true, true, true, false, true, true, true};
  // Each position is filled in exactly one of the two arrays, as kBatched tells; the other array
  // keeps an empty optional there.
  std::array<std::optional<sqlite::Statement>, 10> prepared;
  std::array<std::optional<MultiRowInsert>, 10> batched;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    if (kBatched[i]) {
      auto insert = MultiRowInsert::prepare(workspace, sql[i]);
      if (!insert) return std::unexpected(RowFailure::Storage);
      batched[i].emplace(std::move(*insert));
      continue;
    }
    auto statement = workspace.prepare(sql[i]);
    if (!statement) return std::unexpected(RowFailure::Storage);
    prepared[i].emplace(std::move(*statement));
  }
  // Reads each position from the array that kBatched filled, since the other holds nothing to
  // move. The last member starts as an empty map of gathered generations.
  return StatementRowStatements{std::move(*prepared[0]), std::move(*prepared[1]), std::move(*batched[2]),
                                std::move(*batched[3]),  std::move(*batched[4]),  std::move(*batched[5]),
                                std::move(*prepared[6]), std::move(*batched[7]),  std::move(*batched[8]),
                                std::move(*batched[9]),  {}};
}

// Writes all seven gathered inserts in a fixed order, with match results last because they name
// transactions, phones and generations. It stops at the first failure and then keeps the map of
// gathered generations.
RowResult<> StatementRowStatements::flush() {
  for (MultiRowInsert* insert : {&transaction_insert, &occurrence_insert, &phone_entry_insert,
                                &phone_evaluation_insert, &generation_insert, &current_insert,
                                &match_result_insert}) {
    if (auto done = insert->flush(); !done) return done;
  }
  // Written now: the lookup finds them.
  gathered_generations.clear();
  return {};
}

// The first of two passes over the staged rows: it writes only New rows, so every transaction
// exists before commit_repeat_occurrences looks one up. Memory stays bounded because one staged
// row is read at a time and the gathered rows are written in batches.
RowResult<> commit_transactions_import(sqlite::Connection& scratch, NewRowCommitContext& context) {
  StatementRowStatements& s = context.statements;
  auto rows = open_staged_rows(scratch);
  if (!rows) return std::unexpected(rows.error());
  for (;;) {
    // Only a New row is read whole here; the repeat pass reads the others.
    auto outcome = next_staged_outcome(*rows);
    if (!outcome) return end_of_pass(s, std::unexpected(outcome.error()));
    if (!*outcome) return end_of_pass(s, {});
    // Ticks for skipped rows too, so progress follows the staged rows and not the New ones.
    context.progress.tick();
    if (**outcome != kOutcomeNew) continue;
    auto next = current_staged_row(*rows);
    if (!next) return end_of_pass(s, std::unexpected(next.error()));
    // The failed row may have left some of its parts gathered, and end_of_pass tries to write them
    // with the rest. That does no harm as long as the failure returned here makes the caller
    // abandon the transaction.
    if (auto written = write_new_row(context, scratch, *next); !written) return end_of_pass(s, written);
    // Each New row gathers exactly one transaction, so this count stands for whole rows. All
    // inserts are flushed together, though up to four phones may have been gathered per
    // transaction; this also keeps the map of gathered generations in step with the table.
    if (s.transaction_insert.pending_rows() >= static_cast<std::size_t>(MultiRowInsert::kBatchRows)) {
      if (auto flushed = s.flush(); !flushed) return flushed;
    }
  }
}

// The second pass writes an occurrence for every row that is not New. It must follow a completed
// commit_transactions_import, which writes the transactions of New heads and flushes them so that
// the lookup by number can find them.
RowResult<> commit_repeat_occurrences(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                      CommitProgress& progress, IdCounter& occurrences,
                                      MultiRowInsert& occurrence_insert, std::int64_t import_id) {
  // The occurrences gathered are written before the pass answers, so its
  // first failure comes after them as it would row by row.
  const auto end_of_pass = [&occurrence_insert](RowResult<> pass) -> RowResult<> {
    if (auto flushed = occurrence_insert.flush(); !flushed) return flushed;
    return pass;
  };
  auto rows = open_staged_rows(scratch);
  if (!rows) return std::unexpected(rows.error());
  std::optional<sqlite::Statement> by_number;  // prepared at the first repeat
  for (;;) {
    // A New row, written by the pass before, is not read whole again.
    auto outcome = next_staged_outcome(*rows);
    if (!outcome) return end_of_pass(std::unexpected(outcome.error()));
    if (!*outcome) return end_of_pass({});
    progress.tick();
    if (**outcome == kOutcomeNew) continue;
    auto next = current_staged_row(*rows);
    if (!next) return end_of_pass(std::unexpected(next.error()));
    const StagedRow& row = *next;
    // Stays empty for an EmptyRow, whose occurrence keeps the raw cells but belongs to no
    // transaction.
    std::optional<std::int64_t> transaction;
    std::string_view classification;
    if (row.outcome == kOutcomeDuplicate || row.outcome == kOutcomeInFileDuplicate) {
      classification = row.outcome == kOutcomeDuplicate ? "Duplicate" : "InFileDuplicate";
    } else if (row.outcome == kOutcomeEmpty) {
      classification = "EmptyRow";
    } else {
      // An outcome outside the four known ones ends the pass before an identifier is taken for the
      // row.
      return end_of_pass(std::unexpected(RowFailure::Inconsistent));
    }
    auto occurrence = take(occurrences);
    if (!occurrence) return end_of_pass(std::unexpected(occurrence.error()));
    if (row.outcome != kOutcomeEmpty) {
      // The transactions a repeat names were all written by the new-row pass.
      if (!by_number) {
        auto prepared =
            workspace.prepare("SELECT transaction_id FROM business_transaction WHERE transaction_number = ?1;");
        if (!prepared) return end_of_pass(std::unexpected(RowFailure::Storage));
        by_number.emplace(std::move(*prepared));
      }
      Binder bound(*by_number);
      // The number alone finds the transaction for both kinds of repeat. If row 4 is New and row 9
      // repeats its number, row 9 gets the transaction written for row 4; if the head was a
      // Duplicate, it gets the one committed earlier.
      bound.text(row.raw[0]);
      auto found = lookup(*by_number, bound);
      // A missing transaction is as much a failure as a failed read here, because a repeat always
      // refers to one that should exist by now.
      if (!found || !*found) return end_of_pass(std::unexpected(RowFailure::Storage));
      transaction = **found;
    }
    if (auto done = add_occurrence(occurrence_insert, *occurrence, import_id, row, transaction, classification); !done) {
      return end_of_pass(done);
    }
    if (occurrence_insert.pending_rows() >= static_cast<std::size_t>(MultiRowInsert::kBatchRows)) {
      if (auto flushed = occurrence_insert.flush(); !flushed) return flushed;
    }
  }
}

namespace {

// Copies the findings in a fixed order and replaces staged references by workspace identifiers.
// The occurrences and accounts of the import must already be written, since both are looked up in
// the workspace.
RowResult<> gather_statement_findings(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                      MultiRowInsert& finding_insert, IdCounter& findings, std::int64_t import_id) {
  // Columns are read by position, so the code depends on the column order of the staged table.
  // Identifiers are given out in this sort order; the tests for null put missing values first
  // explicitly, and finding_id settles findings that are equal in everything else.
  auto rows = scratch.prepare(
      "SELECT * FROM findings ORDER BY location_kind ASC, row ASC, ifnull(card_ordinal, 0) ASC, "
      "ifnull(property_ordinal, 0) ASC, ifnull(field_ordinal, 0) ASC, code ASC, (reason_code IS NOT NULL) ASC, "
      "reason_code ASC, (related_staged_row IS NOT NULL) ASC, related_staged_row ASC, "
      "(related_committed_transaction_id IS NOT NULL) ASC, related_committed_transaction_id ASC, "
      "(related_contact IS NOT NULL) ASC, related_contact ASC, (account IS NOT NULL) ASC, account ASC, severity ASC, "
      "item_count ASC, (expected_minor IS NOT NULL) ASC, expected_minor ASC, (actual_minor IS NOT NULL) ASC, "
      "actual_minor ASC, finding_id ASC;");
  if (!rows || rows->parameter_count() != 0) return std::unexpected(RowFailure::Storage);
  auto occurrence_of = workspace.prepare(
      "SELECT occurrence_id FROM transaction_occurrence WHERE import_id = ?1 AND source_record = ?2;");
  auto account_of = workspace.prepare("SELECT account_id FROM account WHERE raw_d = ?1;");
  if (!occurrence_of || !account_of) return std::unexpected(RowFailure::Storage);
  // Maps a staged row number to the occurrence of this import. A row without an occurrence gives
  // an empty answer, which ends up as null in the finding and not as a failure.
  const auto occurrence = [&](std::int64_t source_record) -> RowResult<std::optional<std::int64_t>> {
    Binder b(*occurrence_of);
    b.integer(import_id).integer(source_record);
    return lookup(*occurrence_of, b);
  };
  std::uint64_t copied = 0;
  for (;;) {
    auto step = rows->step();
    if (!step) return std::unexpected(RowFailure::Storage);
    if (*step == StepResult::Done) return {};
    // A failed fold fails the write at its digest step.
    if (++copied % CommitProgress::kFoldRows == 0) (void)r5::fold_change_log_so_far(workspace);
    const sqlite::Statement& r = *rows;
    const auto is = [&](int c, ColumnType t) { return r.column_type(c) == t; };
    const auto integer_or_null = [&](int c) { return is(c, ColumnType::Integer) || is(c, ColumnType::Null); };
    const auto text_or_null = [&](int c) { return is(c, ColumnType::Text) || is(c, ColumnType::Null); };
    // Types are checked before any value is read because SQLite converts silently: text read as an
    // integer would become a number instead of an error. Columns 0, 4, 6, 7 and 11 are checked but
    // not copied.
    if (!is(0, ColumnType::Integer) || !is(1, ColumnType::Text) || !text_or_null(2) || !is(3, ColumnType::Integer) ||
        !is(4, ColumnType::Integer) || !is(5, ColumnType::Integer) || !integer_or_null(6) || !integer_or_null(7) ||
        !integer_or_null(8) || !integer_or_null(9) || !integer_or_null(10) || !integer_or_null(11) ||
        !text_or_null(12) || !is(13, ColumnType::Integer) || !text_or_null(14) || !text_or_null(15)) {
      return std::unexpected(RowFailure::Storage);
    }
    // Relies on the type check above: anything that is not Null is taken to be an integer.
    const auto opt_int = [&](int c) {
      return is(c, ColumnType::Null) ? std::optional<std::int64_t>() : std::optional<std::int64_t>(r.column_int64(c));
    };
    const auto opt_text = [&](int c) {
      return is(c, ColumnType::Null) ? std::optional<std::string>() : std::optional<std::string>(r.column_text(c));
    };
    const std::string code(r.column_text(1));
    const auto reason = opt_text(2);
    const std::int64_t severity = r.column_int64(3);
    const std::int64_t staged_row = r.column_int64(5);
    const auto field = opt_int(8);
    const auto related_row = opt_int(9);
    const auto related_transaction = opt_int(10);
    const auto account = opt_text(12);
    const std::int64_t item_count = r.column_int64(13);
    const auto expected = opt_text(14);
    const auto actual = opt_text(15);

    // The finding gets a fresh workspace identifier; the staged one serves only to order equal
    // findings.
    auto id = findings.take();
    if (!id) return std::unexpected(RowFailure::Inconsistent);
    std::optional<std::int64_t> occurrence_id;
    // Row numbers start at 1, so a finding with staged row 0 belongs to no row and is stored
    // without an occurrence.
    if (staged_row >= 1) {
      auto found = occurrence(staged_row);
      if (!found) return std::unexpected(found.error());
      occurrence_id = *found;
    }
    std::optional<std::int64_t> related_occurrence;
    if (related_row) {
      auto found = occurrence(*related_row);
      if (!found) return std::unexpected(found.error());
      related_occurrence = *found;
    }
    std::optional<std::int64_t> account_id;
    // The account is staged as its raw text. One that this or an earlier import stored gives its
    // identifier, and an unknown one leaves the column null.
    if (account) {
      Binder b(*account_of);
      b.text(*account);
      auto found = lookup(*account_of, b);
      if (!found) return std::unexpected(found.error());
      account_id = *found;
    }
    MultiRowInsert& insert = finding_insert;
    // Thirteen values in the order of the caller's insert, from the identifier to the actual
    // amount; the prepared statement must list its columns in the same order.
    insert.integer(*id).integer(import_id).optional_integer(occurrence_id).optional_integer(related_occurrence);
    insert.optional_integer(related_transaction).optional_integer(account_id).optional_integer(field).text(code);
    insert.optional_text(reason).text(severity == 0 ? "Warning" : "Info").integer(item_count);
    insert.optional_text(expected).optional_text(actual);
    if (auto done = insert.end_row(); !done) return done;
    if (insert.pending_rows() >= static_cast<std::size_t>(MultiRowInsert::kBatchRows)) {
      if (auto flushed = insert.flush(); !flushed) return flushed;
    }
  }
}

}  // namespace

RowResult<> copy_statement_findings(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                    MultiRowInsert& finding_insert, IdCounter& findings, std::int64_t import_id) {
  // The findings gathered are written before the copy answers, so its first
  // failure comes after them as it would finding by finding.
  const RowResult<> copied = gather_statement_findings(scratch, workspace, finding_insert, findings, import_id);
  if (auto flushed = finding_insert.flush(); !flushed) return flushed;
  return copied;
}

// Copies the staged totals one row at a time with a plain insert, replacing the account text by
// its identifier and the codes by names. It needs the accounts of the import to be written
// already.
RowResult<> commit_transaction_summaries(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                         sqlite::Statement& insert, std::int64_t import_id) {
  auto rows = scratch.prepare(
      "SELECT account, classification, type, direction, status, conflict, record_count, earliest_at, latest_at, "
      "amount_sum_minor, total_sum_minor, fee_sum_minor, total_present_count, fee_present_count FROM txn_summaries "
      "ORDER BY account ASC, classification ASC, type ASC, direction ASC, status ASC, conflict ASC;");
  if (!rows || rows->parameter_count() != 0) return std::unexpected(RowFailure::Storage);
  // Indexed by the staged classification code, so the order matters: 0 is New, 1 Duplicate and 2
  // InFileDuplicate. Code 3 is refused below, before the array is read.
  static constexpr std::array<std::string_view, 3> kClassifications = {"New", "Duplicate", "InFileDuplicate"};
  for (;;) {
    auto step = rows->step();
    if (!step) return std::unexpected(RowFailure::Storage);
    if (*step == StepResult::Done) return {};
    const sqlite::Statement& r = *rows;
    // The account, both times and the three sums are text, while the codes and counts are
    // integers; the sums are passed on as text without being parsed.
    for (const int c : {0, 7, 8, 9, 10, 11}) {
      if (r.column_type(c) != ColumnType::Text) return std::unexpected(RowFailure::Storage);
    }
    for (const int c : {1, 2, 3, 4, 5, 6, 12, 13}) {
      if (r.column_type(c) != ColumnType::Integer) return std::unexpected(RowFailure::Storage);
    }
    const std::string account(r.column_text(0));
    std::optional<std::int64_t> account_id;
    {
      auto find = workspace.prepare("SELECT account_id FROM account WHERE raw_d = ?1;");
      if (!find) return std::unexpected(RowFailure::Inconsistent);
      Binder b(*find);
      b.text(account);
      auto found = lookup(*find, b);
      // A summary cannot do without its account, so an unknown one is Inconsistent here, whereas a
      // finding with an unknown account is stored with null.
      if (!found || !*found) return std::unexpected(RowFailure::Inconsistent);
      account_id = *found;
    }
    const std::int64_t classification = r.column_int64(1);
    const auto type = transaction_type_text(r.column_int64(2));
    const auto direction = direction_text(r.column_int64(3));
    const auto status = match_status_text(r.column_int64(4));
    const auto conflict = conflict_text(r.column_int64(5));
    if (classification < 0 || classification > 2 || !type || !direction || !status || !conflict) {
      return std::unexpected(RowFailure::Inconsistent);
    }
    // Both ends of the period go through the formatter that write_new_row uses for a transaction's
    // time, so they are stored in the same form; a text it rejects stops the copy.
    auto earliest = domain::format_statement_minute(r.column_text(7));
    auto latest = domain::format_statement_minute(r.column_text(8));
    if (!earliest || !latest) return std::unexpected(RowFailure::Inconsistent);
    // A new binder for each summary resets the shared insert and starts again at ?1. All 15
    // parameters are bound each time, so no value of the previous summary is carried over.
    Binder b(insert);
    b.integer(import_id).integer(*account_id).text(kClassifications[static_cast<std::size_t>(classification)]);
    b.text(*type).text(*direction).text(*status).text(*conflict).integer(r.column_int64(6)).text(*earliest);
    b.text(*latest).text(r.column_text(9)).text(r.column_text(10)).text(r.column_text(11));
    b.integer(r.column_int64(12)).integer(r.column_int64(13));
    if (auto done = execute(insert, b); !done) return done;
  }
}

namespace {

// Shared by the two functions below. `transactions_allowed` decides whether summaries of
// transaction phones are expected or a sign of wrong staged data.
RowResult<> copy_phone_summaries(sqlite::Connection& scratch, sqlite::Statement& insert, std::int64_t import_id,
                                 bool transactions_allowed) {
  auto rows = scratch.prepare(
      "SELECT owner_kind, state, reason, entry_count FROM phone_summaries ORDER BY owner_kind ASC, state ASC, reason "
      "ASC;");
  if (!rows || rows->parameter_count() != 0) return std::unexpected(RowFailure::Storage);
  for (;;) {
    auto step = rows->step();
    if (!step) return std::unexpected(RowFailure::Storage);
    if (*step == StepResult::Done) return {};
    for (int c = 0; c < 4; ++c) {
      if (rows->column_type(c) != ColumnType::Integer) return std::unexpected(RowFailure::Storage);
    }
    const std::int64_t owner = rows->column_int64(0);
    std::string_view owner_text;
    if (owner == 0) {
      owner_text = "Contact";
    } else if (owner == 1 && transactions_allowed) {
      // Owner code 1 passes only if the caller allows transactions. With contacts alone allowed,
      // the same row is Inconsistent, so it is neither dropped nor stored under the wrong owner.
      owner_text = "Transaction";
    } else {
      return std::unexpected(RowFailure::Inconsistent);
    }
    const auto state = phone_state_text(rows->column_int64(1));
    const auto reason = phone_reason_text(rows->column_int64(2));
    if (!state || !reason) return std::unexpected(RowFailure::Inconsistent);
    Binder b(insert);
    b.integer(import_id).text(owner_text).text(*state).text(*reason).integer(rows->column_int64(3));
    if (auto done = execute(insert, b); !done) return done;
  }
}

}  // namespace

RowResult<> commit_phone_summaries(sqlite::Connection& scratch, sqlite::Statement& insert, std::int64_t import_id) {
  // Accepts phones owned by contacts as well as by transactions.
  return copy_phone_summaries(scratch, insert, import_id, true);
}

RowResult<> commit_contact_phone_summaries(sqlite::Connection& scratch, sqlite::Statement& insert,
                                           std::int64_t import_id) {
  // Accepts contact phones alone; a staged summary for transactions makes the copy fail.
  return copy_phone_summaries(scratch, insert, import_id, false);
}

}  // namespace tovren::import_commit
