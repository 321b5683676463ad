// Opening, keying and closing a connection, batch execution, the authorizer
// trampoline and the prepared-statement cache.
//
// Cache invariants: every entry owns one prepared statement and is either
// resting (in the cache, reset, no bindings) or out (held by exactly one
// Statement handle). A resting entry is finalized by flush, eviction or
// close; an out entry is only marked, and is finalized when its handle comes
// back. An entry whose connection has closed is orphaned (owner null) and
// owned by its handle alone.
#include "base/sqlite_connection.h"

#include <openssl/crypto.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <climits>
#include <map>
#include <string>
#include <utility>

#include "base/hex.h"
#include "base/sqlcipher_page_crypto.h"

namespace tovren::sqlite {

// The trampoline hands SQLite's action number to the callback unchanged, so a constant of the
// header that differed from the library's would make an authorizer judge the wrong action. These
// checks stop the build instead.
static_assert(action::kCreateIndex == SQLITE_CREATE_INDEX);
static_assert(action::kCreateTempTrigger == SQLITE_CREATE_TEMP_TRIGGER);
static_assert(action::kDelete == SQLITE_DELETE);
static_assert(action::kDropView == SQLITE_DROP_VIEW);
static_assert(action::kInsert == SQLITE_INSERT);
static_assert(action::kPragma == SQLITE_PRAGMA);
static_assert(action::kRead == SQLITE_READ);
static_assert(action::kSelect == SQLITE_SELECT);
static_assert(action::kTransaction == SQLITE_TRANSACTION);
static_assert(action::kUpdate == SQLITE_UPDATE);
static_assert(action::kAttach == SQLITE_ATTACH);
static_assert(action::kDetach == SQLITE_DETACH);
static_assert(action::kAlterTable == SQLITE_ALTER_TABLE);
static_assert(action::kReindex == SQLITE_REINDEX);
static_assert(action::kAnalyze == SQLITE_ANALYZE);
static_assert(action::kCreateVtable == SQLITE_CREATE_VTABLE);
static_assert(action::kDropVtable == SQLITE_DROP_VTABLE);
static_assert(action::kFunction == SQLITE_FUNCTION);
static_assert(action::kSavepoint == SQLITE_SAVEPOINT);
static_assert(action::kRecursive == SQLITE_RECURSIVE);

namespace detail {

// Lives on the heap because a Statement handle keeps a raw pointer to it: the address must hold
// while the map changes and even after the connection has closed.
struct CacheEntry {
  sqlite3_stmt* stmt = nullptr;
  ConnectionState* owner = nullptr;  // null once orphaned
  std::string_view key;              // the map's key; valid while not orphaned
  bool out = false;
  // Set by flush() on an entry that is out: prepare_cached() no longer hands it out, and its
  // release finalizes it instead of resting it.
  bool evict_on_release = false;
  // The owner's clock at the last hand-out; the release does not update it.
  std::uint64_t last_use = 0;
};

// Its address is the authorizer's context and the owner of each cache entry, so it stays put on
// the heap while Connection handles move around it.
struct ConnectionState {
  sqlite3* db = nullptr;
  // std::less<> lets prepare_cached() look up a string_view without building a string. Map nodes
  // never move, which keeps the entries' `key` views valid.
  std::map<std::string, std::unique_ptr<CacheEntry>, std::less<>> cache;
  std::size_t capacity = 64;
  // Counts hand-outs, not time; a larger value means more recently used.
  std::uint64_t clock = 0;
  Authorizer authorizer;

  // Looks the entry up by its text and compares addresses, so an entry is removed only by its own
  // pointer. Destroys `entry`; its statement must have been finalized before.
  void erase(CacheEntry* entry) noexcept {
    auto it = cache.find(entry->key);
    if (it != cache.end() && it->second.get() == entry) cache.erase(it);
  }

  // Drops resting entries; marks the ones that are out.
  void flush() noexcept {
    for (auto it = cache.begin(); it != cache.end();) {
      CacheEntry& entry = *it->second;
      if (entry.out) {
        entry.evict_on_release = true;
        ++it;
      } else {
        sqlite3_finalize(entry.stmt);
        it = cache.erase(it);
      }
    }
  }

