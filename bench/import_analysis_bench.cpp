// bench-import-analysis [ROWS] [COMMITTED]: stages 100,000 statement rows (or
// ROWS) through the row sink (without the row findings, which the staging
// bench measures) into a fresh scratch database, in pairs: the
// same line twice under two numbers, so every DUP-15 digest is shared by
// exactly one other row. A stand-in workspace (a plain database file holding
// only the tables and indexes these steps read) commits 10,000 (or
// COMMITTED) of the pairs' lines under other numbers. Then it runs the
// number groups, the possible duplicates, the similar accounts and the
// balance chain on one thread against one read transaction of that
// workspace, and prints the rows per second of each step, the findings each
// wrote, the time the set-aside findings indexes take to be built again, and
// the number of cores.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "application/import/analysis/analysis_context.h"
#include "application/import/analysis/balance_chain.h"
#include "application/import/analysis/number_groups.h"
#include "application/import/analysis/possible_duplicates.h"
#include "application/import/analysis/scratch_access.h"
#include "application/import/analysis/similar_accounts.h"
#include "base/hex.h"
#include "base/sqlite_query.h"
#include "domain/interpretation/statement_row.h"
#include "domain/rule_set.h"
#include "domain/staging/dup15_digest.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/row_sink.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/file_system.h"
#include "platform/random.h"

#include "bench_args.h"

// GCC 12 reports a false -Wrestrict on short string copies at -O2 (its bug
// 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

