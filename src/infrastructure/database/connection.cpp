// Keyed open of workspace database files, the session connection's settings,
// the small readers the checks share, and the verification of the session
// connection before each use. Library errors are mapped to one R5Error and
// dropped; verification reads only and prepares nothing through the cache.
#include "infrastructure/database/connection.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "infrastructure/database/change_log.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/workspace_connection.h"
#include "platform/access.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace tovren::database {
namespace {

namespace fs = std::filesystem;

// Used here only as a least file length: check_keyed_database_file refuses anything shorter than
// one page before a connection is opened.
constexpr std::size_t kCipherPageSize = 4096;
// Sixteen bytes with the closing zero, the exact start of an unencrypted SQLite file. The zero is
// part of the comparison.
constexpr std::array<std::uint8_t, 16> kPlaintextHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                           'o', 'r', 'm', 'a', 't', ' ', '3', 0};

// Code 1 is SQLite's general error, not one of its codes for a corrupt file or for something that
// is no database, so an unexpected answer shape is not reported as a rejected key.
sqlite::SqliteError no_row_error() { return sqlite::make_sqlite_error(1, "the statement returned no row"); }

// The first column of the single row of `sql`, as an integer.
sqlite::SqliteResult<std::int64_t> single_integer(sqlite::Connection& connection, std::string_view sql) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  // The type is tested because SQLite converts on request: a NULL or a text read as an integer
  // would come back as 0 and pass for a real count. Rows after the first are not looked at.
  if (*stepped != sqlite::StepResult::Row ||
      statement->column_type(0) != sqlite::ColumnType::Integer) {
    return std::unexpected(no_row_error());
  }
  return statement->column_int64(0);
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Folds only A to Z, without the locale, so "DELETE" equals "delete" while bytes outside ASCII
// must match exactly.
bool equal_ascii_case_insensitive(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Needs eight writable bytes at `out`. The highest byte goes first: 258 gives six zero bytes, then
// 1, then 2. The unsigned cast keeps the two's complement pattern, so -1 gives eight bytes of
// 0xFF.
void put_be64(std::uint8_t* out, std::int64_t value) {
  const auto bits = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) out[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
}

// True for an empty span as well.
bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// No write in flight and no key change or recovery announced.
bool anchor_state_settled(const durability::AnchorState& state) {
  if (state.pending.has_value() || state.recovery1.has_value() || state.recovery2.has_value()) {
    return false;
  }
  return state.password_change_intent.has_value() ||
         (state.next_keymeta_generation == 0 && all_zero(state.next_keymeta_digest));
}

}  // namespace

std::expected<platform::FileIdentity, R5Error> check_keyed_database_file(const fs::path& path) {
  // Refused before any file access, so the answer never depends on the current directory.
  if (!path.is_absolute()) return std::unexpected(R5Error::KeyDbNotFile);
  // The status is that of the name itself. A link is therefore seen as a link and fails the
  // regular-file test below, even when its target is a proper database.
  auto status = platform::status_no_follow(path);
  if (!status) {
    return std::unexpected(status.error().kind == platform::PlatformErrorKind::kNotFound
                               ? R5Error::KeyDbMissing
                               : R5Error::KeyDbReadFailed);
  }
  if (status->type != platform::FileType::kRegular) return std::unexpected(R5Error::KeyDbNotFile);
  if (status->size == 0) return std::unexpected(R5Error::KeyDbEmpty);

  {
    auto file = platform::ReadOnlyFile::open(path);
    if (!file) return std::unexpected(R5Error::KeyDbReadFailed);
    std::array<std::uint8_t, 16> head{};
    auto read = file->read_at(0, head);
    if (!read) return std::unexpected(R5Error::KeyDbReadFailed);
    // Tested before the header comparison, as a short read leaves zeros in the rest of `head`. A
    // file of 10 bytes ends here.
    if (*read < head.size()) return std::unexpected(R5Error::KeyDbTruncated);
    if (head == kPlaintextHeader) return std::unexpected(R5Error::KeyDbPlaintext);
  }
  // Comes after the header test on purpose: a 100-byte file with the plaintext header answers
  // KeyDbPlaintext, and one with other content answers KeyDbTruncated.
  if (status->size < kCipherPageSize) return std::unexpected(R5Error::KeyDbTruncated);
  return status->identity;
}

