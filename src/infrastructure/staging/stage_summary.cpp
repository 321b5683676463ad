// One pass over the staged rows (or cards) in rowid order, with their phones
// read alongside from one guarded statement ordered by the owner's key. The summaries are kept in ordered maps
// (texts by bytes, numbers ascending), which is the order of the tables'
// primary keys, and written or compared in that order. Sums are exact.
#include "infrastructure/staging/stage_summary.h"

#include <array>
#include <limits>
#include <map>
#include <string>
#include <tuple>

#include "base/decimal_text.h"
#include "domain/signed_decimal.h"
#include "domain/staging/snapshot_encoder.h"
#include "domain/statement_time.h"
#include "infrastructure/staging/plan_guard.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/seal_snapshot_reader.h"

namespace tovren::staging {

using domain::SignedDecimal;
using domain::StatementTime;
using domain::staging::SnapshotProgress;
using domain::staging::StagingError;
using domain::staging::StagingResult;
using namespace detail;

namespace {

using TxnKey = std::tuple<std::string, std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::int64_t>;
using PhoneKey = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// Running totals of one group. The two times mean nothing until the first row sets them. The total
// and fee sums cover only the rows that have those values, and the present counts tell a sum of
// zero from no values at all.
struct TxnTotals {
  std::uint64_t count = 0;
  StatementTime earliest;
  StatementTime latest;
  SignedDecimal amount;
  SignedDecimal total;
  SignedDecimal fee;
  std::uint64_t total_present = 0;
  std::uint64_t fee_present = 0;
};

// The room left is worked out by subtraction, since value + add could wrap before it was tested.
// With value one below the maximum and add 5, the result stays at the maximum.
void saturating_add(std::uint64_t& value, std::uint64_t add) {
  value = value > std::numeric_limits<std::uint64_t>::max() - add ? std::numeric_limits<std::uint64_t>::max()
                                                                 : value + add;
}

// The limit is inclusive: with a max of 5, the values 0 to 5 pass. Callers rely on this to turn
// the value into an array index without a further check.
StagingResult<std::int64_t> ranged(const ColumnReader& r, std::string_view name, std::int64_t max) {
  TOVREN_TRY(value, r.integer(name));
  if (value < 0 || value > max) return invalid();
  return value;
}

// Counts the phones of the row or card `key` under `owner`.
StagingResult<void> count_phones(sqlite::Connection& c, ChildRows& children, std::int64_t key, std::int64_t owner,
                                 std::map<PhoneKey, std::uint64_t>& phones) {
  // Takes phones until the reader has no more for this key. Both sides run in ascending key order,
  // so one pass over the phones serves all owners; a caller that visited its owners out of order
  // would break the pairing.
  for (;;) {
    TOVREN_TRY(row, children.next_of(c, key));
    if (!row) return {};
    const ColumnReader& r = children.reader();
    TOVREN_TRY(state, r.integer("state"));
    TOVREN_TRY(reason, r.integer("reason"));
    if (!domain::staging::check_state_reason(state, reason)) return invalid();
    // The first phone of a kind creates its entry at 0 and raises it to 1, so no stored
    // entry_count is below 1, which read_phone_summary insists on.
    saturating_add(phones[PhoneKey{owner, state, reason}], 1);
  }
}

// Reads and checks the whole row before touching the map, so a refused row leaves no empty or
// half-added group behind.
StagingResult<void> add_transaction(const ColumnReader& r, std::int64_t outcome, std::map<TxnKey, TxnTotals>& txns) {
  TOVREN_TRY(account, r.text("raw_d"));
  TOVREN_TRY(stamp, r.text("interpreted_timestamp"));
  // The text is parsed so that the earliest and latest are found by comparing times, not strings.
  const auto time = domain::parse_statement_timestamp(stamp);
  if (!time) return invalid();
  TOVREN_TRY(type, r.integer("txn_type"));
  TOVREN_TRY(direction, r.integer("direction"));
  TOVREN_TRY(status, r.integer("match_status"));
  TOVREN_TRY(conflict, r.integer("match_conflict_state"));
  if (type < 0 || type > 2 || direction < 0 || direction > 1 || status < 0 || status > 4 || conflict < 0 ||
      conflict > 3)
    return invalid();
  TOVREN_TRY(amount_text, r.text("amount_minor"));
  TOVREN_TRY(total_text, r.optional_text("total_minor"));
  TOVREN_TRY(fee_text, r.optional_text("fee_minor"));
  TOVREN_TRY(amount, money(amount_text));
  TOVREN_TRY(total, optional_money(total_text));
  TOVREN_TRY(fee, optional_money(fee_text));
  // A conflict state goes with match status 2 and with no other. Status 2 with conflict 0 is
  // refused, and so is status 1 with conflict 3.
  if ((conflict != 0) != (status == 2)) return invalid();
  // The account text is moved into the key and must not be used after this line.
  const TxnKey key{std::move(account), outcome, type, direction, status, conflict};
  auto [it, inserted] = txns.try_emplace(key);
  TxnTotals& t = it->second;
  if (inserted) {
    // A new group takes both times from its first row; comparing with the default-built times
    // instead could let one of them win.
    t.earliest = t.latest = *time;
  } else {
    t.earliest = std::min(t.earliest, *time);
    t.latest = std::max(t.latest, *time);
  }
  saturating_add(t.count, 1);
  t.amount += amount;
  if (total) {
    t.total += *total;
    ++t.total_present;
  }
  if (fee) {
    t.fee += *fee;
    ++t.fee_present;
  }
  return {};
}

// What the pass over the rows adds up: the counters, the transaction summaries
// and the phone summaries. The counters by index, in the order of the header's
// columns: txn_new, txn_duplicate, txn_infile, txn_collision, txn_invalid
// (0-4), card_new, card_duplicate, card_invalid, card_empty (5-8), empty_rows
// (9).
struct Sums {
  std::array<std::uint64_t, 10> counted{};
  std::map<TxnKey, TxnTotals> txns;
  std::map<PhoneKey, std::uint64_t> phones;
};

// The columns the counts and totals read, by name as from the whole row.
constexpr std::string_view kRowColumns =
    "SELECT source_row, outcome, raw_d, interpreted_timestamp, txn_type, direction, match_status, "
    "match_conflict_state, amount_minor, total_minor, fee_minor FROM transactions";

// One staged row of the walk: its outcome counted, its totals added, its
// phones counted.
StagingResult<void> add_row(sqlite::Connection& c, const ColumnReader& r, ChildRows& row_phones, Sums& sums) {
  // The source row is the key by which the row's phones are found, so the walk has to go in
  // ascending source_row.
  TOVREN_TRY(source_row, r.integer("source_row"));
  TOVREN_TRY(outcome, ranged(r, "outcome", 5));
  // Outcomes 0 to 4 are their own index. Outcome 5 goes to index 9, because 5 to 8 belong to the
  // cards.
  saturating_add(sums.counted[outcome == 5 ? 9 : static_cast<std::size_t>(outcome)], 1);
  // Only outcomes 0 to 2 enter the transaction summaries; rows with 3, 4 or 5 are merely counted.
  // Phones are counted for every outcome.
  if (outcome <= 2) TOVREN_CHECK(add_transaction(r, outcome, sums.txns));
  return count_phones(c, row_phones, source_row, 1, sums.phones);
}

// Adds the sums of a later piece of rows to `into`, as the walk would have
// added its rows after those of `into`.
void add_sums(Sums& into, const Sums& piece) {
  for (std::size_t i = 0; i < into.counted.size(); ++i) saturating_add(into.counted[i], piece.counted[i]);
  for (const auto& [key, t] : piece.txns) {
    // A group new to `into` is copied whole, which also carries over its times. Otherwise the two
    // are merged, and since the sums are exact the result does not depend on where the rows were
    // cut into pieces.
    auto [it, inserted] = into.txns.try_emplace(key, t);
    if (inserted) continue;
    TxnTotals& to = it->second;
    to.earliest = std::min(to.earliest, t.earliest);
    to.latest = std::max(to.latest, t.latest);
    saturating_add(to.count, t.count);
    to.amount += t.amount;
    to.total += t.total;
    to.fee += t.fee;
    to.total_present += t.total_present;
    to.fee_present += t.fee_present;
  }
  for (const auto& [key, count] : piece.phones) saturating_add(into.phones[key], count);
}

// The sums of one piece of a statement's rows, up to the first row the walk
// would stop at, and why it stops there: its step failed (before the row
// counts) or the row broke a rule (after it counted).
struct SummedRows {
  enum class Stop : std::uint8_t { None, Step, Read };
  Sums sums;
  std::uint64_t rows = 0;
  Stop stop = Stop::None;
  // Has a meaning only when `stop` is not None.
  StagingError error = StagingError::DatabaseFailure;
};

// Runs on the connection it is given and reports no progress itself. It leaves the number of
// finished rows in `out`, so that the consumer can make up the ticks.
void sum_rows(sqlite::Connection& c, RowSpan span, SummedRows& out) {
  const auto stop = [&](SummedRows::Stop where, StagingError error) {
    out.stop = where;
    out.error = error;
  };
  // The span is half open: one from 1 to 501 reads rows 1 to 500, and the next may start at 501
  // without counting a row twice.
  auto s = c.prepare(std::string(kRowColumns) + " WHERE source_row >= ?1 AND source_row < ?2 ORDER BY source_row ASC;");
  if (!s || !s->bind_int64(1, span.first) || !s->bind_int64(2, span.end))
    return stop(SummedRows::Stop::Step, StagingError::DatabaseFailure);
  ColumnReader r(*s);
  // The phones are limited to the same span, so each piece reads the phones of its own rows only.
  ChildRows row_phones(transaction_phones_sql(span), "source_row");
  for (;;) {
    auto row = next_row(*s);
    if (!row) return stop(SummedRows::Stop::Step, row.error());
    if (!*row) return;
    // The failing row is not included in `rows`. The sums may already hold part of it, which does
    // no harm because a stopped piece's sums are not added.
    if (auto added = add_row(c, r, row_phones, out.sums); !added) return stop(SummedRows::Stop::Read, added.error());
    ++out.rows;
  }
}

// The walk over a statement's rows in pieces read side by side.
StagingResult<void> sum_statement_in_pieces(sqlite::Connection& c, SnapshotProgress& progress,
                                            const PieceReaders& readers, Sums& sums) {
  TOVREN_TRY(spans, transaction_row_spans(c));
  StagingResult<void> outcome;
  const PiecesRead pieces = read_in_pieces<SummedRows>(
      c, readers, spans, [](sqlite::Connection& reader, RowSpan span, SummedRows& out) { sum_rows(reader, span, out); },
      [&](SummedRows& piece) -> bool {
        // One tick for each row that was summed, as the serial walk makes, given before the
        // piece's sums are taken over.
        for (std::uint64_t i = 0; i < piece.rows; ++i) {
          if (outcome = progress.tick(); !outcome) return false;
        }
        switch (piece.stop) {
          case SummedRows::Stop::None: add_sums(sums, piece.sums); return true;
          // The serial walk ticks only after a row has been fetched, so a failed step gets no tick
          // of its own.
          case SummedRows::Stop::Step: outcome = fail(piece.error); return false;
          case SummedRows::Stop::Read:
            // The serial walk ticks a row before reading its columns, so the bad row gets its tick
            // here, and a failure of that tick wins over the row's error. A piece with 7 good rows
            // ticks 8 times for a Read stop and 7 times for a Step stop.
            if (outcome = progress.tick(); outcome) outcome = fail(piece.error);
            return false;
        }
        return false;
      });
  // Looked at before `pieces`, because it holds the precise error when the consumer stopped the
  // reading; the check below can only report a database failure.
  if (!outcome) return outcome;
  if (pieces != PiecesRead::Done) return db_failure();
  return {};
}

bool execute(sqlite::Connection& c, std::string_view sql) { return c.exec(sql).has_value(); }

// An empty table is filled from the computed groups; a filled one must match them exactly. A
// repeated run over an unchanged stage therefore verifies the first one's result and writes
// nothing. With no groups and no stored rows it succeeds without doing anything.
StagingResult<void> write_or_compare_txn_summaries(sqlite::Connection& c, const std::map<TxnKey, TxnTotals>& txns) {
  TOVREN_TRY(stored_count, sqlite_count(c, "SELECT COUNT(*) FROM txn_summaries;"));
  if (stored_count == 0) {
    for (const auto& [key, t] : txns) {
      auto s = c.prepare_cached(
          "INSERT INTO txn_summaries (account, classification, type, direction, status, conflict, record_count, "
          "earliest_at, latest_at, amount_sum_minor, total_sum_minor, fee_sum_minor, total_present_count, "
          "fee_present_count) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14);");
      if (!s) return db_failure();
      const bool ok =
          s->bind_text(1, std::get<0>(key)) && s->bind_int64(2, std::get<1>(key)) && s->bind_int64(3, std::get<2>(key)) &&
          s->bind_int64(4, std::get<3>(key)) && s->bind_int64(5, std::get<4>(key)) && s->bind_int64(6, std::get<5>(key)) &&
          s->bind_int64(7, static_cast<std::int64_t>(t.count)) && s->bind_text(8, statement_time_text(t.earliest)) &&
          s->bind_text(9, statement_time_text(t.latest)) && s->bind_text(10, t.amount.text()) &&
          s->bind_text(11, t.total.text()) && s->bind_text(12, t.fee.text()) &&
          s->bind_int64(13, static_cast<std::int64_t>(t.total_present)) &&
          s->bind_int64(14, static_cast<std::int64_t>(t.fee_present));
      if (!ok) return db_failure();
      auto step = s->step();
      if (!step || *step != sqlite::StepResult::Done) return db_failure();
    }
    return {};
  }
  // Needed because the loop below steps only as many rows as there are groups: with 3 stored rows
  // and 2 groups, the third row would go unnoticed.
  if (static_cast<std::uint64_t>(stored_count) != txns.size()) return invalid();
  // This order is the order of TxnKey's parts, so stored rows and map entries pair up one by one
  // without a lookup.
  auto s = c.prepare(
      "SELECT * FROM txn_summaries ORDER BY account ASC, classification ASC, type ASC, direction ASC, status ASC, "
      "conflict ASC;");
  if (!s) return db_failure();
  ColumnReader r(*s);
  for (const auto& [key, t] : txns) {
    TOVREN_TRY(row, next_row(*s));
    if (!row) return invalid();
    TOVREN_TRY(account, r.text("account"));
    std::array<std::int64_t, 9> numbers{};
    constexpr std::string_view kNumbers[] = {"classification", "type",         "direction",
                                             "status",         "conflict",     "record_count",
                                             "total_present_count", "fee_present_count", "record_count"};
    for (std::size_t i = 0; i < 8; ++i) {
      TOVREN_TRY(value, r.integer(kNumbers[i]));
      numbers[i] = value;
    }
    std::array<std::string, 5> texts;
    constexpr std::string_view kTexts[] = {"earliest_at", "latest_at", "amount_sum_minor", "total_sum_minor",
                                           "fee_sum_minor"};
    for (std::size_t i = 0; i < texts.size(); ++i) {
      TOVREN_TRY(value, r.text(kTexts[i]));
      texts[i] = std::move(value);
    }
    // Listed in the order of kNumbers, since the comparison goes by position: 0 to 4 are the key's
    // codes, 5 the record count, 6 and 7 the present counts. A change to one list needs the same
    // change in the other.
    const std::array<std::int64_t, 8> expected_numbers = {
        std::get<1>(key), std::get<2>(key), std::get<3>(key), std::get<4>(key), std::get<5>(key),
        static_cast<std::int64_t>(t.count), static_cast<std::int64_t>(t.total_present),
        static_cast<std::int64_t>(t.fee_present)};
    // Times and sums are compared as the text the insert would write, so an equal value spelled
    // differently in the table is refused.
    const std::array<std::string, 5> expected_texts = {statement_time_text(t.earliest), statement_time_text(t.latest),
                                                       t.amount.text(), t.total.text(), t.fee.text()};
    if (account != std::get<0>(key) || !std::equal(expected_numbers.begin(), expected_numbers.end(), numbers.begin()) ||
        texts != expected_texts)
      return invalid();
  }
  return {};
}

// Works as the transaction summaries do: fill an empty table, otherwise demand the same rows in
// the same order.
StagingResult<void> write_or_compare_phone_summaries(sqlite::Connection& c,
                                                     const std::map<PhoneKey, std::uint64_t>& phones) {
  TOVREN_TRY(stored_count, sqlite_count(c, "SELECT COUNT(*) FROM phone_summaries;"));
  if (stored_count == 0) {
    for (const auto& [key, count] : phones) {
      auto s = c.prepare_cached(
          "INSERT INTO phone_summaries (owner_kind, state, reason, entry_count) VALUES (?1, ?2, ?3, ?4);");
      if (!s || !s->bind_int64(1, std::get<0>(key)) || !s->bind_int64(2, std::get<1>(key)) ||
          !s->bind_int64(3, std::get<2>(key)) || !s->bind_int64(4, static_cast<std::int64_t>(count)))
        return db_failure();
      auto step = s->step();
      if (!step || *step != sqlite::StepResult::Done) return db_failure();
    }
    return {};
  }
  // Equal sizes first, so that the paired walk below cannot miss a surplus stored row.
  if (static_cast<std::uint64_t>(stored_count) != phones.size()) return invalid();
  auto s = c.prepare("SELECT * FROM phone_summaries ORDER BY owner_kind ASC, state ASC, reason ASC;");
  if (!s) return db_failure();
  ColumnReader r(*s);
  for (const auto& [key, count] : phones) {
    TOVREN_TRY(row, next_row(*s));
    if (!row) return invalid();
    TOVREN_TRY(owner, r.integer("owner_kind"));
    TOVREN_TRY(state, r.integer("state"));
    TOVREN_TRY(reason, r.integer("reason"));
    TOVREN_TRY(entries, r.integer("entry_count"));
    if (PhoneKey{owner, state, reason} != key || entries != static_cast<std::int64_t>(count)) return invalid();
  }
  return {};
}

}  // namespace

namespace detail {

// Returns the first column of the first row, so it serves for an EXISTS query as well as for
// COUNT. Both give exactly one row, and getting none is treated as a database failure.
StagingResult<std::int64_t> sqlite_count(sqlite::Connection& c, std::string_view sql) {
  auto s = c.prepare(sql);
  if (!s) return db_failure();
  TOVREN_TRY(row, next_row(*s));
  if (!row) return db_failure();
  ColumnReader r(*s);
  return r.integer_at(0);
}

// The limits are written into the text as integers because ChildRows is given a finished statement
// and no values to bind. They must match the half-open range that sum_rows uses for the rows
// themselves.
std::string transaction_phones_sql(RowSpan span) {
  return "SELECT * FROM transaction_phones WHERE source_row >= " + integer_text(span.first) + " AND source_row < " +
         integer_text(span.end) + " ORDER BY source_row ASC, phone_column ASC;";
}

StagingResult<std::vector<RowSpan>> transaction_row_spans(sqlite::Connection& c) {
  auto bounds = c.prepare("SELECT min(source_row), max(source_row) FROM transactions;");
  if (!bounds) return db_failure();
  TOVREN_TRY(has_bounds, next_row(*bounds));
  if (!has_bounds) return db_failure();
  std::vector<RowSpan> spans;
  // An aggregate without GROUP BY gives one row even for an empty table, with null for min and
  // max. That case returns an empty list of spans and is not an error.
  if (bounds->column_type(0) != sqlite::ColumnType::Null) {
    ColumnReader b(*bounds);
    TOVREN_TRY(first, b.integer_at(0));
    TOVREN_TRY(last, b.integer_at(1));
    // The split goes by source_row values, not by the number of rows, so gaps in the numbering
    // leave some pieces with fewer rows.
    spans = split_rows(first, last, kRowsPerPiece);
  }
  return spans;
}

}  // namespace detail

// Recomputes the counters and summaries from the staged rows, then writes them on a first run or
// checks them against what is stored. It opens no transaction itself, so a failure in a later step
// does not undo the header update or the added finding.
StagingResult<void> summarize_stage(sqlite::Connection& c, SnapshotProgress& progress, const PieceReaders& readers) {
  // 1. The stored header.
  auto header = c.prepare(
      "SELECT source_kind, records_read, commit_eligible, txn_new, txn_duplicate, txn_infile, txn_collision, "
      "txn_invalid, card_new, card_duplicate, card_invalid, card_empty, empty_rows FROM header WHERE singleton = 1;");
  if (!header) return db_failure();
  std::int64_t source_kind = 0;
  std::int64_t stored_records = 0;
  std::int64_t commit_eligible = 0;
  std::array<std::int64_t, 10> stored{};
  {
    auto row = next_row(*header);
    if (!row || !*row) return db_failure();
    ColumnReader r(*header);
    TOVREN_TRY(kind, r.integer_at(0));
    TOVREN_TRY(records, r.integer_at(1));
    TOVREN_TRY(eligible, r.integer_at(2));
    source_kind = kind;
    stored_records = records;
    commit_eligible = eligible;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      // Columns 3 to 12 of the query are the ten counters, in the same order as Sums::counted. The
      // later comparison and the UPDATE both rely on that order.
      TOVREN_TRY(value, r.integer_at(static_cast<int>(3 + i)));
      stored[i] = value;
    }
  }
  // Assigning an error destroys the statement. It was stepped only once, so without this it would
  // stay open as a read of the header during the walk and the UPDATE below.
  header = std::unexpected(sqlite::SqliteError{});

