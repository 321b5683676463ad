// An open SQLite (SQLCipher) connection owned by one handle, with its
// prepared-statement cache, its authorizer and the keying of an encrypted
// database.
//
// Contract:
// - One thread at a time uses a connection and every statement prepared on it
//   (connections are opened without the library's mutex by default).
// - Destruction (or close()) finalizes every statement held by the cache and
//   closes the connection; a statement still out at that moment is finalized
//   when its own handle is destroyed.
// - Statements that carry key material (the key statement, ATTACH ... KEY) run
//   through apply_key() or exec_secret(): they are never cached and their
//   errors carry a fixed message instead of the library's text.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

#include "base/sqlite_authorizer.h"
#include "base/sqlite_error.h"
#include "base/sqlite_statement.h"

struct sqlite3;

namespace tovren::sqlite {

namespace detail {
struct ConnectionState;
}

enum class OpenAccess {
  ReadOnly,         // SQLITE_OPEN_READONLY
  ReadWrite,        // SQLITE_OPEN_READWRITE; the file must exist
  ReadWriteCreate,  // SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
};

struct OpenOptions {
  OpenAccess access = OpenAccess::ReadWrite;
  // SQLITE_OPEN_NOMUTEX: the connection is never shared between threads.
  bool no_mutex = true;
  // SQLITE_OPEN_NOFOLLOW: a path that is a symbolic link is refused.
  bool no_follow = true;
};

class Connection {
 public:
  // Opens (never keys) the database at `path`; ":memory:" opens a private
  // in-memory database. Extended result codes are switched on. On failure
  // nothing stays open.
  static SqliteResult<Connection> open(const std::filesystem::path& path,
                                       const OpenOptions& options = {});

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Finalizes the cached statements and closes; idempotent. Every other call
  // on a closed connection answers a Misuse error (or a neutral value).
  void close() noexcept;
  bool is_open() const noexcept;

  // Keys the connection with a raw 32-byte key: runs
  //   PRAGMA key = "x'<64 lower-case hex digits>'"
  // from a stack buffer that is wiped on every path. With a salt, then runs
  //   PRAGMA cipher_salt = "x'<32 lower-case hex digits>'";
  // A wrong key is only detected by the first read of the file (NotADatabase).
  SqliteResult<void> apply_key(std::span<const std::uint8_t, 32> key);
  SqliteResult<void> apply_key(std::span<const std::uint8_t, 32> key,
                               std::span<const std::uint8_t, 16> salt);

  // Runs every statement of `sql` to completion, discarding rows. Stops at the
  // first failure; the statements before it have run.
  SqliteResult<void> exec(std::string_view sql);
  // exec() for statements that carry secrets: the text is not retained by the
  // library after preparation, never cached, and an error carries the result
  // code with a fixed message. The caller owns and wipes `sql`. A statement
  // that must be re-prepared after a schema change fails with Schema.
  SqliteResult<void> exec_secret(std::span<const char> sql);

  // Prepares exactly one statement (trailing white space and comments are
  // allowed; a second statement is a Misuse error). Not cached.
  SqliteResult<Statement> prepare(std::string_view sql);
  // As prepare(), through the cache keyed by the exact SQL text: the same text
  // gets the same statement back once its previous handle has been released.
  // While a text's statement is out, a second request gets an uncached one.
  SqliteResult<Statement> prepare_cached(std::string_view sql);
  // Finalizes every cached statement; statements that are out are finalized
  // when released. Call it whenever the authorizer's rules change.
  void flush_statement_cache() noexcept;
  // The number of statements the cache holds (out or not).
  std::size_t cached_statement_count() const noexcept;
  // The most statements the cache keeps (least recently used are evicted);
  // 0 disables caching. Default 64.
  void set_statement_cache_capacity(std::size_t capacity) noexcept;

  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const noexcept;
  std::int64_t total_changes() const noexcept;
  std::int64_t last_insert_rowid() const noexcept;
  // True outside an explicit transaction (and for a closed connection).
  bool is_autocommit() const noexcept;
  // Whether the open transaction holds a foreign-key constraint that is not
  // resolved (deferred or immediate): what its COMMIT would be refused for.
  // Counted by the library as the transaction writes, so it answers at once
  // however large the database; it counts only while "PRAGMA foreign_keys"
  // is on.
  SqliteResult<bool> has_unresolved_foreign_keys() const;
  // Whether the attached database `database` is read-only; an error when the
  // connection has no database of that name.
  SqliteResult<bool> is_read_only(std::string_view database = "main") const;

  // How long a statement waits for another connection's lock before it fails
  // with Busy; zero fails at once.
  SqliteResult<void> set_busy_timeout(std::chrono::milliseconds timeout);

  // Installs `authorizer` for every statement prepared from now on, replacing
  // (and destroying) the previous one, and flushes the statement cache so no
  // statement prepared under the old rules is reused. An empty function
  // removes the authorizer.
  SqliteResult<void> set_authorizer(Authorizer authorizer);

  sqlite3* native_handle() const noexcept;

 private:
  explicit Connection(std::unique_ptr<detail::ConnectionState> state) noexcept;
  SqliteResult<void> run_key_statement(std::span<const std::uint8_t, 32> key);

  std::unique_ptr<detail::ConnectionState> state_;
};

// Whether the library was built with a compile-time option, named without the
// "SQLITE_" prefix, optionally with its value ("THREADSAFE=1", "TEMP_STORE=3").
bool compile_option_used(std::string_view name);

// The SQLite version text ("3.51.3").
std::string_view sqlite_library_version() noexcept;

}  // namespace tovren::sqlite
