// Backup creation: the package writer on the locked session record and the
// command-level entries around it. See backup_creation.h for the contracts.
#include "application/workspace/maintenance/backup_creation.h"

#include <sqlite3.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/workspace_lease.h"
#include "domain/utf8.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/schema_verification.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "platform/file_status.h"

namespace tovren::keys::maintenance {
namespace {

namespace fs = std::filesystem;
using durability::R5Error;
using keys::BackupError;

// The answer for most failed checks, without telling the caller which one failed. kInvalid is used
// where the finished package, read back, disagrees with what was written.
constexpr auto kInternal = BackupError::Internal;
constexpr auto kInvalid = BackupError::Invalid;

platform::FileSystem& file_system_of(const BackupOptions& options) {
  return options.file_system != nullptr ? *options.file_system : platform::real_file_system();
}

// Hands the database layer's path checks to the package code as callable members. The number of
// migration texts serves as the highest schema version, so adding a migration raises the limit
// without a change here.
keys::BackupPathChecks path_checks() {
  keys::BackupPathChecks checks;
  checks.validate_components = database::validate_path_components;
  checks.inspect = database::inspect_workspace_entry;
  checks.max_schema_version = database::migration_sql_texts().size();
  return checks;
}

// Component-wise: `inner` is `outer` or lies below it.
bool path_within(const fs::path& inner, const fs::path& outer) {
  // The comparison is on text alone and expects canonical paths. Because whole components are
  // compared, /data/ws2 is not within /data/ws although the string begins the same way.
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

// Folds A to Z and nothing else, independent of the locale; other bytes, those of UTF-8 sequences
// included, must match exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// "<name>.tovrenbak" with a non-empty name, the extension in any case.
bool has_backup_extension(std::string_view name) {
  // The last dot counts, so "a.b.TovrenBak" passes. A dot at position 0 leaves no name in front of
  // it, so ".tovrenbak" alone does not.
  const std::size_t dot = name.rfind('.');
  return name != ".." && dot != std::string_view::npos && dot != 0 &&
         ascii_iequal(name.substr(dot + 1), kBackupExtension);
}

// All four values must agree. An equal sequence number alone would not show that two databases
// hold the same content; the nonce, the digest and the row count have to match as well.
bool mark_matches(const r5::IntegrityResult& result, const durability::AnchorMark& mark) {
  return result.txn.seq == mark.seq && result.txn.nonce == mark.nonce && result.digest.digest == mark.digest &&
         result.digest.item_count == mark.row_count;
}

// Every component but the root is a normal, safe name.
bool components_safe(const fs::path& path) {
  // A relative path is refused at once. The root has no name to check and relative_path() leaves
  // it out; a trailing separator yields an empty last component, which is refused below.
  if (!path.is_absolute()) return false;
  for (const fs::path& part : path.relative_path()) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || !database::is_safe_file_name(name)) return false;
  }
  return true;
}

// Copies "main" of `source` into "main" of `target` in one step.
bool online_backup(sqlite::Connection& source, sqlite::Connection& target) {
  // SQLite takes the destination first and the source second; swapping the two pairs would
  // overwrite the workspace's database.
  sqlite3_backup* backup = sqlite3_backup_init(target.native_handle(), "main", source.native_handle(), "main");
  if (backup == nullptr) return false;
  // -1 asks for all remaining pages, so SQLITE_DONE is the one good result. A busy or locked
  // database is not tried again and makes the copy fail.
  const int step = sqlite3_backup_step(backup, -1);
  // Called whatever the step returned, because it frees the backup handle; the two results are
  // judged afterwards.
  const int finish = sqlite3_backup_finish(backup);
  return step == SQLITE_DONE && finish == SQLITE_OK;
}

}  // namespace

app::SecurityCommandError backup_security_error(BackupError error) noexcept {
  using domain::SecurityErrorKind;
  switch (error) {
    case BackupError::Invalid: return {SecurityErrorKind::BackupInvalid, std::nullopt};
    case BackupError::DestinationExists: return {SecurityErrorKind::BackupDestinationExists, std::nullopt};
    case BackupError::DestinationUnsupported: return {SecurityErrorKind::BackupDestinationUnsupported, std::nullopt};
    // These three causes look the same to the user; what tells them apart stays with callers that
    // see the BackupError.
    case BackupError::Internal:
    case BackupError::WriteUnacknowledged:
    case BackupError::SessionStorageFailed: return {SecurityErrorKind::Internal, std::nullopt};
    // Lease refusals arrive here too, cast to BackupError by create_verified_backup. A value that
    // matches none of the cases above is answered as Busy.
    default: return {SecurityErrorKind::Busy, std::nullopt};
  }
}