std::expected<sqlite::Connection, R5Error> open_keyed_database_file(const fs::path& path,
                                                                    DataKeyView key,
                                                                    KeyedAccess access) {
  // Only the verdict is used; the identity is dropped. A caller that needs it calls
  // check_keyed_database_file itself.
  if (auto checked = check_keyed_database_file(path); !checked) return std::unexpected(checked.error());
  return open_keyed_connection(path, key, access);
}

std::expected<sqlite::Connection, R5Error> open_keyed_connection(const fs::path& path,
                                                                 DataKeyView key,
                                                                 KeyedAccess access,
                                                                 std::optional<CipherSaltView> salt) {
  sqlite::OpenOptions options;
  options.access = access == KeyedAccess::kReadOnly ? sqlite::OpenAccess::ReadOnly
                                                    : sqlite::OpenAccess::ReadWrite;
  options.no_mutex = true;
  options.no_follow = true;
  auto opened = sqlite::Connection::open(path, options);
  if (!opened) return std::unexpected(R5Error::KeyDbOpenFailed);
  // Owned by this function from here on: every failure return below destroys it, and success moves
  // it out to the caller.
  sqlite::Connection connection = std::move(*opened);

  // The binding builds the key statement in a buffer of its own and wipes it
  // on every path; the salt statement carries no secret.
  auto keyed = salt ? connection.apply_key(key, *salt) : connection.apply_key(key);
  if (!keyed) return std::unexpected(R5Error::KeyApplyFailed);

  {
    auto statement = connection.prepare("PRAGMA cipher_version");
    if (!statement) return std::unexpected(R5Error::KeyCipherUnavailable);
    auto stepped = statement->step();
    if (!stepped || *stepped != sqlite::StepResult::Row ||
        statement->column_type(0) != sqlite::ColumnType::Text) {
      return std::unexpected(R5Error::KeyCipherUnavailable);
    }
    const std::string_view version = statement->column_text(0);
    // std::all_of is true for an empty range, so an empty version is refused along with a blank
    // one. The view points into the statement's memory and must not outlive it or a further step.
    if (std::all_of(version.begin(), version.end(), is_blank)) {
      return std::unexpected(R5Error::KeyCipherUnavailable);
    }
  }

  // Applying the key reads nothing from the file, so a wrong key first shows here, when the first
  // page has to be decrypted. The count itself does not matter: a database without tables answers
  // 0 and passes.
  auto count = single_integer(connection, "SELECT count(*) FROM sqlite_master");
  if (!count) {
    return std::unexpected(count.error().corrupt_or_not_a_database() ? R5Error::KeyRejected
                                                                     : R5Error::KeyDbReadFailed);
  }
  // A write of a whole import touches every page of several indexes in no
  // particular order; with SQLite's default 2 MiB cache each such page is
  // read, decrypted, encrypted and written again many times within one
  // transaction. The cache grows only as pages are used, up to this bound.
  // A speed setting only: the file and every answer stay the same, so a
  // refusal of it is not a failure of the open.
  (void)connection.exec(kKeyedCacheSize);
  return connection;
}

std::expected<void, R5Error> apply_connection_pragmas(sqlite::Connection& connection) {
  // Must run outside a transaction, where SQLite would ignore the foreign_keys setting. Success
  // says only that the batch ran: a journal mode SQLite cannot change is answered with the mode
  // still in force, not with an error. verify_workspace_connection reads the resulting values
  // back.
  if (!connection.exec(kConnectionPragmas)) return std::unexpected(R5Error::R5WriteFailed);
  return {};
}

