// Read-only inspections of database copies and the hand-over of a checked
// connection to the session record. See copy_inspection.h for the contracts.
#include "infrastructure/workspace_files/copy_inspection.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "base/ct.h"
#include "base/hkdf.h"
#include "base/hmac.h"
#include "base/secret.h"
#include "base/sqlite_query.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "platform/files.h"

namespace tovren::r5 {
namespace {

namespace fs = std::filesystem;

// Checks encrypted database copies through read-only connections and builds the session record
// from a connection that is already open. inspect_database_copy compares a copy with the promised
// facts step by step and reduces every failure to one error, while verify_workspace_copy compares
// it with an anchor's committed mark and keeps the separate codes. Both rely on the same integrity
// check for the key generation and content. read_database_identity instead takes over the caller's
// connection and fills a locked cell, in an order where later steps need the earlier fields.
constexpr std::uint64_t kPageSize = 4096;
// The closing zero byte belongs to the header, which makes it 16 bytes long and directly
// comparable with a CipherSalt.
constexpr std::array<std::uint8_t, 16> kPlaintextHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                           'o', 'r', 'm', 'a', 't', ' ', '3', 0};
constexpr std::string_view kCopySettings = "PRAGMA temp_store=MEMORY; PRAGMA query_only=ON;";

std::expected<database::DataKeyView, R5Error> key_view(std::span<const std::uint8_t> key) {
  // The view is built from a bare pointer and a fixed 32, so the length has to be checked first.
  if (key.size() != 32) return std::unexpected(R5Error::KeyApplyFailed);
  return database::DataKeyView(key.data(), 32);
}

// An equal seq alone is not enough: nonce, digest and row count must agree as well.
bool mark_matches(const IntegrityResult& result, const durability::AnchorMark& mark) {
  return result.txn.seq == mark.seq && result.txn.nonce == mark.nonce && result.digest.digest == mark.digest &&
         result.digest.item_count == mark.row_count;
}

}  // namespace

std::expected<CipherSalt, R5Error> read_cipher_salt(const fs::path& root, const fs::path& path) {
  if (auto present = database::inspect_workspace_entry(root, path, false, false); !present) {
    return std::unexpected(present.error());
  }
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(R5Error::WorkspacePathNotContained);
  auto status = file->status();
  if (!status) return std::unexpected(R5Error::KeyDbReadFailed);
  // Asked before the read, since an empty file would otherwise come back as a short read and be
  // reported as truncated.
  if (status->size == 0) return std::unexpected(R5Error::KeyDbEmpty);
  CipherSalt salt{};
  auto read = file->read_at(0, salt);
  if (!read || *read != salt.size()) return std::unexpected(R5Error::KeyDbTruncated);
  // Comes before the page-size test, so an unencrypted file of odd length, say 1000 bytes, is
  // still reported as plaintext.
  if (salt == kPlaintextHeader) return std::unexpected(R5Error::KeyDbPlaintext);
  // Only whole pages pass: 8192 bytes is accepted, while 6000 leaves a remainder of 1904 and is
  // refused.
  if (status->size < kPageSize || status->size % kPageSize != 0) {
    return std::unexpected(R5Error::KeyDbTruncated);
  }
  return salt;
}

std::expected<sqlite::Connection, BackupError> open_database_copy_readonly(const fs::path& path,
                                                                           std::span<const std::uint8_t> data_key) {
  auto key = key_view(data_key);
  if (!key) return std::unexpected(BackupError::Invalid);
  auto connection = database::open_keyed_database_file(path, *key, database::KeyedAccess::kReadOnly);
  if (!connection) return std::unexpected(BackupError::Invalid);
  if (!connection->exec(kCopySettings)) return std::unexpected(BackupError::Invalid);
  return std::move(*connection);
}

std::expected<std::uint64_t, BackupError> count_table_rows(sqlite::Connection& connection, std::string_view table) {
  std::string sql = "SELECT count(*) FROM ";
  sql.append(table);
  auto count = sqlite::query_int64(connection, sql);
  // Three cases in one test: the query failed, it gave no row, or the count is negative. The last
  // keeps the cast below from turning -1 into 18446744073709551615.
  if (!count || !count->has_value() || **count < 0) return std::unexpected(BackupError::Invalid);
  return static_cast<std::uint64_t>(**count);
}

std::expected<BackupCheck, BackupError> count_core_rows(sqlite::Connection& connection) {
  BackupCheck counts;
  auto transactions = count_table_rows(connection, "business_transaction");
  if (!transactions) return std::unexpected(transactions.error());
  counts.transactions = *transactions;
  auto contacts = count_table_rows(connection, "contact");
  if (!contacts) return std::unexpected(contacts.error());
  counts.contacts = *contacts;
  auto imports = count_table_rows(connection, "committed_import");
  if (!imports) return std::unexpected(imports.error());
  counts.imports = *imports;
  return counts;
}