// The caller holds the connection lock and has set the authorizer. Three things are checked in
// turn, the live database, its copy and the finished package, and each must give the same row
// counts. On success the private folder passes to the caller inside the result.
std::expected<BuiltPackage, BackupError> write_backup_package(durability::WorkspaceConnection& record,
                                                              const fs::path& destination_dir,
                                                              std::string_view created_at,
                                                              const BackupOptions& options) {
  platform::FileSystem& fs = file_system_of(options);
  const keys::BackupPathChecks checks = path_checks();
  // The length must be checked before the next line, since a span of fixed extent 32 requires
  // exactly 32 bytes. `key` is a view into the record and not a copy, so the record's key must
  // stay unchanged while this function runs.
  if (record.data_key.size() != 32) return std::unexpected(kInternal);
  const std::span<const std::uint8_t, 32> key(record.data_key.data(), 32);

  // 1. The destination never lies inside the workspace folder.
  auto destination = platform::canonical_path(destination_dir);
  // Both paths are resolved first because path_within does not follow links: a destination that
  // reaches the workspace through a link would otherwise go unnoticed.
  auto workspace = platform::canonical_path(record.workspace_dir);
  if (!destination || !workspace || path_within(*destination, *workspace)) return std::unexpected(kInternal);

  // 2. The key metadata on disk is the session's.
  auto meta = durability::read_keymeta(record.workspace_dir, database::inspect_workspace_entry);
  // The generation and the salt used below come from `meta`, and `meta` itself goes into the
  // package. If it differed from the open session's, the package would carry key metadata that
  // does not fit its database.
  if (!meta || meta->workspace_id != record.workspace_id || meta->cipher_salt != record.cipher_salt ||
      durability::encode_keymeta(*meta) != record.anchor_state.keymeta_digest) {
    return std::unexpected(kInternal);
  }

  // 3. The private folder; removed with everything in it on any failure.
  auto temp = keys::create_backup_temp_dir(fs, *destination, checks);
  if (!temp) return std::unexpected(temp.error());

  // 4, 5. The live database: sound file set, intact, at the acknowledged mark.
  const fs::path live = database::WorkspaceFileSet::database_in(record.workspace_dir);
  if (!database::check_workspace_file_set(record.workspace_dir, live, false)) return std::unexpected(kInternal);
  // Declared outside the block because the copy, the package header and the read-back are all
  // measured against these counts.
  keys::BackupCheck source_counts;
  {
    keys::report_stage(options.progress, keys::BackupStage::kCheckingWorkspace);
    // A separate read-only connection, not the session's own; it closes with this block, before
    // the copy is flushed and checked.
    auto source = r5::open_database_copy_readonly(live, key);
    if (!source) return std::unexpected(source.error());
    auto integrity = r5::check_database_integrity(*source, key, meta->dek_generation);
    if (!integrity || !mark_matches(*integrity, record.anchor_state.committed)) {
      // The record is retired and not just the backup refused, since the file on disk is damaged
      // or no longer at the state the session last acknowledged. A failed open or row count leaves
      // the record as it was.
      record.retired = true;
      return std::unexpected(kInternal);
    }
    auto counts = r5::count_core_rows(*source);
    if (!counts) return std::unexpected(counts.error());
    source_counts = *counts;

    // 6, 7. The copy: a new file keyed with the same key and salt, filled by
    // the online backup interface in one step.
    keys::report_stage(options.progress, keys::BackupStage::kCopying);
    const fs::path copy_path = temp->path() / keys::kBackupDatabaseName;
    auto copy = keys::create_keyed_database(copy_path, key, std::span<const std::uint8_t, 16>(record.cipher_salt), fs);
    if (!copy) return std::unexpected(kInternal);
    // Keeps SQLite's temporary tables and indices in memory, so they are not written out to
    // temporary files.
    if (!copy->exec("PRAGMA temp_store=MEMORY;")) return std::unexpected(kInternal);
    if (!online_backup(*source, *copy)) return std::unexpected(kInternal);
    // Closed explicitly so that the file is finished before it is flushed, its salt read and a new
    // connection opened on it.
    copy->close();
  }
  const fs::path copy_path = temp->path() / keys::kBackupDatabaseName;

  // 8. Flushed, and carrying the workspace's cipher salt.
  if (!fs.sync_file(copy_path)) return std::unexpected(kInternal);
  // Read from the file itself. The package pairs this database with the workspace's key metadata,
  // so a copy made with another salt could not be opened from it.
  auto salt = r5::read_cipher_salt(temp->path(), copy_path);
  if (!salt || *salt != record.cipher_salt) return std::unexpected(kInternal);

  // 9, 10. The copy is intact, of a known schema, with the same counts.
  std::int32_t schema_version = 0;
  {
    keys::report_stage(options.progress, keys::BackupStage::kCheckingCopy);
    // Opened anew so that the check sees what reached the file and not the state of the connection
    // that wrote it.
    auto copy = r5::open_database_copy_readonly(copy_path, key);
    if (!copy) return std::unexpected(kInternal);
    // Failures from here on do not retire the record: the live database has passed its check, and
    // only the copy or the package is at fault.
    if (!r5::check_database_integrity(*copy, key, meta->dek_generation)) return std::unexpected(kInternal);
    auto counts = r5::count_core_rows(*copy);
    if (!counts || *counts != source_counts) return std::unexpected(kInternal);
    // Gives the number of the schema found in the copy; it goes into the header and is checked
    // again on the read-back.
    auto applied = database::verify_schema_against_migrations(*copy);
    if (!applied) return std::unexpected(kInternal);
    schema_version = *applied;
  }

  // 11 to 15. The package file (header, key metadata, database, digest, MAC).
  keys::BackupHeader header;
  header.workspace_id = meta->workspace_id;
  header.created_at = std::string(created_at);
  header.app_version = std::string(keys::kBackupAppVersion);
  header.schema_version = static_cast<std::uint64_t>(schema_version);
  header.counts = source_counts;
  const fs::path package = temp->path() / keys::kBackupPackageName;
  keys::report_stage(options.progress, keys::BackupStage::kPackaging);
  auto written = keys::write_package_file(fs, package, header, *meta, copy_path, key);
  if (!written) return std::unexpected(written.error());

  // 16. Read back: structure and digest, then the extracted database with the
  // key (trailer MAC, salt, integrity, schema, counts).
  {
    keys::report_stage(options.progress, keys::BackupStage::kReadingBack);
    // Extracts into a second private folder inside the first, so whatever it leaves goes when the
    // outer folder goes. backup_destination_refusal counts on this nesting for its longest path.
    auto inspected = keys::inspect_backup_package(fs, package, temp->path(), checks);
    if (!inspected) return std::unexpected(inspected.error());
    // A package can be consistent in itself and still not be the one intended, so its header and
    // digest are compared with what the writer reported.
    if (inspected->header != written->header || inspected->content_digest != written->content_digest) {
      return std::unexpected(kInvalid);
    }
    // Every fact is taken from the package as read back, not from the variables above, so the
    // check uses what a later restore would find in the file.
    r5::ExpectedCopyFacts facts;
    facts.directory = inspected->temp_dir.path();
    facts.cipher_salt = inspected->keymeta.cipher_salt;
    facts.dek_generation = inspected->keymeta.dek_generation;
    facts.schema_version = static_cast<std::int32_t>(inspected->header.schema_version);
    facts.counts = inspected->header.counts;
    facts.content_digest = inspected->content_digest;
    facts.trailer_mac = inspected->trailer_mac;
    auto checked = r5::inspect_database_copy(facts, key);
    if (!checked) return std::unexpected(checked.error());
    // Ties the extracted database back to the live one: source, copy and package must all report
    // the same counts.
    if (*checked != source_counts) return std::unexpected(kInvalid);
  }
  (void)fs.remove_file(copy_path);

  // Moving `temp` keeps the folder, and the package in it, until the caller drops the result.
  // `temp` must not be used after this line; `package` is a path of its own and stays valid.
  BuiltPackage built{std::move(*temp), {}};
  built.info.package_path = package;
  built.info.header = std::move(written->header);
  built.info.size = written->size;
  return built;
}

