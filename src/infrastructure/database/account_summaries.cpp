// The settle of each account's kept money and its checks.
#include "infrastructure/database/account_summaries.h"

#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace tovren::database {
namespace {

using domain::SummaryTotals;

// The occurrence id of transaction b's first active occurrence, NULL when it
// has none, read off the transaction's occurrences in (import, occurrence)
// order.
constexpr std::string_view kSummaryFirstActive =
    "(SELECT x.occurrence_id FROM transaction_occurrence x INDEXED BY occurrence_active_membership JOIN committed_import "
    "xi ON xi.import_id=x.import_id WHERE x.transaction_id=b.transaction_id AND NOT EXISTS(SELECT 1 FROM import_void xv "
    "WHERE xv.import_id=x.import_id) ORDER BY x.import_id,x.occurrence_id LIMIT 1)";

// The occurrence id of transaction b's first active occurrence before the
// write being settled: of the imports committed before it (not marked as
// committed by it) and not voided before it (not voided, or marked as voided
// by it). The import's void (it has one at most) is joined to each
// occurrence rather than probed from a subquery of its own.
constexpr std::string_view kSummaryFirstActiveBefore =
    "(SELECT x.occurrence_id FROM transaction_occurrence x INDEXED BY occurrence_active_membership JOIN committed_import "
    "xi ON xi.import_id=x.import_id LEFT JOIN summary_pending_import xp ON xp.import_id=x.import_id LEFT JOIN "
    "import_void xv ON xv.import_id=x.import_id WHERE x.transaction_id=b.transaction_id AND xp.committed IS NOT 1 AND "
    "(xp.voided IS 1 OR xv.import_id IS NULL) ORDER BY x.import_id,x.occurrence_id LIMIT 1)";

// The same as kSummaryFirstActive, with the void joined as above: the
// settle's lookup of each marked transaction's first active occurrence now.
constexpr std::string_view kSummaryFirstActiveJoined =
    "(SELECT x.occurrence_id FROM transaction_occurrence x INDEXED BY occurrence_active_membership JOIN committed_import "
    "xi ON xi.import_id=x.import_id LEFT JOIN import_void xv ON xv.import_id=x.import_id WHERE "
    "x.transaction_id=b.transaction_id AND xv.import_id IS NULL ORDER BY x.import_id,x.occurrence_id LIMIT 1)";

// The order is a contract by position: summary_totals_of reads these 26 columns as 0 to 25 and the
// settle's INSERT binds them as ?1 to ?26, so a parameter's number is its column's plus one. A
// column added or moved here has to move in both places, and in the INSERT's list of parameters.
constexpr std::string_view kSummaryColumns =
    "account_id,transactions,balance_missing,refused,incoming_rows,incoming_amount,incoming_total,"
    "incoming_total_present,incoming_fee,incoming_fee_present,outgoing_rows,outgoing_amount,outgoing_total,"
    "outgoing_total_present,outgoing_fee,outgoing_fee_present,fee,fee_present,commission_j,commission_j_present,"
    "commission_k,commission_k_present,commission_l,commission_l_present,commission_m,commission_m_present";

// The share of the row whose ten raw columns start at `at`; none when a
// column is not a text.
std::optional<SummaryTotals> summary_share_at(const sqlite::Statement& statement, int at) {
  // The views point into the statement's current row and hold only until its next step or reset,
  // so the totals are worked out from them before returning.
  std::string_view texts[10];
  for (int i = 0; i < 10; ++i) {
    // The type is tested before the text is taken, because SQLite would turn a number into text on
    // request and hide the wrong type. NULL is refused too, while an empty text passes this test.
    if (statement.column_type(at + i) != sqlite::ColumnType::Text) return std::nullopt;
    texts[i] = statement.column_text(at + i);
  }
  // The braces follow the order of summary_raw_columns: raw_e, raw_f, raw_h and raw_i first, then
  // raw_j to raw_m as the group of four, then raw_ac and raw_ah.
  return domain::summary_row_totals(domain::SummaryRawTexts{
      texts[0], texts[1], texts[2], texts[3], {texts[4], texts[5], texts[6], texts[7]}, texts[8], texts[9]});
}

bool read_summary_count(const sqlite::Statement& statement, int column, std::uint64_t& into) {
  // A negative count is refused before the cast, which would otherwise turn -1 into
  // 18446744073709551615.
  if (statement.column_type(column) != sqlite::ColumnType::Integer || statement.column_int64(column) < 0) return false;
  into = static_cast<std::uint64_t>(statement.column_int64(column));
  return true;
}

bool read_summary_sum(const sqlite::Statement& statement, int column, domain::SignedDecimal& into) {
  if (statement.column_type(column) != sqlite::ColumnType::Text) return false;
  auto parsed = domain::SignedDecimal::parse(statement.column_text(column));
  // Only the canonical text a write stores reads back.
  if (!parsed || parsed->text() != statement.column_text(column)) return false;
  // The target is assigned only after both tests have passed, so a refused text leaves it as it
  // was.
  into = std::move(*parsed);
  return true;
}

// Takes six columns from `at` on, in the order of kSummaryColumns: incoming starts at 4 and ends
// at 9, outgoing starts at 10 and ends at 15. The && chain stops at the first unreadable column
// and may leave `into` half filled, so a caller drops it on false.
bool read_summary_direction(const sqlite::Statement& statement, int at, domain::DirectionTotals& into) {
  return read_summary_count(statement, at, into.rows) && read_summary_sum(statement, at + 1, into.amount) &&
         read_summary_sum(statement, at + 2, into.total) && read_summary_count(statement, at + 3, into.rows_with_total) &&
         read_summary_sum(statement, at + 4, into.fee) && read_summary_count(statement, at + 5, into.rows_with_fee);
}

// The sum comes first and its count in the next column, the layout that fee and the four
// commissions share.
bool read_summary_presence(const sqlite::Statement& statement, int at, domain::PresenceTotal& into) {
  return read_summary_sum(statement, at, into.sum) && read_summary_count(statement, at + 1, into.present);
}

// A stored row (the columns of kSummaryColumns, from 0) as totals.
std::optional<SummaryTotals> summary_totals_of(const sqlite::Statement& statement) {
  // Column 0, the account id, is not looked at here: stored_summary_totals tests it itself, and
  // read_account_summary already knows it from its WHERE clause.
  SummaryTotals out;
  if (!read_summary_count(statement, 1, out.transactions) || !read_summary_count(statement, 2, out.balance_missing) ||
      !read_summary_count(statement, 3, out.refused) || !read_summary_direction(statement, 4, out.incoming) ||
      !read_summary_direction(statement, 10, out.outgoing) || !read_summary_presence(statement, 16, out.fees)) {
    return std::nullopt;
  }
  for (int i = 0; i < 4; ++i) {
    // Each commission takes two columns: i = 0 reads 18 and 19, i = 3 reads 24 and 25, the last
    // ones of the row.
    if (!read_summary_presence(statement, 18 + 2 * i, out.commissions[static_cast<std::size_t>(i)])) return std::nullopt;
  }
  return out;
}

// Binds totals to ?2 .. ?26 (a counter past the signed 64-bit range binds
// negative, which the table's CHECK refuses).
bool bind_summary_totals(sqlite::Statement& statement, const SummaryTotals& totals) {
  const auto count = [&statement](int index, std::uint64_t value) {
    return statement.bind_int64(index, static_cast<std::int64_t>(value)).has_value();
  };
  const auto sum = [&statement](int index, const domain::SignedDecimal& value) {
    return statement.bind_text(index, value.text()).has_value();
  };
  // Mirrors read_summary_direction, with every index one higher because parameters count from 1:
  // incoming fills ?5 to ?10 and outgoing ?11 to ?16.
  const auto direction = [&](int at, const domain::DirectionTotals& d) {
    return count(at, d.rows) && sum(at + 1, d.amount) && sum(at + 2, d.total) && count(at + 3, d.rows_with_total) &&
           sum(at + 4, d.fee) && count(at + 5, d.rows_with_fee);
  };
  if (!count(2, totals.transactions) || !count(3, totals.balance_missing) || !count(4, totals.refused) ||
      !direction(5, totals.incoming) || !direction(11, totals.outgoing) || !sum(17, totals.fees.sum) ||
      !count(18, totals.fees.present)) {
    return false;
  }
  for (int i = 0; i < 4; ++i) {
    const domain::PresenceTotal& c = totals.commissions[static_cast<std::size_t>(i)];
    // For i = 0 this fills ?19 and ?20, for i = 3 ?25 and ?26. The account id in ?1 is left to the
    // caller.
    if (!sum(19 + 2 * i, c.sum) || !count(20 + 2 * i, c.present)) return false;
  }
  return true;
}

// For statements that return no rows, so a row counts as a failure just as an error does. The
// statement is not reset here; whoever runs it again resets it first.
bool summary_step_done(sqlite::Statement& statement) {
  auto step = statement.step();
  return step && *step == sqlite::StepResult::Done;
}

// Every stored row, by account.
std::expected<AccountSummaryTotals, TransactionViewsFailure> stored_summary_totals(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT " + std::string(kSummaryColumns) + " FROM account_summary_state");
  if (!statement) return std::unexpected(TransactionViewsFailure::Statement);
  AccountSummaryTotals out;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) return out;
    auto totals = summary_totals_of(*statement);
    // An unreadable row is a Mismatch here, since this read serves the check of the table's
    // content; read_account_summary reports the same condition as Statement.
    if (statement->column_type(0) != sqlite::ColumnType::Integer || !totals) {
      return std::unexpected(TransactionViewsFailure::Mismatch);
    }
    // The query has no ORDER BY: the map sorts by account id, and check_account_summaries relies
    // on that order.
    out.emplace(statement->column_int64(0), std::move(*totals));
  }
}

}  // namespace