namespace {

namespace col = tovren::domain::interpretation::column;
using Clock = std::chrono::steady_clock;
using tovren::domain::interpretation::StatementRow;

// The line of pair `p`, numbered `number`: one minute after the pair before
// (for up to 483,840 pairs), its balance continuing the previous pair's, so
// that the second line of every pair breaks the chain.
StatementRow pair_line(std::uint32_t p, std::string number) {
  StatementRow row;
  auto& c = row.cells;
  c[col::A] = std::move(number);
  const std::uint32_t minute = p % 60;
  const std::uint32_t hour = p / 60 % 24;
  const std::uint32_t day = p / 1440 % 28 + 1;
  const std::uint32_t month = p / 40320 % 12 + 1;
  char time[32];
  std::snprintf(time, sizeof time, "%02u/%02u/2024 %02u:%02u", day, month, hour, minute);
  c[col::B] = time;
  c[col::C] = "Administration";
  c[col::D] = "ACC-1";
  c[col::E] = "20.00";
  c[col::F] = "20.00";
  c[col::G] = "ILS";
  c[col::H] = std::to_string(100 + 20 * p) + ".00";
  c[col::I] = std::to_string(120 + 20 * p) + ".00";
  c[col::AD] = "pair " + std::to_string(p);
  c[col::AH] = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";
  return row;
}

std::string sql_text(const std::string& text) {
  std::string out = "'";
  for (const char ch : text) {
    if (ch == '\'') out += '\'';
    out += ch;
  }
  return out + "'";
}

std::string minor_or_null(const std::string& cell) {
  if (cell.empty()) return "NULL";
  std::string digits = cell;
  digits.erase(digits.find('.'), 1);
  return "'" + std::to_string(std::stoll(digits)) + "'";
}

// The tables and indexes of the workspace that these steps read, with
// `committed` lines of the pairs under the numbers "C<p>".
bool build_workspace(const std::filesystem::path& path, std::uint32_t committed) {
  auto c = tovren::sqlite::Connection::open(path, {tovren::sqlite::OpenAccess::ReadWriteCreate});
  if (!c) return false;
  std::string schema =
      "CREATE TABLE account(account_id INTEGER PRIMARY KEY, raw_d TEXT NOT NULL UNIQUE);"
      "CREATE TABLE business_transaction(transaction_id INTEGER PRIMARY KEY, transaction_number TEXT NOT NULL "
      "UNIQUE, account_id INTEGER NOT NULL, introduced_import_id INTEGER NOT NULL, introducing_occurrence_id "
      "INTEGER NOT NULL UNIQUE, interpreted_at TEXT NOT NULL, transaction_type TEXT NOT NULL, direction TEXT NOT "
      "NULL, currency TEXT NOT NULL, amount_minor TEXT NOT NULL, total_minor TEXT, balance_before_minor TEXT, "
      "balance_after_minor TEXT, fee_minor TEXT, other_fields_raw_hash BLOB NOT NULL, other_fields_value_hash BLOB "
      "NOT NULL);"
      "CREATE INDEX ix_tx_possible_raw ON business_transaction(other_fields_raw_hash, transaction_id);"
      "CREATE INDEX ix_tx_possible_value ON business_transaction(other_fields_value_hash, transaction_id);"
      "CREATE TABLE transaction_occurrence(occurrence_id INTEGER PRIMARY KEY";
  static const char* kNames[] = {"a",  "b",  "c",  "d",  "e",  "f",  "g",  "h",  "i",  "j",  "k", "l", "m",
                                 "n",  "o",  "p",  "q",  "r",  "s",  "t",  "u",  "v",  "w",  "x", "y", "z",
                                 "aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak"};
  for (const char* name : kNames) schema += std::string(", raw_") + name + " TEXT NOT NULL";
  schema += ");INSERT INTO account VALUES(1, 'ACC-1');";
  if (!c->exec(schema) || !c->exec("BEGIN;")) return false;
  for (std::uint32_t p = 0; p < committed; ++p) {
    const StatementRow row = pair_line(p, "C" + std::to_string(p));
    const std::string id = std::to_string(p + 1);
    std::string sql = "INSERT INTO transaction_occurrence VALUES(" + id;
    for (const std::string& cell : row.cells) sql += "," + sql_text(cell);
    const auto& cells = row.cells;
    const std::string at = cells[col::B].substr(6, 4) + "-" + cells[col::B].substr(3, 2) + "-" +
                           cells[col::B].substr(0, 2) + " " + cells[col::B].substr(11, 5);
    sql += ");INSERT INTO business_transaction VALUES(" + id + "," + sql_text(cells[col::A]) + ",1,1," + id + ",'" +
           at + "','Administration'," + sql_text(cells[col::AH]) + ",'ILS'," + minor_or_null(cells[col::E]) + "," +
           minor_or_null(cells[col::F]) + "," + minor_or_null(cells[col::H]) + "," + minor_or_null(cells[col::I]) +
           ",NULL,x'" + tovren::hex_lower(tovren::domain::staging::dup15_raw_hash(row)) + "',x'" +
           tovren::hex_lower(tovren::domain::staging::dup15_value_hash(row)) + "');";
    if (!c->exec(sql)) return false;
  }
  return c->exec("COMMIT;").has_value();
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::int64_t count_of(tovren::sqlite::Connection& c, const std::string& code) {
  return tovren::sqlite::query_int64(c, "SELECT count(*) FROM findings WHERE code = '" + code + "'")
      .value_or(std::nullopt)
      .value_or(-1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t rows = argc > 1 ? tovren::bench::count_argument(argv[1], "bench-import-analysis [ROWS [COMMITTED]]") / 2 * 2 : 100000;
  const std::uint32_t committed = argc > 2 ? tovren::bench::count_argument(argv[2], "bench-import-analysis [ROWS [COMMITTED]]") : 10000;
  auto suffix = tovren::platform::random_bytes<8>();
  if (!suffix) return 1;
  std::string name = "tovren-analysis-bench-";
  for (auto b : *suffix) name += "0123456789abcdef"[b & 15];
  const auto base = std::filesystem::temp_directory_path() / name;
  const auto root = base / "staging";
  std::filesystem::create_directories(root);
  std::filesystem::permissions(base, std::filesystem::perms::owner_all);
  std::filesystem::permissions(root, std::filesystem::perms::owner_all);
  int status = 1;
  {
    tovren::staging::AttemptId id{};
    id[0] = 1;
    auto attempt = tovren::staging::create_attempt_dir(tovren::platform::real_file_system(), root, id, {});
    if (!attempt) return 1;
    auto db = tovren::staging::create_scratch_db(std::move(*attempt), root);
    if (!db) return 1;
    const auto& rules = tovren::domain::built_in_rule_set();

    auto start = Clock::now();
    tovren::staging::SinkState state(*db);
    tovren::staging::SinkContext context;
    context.state = &state;
    context.rules = &rules;
    tovren::staging::SheetRowStats stats;
    for (std::uint32_t r = 0; r < rows; ++r) {
      StatementRow row = pair_line(r / 2, std::to_string(1000000000000ULL + r));
      row.row_number = r + 2;
      if (!tovren::staging::stage_statement_row(context, row, stats)) return 1;
    }
    if (!tovren::staging::commit_row_sink(state)) return 1;
    const double stage_s = seconds_since(start);


    const auto workspace_path = base / "workspace.db";
    if (!build_workspace(workspace_path, committed)) {
      std::fprintf(stderr, "stand-in workspace failed\n");
      return 1;
    }
    auto workspace = tovren::sqlite::Connection::open(workspace_path, {tovren::sqlite::OpenAccess::ReadOnly});
    if (!workspace || !workspace->exec("PRAGMA query_only=ON; BEGIN;")) return 1;
    auto snapshot = tovren::database::wrap_read_snapshot(std::move(*workspace), nullptr, nullptr);
    if (!snapshot) return 1;

    tovren::analysis::AnalysisContext analysis({}, {});
    // As the analysis driver runs them: without the freeze triggers of the
    // tables the steps write and the indexes of findings, which come back
    // (the indexes built) before the seal; that last step is timed too.
    auto aside = tovren::analysis::scratch::set_aside_for_analysis(*db);
    if (!aside || !*aside) return 1;
    start = Clock::now();
    if (!tovren::analysis::classify_number_groups(*db, *snapshot, analysis)) return 1;
    const double groups_s = seconds_since(start);
    start = Clock::now();
    auto duplicates = tovren::analysis::detect_possible_duplicates(*db, *snapshot, analysis);
    if (!duplicates) return 1;
    const double duplicates_s = seconds_since(start);
    start = Clock::now();
    if (!tovren::analysis::detect_similar_accounts(*db, *snapshot, analysis)) return 1;
    const double similar_s = seconds_since(start);
    start = Clock::now();
    auto breaks = tovren::analysis::check_balance_chain(*db, analysis);
    if (!breaks) return 1;
    const double chain_s = seconds_since(start);
    start = Clock::now();
    if (!tovren::analysis::scratch::restore_after_analysis(*db)) return 1;
    const double restore_s = seconds_since(start);

    tovren::sqlite::Connection& c = *db->connection();
    std::printf("rows: %u in pairs, committed twins: %u, cores: %u\n", rows, committed,
                std::thread::hardware_concurrency());
    std::printf("row sink:            %.2f s, %.0f rows/s\n", stage_s, rows / stage_s);
    std::printf("number groups:       %.2f s, %.0f rows/s\n", groups_s, rows / groups_s);
    std::printf("possible duplicates: %.2f s, %.0f rows/s, %llu findings (%lld against committed)\n", duplicates_s,
                rows / duplicates_s, static_cast<unsigned long long>(duplicates->findings_written),
                static_cast<long long>(
                    tovren::sqlite::query_int64(c,
                                                "SELECT count(*) FROM findings WHERE code = 'POSSIBLE_DUPLICATE' AND "
                                                "related_committed_transaction_id IS NOT NULL")
                        .value_or(std::nullopt)
                        .value_or(-1)));
    std::printf("similar accounts:    %.2f s, %.0f rows/s, %lld findings\n", similar_s, rows / similar_s,
                static_cast<long long>(count_of(c, "SIMILAR_ACCOUNT_IDENTITIES")));
    std::printf("balance chain:       %.2f s, %.0f rows/s, %llu breaks\n", chain_s, rows / chain_s,
                static_cast<unsigned long long>(*breaks));
    std::printf("findings indexes:    %.2f s (built again after the steps)\n", restore_s);
    status = 0;
  }
  std::filesystem::remove_all(base);
  return status;
}