// "keys" and "keys." both become "keys.tovrenbak", "a.zip" becomes "a.zip.tovrenbak", and
// "a.TOVRENBAK" stays as chosen. create_backup does not add the extension but refuses a name
// without it, so this has to be applied first.
fs::path with_backup_extension(const fs::path& chosen) {
  if (!chosen.has_filename()) return chosen;
  const std::string name = chosen.filename().string();
  if (has_backup_extension(name)) return chosen;
  std::string extended = name;
  // back() is valid because has_filename() was tested above and the name is therefore not empty.
  if (extended.back() != '.') extended += '.';
  extended += kBackupExtension;
  return chosen.parent_path() / extended;
}

DestinationRefusal backup_destination_refusal(const fs::path& destination) {
  // Works on the text of the path alone and never touches the disk, so the same path gives the
  // same answer each time; run_backup_create relies on this. The first reason that applies is the
  // one returned.
  const std::string& text = destination.native();
  if (!domain::is_valid_utf8(text) || text.find('\0') != std::string::npos) return DestinationRefusal::NameNotText;
  // Counted in bytes, not characters: an "é" stored as one code point takes two bytes in UTF-8. A
  // name of exactly the limit is accepted.
  if (destination.filename().native().size() > platform::kMaxFileNameBytes) return DestinationRefusal::NameTooLong;
  // The deepest path of the package's making: the read-back's private folder
  // inside the package's own, beside the destination, and a database journal
  // in it.
  const std::string temp_name = std::string(keys::kBackupTempDirPrefix) + std::string(32, '0');
  // Nothing is created here; only the length matters. Each of the two nested folders adds a
  // separator, the prefix and 32 characters, and "-journal" adds 8 more after the database name. A
  // change to those names or to the nesting must be repeated here.
  const fs::path deepest = destination.parent_path() / temp_name / temp_name /
                           (std::string(keys::kBackupDatabaseName) + "-journal");
  // Unlike the file name, a path of exactly the limit is refused. The second test can fail while
  // the destination itself would fit, since the files made on the way have longer paths.
  if (text.size() >= platform::kMaxPathBytes || deepest.native().size() >= platform::kMaxPathBytes)
    return DestinationRefusal::PathTooLong;
  return DestinationRefusal::Usable;
}