  Sums sums;
  std::array<std::uint64_t, 10>& counted = sums.counted;
  std::map<TxnKey, TxnTotals>& txns = sums.txns;
  std::map<PhoneKey, std::uint64_t>& phones = sums.phones;
  if (source_kind == 1) {
    // 2. Contact file.
    auto s = c.prepare("SELECT * FROM contact_cards ORDER BY card_ordinal ASC;");
    if (!s) return db_failure();
    ColumnReader r(*s);
    ChildRows card_phones("SELECT * FROM card_phone_entries ORDER BY card_ordinal ASC, property_ordinal ASC;",
                          "card_ordinal");
    for (;;) {
      TOVREN_TRY(row, next_row(*s));
      if (!row) break;
      TOVREN_CHECK(progress.tick());
      TOVREN_TRY(ordinal, r.integer("card_ordinal"));
      TOVREN_TRY(classification, ranged(r, "classification", 3));
      // Classifications 0 to 3 map to indexes 5 to 8; a card of classification 2 raises index 7,
      // card_invalid.
      saturating_add(counted[5 + static_cast<std::size_t>(classification)], 1);
      TOVREN_CHECK(count_phones(c, card_phones, ordinal, 0, phones));
    }
  } else if (source_kind == 0 && readers.count > 0) {
    // 3. Statement workbook, in pieces side by side.
    TOVREN_CHECK(sum_statement_in_pieces(c, progress, readers, sums));
  } else if (source_kind == 0) {
    // 3. Statement workbook.
    auto s = c.prepare(std::string(kRowColumns) + " ORDER BY source_row ASC;");
    if (!s) return db_failure();
    ColumnReader r(*s);
    ChildRows row_phones("SELECT * FROM transaction_phones ORDER BY source_row ASC, phone_column ASC;",
                         "source_row");
    for (;;) {
      TOVREN_TRY(row, next_row(*s));
      if (!row) break;
      // The tick comes before the row is read, an order that sum_statement_in_pieces reproduces
      // when it replays the ticks.
      TOVREN_CHECK(progress.tick());
      TOVREN_CHECK(add_row(c, r, row_phones, sums));
    }
  } else {
    // 4.
    return invalid();
  }
  std::uint64_t records_read = 0;
  // Every row or card raised exactly one counter, empty ones included, so the sum of the ten is
  // the number of records walked.
  for (const auto value : counted) saturating_add(records_read, value);