// For alias "o" the result is "o.raw_e,o.raw_f," and so on up to "o.raw_ah", with no comma at
// either end. Callers of summary_share_at count on exactly ten columns in this order.
std::string summary_raw_columns(std::string_view alias) {
  std::string out;
  for (const char* column : {"raw_e", "raw_f", "raw_h", "raw_i", "raw_j", "raw_k", "raw_l", "raw_m", "raw_ac", "raw_ah"}) {
    if (!out.empty()) out += ',';
    out += std::string(alias) + "." + column;
  }
  return out;
}

// Works in three passes: gather each account's net change, rewrite the rows concerned, then read
// them back. Nothing is undone here on a failure, so rows already rewritten stay in the caller's
// transaction until the caller rolls it back.
std::expected<void, TransactionViewsFailure> settle_account_summaries(sqlite::Connection& connection,
                                                                      bool keep_marks) {
  // A workspace of an older schema (before its migrations ran) keeps no
  // totals.
  auto probed = settle_marks_probe(connection, "SELECT EXISTS(SELECT 1 FROM summary_pending_import)",
                                   "summary_pending_import");
  if (!probed) return std::unexpected(probed.error());
  // An empty optional stands for the absent table and 0 for a table without marks; either way
  // nothing is written.
  if (!*probed || **probed == 0) return {};
  // What each account gains and loses. The transactions of the marked
  // imports are the outer loop (CROSS JOIN), each one's first occurrences
  // before the write and now looked up by key; only a transaction whose
  // first occurrence moved reads the raw columns of the two occurrences (by
  // key, in the same statement).
  AccountSummaryTotals changes;
  {
    // DISTINCT keeps a transaction with several occurrences in marked imports from being counted
    // more than once. Say it has occurrence 40 in import 3 and 55 in import 7. Voiding import 3
    // gives before 40 and now 55, so the account swaps one share for the other; voiding import 7
    // gives 40 twice and the row is filtered out. IS NOT also compares NULL, so a transaction that
    // gains its first active occurrence or loses its last one is listed.
    auto marked = connection.prepare(
        "WITH f(account_id,before_id,now_id) AS MATERIALIZED (SELECT b.account_id," +
        std::string(kSummaryFirstActiveBefore) + "," + std::string(kSummaryFirstActiveJoined) +
        " FROM (SELECT DISTINCT m.transaction_id AS transaction_id FROM summary_pending_import p CROSS JOIN "
        "transaction_occurrence m INDEXED BY ix_occ_import ON m.import_id=p.import_id WHERE m.transaction_id IS NOT "
        "NULL) t CROSS JOIN business_transaction b ON b.transaction_id=t.transaction_id) SELECT f.account_id,"
        "f.before_id,f.now_id," + summary_raw_columns("o") + "," + summary_raw_columns("fo") +
        " FROM f LEFT JOIN transaction_occurrence o ON o.occurrence_id=f.now_id LEFT JOIN transaction_occurrence fo ON "
        "fo.occurrence_id=f.before_id WHERE f.before_id IS NOT f.now_id");
    if (!marked) return std::unexpected(TransactionViewsFailure::Statement);
    for (;;) {
      auto step = marked->step();
      if (!step) return std::unexpected(TransactionViewsFailure::Statement);
      if (*step != sqlite::StepResult::Row) break;
      if (marked->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(TransactionViewsFailure::Statement);
      // Only transactions whose first occurrence moved are listed.
      const bool had = !marked->column_is_null(1);
      // At least one of the two flags is true, as a row with both ids NULL fails the IS NOT
      // filter.
      const bool has = !marked->column_is_null(2);
      // An account seen for the first time starts from zero totals, and several transactions of
      // one account add up in the same entry.
      SummaryTotals& account = changes[marked->column_int64(0)];
      if (has) {
        // Columns 3 to 12 hold the raw texts of the present first occurrence.
        auto share = summary_share_at(*marked, 3);
        if (!share) return std::unexpected(TransactionViewsFailure::Statement);
        account += *share;
      }
      if (had) {
        // The earlier occurrence's ten columns follow directly, 13 to 22.
        auto share = summary_share_at(*marked, 13);
        if (!share) return std::unexpected(TransactionViewsFailure::Statement);
        account -= *share;
      }
    }
  }
  // Remembers what each rewritten account should now hold, for the comparison after all writes.
  std::vector<std::pair<std::int64_t, SummaryTotals>> written;
  if (!changes.empty()) {
    auto remove = connection.prepare("DELETE FROM account_summary_state WHERE account_id=?1");
    auto insert = connection.prepare("INSERT INTO account_summary_state(" + std::string(kSummaryColumns) +
                                     ") VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,?15,?16,?17,?18,?19,?20,"
                                     "?21,?22,?23,?24,?25,?26)");
    if (!remove || !insert) return std::unexpected(TransactionViewsFailure::Statement);
    for (const auto& [account_id, change] : changes) {
      // Shares can cancel out, for example when the new first occurrence yields the same totals as
      // the old one; the stored row is then already right.
      if (change == SummaryTotals{}) continue;
      // An account without a row comes back as zero totals, so its first money needs no case of
      // its own.
      auto kept = read_account_summary(connection, account_id);
      if (!kept) return std::unexpected(kept.error());
      *kept += change;
      // Both statements are reused for each account, hence the reset before binding. The old row
      // goes first so that the insert cannot leave a second one; deleting where no row exists
      // still ends in Done.
      if (!remove->reset() || !remove->bind_int64(1, account_id) || !summary_step_done(*remove)) {
        return std::unexpected(TransactionViewsFailure::Statement);
      }
      // Totals that come to nothing get no row, which keeps the table in the form
      // check_account_summaries demands.
      if (!(*kept == SummaryTotals{})) {
        if (!insert->reset() || !insert->bind_int64(1, account_id) || !bind_summary_totals(*insert, *kept) ||
            !summary_step_done(*insert)) {
          return std::unexpected(TransactionViewsFailure::Statement);
        }
      }
      // Zero totals are listed as well: their row is gone, the read then answers zero totals, and
      // the comparison proves the deletion.
      written.emplace_back(account_id, std::move(*kept));
    }
  }
  // Each rewritten row read back.
  for (const auto& [account_id, kept] : written) {
    auto back = read_account_summary(connection, account_id);
    if (!back) return std::unexpected(back.error());
    // Compares the parsed values with those in memory, so a total that changed on its way through
    // the stored texts and counters ends the settle.
    if (!(*back == kept)) return std::unexpected(TransactionViewsFailure::Mismatch);
  }
  // Applied marks have to go before another settle runs: the before and now ids are derived from
  // them, so a second run over the same marks would add the same change again. With `keep_marks`
  // that duty passes to the caller.
  if (!keep_marks && !connection.exec("DELETE FROM summary_pending_import;")) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  return {};
}

std::expected<domain::SummaryTotals, TransactionViewsFailure> read_account_summary(sqlite::Connection& connection,
                                                                                   std::int64_t account_id) {
  // The cached statement suits the settle, which calls this up to twice for each changed account.
  auto statement =
      connection.prepare_cached("SELECT " + std::string(kSummaryColumns) + " FROM account_summary_state WHERE account_id=?1");
  if (!statement || !statement->bind_int64(1, account_id)) return std::unexpected(TransactionViewsFailure::Statement);
  auto step = statement->step();
  if (!step) return std::unexpected(TransactionViewsFailure::Statement);
  // No row means zero totals and not a failure, the counterpart of the settle leaving zero rows
  // out.
  if (*step != sqlite::StepResult::Row) return SummaryTotals{};
  auto totals = summary_totals_of(*statement);
  if (!totals) return std::unexpected(TransactionViewsFailure::Statement);
  return std::move(*totals);
}

std::expected<AccountSummaryTotals, TransactionViewsFailure> count_account_summaries(sqlite::Connection& connection,
                                                                                     std::int64_t first,
                                                                                     std::int64_t last) {
  // The range's transactions in id order, each one's first active occurrence
  // looked up by key.
  auto statement = connection.prepare("SELECT b.account_id," + summary_raw_columns("o") +
                                      " FROM business_transaction b JOIN transaction_occurrence o ON o.occurrence_id=" +
                                      std::string(kSummaryFirstActive) + " WHERE b.transaction_id BETWEEN ?1 AND ?2");
  // BETWEEN includes both ends, so neighbouring ranges must not share an id: 1 to 100 goes with
  // 101 to 200, whereas 100 to 200 would count transaction 100 twice. A transaction without an
  // active occurrence drops out of the join, because its lookup gives NULL and that equals no id.
  if (!statement || !statement->bind_int64(1, first) || !statement->bind_int64(2, last)) {
    return std::unexpected(TransactionViewsFailure::Statement);
  }
  AccountSummaryTotals out;
  for (;;) {
    auto step = statement->step();
    if (!step) return std::unexpected(TransactionViewsFailure::Statement);
    if (*step != sqlite::StepResult::Row) return out;
    // Only the account id precedes the raw columns here, so the share starts at 1.
    auto share = summary_share_at(*statement, 1);
    if (statement->column_type(0) != sqlite::ColumnType::Integer || !share) {
      return std::unexpected(TransactionViewsFailure::Statement);
    }
    // An account whose shares cancel out stays in the map with zero totals; the check skips such
    // entries.
    out[statement->column_int64(0)] += *share;
  }
}

std::expected<void, TransactionViewsFailure> check_account_summaries(sqlite::Connection& connection,
                                                                     const AccountSummaryTotals& counted) {
  // Marks are looked at first, since while any remain the stored totals may still lack the changes
  // they stand for.
  auto marked = settle_truth(connection, "SELECT EXISTS(SELECT 1 FROM summary_pending_import)");
  if (!marked) return std::unexpected(marked.error());
  if (*marked) return std::unexpected(TransactionViewsFailure::Mismatch);
  auto stored = stored_summary_totals(connection);
  if (!stored) return std::unexpected(stored.error());
  // Walks two maps sorted by account id side by side. With counted accounts 1, 2 and 5, where 2 is
  // zero, the table must hold exactly 1 and 5: the zero entry is passed over without moving the
  // stored side.
  auto expected = stored->begin();
  for (const auto& [account_id, totals] : counted) {
    if (totals == SummaryTotals{}) continue;
    // Covers a missing row, a row of another account and differing totals. A stored row for
    // account 3 is caught when the walk expects 5.
    if (expected == stored->end() || expected->first != account_id || !(expected->second == totals)) {
      return std::unexpected(TransactionViewsFailure::Mismatch);
    }
    ++expected;
  }
  // Rows left over belong to accounts past the last counted one that is not zero, so a surplus row
  // at the end fails too.
  if (expected != stored->end()) return std::unexpected(TransactionViewsFailure::Mismatch);
  return {};
}

std::expected<void, TransactionViewsFailure> check_account_summaries(sqlite::Connection& connection) {
  // The two limits span every signed 64-bit id, so one range covers the whole table, negative ids
  // included.
  auto counted = count_account_summaries(connection, std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::max());
  if (!counted) return std::unexpected(counted.error());
  return check_account_summaries(connection, *counted);
}

}  // namespace tovren::database