std::expected<BackupCheck, BackupError> inspect_database_copy(const ExpectedCopyFacts& facts,
                                                              std::span<const std::uint8_t> data_key) {
  constexpr auto invalid = BackupError::Invalid;
  // The trailer MAC proves the package was made with this data key; it is
  // checked before the copy is touched.
  if (data_key.size() != 32) return std::unexpected(invalid);
  // first<32>() requires at least 32 bytes, which the length check above guarantees.
  auto mac = backup_trailer_mac(data_key.first<32>(), facts.content_digest);
  if (!mac) return std::unexpected(invalid);
  const auto computed = std::span<const std::uint8_t>(*mac);
  const auto stored = std::span<const std::uint8_t>(facts.trailer_mac);
  // Both halves are compared before either result is tested, so a mismatch in the first does not
  // skip the second.
  const bool first_half = constant_time_equal(computed.first(16), stored.first(16));
  const bool second_half = constant_time_equal(computed.last(16), stored.last(16));
  // Wiped before the decision, so the computed MAC is cleared on both outcomes. `computed` views
  // these same bytes and must not be read after this line.
  secure_wipe(std::span<std::uint8_t>(*mac));
  if (!first_half || !second_half) return std::unexpected(invalid);

  const fs::path db = database::WorkspaceFileSet::database_in(facts.directory);
  auto salt = read_cipher_salt(facts.directory, db);
  // Ties the file on disk to the package's facts before the key is applied to it.
  if (!salt || *salt != facts.cipher_salt) return std::unexpected(invalid);

  auto connection = open_database_copy_readonly(db, data_key);
  if (!connection) return std::unexpected(invalid);
  if (!check_database_integrity(*connection, data_key, facts.dek_generation)) {
    return std::unexpected(invalid);
  }
  auto applied = database::verify_schema_against_migrations(*connection);
  // A schema that verifies is still refused when its number of applied migrations differs from the
  // promised one.
  if (!applied || *applied != facts.schema_version) return std::unexpected(invalid);
  auto counts = count_core_rows(*connection);
  if (!counts || *counts != facts.counts) return std::unexpected(invalid);
  return *counts;
}

std::expected<void, R5Error> verify_workspace_copy(const fs::path& directory, std::uint32_t dek_generation,
                                                   std::span<const std::uint8_t> data_key,
                                                   const durability::AnchorState& anchor) {
  const fs::path db = database::WorkspaceFileSet::database_in(directory);
  if (auto set = database::check_workspace_file_set(directory, db, true); !set) {
    return std::unexpected(set.error());
  }
  if (auto present = database::inspect_workspace_entry(directory, db, false, false); !present) {
    return std::unexpected(present.error());
  }
  fs::path journal = db;
  // Appended to the full name, not swapped for the extension: "workspace.db" gives
  // "workspace.db-journal", the name SQLite uses for its rollback journal.
  journal += "-journal";
  // With the last argument true a missing file is an answer, not an error. The check precedes the
  // open because a leftover journal can mean that the main file holds an unfinished transaction.
  auto journal_present = database::inspect_workspace_entry(directory, journal, false, true);
  if (!journal_present) return std::unexpected(journal_present.error());
  if (*journal_present) return std::unexpected(R5Error::WorkspaceUnsupportedSidecar);

  auto key = key_view(data_key);
  if (!key) return std::unexpected(key.error());
  auto connection = database::open_keyed_database_file(db, *key, database::KeyedAccess::kReadOnly);
  if (!connection) return std::unexpected(connection.error());
  auto result = check_database_integrity(*connection, data_key, dek_generation);
  if (!result) return std::unexpected(result.error());
  // The file may be intact and readable with the key and still fail here, for example when it is
  // an older state than the one the anchor committed.
  if (!mark_matches(*result, anchor.committed)) return std::unexpected(R5Error::WorkspaceTampered);
  return {};
}

std::expected<std::unique_ptr<durability::WorkspaceConnectionCell>, R5Error> read_database_identity(
    sqlite::Connection connection, const DatabaseIdentityInput& input, const durability::NoticeList& notices) {
  // Runs while the parameter still owns the connection, so this path closes it by hand.
  if (input.anchor == nullptr || input.data_key.size() != 32) {
    connection.close();
    return std::unexpected(R5Error::AnchorInvalid);
  }
  // From here the record owns the connection and the key; dropping the cell
  // on a failure closes the one and wipes the other.
  auto cell = std::make_unique<durability::WorkspaceConnectionCell>(std::in_place, std::move(connection));
  // Declared after the cell, so an early return destroys the guard first and releases the lock
  // while the cell still exists.
  auto guard = cell->lock();
  if (!guard) return std::unexpected(R5Error::R5SessionFenced);
  durability::WorkspaceConnection& record = **guard;
  if (!record.data_key.assign(input.data_key)) return std::unexpected(R5Error::AnchorInvalid);
  record.workspace_id = input.workspace_id;
  record.cipher_salt = input.cipher_salt;
  record.workspace_dir = input.workspace_dir;
  record.anchors_dir = input.anchors_dir;
  // A clone of its own, so the record does not depend on how long the caller keeps input.anchor
  // alive.
  record.anchor_state = durability::clone_anchor_state(*input.anchor);
  record.pending_notices = notices;

  // Receives the whole record, so the key, ids, folders and anchor state must be filled in before
  // this call.
  if (auto verified = database::verify_workspace_connection(record); !verified) {
    return std::unexpected(verified.error());
  }
  auto identity = database::read_user_version_and_application_id(record.connection);
  if (!identity) return std::unexpected(identity.error());
  record.expected_identity = *identity;
  auto logs = database::install_change_log(record.connection);
  if (!logs) return std::unexpected(logs.error());
  record.change_log = std::move(*logs);
  auto cookie = database::read_schema_version(record.connection);
  if (!cookie) return std::unexpected(R5Error::R5WriteFailed);
  // Read after the change log is installed, so the expected value describes the connection as that
  // step left it.
  record.expected_schema_cookie = *cookie;
  // Set last, so the identity reads and the change log setup above run before Locked mode applies
  // to the connection.
  if (auto locked = database::set_workspace_authorizer(record, database::AuthorizerMode::Locked); !locked) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  // Releases the lock so the caller receives an unlocked cell; `record` must not be used past this
  // point.
  guard.reset();
  return cell;
}

}  // namespace tovren::r5
