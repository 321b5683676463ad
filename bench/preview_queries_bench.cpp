// The preview queries on a sealed statement preview of 100,000 rows (a
// scratch database written directly, shaped like a statement export: one
// account, rows in time order, 1% collisions, 1% invalid rows, 2%
// duplicates, 20,000 stored findings): the first records page, a
// page deep into the file (offset 99,000), the first page by time, the
// findings page at its start and deep in the stored findings, the
// transaction summary (computed, not kept) and the accounts page. Each is
// run 5 times; the first run (the pages it reads are not yet in the page
// cache), the median and the slowest run are printed against the 50 ms goal,
// with the number of cores; the first records page, the first findings page
// and the transaction summary print their GOAL lines (slowest run <= 50 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "application/import/host/host_context.h"
#include "application/import/preview/accounts_page.h"
#include "application/import/preview/cursor_registry.h"
#include "application/import/preview/findings_queries.h"
#include "application/import/preview/records_page.h"
#include "application/import/preview/txn_sums.h"
#include "application/import/preview/txn_summary.h"
#include "base/hex.h"
#include "bench_args.h"
#include "bench_report.h"
#include "bench_scratch.h"
#include "base/sha256.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/attempt_record.h"
#include "infrastructure/staging/scratch_database.h"
#include "infrastructure/staging/seal.h"
#include "platform/file_system.h"
#include "platform/random.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace tovren;

// A failure prints both the SQLite message and the statement text to stderr, because callers only
// get a false back and stop there.
bool exec(sqlite::Connection& c, const std::string& sql) {
  auto r = c.exec(sql);
  if (!r) std::fprintf(stderr, "%s\n%s\n", r.error().message.c_str(), sql.c_str());
  return r.has_value();
}

// Pads in front with the digit 1 to a fixed 13 characters, so 42 becomes eleven ones followed by
// 42. A 32-bit number has at most 10 digits, so the pad length cannot go below zero.
std::string number_of(std::uint32_t n) {
  std::string s = std::to_string(n);
  return std::string(13 - s.size(), '1') + s;
}