  // Makes room for one more entry; false when every entry is out.
  bool make_room() noexcept {
    // Evicts the resting entry with the smallest last_use until the size is below the capacity.
    // With capacity 3 and entries last used at 2 (out), 5 and 9, the one at 5 goes and two remain.
    while (cache.size() >= capacity) {
      auto victim = cache.end();
      for (auto it = cache.begin(); it != cache.end(); ++it) {
        if (it->second->out) continue;
        if (victim == cache.end() || it->second->last_use < victim->second->last_use) victim = it;
      }
      if (victim == cache.end()) return false;
      sqlite3_finalize(victim->second->stmt);
      cache.erase(victim);
    }
    return true;
  }
};

// Takes back an entry whose handle is done with it. The orphan case comes first because the other
// paths use the owner, which is null once the connection has closed.
void release_cached_statement(CacheEntry* entry) noexcept {
  if (entry->owner == nullptr) {
    sqlite3_finalize(entry->stmt);
    delete entry;
    return;
  }
  if (entry->evict_on_release) {
    sqlite3_finalize(entry->stmt);
    entry->owner->erase(entry);  // destroys the entry
    return;
  }
  // A statement left in the middle of its rows would keep its read transaction open while it
  // rests. Reset leaves the bound values in place, so they are cleared separately for the next
  // holder.
  sqlite3_reset(entry->stmt);
  sqlite3_clear_bindings(entry->stmt);
  entry->out = false;
}

}  // namespace detail

namespace {

// SQLite's own message can quote a piece of the statement's text, and with it key digits.
constexpr std::string_view kSecretFailure = "statement with key material failed";

SqliteError closed_error() {
  return make_sqlite_error(SQLITE_MISUSE, "the connection is closed");
}

// Keeps the extended code only if its low byte agrees with `rc`: rc 19 with extended 2067 gives
// 2067, while rc 5 with extended 0 gives 5. Call it before another call on the connection replaces
// the stored message.
SqliteError connection_error(sqlite3* db, int rc) {
  int extended = sqlite3_extended_errcode(db);
  if ((extended & 0xff) != (rc & 0xff)) extended = rc;
  const char* message = sqlite3_errmsg(db);
  return make_sqlite_error(extended, message != nullptr ? message : "");
}

// Building a string_view from a null pointer is undefined, and an absent argument must stay
// distinct from an empty one.
std::optional<std::string_view> optional_text(const char* text) {
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

// Called by SQLite during preparation, through C frames that no exception may cross.
int authorizer_trampoline(void* context, int action_code, const char* arg1, const char* arg2,
                          const char* database, const char* accessor) noexcept {
  auto* state = static_cast<detail::ConnectionState*>(context);
  AuthorizerRequest request{action_code, optional_text(arg1), optional_text(arg2),
                            optional_text(database), optional_text(accessor)};
  try {
    switch (state->authorizer(request)) {
      case AuthorizerAnswer::Allow: return SQLITE_OK;
      case AuthorizerAnswer::Ignore: return SQLITE_IGNORE;
      case AuthorizerAnswer::Deny: return SQLITE_DENY;
    }
  } catch (...) {
  }
  // Reached after an exception, or an answer that is none of the enumerators: both refuse the
  // action.
  return SQLITE_DENY;
}

bool only_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

// Prepares the single statement of `sql`; a second statement is refused.
SqliteResult<sqlite3_stmt*> prepare_one(sqlite3* db, std::string_view sql) {
  // The library takes the length as an int; a longer text would be cut or turn negative in the
  // cast.
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(make_sqlite_error(SQLITE_TOOBIG, "statement too long"));
  }
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(connection_error(db, rc));
  // SQLite reports success with a null statement when the text is empty or holds only comments.
  if (stmt == nullptr) return std::unexpected(make_sqlite_error(SQLITE_MISUSE, "no statement"));
  // `tail` points just past the first statement. For "SELECT 1; " (10 characters) it is at offset
  // 9, so `rest` is the one blank.
  std::string_view rest(tail, static_cast<std::size_t>(sql.data() + sql.size() - tail));
  if (!only_blank(rest)) {
    // Comments are allowed after the statement; anything that prepares is not.
    sqlite3_stmt* second = nullptr;
    rc = sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &second, nullptr);
    // Trailing text that does not compile is refused like a real second statement. Finalizing the
    // null `second` in that case does nothing.
    if (rc != SQLITE_OK || second != nullptr) {
      sqlite3_finalize(second);
      sqlite3_finalize(stmt);
      return std::unexpected(make_sqlite_error(SQLITE_MISUSE, "more than one statement"));
    }
  }
  return stmt;
}

// Runs every statement of a batch. With `secret`, the legacy preparation is
// used (it keeps no copy of the text) and errors carry a fixed message.
SqliteResult<void> run_batch(sqlite3* db, std::string_view sql, bool secret) {
  if (sql.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::unexpected(make_sqlite_error(SQLITE_TOOBIG, "statement too long"));
  }
  // With `secret` the result code survives and only the message is replaced.
  auto fail = [&](int rc) {
    SqliteError error = connection_error(db, rc);
    if (secret) error.message = kSecretFailure;
    return std::unexpected(std::move(error));
  };
  const char* next = sql.data();
  const char* end = sql.data() + sql.size();
  // Each statement is compiled only after the one before it has run, so "CREATE TABLE t(x); INSERT
  // INTO t VALUES(1);" works in one batch.
  while (next < end) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    auto length = static_cast<int>(end - next);
    int rc = secret ? sqlite3_prepare(db, next, length, &stmt, &tail)
                    : sqlite3_prepare_v2(db, next, length, &stmt, &tail);
    if (rc != SQLITE_OK) return fail(rc);
    if (stmt == nullptr) break;  // only white space or comments remain
    do {
      rc = sqlite3_step(stmt);
    } while (rc == SQLITE_ROW);
    if (rc != SQLITE_DONE) {
      // The legacy interface reports the specific code from reset.
      int specific = sqlite3_reset(stmt);
      sqlite3_finalize(stmt);
      // For a constraint failure the legacy step answers plain SQLITE_ERROR and reset gives the
      // constraint code, so reset's answer wins unless it is SQLITE_OK.
      return fail(specific != SQLITE_OK ? specific : rc);
    }
    sqlite3_finalize(stmt);
    // Without progress in `tail` the loop would run the same statement forever.
    if (tail == nullptr || tail <= next) break;
    next = tail;
  }
  return {};
}

}  // namespace