std::expected<void, R5Error> check_no_foreign_sqlite_objects(sqlite::Connection& connection) {
  // Counts offending objects, so 0 is the only good answer. Automatic indexes also have names
  // starting with sqlite_, but their type is 'index' and they are not counted. coalesce turns a
  // NULL definition into an empty text so that instr gives a number. Triggers of the temp schema
  // are outside this query, which reads main alone.
  static constexpr std::string_view kQuery =
      "SELECT count(*) FROM main.sqlite_schema WHERE (type='table' AND "
      "((substr(lower(name),1,7)='sqlite_' AND lower(name) NOT IN ('sqlite_stat1','sqlite_stat4')) "
      "OR instr(upper(coalesce(sql,'')),'AUTOINCREMENT')>0)) OR (type='trigger' AND "
      "lower(tbl_name) IN ('tovren_compat','tovren_txn'))";
  auto count = single_integer(connection, kQuery);
  if (!count) return std::unexpected(R5Error::DigestReadFailed);
  if (*count != 0) return std::unexpected(R5Error::DigestUnsupportedSchema);
  return {};
}

std::expected<IdentityValue, R5Error> read_user_version_and_application_id(
    sqlite::Connection& connection) {
  auto user_version = single_integer(connection, "PRAGMA main.user_version");
  if (!user_version) return std::unexpected(R5Error::DigestReadFailed);
  auto application_id = single_integer(connection, "PRAGMA main.application_id");
  if (!application_id) return std::unexpected(R5Error::DigestReadFailed);
  IdentityValue value{};
  // One tag byte and two eight-byte numbers fill the 17 bytes: offsets 1 to 8 and 9 to 16. With
  // user_version 7 and application_id 0, byte 8 is 7 and the bytes after it are zero. A negative
  // value is sign-extended, so its upper bytes are 0xFF.
  value[0] = 0x03;
  put_be64(value.data() + 1, *user_version);
  put_be64(value.data() + 9, *application_id);
  return value;
}

// SQLite changes this number with each schema change, which lets verify_workspace_connection use
// it as part of the key for a kept schema check.
sqlite::SqliteResult<std::int64_t> read_schema_version(sqlite::Connection& connection) {
  return single_integer(connection, "PRAGMA main.schema_version");
}

std::expected<TxnRow, R5Error> read_r5_txn_row(sqlite::Connection& connection) {
  auto statement = connection.prepare("SELECT id,seq,nonce FROM main.tovren_txn");
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
  if (*stepped != sqlite::StepResult::Row) return std::unexpected(R5Error::WorkspaceTampered);
  if (statement->column_type(0) != sqlite::ColumnType::Integer ||
      statement->column_type(1) != sqlite::ColumnType::Integer ||
      statement->column_type(2) != sqlite::ColumnType::Blob) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  const std::int64_t id = statement->column_int64(0);
  const std::int64_t seq = statement->column_int64(1);
  const std::span<const std::uint8_t> nonce = statement->column_blob(2);
  // The sign is tested before the cast below, which would turn -1 into the largest unsigned 64-bit
  // value.
  if (id != 1 || seq < 0) return std::unexpected(R5Error::WorkspaceTampered);
  TxnRow row;
  row.seq = static_cast<std::uint64_t>(seq);
  // The nonce is copied now because the next step ends the life of the blob's memory. A wrong
  // length is only noted here and answered after the second step, so a failing step is reported
  // first.
  const bool nonce_sized = nonce.size() == row.nonce.size();
  if (nonce_sized) std::copy(nonce.begin(), nonce.end(), row.nonce.begin());

  // The query has no WHERE or LIMIT, so a second step that finds no row proves the table holds
  // exactly one.
  auto second = statement->step();
  if (!second) return std::unexpected(R5Error::R5WriteFailed);
  if (*second == sqlite::StepResult::Row) return std::unexpected(R5Error::WorkspaceTampered);
  if (!nonce_sized) return std::unexpected(R5Error::WorkspaceTampered);
  return row;
}