  // 5. Eligibility.
  const bool blocking = counted[3] > 0 || counted[4] > 0 || counted[7] > 0;
  if (blocking && commit_eligible != 0) return invalid();

  // 6. Header counters.
  if (stored_records == 0) {
    auto s = c.prepare(
        "UPDATE header SET txn_new = ?1, txn_duplicate = ?2, txn_infile = ?3, txn_collision = ?4, txn_invalid = ?5, "
        "card_new = ?6, card_duplicate = ?7, card_invalid = ?8, card_empty = ?9, empty_rows = ?10, "
        "records_read = ?11, commit_eligible = ?12 WHERE singleton = 1;");
    if (!s) return db_failure();
    bool ok = true;
    // Counter i goes to parameter i + 1, and the loop ends at the first bind that fails.
    for (std::size_t i = 0; ok && i < counted.size(); ++i)
      ok = s->bind_int64(static_cast<int>(i + 1), static_cast<std::int64_t>(counted[i])).has_value();
    ok = ok && s->bind_int64(11, static_cast<std::int64_t>(records_read)) && s->bind_int64(12, commit_eligible);
    if (!ok) return db_failure();
    auto step = s->step();
    if (!step || *step != sqlite::StepResult::Done) return db_failure();
  } else {
    for (std::size_t i = 0; i < counted.size(); ++i)
      if (stored[i] != static_cast<std::int64_t>(counted[i])) return invalid();
    if (stored_records != static_cast<std::int64_t>(records_read)) return invalid();
  }

  // 7. NOTHING_NEW.
  const std::uint64_t new_count = source_kind == 0 ? counted[0] : counted[5];
  const bool nothing_new = commit_eligible == 1 && new_count == 0;
  TOVREN_TRY(present,
             sqlite_count(c, "SELECT EXISTS(SELECT 1 FROM findings WHERE severity = 0 AND code = 'NOTHING_NEW');"));
  // Added only when absent, so a repeated run does not store it twice. If the finding is there
  // although something is new or the stage is not eligible, the stage is refused. The findings
  // section has to be encoded after this step, or its digest would lack the row.
  if (nothing_new && present == 0) {
    if (!execute(c,
                 "INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES ('NOTHING_NEW', 0, 0, 0, 1);"))
      return db_failure();
  } else if (!nothing_new && present != 0) {
    return invalid();
  }

  // 8, 9. The summaries.
  TOVREN_CHECK(write_or_compare_txn_summaries(c, txns));
  TOVREN_CHECK(write_or_compare_phone_summaries(c, phones));
  return {};
}

}  // namespace tovren::staging
