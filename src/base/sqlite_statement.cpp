// Binding, stepping and column access of one prepared statement.
#include "base/sqlite_statement.h"

#include <sqlite3.h>

#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace tovren::sqlite {

namespace {

// Wraps a prepared statement's handle: values are bound by index or by name, step moves through
// the rows, and the column functions read the current one. A failing call goes through
// statement_error, which asks the connection for details, so it has to run before another call on
// that connection replaces them. Text and blob reads are views into SQLite's memory, good until
// the next step, reset or release, or a conversion of the same column. A Statement owns its handle
// alone: moving empties the source, and release either finalizes the handle or gives it back
// through its cache entry.
SqliteError statement_error(sqlite3_stmt* stmt, int rc) {
  sqlite3* db = sqlite3_db_handle(stmt);
  int extended = sqlite3_extended_errcode(db);
  // The connection's code is used only if it refines rc: 2067 & 0xff is 19, so it stands for a
  // constraint failure of 19. Otherwise it describes some other result and rc is reported.
  if ((extended & 0xff) != (rc & 0xff)) extended = rc;
  const char* message = sqlite3_errmsg(db);
  return make_sqlite_error(extended, message != nullptr ? message : "");
}

// A text bound as `destructor` says (a copy, or the caller's bytes); a
// non-null pointer even for an empty text, so it binds '' and not NULL.
int bind_text_as(sqlite3_stmt* stmt, int index, std::string_view value, sqlite3_destructor_type destructor) {
  // SQLite binds NULL for a null pointer whatever the length, and a default string_view has one.
  const char* data = value.data() != nullptr ? value.data() : "";
  return sqlite3_bind_text64(stmt, index, data, value.size(), destructor, SQLITE_UTF8);
}

// A blob bound as `destructor` says; an empty one is a zero-length blob.
int bind_blob_as(sqlite3_stmt* stmt, int index, std::span<const std::uint8_t> value,
                 sqlite3_destructor_type destructor) {
  // An empty span may carry a null pointer, which sqlite3_bind_blob64 would bind as NULL.
  if (value.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
  return sqlite3_bind_blob64(stmt, index, value.data(), value.size(), destructor);
}

ColumnType column_type_of(int type) noexcept {
  switch (type) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    // SQLITE_NULL arrives here.
    default: return ColumnType::Null;
  }
}

}  // namespace

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), entry_(std::exchange(other.entry_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The handle held so far is let go before it is overwritten; the self-assignment test keeps
    // that from destroying the one being kept.
    release();
    stmt_ = std::exchange(other.stmt_, nullptr);
    entry_ = std::exchange(other.entry_, nullptr);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() noexcept {
  // A non-null entry_ marks a cached statement, which must not be finalized here. Clearing both
  // pointers afterwards makes a second release do nothing.
  if (entry_ != nullptr) {
    detail::release_cached_statement(entry_);
  } else if (stmt_ != nullptr) {
    sqlite3_finalize(stmt_);
  }
  stmt_ = nullptr;
  entry_ = nullptr;
}

// Turns a bind's result code into an error while the connection still holds its details. A bind
// fails, for instance, on an index outside 1 to parameter_count, or on a statement that has been
// stepped and not reset.
SqliteResult<void> Statement::check_bind(int rc) {
  if (rc == SQLITE_OK) return {};
  return std::unexpected(statement_error(stmt_, rc));
}

SqliteResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

SqliteResult<void> Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

// SQLITE_TRANSIENT makes SQLite copy the bytes before the call returns, so the caller may drop
// them at once.
SqliteResult<void> Statement::bind_text(int index, std::string_view value) {
  return check_bind(bind_text_as(stmt_, index, value, SQLITE_TRANSIENT));
}

SqliteResult<void> Statement::bind_blob(int index, std::span<const std::uint8_t> value) {
  return check_bind(bind_blob_as(stmt_, index, value, SQLITE_TRANSIENT));
}

// SQLITE_STATIC makes no copy: the caller's bytes must stay alive and unchanged until the
// parameter is bound again, the bindings are cleared or the statement is finalized. A reset does
// not end that duty, as bindings survive it.
SqliteResult<void> Statement::bind_text_unowned(int index, std::string_view value) {
  return check_bind(bind_text_as(stmt_, index, value, SQLITE_STATIC));
}

SqliteResult<void> Statement::bind_blob_unowned(int index, std::span<const std::uint8_t> value) {
  return check_bind(bind_blob_as(stmt_, index, value, SQLITE_STATIC));
}

SqliteResult<void> Statement::bind_null(int index) {
  return check_bind(sqlite3_bind_null(stmt_, index));
}

int Statement::parameter_index(std::string_view name) const {
  // The library wants a terminated name; parameter names are short.
  std::array<char, 128> small{};
  // Strictly less, so that the zeroed array keeps a terminator: 127 bytes fit, 128 take the heap
  // copy below. The name includes its prefix, as in ":id".
  if (name.size() < small.size()) {
    std::memcpy(small.data(), name.data(), name.size());
    return sqlite3_bind_parameter_index(stmt_, small.data());
  }
  std::string copy(name);
  return sqlite3_bind_parameter_index(stmt_, copy.c_str());
}

SqliteResult<int> Statement::named_index(std::string_view name) const {
  // The C interface stops at the first NUL, so ":id\0x" would match ":id"; such names are refused
  // instead. Parameter indexes start at 1, which leaves 0 to mean not found.
  int index = name.find('\0') == std::string_view::npos ? parameter_index(name) : 0;
  if (index == 0) {
    return std::unexpected(make_sqlite_error(SQLITE_RANGE, "no parameter of that name"));
  }
  return index;
}

SqliteResult<void> Statement::bind_int64(std::string_view name, std::int64_t value) {
  auto index = named_index(name);
  if (!index) return std::unexpected(std::move(index.error()));
  // The int index selects the positional overload, which does the binding and reports its errors.
  return bind_int64(*index, value);
}

SqliteResult<void> Statement::bind_double(std::string_view name, double value) {
  auto index = named_index(name);
  if (!index) return std::unexpected(std::move(index.error()));
  return bind_double(*index, value);
}

SqliteResult<void> Statement::bind_text(std::string_view name, std::string_view value) {
  auto index = named_index(name);
  if (!index) return std::unexpected(std::move(index.error()));
  return bind_text(*index, value);
}

SqliteResult<void> Statement::bind_blob(std::string_view name,
                                        std::span<const std::uint8_t> value) {
  auto index = named_index(name);
  if (!index) return std::unexpected(std::move(index.error()));
  return bind_blob(*index, value);
}

SqliteResult<void> Statement::bind_null(std::string_view name) {
  auto index = named_index(name);
  if (!index) return std::unexpected(std::move(index.error()));
  return bind_null(*index);
}

int Statement::parameter_count() const noexcept { return sqlite3_bind_parameter_count(stmt_); }

// Row leaves the statement on a row whose columns can be read; Done means it has finished. Any
// other code, SQLITE_BUSY included, becomes an error.
SqliteResult<StepResult> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return StepResult::Row;
  if (rc == SQLITE_DONE) return StepResult::Done;
  return std::unexpected(statement_error(stmt_, rc));
}

SqliteResult<void> Statement::reset() {
  // sqlite3_reset reports the failure of the preceding step again, so an error here need not mean
  // that the reset itself failed.
  int rc = sqlite3_reset(stmt_);
  if (rc == SQLITE_OK) return {};
  return std::unexpected(statement_error(stmt_, rc));
}

// Sets the parameters back to NULL, which reset does not do.
void Statement::clear_bindings() noexcept { sqlite3_clear_bindings(stmt_); }

int Statement::column_count() const noexcept { return sqlite3_column_count(stmt_); }

std::string_view Statement::column_name(int index) const noexcept {
  const char* name = sqlite3_column_name(stmt_, index);
  return name != nullptr ? std::string_view(name) : std::string_view();
}

// Ask for the type before reading the value: column_text on an INTEGER converts it, and the type
// is not dependable afterwards.
ColumnType Statement::column_type(int index) const noexcept {
  return column_type_of(sqlite3_column_type(stmt_, index));
}

bool Statement::column_is_null(int index) const noexcept {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int index) const noexcept {
  return sqlite3_column_int64(stmt_, index);
}

double Statement::column_double(int index) const noexcept {
  return sqlite3_column_double(stmt_, index);
}

std::string_view Statement::column_text(int index) const noexcept {
  // The pointer first, then the length of that same representation.
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  // NULL gives an empty view, just as '' does; column_is_null tells them apart.
  if (text == nullptr) return {};
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return {reinterpret_cast<const char*>(text), size};
}

std::span<const std::uint8_t> Statement::column_blob(int index) const noexcept {
  const void* blob = sqlite3_column_blob(stmt_, index);
  // SQLite returns a null pointer for a zero-length blob too, so an empty span does not prove the
  // column is NULL.
  if (blob == nullptr) return {};
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index));
  return {static_cast<const std::uint8_t*>(blob), size};
}

// Fetches the column's value once and takes type and content from it, instead of a lookup for
// each. Content is filled in for Integer and Text; for Float, Blob and Null the type is all that
// is set.
Statement::ColumnRead Statement::column_read(int index) const noexcept {
  ColumnRead out;
  sqlite3_value* value = sqlite3_column_value(stmt_, index);
  out.type = column_type_of(sqlite3_value_type(value));
  if (out.type == ColumnType::Integer) {
    out.integer = sqlite3_value_int64(value);
  } else if (out.type == ColumnType::Text) {
    // The pointer first, then the length of that same representation.
    if (const unsigned char* text = sqlite3_value_text(value); text != nullptr) {
      out.text = {reinterpret_cast<const char*>(text), static_cast<std::size_t>(sqlite3_value_bytes(value))};
    }
  }
  return out;
}

// The view points at text the statement owns and ends with it.
std::string_view Statement::sql() const noexcept {
  const char* text = sqlite3_sql(stmt_);
  return text != nullptr ? std::string_view(text) : std::string_view();
}

bool Statement::is_read_only() const noexcept { return sqlite3_stmt_readonly(stmt_) != 0; }

}  // namespace tovren::sqlite