sqlite::SqliteResult<std::string> read_journal_mode(sqlite::Connection& connection) {
  auto statement = connection.prepare("PRAGMA main.journal_mode");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(std::move(stepped.error()));
  if (*stepped != sqlite::StepResult::Row ||
      statement->column_type(0) != sqlite::ColumnType::Text) {
    return std::unexpected(no_row_error());
  }
  // Copied into a string, since the column's text does not outlive the statement.
  return std::string(statement->column_text(0));
}

sqlite::SqliteResult<std::int64_t> read_synchronous(sqlite::Connection& connection) {
  return single_integer(connection, "PRAGMA main.synchronous");
}

sqlite::SqliteResult<std::int64_t> read_foreign_keys(sqlite::Connection& connection) {
  return single_integer(connection, "PRAGMA foreign_keys");
}

namespace {

// Doubles the chosen quote and leaves everything else as it is. The reserve fits a text without
// inner quotes; each doubled one may make the string grow.
std::string quoted(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(quote);
  for (const char c : text) {
    if (c == quote) out.push_back(quote);
    out.push_back(c);
  }
  out.push_back(quote);
  return out;
}

}  // namespace

// The name a"b becomes "a""b".
std::string quote_sql_identifier(std::string_view name) { return quoted(name, '"'); }

// The text it's becomes 'it''s'.
std::string quote_sql_text(std::string_view text) { return quoted(text, '\''); }

