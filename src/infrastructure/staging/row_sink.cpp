// The row sink. A staged row's outcome is 5 for an empty row, 4 for a row
// with a RecordBlocking finding and 0 otherwise, with the matching columns
// the number groups give a lone new row of its number: a provisional
// classification that the number groups replace where the row's group
// decides otherwise, so that a row whose number no other row and no
// committed transaction holds is not written again before the matching
// writes it. Batches are explicit transactions of exactly batch_size rows;
// the connection runs without journal, so a batch is not protected against a
// crash (a crashed attempt is discarded).
// The phone rows of a batch are written up to 128 to a statement, each after
// its row and all of them before the batch commits, with the values and in
// the order they would have had one by one.
#include "infrastructure/staging/row_sink.h"

#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

#include "domain/interpretation/row_interpretation.h"
#include "domain/staging/dup15_digest.h"
#include "domain/staging/labelled_digest.h"
#include "domain/invariant.h"
#include "infrastructure/staging/scratch_database_schema.h"

namespace tovren::staging {
namespace {

namespace interp = domain::interpretation;

constexpr std::string_view kInsertTransaction =
    "INSERT INTO transactions (source_row, present, hidden, raw_a, raw_b, raw_c, raw_d, raw_e, raw_f, raw_g, "
    "raw_h, raw_i, raw_j, raw_k, raw_l, raw_m, raw_n, raw_o, raw_p, raw_q, raw_r, raw_s, raw_t, raw_u, raw_v, "
    "raw_w, raw_x, raw_y, raw_z, raw_aa, raw_ab, raw_ac, raw_ad, raw_ae, raw_af, raw_ag, raw_ah, raw_ai, raw_aj, "
    "raw_ak, outcome, related_committed_transaction_id, first_staged_row, interpreted_timestamp, "
    "timestamp_sort_key, txn_type, direction, currency_is_ils, amount_minor, total_minor, balance_before_minor, "
    "balance_after_minor, commission_j_minor, commission_k_minor, commission_l_minor, commission_m_minor, "
    "fee_minor, dup15_raw_hash, dup15_value_hash, match_status, match_conflict_state, match_reason, "
    "match_attributed_contact, match_holder_count, match_key, match_input_variant, match_input_reason, "
    "match_input_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
    "?19, ?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31, ?32, ?33, ?34, ?35, ?36, ?37, ?38, ?39, "
    "?40, ?41, ?42, ?43, ?44, ?45, ?46, ?47, ?48, ?49, ?50, ?51, ?52, ?53, ?54, ?55, ?56, ?57, ?58, ?59, ?60, "
    "?61, ?62, ?63, ?64, ?65, ?66, ?67, ?68);";

constexpr std::string_view kInsertRowPhone =
    "INSERT INTO transaction_phones (source_row, phone_column, state, reason, normalized_key) "
    "VALUES (?1, ?2, ?3, ?4, ?5);";

constexpr std::uint32_t kProbeRow = 9999999;

constexpr std::string_view kProvisionalMatchReason = "TypeHasNoMatchingField";

// The tables the sink writes, whose insert triggers it drops for the load.
constexpr std::string_view kLoadTables[] = {"transactions", "transaction_phones"};

constexpr std::string_view kSealExists = "SELECT EXISTS (SELECT 1 FROM seal WHERE singleton = 1);";

template <typename T>
void saturating_increment(T& value) {
  if (value != std::numeric_limits<T>::max()) ++value;
}

void count_row(const interp::StatementRow& row, SheetRowStats& stats) {
  saturating_increment(stats.rows_seen);
  if (interp::is_empty_row(row)) saturating_increment(stats.empty_rows);
  if (!row.present) saturating_increment(stats.absent_rows);
  if (row.out_of_range_column) saturating_increment(stats.out_of_range_rows);
  if (row.hidden) saturating_increment(stats.hidden_rows);
  stats.next_row = row.row_number == std::numeric_limits<std::uint32_t>::max() ? row.row_number
                                                                                : row.row_number + 1;
}

bool bind_optional_text(sqlite::Statement& s, int index, const std::optional<std::string>& value) {
  return value ? s.bind_text(index, *value).has_value() : s.bind_null(index).has_value();
}

bool bind_optional_int(sqlite::Statement& s, int index, std::optional<std::int64_t> value) {
  return value ? s.bind_int64(index, *value).has_value() : s.bind_null(index).has_value();
}

bool bind_row(sqlite::Statement& s, const StagedRow& r) {
  bool ok = s.bind_int64(1, r.source_row).has_value() && s.bind_int64(2, r.present ? 1 : 0).has_value() &&
            s.bind_int64(3, r.hidden ? 1 : 0).has_value();
  for (std::size_t i = 0; ok && i < r.raw.size(); ++i)
    ok = s.bind_text(static_cast<int>(4 + i), r.raw[i]).has_value();
  ok = ok && s.bind_int64(41, r.outcome).has_value() && s.bind_null(42).has_value() && s.bind_null(43).has_value() &&
       bind_optional_text(s, 44, r.interpreted_timestamp) && bind_optional_int(s, 45, r.timestamp_sort_key) &&
       bind_optional_int(s, 46, r.txn_type) && bind_optional_int(s, 47, r.direction) &&
       s.bind_int64(48, r.currency_is_ils ? 1 : 0).has_value();
  for (std::size_t i = 0; ok && i < r.money.size(); ++i) ok = bind_optional_text(s, static_cast<int>(49 + i), r.money[i]);
  ok = ok && s.bind_blob(58, r.dup15_raw).has_value() && s.bind_blob(59, r.dup15_value).has_value();
  if (r.provisional_new) {
    // match_status 4, match_conflict_state 0, match_reason
    // 'TypeHasNoMatchingField', no attributed contact, match_holder_count 0,
    // no key, match_input_variant 0, no input reason or key.
    ok = ok && s.bind_int64(60, 4).has_value() && s.bind_int64(61, 0).has_value() &&
         s.bind_text(62, kProvisionalMatchReason).has_value() && s.bind_null(63).has_value() &&
         s.bind_int64(64, 0).has_value() && s.bind_null(65).has_value() && s.bind_int64(66, 0).has_value() &&
         s.bind_null(67).has_value() && s.bind_null(68).has_value();
    return ok;
  }
  for (int i = 60; ok && i <= 68; ++i) ok = s.bind_null(i).has_value();
  return ok;
}

bool run_statement(sqlite::Statement& s) {
  auto step = s.step();
  return step && *step == sqlite::StepResult::Done;
}

// The phone rows held at most before they are written, and the statement
// that writes `rows` of them.
constexpr std::size_t kHeldPhoneRows = 128;
std::string phone_insert_sql(std::size_t rows) {
  std::string sql = "INSERT INTO transaction_phones (source_row, phone_column, state, reason, normalized_key) VALUES ";
  for (std::size_t i = 0; i < rows; ++i) sql += i == 0 ? "(?, ?, ?, ?, ?)" : ", (?, ?, ?, ?, ?)";
  sql += ";";
  return sql;
}

// Writes every held phone row, in the order they were held.
bool write_held_phones(sqlite::Connection& c, SinkState& state) {
  if (state.held_phones.empty()) return true;
  const std::size_t rows = state.held_phones.size();
  auto insert = rows == 1 ? c.prepare_cached(kInsertRowPhone) : c.prepare_cached(phone_insert_sql(rows));
  if (!insert) return false;
  int index = 0;
  for (const HeldPhoneRow& held : state.held_phones) {
    const StagedPhoneRow& phone = held.phone;
    if (!insert->bind_int64(++index, held.source_row) || !insert->bind_int64(++index, phone.phone_column) ||
        !insert->bind_int64(++index, phone.state) || !insert->bind_int64(++index, phone.reason) ||
        !bind_optional_text(*insert, ++index, phone.normalized_key))
      return false;
  }
  state.held_phones.clear();
  return run_statement(*insert);
}

}  // namespace

namespace {
void two_digits(std::string& out, unsigned value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

}  // namespace

std::string statement_time_text(const domain::StatementTime& t) {
  std::string s;
  s.reserve(16);
  two_digits(s, t.day);
  s.push_back('/');
  two_digits(s, t.month);
  s.push_back('/');
  two_digits(s, t.year / 100u);
  two_digits(s, t.year % 100u);
  s.push_back(' ');
  two_digits(s, t.hour);
  s.push_back(':');
  two_digits(s, t.minute);
  return s;
}


StagedRow build_staged_row(const interp::StatementRow& row, const domain::RuleSet& rules, bool* record_blocking,
                           KeptRowFindings* kept) {
  StagedRow out;
  out.source_row = row.row_number;
  out.present = row.present;
  out.hidden = row.hidden;
  auto result = interp::interpret_statement_row(row, rules);
  if (kept) kept->keep(row, result, rules);
  if (record_blocking) *record_blocking = false;
  if (std::holds_alternative<interp::EmptyRow>(result)) {
    out.outcome = 5;
    // An empty row is all empty texts; its digests are those of the empty row.
    out.dup15_raw = domain::staging::dup15_raw_hash(row);
    out.dup15_value = domain::staging::dup15_value_hash(row);
    return out;
  }
  const auto& interpretation = std::get<interp::RowInterpretation>(result);
  const bool blocking = interp::has_record_blocking(interpretation);
  if (record_blocking) *record_blocking = blocking;
  out.raw = row.cells;
  out.outcome = blocking ? 4 : 0;
  out.provisional_new = !blocking;
  if (interpretation.time) {
    const auto& t = *interpretation.time;
    out.interpreted_timestamp = statement_time_text(t);
    out.timestamp_sort_key = domain::timestamp_sort_key(t);
  }
  if (interpretation.txn_type) out.txn_type = static_cast<std::uint8_t>(*interpretation.txn_type);
  out.direction = interpretation.direction;
  out.currency_is_ils = interpretation.currency_is_ils;
  for (std::size_t i = 0; i < out.money.size(); ++i)
    if (interpretation.money[i]) out.money[i] = interpretation.money[i]->minor.digits();
  out.dup15_raw = domain::staging::dup15_raw_hash(row);
  out.dup15_value = domain::staging::dup15_value_hash(row);
  for (const auto& phone : interpretation.phones) {
    StagedPhoneRow p;
    p.phone_column = phone.phone_column;
    p.state = static_cast<std::uint8_t>(phone.evaluation.state);
    p.reason = static_cast<std::uint8_t>(phone.evaluation.reason);
    // The key as the analysis's phone-rule step stores it: projected by the
    // rule set (the same key in the shipped rules).
    if (phone.evaluation.key) p.normalized_key = rules.matching_key(*phone.evaluation.key).to_string();
    out.phones.push_back(std::move(p));
  }
  return out;
}

SinkResult stage_statement_row(SinkContext& context, const interp::StatementRow& row, SheetRowStats& stats) {
  return store_prepared_row(context, prepare_statement_row(row, *context.rules, context.kept, stats));
}

PreparedRow prepare_statement_row(const interp::StatementRow& row, const domain::RuleSet& rules,
                                  KeptRowFindings* kept, SheetRowStats& stats) {
  count_row(row, stats);
  PreparedRow out;
  out.staged = build_staged_row(row, rules, &out.blocking, kept);
  return out;
}

SinkResult store_prepared_row(SinkContext& context, const PreparedRow& row) {
  if (row.blocking) saturating_increment(context.blocking_rows);
  if (context.cancelled && context.cancelled()) {
    context.was_cancelled = true;
    context.stopped = true;
    return std::unexpected(SinkAbort{});
  }
  if (!insert_staged_row(*context.state, row.staged)) {
    context.failed = true;
    context.stopped = true;
    return std::unexpected(SinkAbort{});
  }
  saturating_increment(context.rows_staged);
  if (context.rows_staged % 1000 == 0 && context.progress) context.progress(context.rows_staged);
  return {};
}

SinkResult count_metadata_row(MetadataContext& context, const interp::StatementRow& row, SheetRowStats& stats) {
  count_row(row, stats);
  bool blocking = false;
  if (!interp::is_empty_row(row)) {
    auto result = interp::interpret_statement_row(row, *context.rules);
    blocking = interp::has_record_blocking(std::get<interp::RowInterpretation>(result));
  }
  if (blocking) saturating_increment(context.blocking_rows);
  if (context.cancelled && context.cancelled()) {
    context.stopped = true;
    return std::unexpected(SinkAbort{});
  }
  return {};
}

std::expected<void, SinkFailure> insert_staged_row(SinkState& state, const StagedRow& row) {
  ScratchDb& db = *state.db;
  const auto abort_with = [&](SinkFailure failure) {
    db.set_aborted();
    return std::unexpected(failure);
  };
  if (db.aborted()) return std::unexpected(SinkFailure::Aborted);
  sqlite::Connection* c = db.connection();
  if (c == nullptr) return abort_with(SinkFailure::TransactionFailed);
  if (state.build_indexes_after_load && !state.indexes_dropped) {
    std::string drop;
    for (const IndexDefinition& index : transactions_indexes()) {
      drop += "DROP INDEX IF EXISTS ";
      drop += index.name;
      drop += ";";
    }
    for (const std::string_view table : kLoadTables) {
      drop += "DROP TRIGGER ";
      drop += freeze_trigger_name(table, FreezeEvent::Insert);
      drop += ";";
    }
    if (!c->exec(drop)) return abort_with(SinkFailure::TransactionFailed);
    state.indexes_dropped = true;
    state.insert_triggers_dropped = true;
  }
  if (!state.batch_open) {
    if (!c->exec("BEGIN TRANSACTION;")) return abort_with(SinkFailure::TransactionFailed);
    state.batch_open = true;
    // The dropped insert triggers' condition, for the whole batch: nothing
    // but this sink writes the database while the batch is open.
    if (state.insert_triggers_dropped) {
      auto sealed = c->prepare_cached(kSealExists);
      if (!sealed) return abort_with(SinkFailure::InsertFailed);
      auto step = sealed->step();
      if (!step || *step != sqlite::StepResult::Row || sealed->column_int64(0) != 0)
        return abort_with(SinkFailure::InsertFailed);
    }
  }
  {
    auto insert = c->prepare_cached(kInsertTransaction);
    if (!insert || !bind_row(*insert, row) || !run_statement(*insert)) return abort_with(SinkFailure::InsertFailed);
  }
  for (const auto& phone : row.phones) {
    if (phone.normalized_key && !domain::staging::is_ten_ascii_digits(*phone.normalized_key))
      domain::invariant_failure("a staged phone key is not ten ASCII digits");
    if (state.held_phones.size() == kHeldPhoneRows && !write_held_phones(*c, state))
      return abort_with(SinkFailure::InsertFailed);
    state.held_phones.push_back(HeldPhoneRow{row.source_row, phone});
  }
  ++state.rows_since_commit;
  ++state.rows_total;
  if (state.rows_since_commit >= state.batch_size) {
    if (!write_held_phones(*c, state)) return abort_with(SinkFailure::InsertFailed);
    if (state.batch_open && !c->exec("COMMIT;")) return abort_with(SinkFailure::TransactionFailed);
    state.batch_open = false;
    state.rows_since_commit = 0;
  }
  return {};
}

std::expected<std::uint64_t, SinkFailure> commit_row_sink(SinkState& state) {
  ScratchDb& db = *state.db;
  if (db.aborted()) return std::unexpected(SinkFailure::Aborted);
  if (state.batch_open) {
    sqlite::Connection* c = db.connection();
    if (c != nullptr && !write_held_phones(*c, state)) {
      db.set_aborted();
      return std::unexpected(SinkFailure::InsertFailed);
    }
    if (c == nullptr || !c->exec("COMMIT;")) {
      db.set_aborted();
      return std::unexpected(SinkFailure::TransactionFailed);
    }
    state.batch_open = false;
    state.rows_since_commit = 0;
  }
  if (state.indexes_dropped || state.insert_triggers_dropped) {
    sqlite::Connection* c = db.connection();
    // Each index in a transaction of its own: its pages are written and leave
    // the cache's dirty list before the next build scans the table, which then
    // stays in the cache instead of being read again for every index.
    std::string create;
    if (state.indexes_dropped) {
      for (const IndexDefinition& index : transactions_indexes()) {
        create += "BEGIN TRANSACTION;";
        create += index.sql;
        create += "\nCOMMIT;";
      }
    }
    create += "BEGIN TRANSACTION;";
    if (state.insert_triggers_dropped)
      for (const std::string_view table : kLoadTables) create += freeze_trigger_sql(table, FreezeEvent::Insert);
    create += "COMMIT;";
    if (c == nullptr || !c->exec(create)) {
      db.set_aborted();
      return std::unexpected(SinkFailure::TransactionFailed);
    }
    state.indexes_dropped = false;
    state.insert_triggers_dropped = false;
  }
  return state.rows_total;
}

// The probe row (row 9999999, outcome 0 with no matching columns) can never
// satisfy the checks of `transactions`: its insert, or the BEGIN before it
// when a transaction is still open, always fails, and either failure sets the
// aborted flag. So every unsuccessful pass, a cancelled one included, leaves
// the scratch database aborted and no later step can touch it.
void insert_probe_transaction(ScratchDb& db) {
  if (db.aborted() || db.connection() == nullptr) return;
  SinkState probe_state(db);
  probe_state.build_indexes_after_load = false;
  StagedRow probe;
  probe.source_row = kProbeRow;
  probe.present = true;
  probe.outcome = 0;
  interp::StatementRow empty;
  probe.dup15_raw = domain::staging::dup15_raw_hash(empty);
  probe.dup15_value = domain::staging::dup15_value_hash(empty);
  (void)insert_staged_row(probe_state, probe);
  if (probe_state.batch_open) db.set_aborted();
}

}  // namespace tovren::staging