// `detail` carries a fixed code for the reason. For Usable it stays empty, which covers an
// unsupported destination reported for a reason this module did not find.
app::SecurityCommandError unsupported_destination_error(DestinationRefusal refusal) {
  app::SecurityCommandError error{domain::SecurityErrorKind::BackupDestinationUnsupported, std::nullopt};
  switch (refusal) {
    case DestinationRefusal::NameNotText: error.detail = "name_not_text"; break;
    case DestinationRefusal::NameTooLong: error.detail = "name_too_long"; break;
    case DestinationRefusal::PathTooLong: error.detail = "path_too_long"; break;
    case DestinationRefusal::Usable: break;
  }
  return error;
}

std::expected<keys::PackageInfo, BackupError> create_backup(durability::WorkspaceConnectionCell& connection,
                                                            const fs::path& destination, std::string_view created_at,
                                                            durability::NoticeList& notices,
                                                            const BackupOptions& options) {
  platform::FileSystem& fs = file_system_of(options);
  // 1 to 4. The destination: a name and path the file system takes,
  // absolute, safe names, "<name>.tovrenbak", a sound parent, not existing
  // yet.
  if (backup_destination_refusal(destination) != DestinationRefusal::Usable)
    return std::unexpected(BackupError::DestinationUnsupported);
  if (!components_safe(destination) || !destination.has_filename()) return std::unexpected(kInternal);
  // The name is not corrected here, because a backup written under another name than the caller
  // gave would be reported at the wrong place.
  if (!has_backup_extension(destination.filename().string())) return std::unexpected(kInternal);
  const fs::path parent = destination.parent_path();
  if (parent.empty() || !database::validate_path_components(parent)) return std::unexpected(kInternal);
  // Something at the destination is never replaced; the screen says so.
  if (platform::status_no_follow(destination)) return std::unexpected(BackupError::DestinationExists);

  // 5. The connection lock, held to the end.
  auto guard = connection.lock();
  if (!guard) return std::unexpected(kInternal);
  // The reference is good only while `guard` lives, which is until this function returns.
  durability::WorkspaceConnection& record = **guard;

  // 6. Read authorizer and a verified connection.
  if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Open) ||
      !database::verify_workspace_connection(record)) {
    // After a failure here the connection's authorizer or identity is in doubt, so the record is
    // retired before the lock is given up.
    record.retired = true;
    return std::unexpected(kInternal);
  }
  // 7. The verified package in a private folder beside the destination.
  auto built = write_backup_package(record, parent, created_at, options);
  // 8. Back to the resting authorizer.
  if (!database::set_workspace_authorizer(record, database::AuthorizerMode::Locked)) {
    // A connection that cannot be put back into Locked mode must not go on being used, so the
    // record is retired even if the package was good. The package is dropped along with `built`.
    record.retired = true;
    return std::unexpected(kInternal);
  }
  // 9.
  if (!built) return std::unexpected(built.error());

  // 10. Moved to the destination, never replacing a file (one made there
  // meanwhile is answered as an existing destination).
  if (auto moved = fs.rename_no_replace(built->info.package_path, destination); !moved) {
    // The existence check near the top merely spares the work of building a package; this rename
    // is what decides. Source and target share a parent folder, so it does not have to cross file
    // systems.
    return std::unexpected(moved.error().kind == platform::PlatformErrorKind::kExists ? BackupError::DestinationExists
                                                                                       : kInternal);
  }
  // 11. The new entry reaches the disk, or the file goes again.
  if (!durability::flush_directory(fs, parent, notices)) {
    // The backup already has its final name but is about to be reported as failed, so it is taken
    // away. If that fails too, the caller's notice list says so, as the returned error cannot.
    if (!fs.remove_file(destination)) {
      durability::push_notice_once(notices, kBackupCleanupFailed, durability::kNoticeProblem);
    }
    return std::unexpected(kInternal);
  }
  // 12, 13. The temporary folder goes with `built`.
  keys::PackageInfo info = std::move(built->info);
  // The stored path pointed into the private folder, which disappears when this function returns.
  info.package_path = destination;
  return info;
}