// Compares three views of the last write: the database, the anchor file and the state kept in
// `record`. The one field it changes is schema_checked; a failure does not set `retired`, so
// fencing is left to the caller.
std::expected<void, R5Error> verify_workspace_connection(durability::WorkspaceConnection& record) {
  if (record.retired) return std::unexpected(R5Error::R5SessionFenced);
  sqlite::Connection& connection = record.connection;

  // Done before the first statement, because a read in SQLite may roll back a journal it finds
  // beside the database and so change the folder being examined.
  if (auto folder = check_workspace_sidecars(record.workspace_dir); !folder) {
    return std::unexpected(folder.error());
  }
  // The objects check reads the whole schema: a pass kept for the same
  // committed mark and schema cookie answers it (any schema change moves the
  // cookie, any write the mark).
  std::optional<durability::WorkspaceConnection::SchemaCheckMark> schema_mark;
  // A failed read is no error at this point. It leaves the mark empty, which forces the full
  // objects check below.
  if (auto cookie = read_schema_version(connection)) {
    schema_mark = durability::WorkspaceConnection::SchemaCheckMark{record.anchor_state.committed, *cookie};
  }
  // The first test is needed because two empty optionals compare equal: without it, an unread
  // cookie and a record never checked would match and skip the check.
  if (!schema_mark || record.schema_checked != schema_mark) {
    // Cleared before the check, so that a failure here or further down leaves no older pass
    // behind.
    record.schema_checked.reset();
    if (auto objects = check_no_foreign_sqlite_objects(connection); !objects) {
      return std::unexpected(objects.error());
    }
  }
  // An absent expectation means nothing was recorded to compare with, so the comparison is
  // skipped; the same holds for the schema cookie below.
  if (record.expected_identity) {
    auto identity = read_user_version_and_application_id(connection);
    if (!identity) return std::unexpected(identity.error());
    if (*identity != *record.expected_identity) return std::unexpected(R5Error::WorkspaceTampered);
  }
  if (record.expected_schema_cookie) {
    // The cookie read above, else read again.
    auto cookie = schema_mark ? sqlite::SqliteResult<std::int64_t>(schema_mark->schema_cookie)
                              : read_schema_version(connection);
    if (!cookie) return std::unexpected(R5Error::R5WriteFailed);
    if (*cookie != *record.expected_schema_cookie) return std::unexpected(R5Error::WorkspaceTampered);
  }
  // Autocommit is off while a transaction started with BEGIN is open, and none may be open between
  // uses.
  if (!connection.is_open() || !connection.is_autocommit()) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }
  if (!anchor_state_settled(record.anchor_state)) return std::unexpected(R5Error::WorkspaceTampered);

  auto row = read_r5_txn_row(connection);
  if (!row) return std::unexpected(row.error());
  // Both parts must match. The seq alone could not tell apart two databases that each reached seq
  // 5 through different writes; their nonces do.
  if (row->seq != record.anchor_state.committed.seq ||
      row->nonce != record.anchor_state.committed.nonce) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }

  // Read from disk on each verification, so a change of the anchor file is noticed even when the
  // database and the record still agree.
  auto anchor = durability::load_anchor(record.anchor_key(), record.anchors_dir, inspect_workspace_entry);
  if (!anchor) return std::unexpected(anchor.error());
  if (!durability::anchor_state_equal(*anchor, record.anchor_state)) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }

  for (const durability::ChangeLogTable& log : record.change_log) {
    // Temp tables belong to this connection alone, so a row found here was logged through it and
    // not cleared after the last write.
    auto count = single_integer(connection, "SELECT count(*) FROM temp." + quote_sql_identifier(log.log_table));
    if (!count) return std::unexpected(R5Error::R5WriteFailed);
    if (*count != 0) return std::unexpected(R5Error::WorkspaceTampered);
    // Between writes no rows are left out of the log.
    if (log.table == kBulkRowsTable) {
      auto bulk = single_integer(connection, "SELECT count(*) FROM main." + quote_sql_identifier(log.table));
      if (!bulk) return std::unexpected(R5Error::R5WriteFailed);
      if (*bulk != 0) return std::unexpected(R5Error::WorkspaceTampered);
    }
  }

  auto journal_mode = read_journal_mode(connection);
  auto synchronous = read_synchronous(connection);
  auto foreign_keys = read_foreign_keys(connection);
  if (!journal_mode || !synchronous || !foreign_keys) return std::unexpected(R5Error::R5WriteFailed);
  // SQLite reports synchronous as a number, 3 for EXTRA, and foreign_keys as 1 when on. These are
  // the values kConnectionPragmas asks for.
  if (!equal_ascii_case_insensitive(*journal_mode, "delete") || *synchronous != 3 ||
      *foreign_keys != 1) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }
  // Stored last, so only a verification that passed every step lets a later one skip the objects
  // check. An empty mark is stored as empty, and the next call then checks in full.
  record.schema_checked = schema_mark;
  return {};
}

bool check_denied_access(const durability::WorkspaceConnection& record, R5Error code) {
  if (code == R5Error::WorkspaceTampered) return false;
  // Counts only a clear "no". When the question itself fails, the answer is false, so an
  // unreachable path is not taken for a denied one.
  const auto denied = [](const fs::path& path, std::uint8_t needed) {
    auto may = platform::may_access(path, needed);
    return may && !*may;
  };
  // The folders are searched, listed and written to (the journal, the
  // anchor's temporary); the files are read.
  constexpr std::uint8_t kFolder = platform::kNeedRead | platform::kNeedWrite | platform::kNeedSearch;
  // One denied path is enough, and the search stops at the first.
  return denied(record.workspace_dir, kFolder) || denied(record.anchors_dir, kFolder) ||
         denied(WorkspaceFileSet::database_in(record.workspace_dir), platform::kNeedRead) ||
         denied(record.workspace_dir / WorkspaceFileSet::kKeyMeta, platform::kNeedRead) ||
         denied(durability::anchor_file_path(record.anchors_dir, record.workspace_id), platform::kNeedRead);
}

}  // namespace tovren::database
