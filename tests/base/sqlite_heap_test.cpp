// SQLite's heap in the sanitized builds keeps what the sanitizers proved
// about SQLite's memory: a read past a column's blob, or through a view of a
// column after its statement moved on or ended, is still reported, and a
// process that ends with an SQLite object never released still fails with a
// report, as LeakSanitizer failed it. Each case runs in a child process.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "base/sqlite_connection.h"
#include "base/sqlite_heap.h"
#include "base/sqlite_statement.h"

#if defined(__SANITIZE_ADDRESS__)
#define TOVREN_TEST_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TOVREN_TEST_HAS_ASAN 1
#endif
#endif

namespace tovren::sqlite {
namespace {

// Kept reachable from here, so that LeakSanitizer alone would not report
// them: only the heap's own check at the process's end does.
Connection* g_kept_connection = nullptr;
Statement* g_kept_statement = nullptr;
char* g_kept_text = nullptr;

Connection open_memory() {
  auto opened = Connection::open(":memory:", OpenOptions{.access = OpenAccess::ReadWriteCreate});
  if (!opened) std::abort();
  return std::move(*opened);
}

Statement prepared(Connection& db, std::string_view sql) {
  auto statement = db.prepare(sql);
  if (!statement) std::abort();
  return std::move(*statement);
}

void step_row(Statement& statement) {
  auto step = statement.step();
  if (!step || *step != StepResult::Row) std::abort();
}

class SqliteHeap : public ::testing::Test {
 protected:
  void SetUp() override {
#if defined(TOVREN_TEST_HAS_ASAN)
    const char* asan_heap = std::getenv("TOVREN_SQLITE_ASAN_HEAP");
    if (asan_heap != nullptr && *asan_heap != '\0' && std::string_view(asan_heap) != "0") {
      GTEST_SKIP() << "SQLite's heap is AddressSanitizer's (TOVREN_SQLITE_ASAN_HEAP)";
    }
    // The sanitized builds always install it.
    ASSERT_TRUE(checked_heap_installed());
#else
    GTEST_SKIP() << "SQLite keeps its own allocator outside the sanitized builds";
#endif
    // Each child starts afresh: a forked child does not check its end.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

struct LeakCase {
  const char* name;
  void (*run)();
  int status;
};

const LeakCase kLeakCases[] = {
    {"everything released",
     [] {
       Connection db = open_memory();
       Statement statement = prepared(db, "SELECT randomblob(5000)");
       step_row(statement);
     },
     0},
    {"a statement never finalized, its connection closed",
     [] {
       Connection db = open_memory();
       g_kept_statement = new Statement(prepared(db, "SELECT 1"));
       db.close();
     },
     23},
    {"a connection never closed",
     [] {
       g_kept_connection = new Connection(open_memory());
       if (!g_kept_connection->exec("CREATE TABLE t(a); INSERT INTO t VALUES (1);")) std::abort();
     },
     23},
    {"an SQLite string never freed",
     [] {
       Connection db = open_memory();
       g_kept_text = sqlite3_mprintf("%s", "kept");
     },
     23},
};

TEST_F(SqliteHeap, AProcessEndingWithAnSqliteObjectInUseFailsWithAReport) {
  for (const LeakCase& c : kLeakCases) {
    SCOPED_TRACE(c.name);
    if (c.status == 0) {
      EXPECT_EXIT(
          {
            c.run();
            std::exit(0);
          },
          ::testing::ExitedWithCode(0), "");
    } else {
      EXPECT_EXIT(
          {
            c.run();
            std::exit(0);
          },
          ::testing::ExitedWithCode(c.status), "ERROR: SQLite heap: [0-9]+ blocks of [0-9]+ bytes .*still in use");
    }
  }
}

struct BadReadCase {
  const char* name;
  void (*run)();
};

const BadReadCase kBadReadCases[] = {
    {"past the end of a blob",
     [] {
       Connection db = open_memory();
       Statement statement = prepared(db, "SELECT randomblob(5000)");
       step_row(statement);
       const std::span<const std::uint8_t> blob = statement.column_blob(0);
       if (blob.size() != 5000) std::abort();
       const volatile std::uint8_t* bytes = blob.data();
       (void)bytes[blob.size()];
     }},
    {"a blob after its statement is finalized",
     [] {
       Connection db = open_memory();
       std::span<const std::uint8_t> blob;
       {
         Statement statement = prepared(db, "SELECT randomblob(5000)");
         step_row(statement);
         blob = statement.column_blob(0);
       }
       const volatile std::uint8_t* bytes = blob.data();
       (void)bytes[0];
     }},
    {"a text after the next step",
     [] {
       Connection db = open_memory();
       Statement statement = prepared(db, "SELECT hex(randomblob(2500)) FROM (VALUES (1), (2))");
       step_row(statement);
       const std::string_view text = statement.column_text(0);
       if (text.size() != 5000) std::abort();
       step_row(statement);
       const volatile char* chars = text.data();
       (void)chars[text.size() / 2];
     }},
};

TEST_F(SqliteHeap, BadReadsOfSqliteMemoryAreReported) {
  for (const BadReadCase& c : kBadReadCases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(c.run(), "AddressSanitizer: use-after-poison");
  }
}

}  // namespace
}  // namespace tovren::sqlite