// Writes every row inside one transaction, so SQLite commits once at the end and not per insert. A
// false return leaves that transaction open, and the caller has to give the database up.
bool fill(sqlite::Connection& c, std::uint32_t rows) {
  if (!exec(c, "BEGIN")) return false;
  // The two loops name raw_a to raw_z (26 columns) and raw_aa to raw_ak (11), 37 in all. That
  // count has to match the placeholder loop and the cells array below.
  std::string sql = "INSERT INTO transactions (source_row, present, hidden, ";
  for (char ch = 'a'; ch <= 'z'; ++ch) sql += std::string("raw_") + ch + ", ";
  for (char ch = 'a'; ch <= 'k'; ++ch) sql += std::string("raw_a") + ch + ", ";
  sql +=
      "outcome, related_committed_transaction_id, interpreted_timestamp, timestamp_sort_key, txn_type, direction, "
      "currency_is_ils, amount_minor, total_minor, dup15_raw_hash, dup15_value_hash, match_status, "
      "match_conflict_state, match_reason, match_holder_count, match_input_variant) VALUES (?, 1, 0";
  for (int i = 0; i < 37; ++i) sql += ", ?";
  sql += ", ?, ?, ?, ?, ?, ?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  auto st = c.prepare(sql);
  if (!st) return false;
  for (std::uint32_t n = 1; n <= rows; ++n) {
    // Resetting a SQLite statement keeps its bound values. Clearing them matters because rows with
    // outcome 3 or 4 never bind the five match columns and would otherwise inherit the previous
    // row's match.
    st->reset();
    st->clear_bindings();
    // Outcome 0 is new, 1 duplicate, 3 collision and 4 invalid, as the header update in main
    // counts them. Row 1 is invalid, rows 2 and 52 are duplicates and row 100 is a collision;
    // 100,000 rows give 96,000 new, 2,000 duplicates, 1,000 collisions and 1,000 invalid.
    const int outcome = n % 100 == 0 ? 3 : n % 100 == 1 ? 4 : n % 50 == 2 ? 1 : 0;
    // The index runs through the placeholders from 1, so the binds below must stay in the order of
    // the column list. Inserting a column means adding its bind at the same place.
    int i = 1;
    (void)st->bind_int64(i++, n);
    // One minute after another from 2024-03-10 00:00 (100,000 minutes stay in 2024).
    const std::uint32_t minutes = n - 1;
    // Day of the year counted from 0: 31 days of January, 29 of February and 9 of March make 69,
    // which is 10 March. Row 1441 is the first one on 11 March.
    const std::uint32_t day_of_year = 69 + minutes / 1440;
    static constexpr std::uint32_t kMonthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Takes whole months off until the rest fits: 69 - 31 - 29 = 9 with month 2, printed as 10/03
    // after adding 1 to each. The walk needs a day below 366, which holds up to 427,680 rows.
    std::uint32_t month = 0, day_index = day_of_year;
    while (day_index >= kMonthDays[month]) day_index -= kMonthDays[month++];
    const auto two = [](std::uint32_t v) { return (v < 10 ? "0" : "") + std::to_string(v); };
    const std::string day = two(day_index + 1), mon = two(month + 1);
    const std::string hour = two(minutes / 60 % 24), minute = two(minutes % 60);
    // One text per raw column in column order. The fourth cell, raw_d, is the same in every row,
    // which is what makes this a single account; raw_e holds a text that is no number in the
    // invalid rows.
    const std::string cells[37] = {number_of(n), day + "/" + mon + "/2024 " + hour + ":" + minute, "Pay to merchant",
                                   "ACC-1", outcome == 4 ? "abc" : "20.00", "20.00", "ILS",
                                   "100.00", "120.00", "", "", "", "", "", "0521234567", "0521234567", "q", "r", "",
                                   "", "", "", "", "", "", "z", "aa", "\xD8\xAA\xD8\xA7\xD8\xAC\xD8\xB1", "", "", "",
                                   "", "ag", "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86", "", "", ""};
    for (const std::string& cell : cells) (void)st->bind_text(i++, cell);
    (void)st->bind_int64(i++, outcome);
    if (outcome == 1) (void)st->bind_int64(i++, n);
    else (void)st->bind_null(i++);
    // The minute of the date cell again in two more forms: year-first text, and an integer whose
    // numeric order is time order. Row 1 gives 2024-03-10 00:00 and 202403100000.
    const std::string ts = "2024-" + mon + "-" + day + " " + hour + ":" + minute;
    (void)st->bind_text(i++, ts);
    (void)st->bind_int64(i++, std::stoll("2024" + mon + day + hour + minute));
    (void)st->bind_int64(i++, 0);
    (void)st->bind_int64(i++, 0);
    (void)st->bind_text(i++, "2000");
    (void)st->bind_text(i++, "12000");
    // The hashes come from the row number alone and not from the cells, with a prefix that keeps
    // the two of one row different. Duplicates and collisions therefore exist only through the
    // outcome column.
    const auto raw = sha256(std::to_string(n));
    const auto value = sha256("v" + std::to_string(n));
    (void)st->bind_blob(i++, raw);
    (void)st->bind_blob(i++, value);
    // Only new and duplicate rows get a match result; for the others the five columns stay NULL.
    if (outcome <= 2) {
      (void)st->bind_int64(i++, 1);
      (void)st->bind_int64(i++, 0);
      (void)st->bind_text(i++, "NoHolder");
      (void)st->bind_int64(i++, 0);
      (void)st->bind_int64(i++, 0);
    }
    auto step = st->step();
    if (!step) {
      std::fprintf(stderr, "row %u: %s\n", n, step.error().message.c_str());
      return false;
    }
  }
  // One finding for every fifth row, all with the same code and severity. The cap keeps the number
  // at 20,000 at most, even when more rows are asked for.
  for (std::uint32_t n = 5; n <= rows && n <= 100'000; n += 5)
    if (!exec(c, "INSERT INTO findings (code, severity, location_kind, row, item_count) VALUES ('POSSIBLE_DUPLICATE', "
                 "0, 1, " + std::to_string(n) + ", 1)"))
      return false;
  // Totals are the count times the fixed amounts bound above: 96,000 new rows give 192,000,000 and
  // 1,152,000,000. The single raw_d value makes this one summary row.
  if (!exec(c, "INSERT INTO txn_summaries SELECT raw_d, 0, 0, 0, 1, 0, COUNT(*), MIN(interpreted_timestamp), "
               "MAX(interpreted_timestamp), CAST(COUNT(*) * 2000 AS TEXT), CAST(COUNT(*) * 12000 AS TEXT), '0', "
               "COUNT(*), 0 FROM transactions WHERE outcome = 0 GROUP BY raw_d"))
    return false;
  if (!exec(c, "INSERT INTO phone_summaries VALUES (1, 0, 0, " + std::to_string(2 * rows) + ")")) return false;
  return exec(c, "COMMIT");
}

struct Timing {
  double first_ms = 0, median_ms = 0, max_ms = 0;
  bool ok = true;
};

// Calls the given function five times and times each call whole, including any preparation the
// caller puts inside it.
template <typename F>
Timing measure(F&& run) {
  std::vector<double> ms;
  Timing t;
  for (int i = 0; i < 5; ++i) {
    const auto start = Clock::now();
    // The call stands on the left of && so that it still runs, and is still timed, after an
    // earlier run has failed.
    t.ok = run() && t.ok;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  // Has to be read before the sort, which loses the order of the runs. Afterwards index 2 is the
  // middle of the five.
  t.first_ms = ms.front();
  std::sort(ms.begin(), ms.end());
  t.median_ms = ms[2];
  t.max_ms = ms.back();
  return t;
}

// The goal line of a page whose slowest run must stay within 50 ms.
void goal(const std::string& name, const Timing& t) {
  bench::print_goal({name + " of a sealed preview of 100,000 rows (slowest of 5)", t.max_ms / 1000.0, "", 0,
                     bench::GoalKind::Absolute, 0.05, ""});
}

// Exactly 50 ms still counts as within. A failed run is marked on the line but has no other effect
// here.
void report(const char* name, const Timing& t) {
  std::printf("%-34s first %7.2f ms, median %7.2f ms, slowest %7.2f ms  %s%s\n", name, t.first_ms, t.median_ms,
              t.max_ms,
              t.max_ms <= 50.0 ? "within 50 ms" : "OVER 50 ms", t.ok ? "" : "  (FAILED)");
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint32_t rows = argc > 1 ? bench::count_argument(argv[1], "bench-preview-queries [ROWS]") : 100'000;
  const auto folder = bench::make_bench_folder("preview-bench");
  if (!folder) return 1;
  const auto& base = *folder;
  const auto root = base / "staging";
  int status = 1;
  {
    auto db = bench::make_bench_scratch(root, 7);
    if (!db) return 1;
    sqlite::Connection& c = *db->connection();
    const auto build_start = Clock::now();
    if (!fill(c, rows)) return 1;
    staging::ScratchHeaderInputs header;
    header.file_name = "statement.xlsx";
    header.rules.running_rule_version = "v2-reviewed";
    header.rules.workspace_active_rule_version = "v2-reviewed";
    header.workbook = staging::WorkbookMetadata{};
    header.workbook->header_cells = {"A"};
    if (!staging::insert_scratch_header(*db, header)) return 1;
    // Counts the stored rows again instead of repeating the outcome arithmetic, so the header
    // agrees with the table for any ROWS. It is an UPDATE and needs the header row inserted just
    // before.
    if (!exec(c, "UPDATE header SET txn_new = (SELECT COUNT(*) FROM transactions WHERE outcome = 0), txn_duplicate "
                 "= (SELECT COUNT(*) FROM transactions WHERE outcome = 1), txn_collision = (SELECT COUNT(*) FROM "
                 "transactions WHERE outcome = 3), txn_invalid = (SELECT COUNT(*) FROM transactions WHERE outcome = "
                 "4), records_read = (SELECT COUNT(*) FROM transactions), commit_eligible = 0"))
      return 1;
    // The same seal is needed twice: as a row in the database, with its digests written as hex
    // blob literals, and as the record handed to the pipeline below.
    staging::SealRecord seal;
    seal.attempt_id_text = hex_lower(db->attempt()->attempt_id);
    seal.core_digest = sha256(std::string_view("core"));
    seal.confirmation_token = sha256(std::string_view("token"));
    if (!exec(c, "INSERT INTO seal VALUES (1, '2024-03-05T10:00:00.123+02:00', X'" +
                     hex_lower(seal.confirmation_token) + "', X'" + hex_lower(seal.core_digest) + "', zeroblob(32))"))
      return 1;
    (void)c.exec("ANALYZE");
    const double build_s = std::chrono::duration<double>(Clock::now() - build_start).count();

    auto session = std::make_shared<staging::StagingSession>(platform::real_file_system(), root);
    auto record = std::make_shared<staging::ImportAttemptRecord>(session);
    // The database moves into the attempt record here, so all direct SQL through the connection
    // reference comes before this line.
    record->scratch().emplace(std::move(*db));
    // Set by hand, since the rows were written directly and no import run has brought the attempt
    // to this state.
    record->state() = staging::staging_state::kSealed;
    import_host::HostContext context;
    context.deps = std::make_shared<import_host::ImportHostDependencies>();
    context.shared = std::make_shared<import_host::AttemptShared>(std::string(48, 'a'), 1, std::nullopt, nullptr);
    context.preview_handle = std::string(48, 'a');
    context.staging.emplace();
    context.staging->pipeline.attempt = record;
    context.staging->pipeline.seal_record = seal;

    using namespace import_preview;
    std::printf("rows: %u, cores: %u, sealed preview written in %.1f s\n", rows, std::thread::hardware_concurrency(),
                build_s);
    const RecordFilter none;
    const Timing first_records =
        measure([&] { return run_records_page_job(context, none, RecordSort::Row, {}).has_value(); });
    report("records page, first", first_records);
    // The payload is built from the same filter and sort that the page call passes; change them
    // together.
    const std::string payload = *records_cursor_payload(none, RecordSort::Row);
    // Every run registers a new cursor, and that cost is part of the time. The offset is unsigned,
    // so ROWS has to be at least 1,000 for it to lie within the rows.
    report("records page, offset 99,000", measure([&] {
             auto handle = cursor_registry(context).register_cursor(payload, CursorPosition::at_offset(rows - 1000));
             return run_records_page_job(context, none, RecordSort::Row, *handle).has_value();
           }));
    report("records page by time, first",
           measure([&] { return run_records_page_job(context, none, RecordSort::Time, {}).has_value(); }));
    const Timing first_findings = measure([&] { return query_findings_page(context, {}).has_value(); });
    report("findings page, first", first_findings);
    // The cursor is put straight into the store. Its severity and code equal those of every
    // finding written by fill, so finding_id alone sets how deep the page starts. Each run adds an
    // entry with the same handle and the same position.
    report("findings page, 15,000 stored in", measure([&] {
             FindingsWalkPosition deep;
             deep.phase = 1;
             deep.severity = 0;
             deep.code = "POSSIBLE_DUPLICATE";
             deep.finding_id = 15'000;
             auto& cursors = context.preview_stores.get<FindingsCursors>().entries;
             cursors.push_back(FindingsCursor{std::string(48, 'd'), deep});
             return query_findings_page(context, std::string(48, 'd')).has_value();
           }));
    // Emptying the kept results before each query makes all five runs compute the summary;
    // otherwise later runs could be answered from the first one's result.
    const Timing summary = measure([&] {
      kept_preview_results(context) = KeptPreviewResults{};
      return query_txn_summary(context).has_value();
    });
    report("transaction summary (computed)", summary);
    report("accounts page, first", measure([&] { return query_staged_accounts_page(context, {}).has_value(); }));
    goal("first records page", first_records);
    goal("first findings page", first_findings);
    goal("transaction summary", summary);
    // The exit status depends on these three queries succeeding, not on their speed: a run over 50
    // ms still ends with 0. Failures of the other pages show only on their report lines.
    status = first_records.ok && first_findings.ok && summary.ok ? 0 : 1;
  }
  // The block above has ended, so its session, record and context are gone before the folder is
  // deleted. A failed deletion does not change the status.
  std::error_code ignored;
  std::filesystem::remove_all(base, ignored);
  return status;
}