std::expected<keys::PackageInfo, BackupError> create_verified_backup(const app::SessionTicket& ticket,
                                                                     const fs::path& destination,
                                                                     std::string_view created_at,
                                                                     const BackupOptions& options) {
  auto lease = app::acquire_workspace_lease(ticket, app::kLeaseModeRead);
  // The cast carries the number across, so the lease errors and BackupError must keep matching
  // values.
  if (!lease) return std::unexpected(static_cast<BackupError>(lease.error()));
  // Shares ownership, so the workspace object stays alive while the backup uses its connection.
  const std::shared_ptr<app::OpenWorkspace> workspace = lease->workspace();
  // Stands as the answer when the lease has no workspace or the workspace has no connection.
  std::expected<keys::PackageInfo, BackupError> result = std::unexpected(kInternal);
  durability::NoticeList notices;
  if (workspace && workspace->connection) {
    result = create_backup(*workspace->connection, destination, created_at, notices, options);
  }

  app::SessionEvent event;
  event.epoch = lease->epoch();
  event.outcome = 0;
  // Notices are recorded whether or not the backup succeeded, in the order they were raised, ahead
  // of the verdict.
  for (const durability::StartupNotice& notice : notices) event.codes.emplace_back(notice.code);
  // Exactly one verdict code closes the list. `outcome` is the same for both results, so this code
  // is what tells them apart in the record.
  event.codes.emplace_back(result ? kBackupCreateVerified : kBackupCreateRefused);
  lease->controller().record_session_event(std::move(event));

  // Asked while the lease is still held, because the release moves it away. If the lease ended
  // during the backup, its error takes the place of the result, a successful one included; the
  // event above has already recorded how the backup itself went.
  auto still = app::check_workspace_lease(lease->controller(), lease->epoch());
  app::release_workspace_lease(std::move(*lease));
  if (!still) return std::unexpected(static_cast<BackupError>(still.error()));
  return result;
}

// Drops the package information and reports only success or a user-facing error.
std::expected<void, app::SecurityCommandError> run_backup_create(const app::SessionTicket& ticket,
                                                                 const fs::path& destination,
                                                                 std::string_view created_at,
                                                                 const BackupOptions& options) {
  auto created = create_verified_backup(ticket, destination, created_at, options);
  if (created) return {};
  // BackupError has no room for the reason, so the path is examined again to find it;
  // backup_security_error would return the same kind without a detail.
  if (created.error() == BackupError::DestinationUnsupported)
    return std::unexpected(unsupported_destination_error(backup_destination_refusal(destination)));
  return std::unexpected(backup_security_error(created.error()));
}

}  // namespace tovren::keys::maintenance