Connection::Connection(std::unique_ptr<detail::ConnectionState> state) noexcept
    : state_(std::move(state)) {}

Connection::Connection(Connection&& other) noexcept = default;

// Closes the connection held so far before taking the other, since ConnectionState does not close
// its database when destroyed. Without the self check, a self-move would close the very connection
// it should keep.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

Connection::~Connection() { close(); }

SqliteResult<Connection> Connection::open(const std::filesystem::path& path,
                                          const OpenOptions& options) {
  const std::string& native = path.native();
  // c_str() ends at the first NUL, so such a path would open a different, shorter file name.
  if (native.find('\0') != std::string::npos) {
    return std::unexpected(make_sqlite_error(SQLITE_CANTOPEN, "path contains a NUL byte"));
  }
  // Makes the open call itself report extended codes, before there is a handle to switch them on.
  int flags = SQLITE_OPEN_EXRESCODE;
  switch (options.access) {
    case OpenAccess::ReadOnly: flags |= SQLITE_OPEN_READONLY; break;
    case OpenAccess::ReadWrite: flags |= SQLITE_OPEN_READWRITE; break;
    case OpenAccess::ReadWriteCreate: flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE; break;
  }
  if (options.no_mutex) flags |= SQLITE_OPEN_NOMUTEX;
  if (options.no_follow) flags |= SQLITE_OPEN_NOFOLLOW;

  // Has to come before the open, because a database opened earlier does not get the per-database
  // contexts.
  install_page_crypto();
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(native.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually returns a handle even when the open fails. The error is read from it first,
    // then the handle is closed; null means it could not be allocated.
    SqliteError error = db != nullptr ? connection_error(db, rc)
                                      : make_sqlite_error(rc, "out of memory");
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  sqlite3_extended_result_codes(db, 1);
  auto state = std::make_unique<detail::ConnectionState>();
  state->db = db;
  return Connection(std::move(state));
}

// Flushes resting entries first, then orphans those still out, so that each statement has exactly
// one owner left to finalize it. A closed or moved-from connection returns at once.
void Connection::close() noexcept {
  if (!state_ || state_->db == nullptr) return;
  detail::ConnectionState& state = *state_;
  state.flush();
  // What is left is out: hand each entry to its handle.
  for (auto& [key, entry] : state.cache) {
    entry->owner = nullptr;
    entry->key = {};
    // The handle now owns the entry and release_cached_statement() deletes it; `key` was emptied
    // because clearing the map destroys the string it views.
    entry.release();
  }
  state.cache.clear();
  // An outstanding statement keeps the library's connection alive and may be prepared again after
  // a schema change. It must not then call the trampoline with a state that is gone.
  sqlite3_set_authorizer(state.db, nullptr, nullptr);
  sqlite3_close_v2(state.db);  // deferred until the last outstanding statement is gone
  state.db = nullptr;
  state.authorizer = nullptr;
}

bool Connection::is_open() const noexcept { return state_ && state_->db != nullptr; }

sqlite3* Connection::native_handle() const noexcept { return state_ ? state_->db : nullptr; }

// Builds the text in a fixed array of 16 + 64 + 2 = 82 characters, so no heap copy of the key
// digits is left behind. There is no terminator; the length goes along with the span.
SqliteResult<void> Connection::run_key_statement(std::span<const std::uint8_t, 32> key) {
  static constexpr std::string_view kHead = "PRAGMA key = \"x'";
  static constexpr std::string_view kTail = "'\"";
  static constexpr std::size_t kLength = kHead.size() + 64 + kTail.size();  // 82
  std::array<char, kLength> buffer{};
  std::copy(kHead.begin(), kHead.end(), buffer.begin());
  hex_lower_into(key, std::span<char>(buffer).subspan(kHead.size(), 64));
  std::copy(kTail.begin(), kTail.end(), buffer.begin() + kHead.size() + 64);
  SqliteResult<void> result = exec_secret(buffer);
  // Runs whether the statement succeeded or failed. A plain memset before the return could be
  // removed by the optimizer.
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return result;
}

SqliteResult<void> Connection::apply_key(std::span<const std::uint8_t, 32> key) {
  return run_key_statement(key);
}

SqliteResult<void> Connection::apply_key(std::span<const std::uint8_t, 32> key,
                                         std::span<const std::uint8_t, 16> salt) {
  auto keyed = run_key_statement(key);
  if (!keyed) return keyed;
  // The salt is not secret.
  static constexpr std::string_view kHead = "PRAGMA cipher_salt = \"x'";
  static constexpr std::string_view kTail = "'\";";
  std::string statement(kHead);
  statement.resize(kHead.size() + 32);
  hex_lower_into(salt, std::span<char>(statement).subspan(kHead.size(), 32));
  statement += kTail;
  return exec(statement);
}

SqliteResult<void> Connection::exec(std::string_view sql) {
  if (!is_open()) return std::unexpected(closed_error());
  return run_batch(state_->db, sql, false);
}

SqliteResult<void> Connection::exec_secret(std::span<const char> sql) {
  if (!is_open()) return std::unexpected(closed_error());
  return run_batch(state_->db, std::string_view(sql.data(), sql.size()), true);
}

SqliteResult<Statement> Connection::prepare(std::string_view sql) {
  if (!is_open()) return std::unexpected(closed_error());
  auto prepared = prepare_one(state_->db, sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  return Statement(*prepared, nullptr);
}

// Serves a resting entry when the exact text is known, otherwise compiles and adds one that starts
// out. The caller gets a working statement even when the cache cannot take it.
SqliteResult<Statement> Connection::prepare_cached(std::string_view sql) {
  if (!is_open()) return std::unexpected(closed_error());
  detail::ConnectionState& state = *state_;
  auto found = state.cache.find(sql);
  if (found != state.cache.end()) {
    detail::CacheEntry& entry = *found->second;
    if (!entry.out && !entry.evict_on_release) {
      entry.out = true;
      entry.last_use = ++state.clock;
      return Statement(entry.stmt, &entry);
    }
    return prepare(sql);  // the cached one is in use or on its way out
  }
  // Compiled before room is made, so a text that fails to compile evicts nothing.
  auto prepared = prepare_one(state.db, sql);
  if (!prepared) return std::unexpected(std::move(prepared.error()));
  if (state.capacity == 0 || !state.make_room()) return Statement(*prepared, nullptr);
  auto entry = std::make_unique<detail::CacheEntry>();
  entry->stmt = *prepared;
  entry->owner = &state;
  entry->out = true;
  entry->last_use = ++state.clock;
  auto [it, inserted] = state.cache.emplace(std::string(sql), std::move(entry));
  // Set only after the insertion: the view must refer to the map's own string, as the caller's
  // `sql` may not outlive this call.
  it->second->key = it->first;
  return Statement(it->second->stmt, it->second.get());
}

void Connection::flush_statement_cache() noexcept {
  if (state_) state_->flush();
}

// Leaves out entries marked for eviction, though they still take up room until released. After a
// flush with two statements out, this answers 0 while the map holds 2.
std::size_t Connection::cached_statement_count() const noexcept {
  if (!state_) return 0;
  return static_cast<std::size_t>(std::count_if(
      state_->cache.begin(), state_->cache.end(),
      [](const auto& item) { return !item.second->evict_on_release; }));
}

void Connection::set_statement_cache_capacity(std::size_t capacity) noexcept {
  if (!state_) return;
  state_->capacity = capacity;
  if (capacity == 0) {
    state_->flush();
  } else {
    // Entries that are out cannot be evicted, so the map may stay above a lowered limit until a
    // later prepare_cached() makes room.
    state_->make_room();
  }
}

std::int64_t Connection::changes() const noexcept {
  return is_open() ? sqlite3_changes64(state_->db) : 0;
}

std::int64_t Connection::total_changes() const noexcept {
  return is_open() ? sqlite3_total_changes64(state_->db) : 0;
}

std::int64_t Connection::last_insert_rowid() const noexcept {
  return is_open() ? sqlite3_last_insert_rowid(state_->db) : 0;
}

bool Connection::is_autocommit() const noexcept {
  return !is_open() || sqlite3_get_autocommit(state_->db) != 0;
}

SqliteResult<bool> Connection::has_unresolved_foreign_keys() const {
  if (!is_open()) return std::unexpected(closed_error());
  int current = 0;
  int highest = 0;
  // For this counter only `current` carries information: zero means that no violation is pending.
  const int rc = sqlite3_db_status(state_->db, SQLITE_DBSTATUS_DEFERRED_FKS, &current, &highest, 0);
  if (rc != SQLITE_OK) return std::unexpected(connection_error(state_->db, rc));
  return current != 0;
}

SqliteResult<bool> Connection::is_read_only(std::string_view database) const {
  if (!is_open()) return std::unexpected(closed_error());
  // The library needs a terminated name, which a string_view does not promise.
  std::string name(database);
  int answer = sqlite3_db_readonly(state_->db, name.c_str());
  // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown name.
  if (answer < 0) {
    return std::unexpected(make_sqlite_error(SQLITE_ERROR, "no database of that name"));
  }
  return answer == 1;
}

SqliteResult<void> Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  if (!is_open()) return std::unexpected(closed_error());
  // A negative wait becomes 0, and 3,000,000,000 ms becomes 2,147,483,647 instead of overflowing
  // the int.
  auto ms = std::clamp<std::chrono::milliseconds::rep>(timeout.count(), 0, INT_MAX);
  int rc = sqlite3_busy_timeout(state_->db, static_cast<int>(ms));
  if (rc != SQLITE_OK) return std::unexpected(connection_error(state_->db, rc));
  return {};
}

// SQLite asks the authorizer while it prepares, so cached statements carry the old rules' answers
// and are flushed before the exchange.
SqliteResult<void> Connection::set_authorizer(Authorizer authorizer) {
  if (!is_open()) return std::unexpected(closed_error());
  detail::ConnectionState& state = *state_;
  state.flush();
  // Detach first, so the old callback is never called while it is replaced.
  sqlite3_set_authorizer(state.db, nullptr, nullptr);
  state.authorizer = std::move(authorizer);
  if (state.authorizer) {
    int rc = sqlite3_set_authorizer(state.db, authorizer_trampoline, &state);
    if (rc != SQLITE_OK) {
      // Nothing was installed, so the callback is dropped too; the connection is then left without
      // an authorizer, not with the previous one.
      state.authorizer = nullptr;
      return std::unexpected(connection_error(state.db, rc));
    }
  }
  return {};
}

bool compile_option_used(std::string_view name) {
  std::string terminated(name);
  return sqlite3_compileoption_used(terminated.c_str()) != 0;
}

// The text is a constant inside the library, so the view stays valid without a connection.
std::string_view sqlite_library_version() noexcept { return sqlite3_libversion(); }

}  // namespace tovren::sqlite
