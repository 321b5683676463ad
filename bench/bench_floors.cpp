// The floors of bench_floors.h.
#include "bench_floors.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/sqlite_connection.h"
#include "base/sqlite_statement.h"

namespace tovren::bench {

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "bulk insert floor: %s\n", what);
  std::exit(1);
}

}  // namespace

double sqlcipher_bulk_insert_seconds(const std::filesystem::path& folder, std::uint32_t rows,
                                     const std::function<void(std::uint32_t, RowTexts&)>& fill) {
  const std::filesystem::path path = folder / "bulk-insert-floor.db";
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  double seconds = 0;
  {
    auto c = sqlite::Connection::open(path, {sqlite::OpenAccess::ReadWriteCreate});
    if (!c || !c->apply_key(key)) fail("cannot create the database");
    std::string create = "CREATE TABLE rows (";
    std::string insert = "INSERT INTO rows VALUES (";
    for (std::size_t i = 1; i <= kStatementTexts; ++i) {
      create += (i > 1 ? ", c" : "c") + std::to_string(i) + " TEXT";
      insert += (i > 1 ? ", ?" : "?") + std::to_string(i);
    }
    create += ");";
    insert += ");";
    if (!c->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -65536; "
                 "PRAGMA temp_store = MEMORY;") ||
        !c->exec(create)) {
      fail("cannot set the database up");
    }
    auto statement = c->prepare(insert);
    if (!statement) fail("cannot prepare the insert");
    RowTexts texts;
    const auto start = std::chrono::steady_clock::now();
    if (!c->exec("BEGIN;")) fail("BEGIN");
    for (std::uint32_t n = 0; n < rows; ++n) {
      fill(n, texts);
      for (std::size_t i = 0; i < kStatementTexts; ++i) {
        if (!statement->bind_text(static_cast<int>(i + 1), texts[i])) fail("bind");
      }
      auto step = statement->step();
      if (!step || *step != sqlite::StepResult::Done || !statement->reset()) fail("insert");
    }
    if (!c->exec("COMMIT;")) fail("COMMIT");
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
  return seconds;
}

}  // namespace tovren::bench
