// The floors of bench_floors.h.
#include "bench_floors.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"

namespace tovren::bench {

namespace {

// Never returns, so the checks below can go on to use the connection, the statement or the step
// without an else branch.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bulk insert floor: %s\n", what);
  std::exit(1);
}

// Loads the rows into a new keyed database at `path` (see
// sqlcipher_bulk_insert_seconds) and gives the seconds of the load; then,
// when `after` is set, hands it the open connection.
double load_rows(const std::filesystem::path& path, std::uint32_t rows,
                 const std::function<void(std::uint32_t, RowTexts&)>& fill,
                 const std::function<void(sqlite::Connection&)>& after) {
  std::array<std::uint8_t, 32> key{};
  // The same key on each run: 1, 8, 15 and so on up to 31 * 7 + 1 = 218, which still fits a byte
  // without wrapping.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  double seconds = 0;
  {
    // The connection lives only in this block, so it is closed before load_rows returns and the
    // callers remove the file after that.
    auto c = sqlite::Connection::open(path, {sqlite::OpenAccess::ReadWriteCreate});
    if (!c || !c->apply_key(key)) fail("cannot create the database");
    std::string create = "CREATE TABLE rows (";
    std::string insert = "INSERT INTO rows VALUES (";
    // Columns count from 1, as SQL parameters do: the first turn adds "c1 TEXT" and "?1", the
    // second ", c2 TEXT" and ", ?2", up to c37 and ?37.
    for (std::size_t i = 1; i <= kStatementTexts; ++i) {
      create += (i > 1 ? ", c" : "c") + std::to_string(i) + " TEXT";
      insert += (i > 1 ? ", ?" : "?") + std::to_string(i);
    }
    create += ");";
    insert += ");";
    // Set before BEGIN, since SQLite does not change the journal mode or the synchronous setting
    // inside a transaction. A negative cache_size is in KiB, so -65536 is 64 MiB.
    if (!c->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536; "
                 "PRAGMA temp_store = MEMORY;") ||
        !c->exec(create)) {
      fail("cannot set the database up");
    }
    auto statement = c->prepare(insert);
    if (!statement) fail("cannot prepare the insert");
    // One array serves all rows, so `fill` finds the previous row's texts in it and must overwrite
    // each text that differs.
    RowTexts texts;
    const auto start = std::chrono::steady_clock::now();
    if (!c->exec("BEGIN;")) fail("BEGIN");
    for (std::uint32_t n = 0; n < rows; ++n) {
      // Runs inside the timed span, so the cost of making the texts counts towards the floor.
      fill(n, texts);
      for (std::size_t i = 0; i < kStatementTexts; ++i) {
        if (!statement->bind_text(static_cast<int>(i + 1), texts[i])) fail("bind");
      }
      auto step = statement->step();
      if (!step || *step != sqlite::StepResult::Done || !statement->reset()) fail("insert");
    }
    if (!c->exec("COMMIT;")) fail("COMMIT");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Called once `seconds` is taken, so its work is not part of the load's time, and while the
    // keyed connection is still open.
    if (after) after(*c);
  }
  return seconds;
}

}  // namespace

double sqlcipher_bulk_insert_seconds(const std::filesystem::path& folder, std::uint32_t rows,
                                     const std::function<void(std::uint32_t, RowTexts&)>& fill) {
  const std::filesystem::path path = folder / "bulk-insert-floor.db";
  const double seconds = load_rows(path, rows, fill, {});
  std::error_code ec;
  // The error_code overload does not throw, so a file that cannot be removed does not cost the
  // measured figure.
  std::filesystem::remove(path, ec);
  return seconds;
}

PassesFloor sqlcipher_passes_seconds(const std::filesystem::path& folder, std::uint32_t rows, int passes,
                                     std::int64_t cache_kib, const std::function<void(std::uint32_t, RowTexts&)>& fill) {
  const std::filesystem::path path = folder / "passes-floor.db";
  PassesFloor out;
  out.load_seconds = load_rows(path, rows, fill, [&](sqlite::Connection& c) {
    // Replaces the load's 64 MiB cache before the first pass; 2048, for example, bounds it at 2
    // MiB.
    if (!c.exec("PRAGMA cache_size = -" + std::to_string(cache_kib) + ";")) fail("cache_size");
    // count(c37) counts the rows whose last text is not null. The load binds all 37 texts in each
    // row, so the answer must equal `rows`, which each pass checks.
    auto scan = c.prepare("SELECT count(c" + std::to_string(kStatementTexts) + ") FROM rows;");
    if (!scan) fail("cannot prepare the pass");
    const auto start = std::chrono::steady_clock::now();
    for (int pass = 0; pass < passes; ++pass) {
      auto step = scan->step();
      if (!step || *step != sqlite::StepResult::Row || scan->column_int64(0) != rows || !scan->reset()) fail("pass");
    }
    out.passes_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  });
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return out;
}

}  // namespace tovren::bench
