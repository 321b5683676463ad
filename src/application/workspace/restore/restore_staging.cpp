// The staging of a restored file set, step by step.
#include "application/workspace/restore/restore_staging.h"

#include <limits>
#include <string>

#include "base/sha256.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/file_copy.h"
#include "application/workspace/restore/backup_failure.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "infrastructure/workspace_files/restore_file_set.h"
#include "platform/durable_files.h"

namespace tovren::keys {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

// Builds a complete restored file set in a scratch folder and proves it usable before handing it
// back. Control runs straight down one function, and the first step that fails ends it with an
// error kind. Row counts taken from the package copy at the start are the yardstick for the staged
// copy at the end. The key metadata settled midway is both written beside the database and used to
// check it. The result owns both scratch folders as soon as it exists, so a later early return
// drops them with it.
app::SecurityCommandError fail(SecurityErrorKind kind) { return app::SecurityCommandError{kind, std::nullopt}; }

// Lets the backup error itself choose the kind, where the other steps name a fixed kind through
// fail().
app::SecurityCommandError staging_failure(BackupError error) {
  return fail(backup_failure_kind(error, BackupUse::kChosen));
}

// Whether `name` exists in `folder` (an error of the test is a failure).
std::expected<bool, app::SecurityCommandError> present(const RestoreStagingContext& context, const fs::path& folder,
                                                       std::string_view name) {
  auto found = context.checks.inspect(folder, folder / name, false, true);
  // A test that could not be made must not read as "absent", or a pending rotation could be
  // overlooked.
  if (!found) return std::unexpected(fail(SecurityErrorKind::Internal));
  return *found;
}

}  // namespace

std::expected<StagedRestore, app::SecurityCommandError> stage_restored_file_set(
    const RestoreStagingContext& context, const OpenedBackup& opened, std::span<const std::uint8_t> new_password,
    const fs::path& workspace_dir, durability::NoticeList& notices) {
  // The context's default is a null file system, so this comes before the dereference below.
  if (context.fs == nullptr) return std::unexpected(fail(SecurityErrorKind::Internal));
  platform::FileSystem& files = *context.fs;

  // 1. The package copy once more, for the counts the staged copy must match.
  auto counts = check_opened_backup(opened);
  if (!counts) return std::unexpected(staging_failure(counts.error()));

  // 2. and 3. Only known side files, and no key rotation half done.
  if (!database::check_workspace_sidecars(workspace_dir)) return std::unexpected(fail(SecurityErrorKind::Internal));
  // Either name on its own stops the restore. The test runs before any folder is created, so a
  // refusal here leaves nothing to remove.
  for (std::string_view name : {kKeymetaPendingName, kRotateNewName}) {
    auto exists = present(context, workspace_dir, name);
    if (!exists) return std::unexpected(exists.error());
    if (*exists) return std::unexpected(fail(SecurityErrorKind::Internal));
  }

  // 4. The staging folder, then the preserve folder.
  auto staging = create_backup_temp_dir(files, workspace_dir, context.checks);
  if (!staging) return std::unexpected(fail(SecurityErrorKind::Internal));
  auto preserve = create_backup_temp_dir(files, workspace_dir, context.checks);
  if (!preserve) return std::unexpected(fail(SecurityErrorKind::Internal));
  // Takes over both folder handles. The metadata starts as the package's and stays so unless the
  // recovery-key branch replaces it.
  StagedRestore staged{std::move(*staging), std::move(*preserve), opened.package.keymeta, *counts, {}, {}};
  // Read from the result, since the local handle has been moved from.
  const fs::path staging_dir = staged.staging.path();

  // 5. The database, copied as a new file and flushed.
  if (auto copied = durability::copy_file_durably(files, opened.package.temp_dir.path(),
                                                  opened.package.database_path(), staging_dir,
                                                  staging_dir / kBackupDatabaseName, notices, context.checks.inspect);
      !copied) {
    return std::unexpected(fail(SecurityErrorKind::Internal));
  }

  // 6. The key metadata of the restored workspace.
  if (opened.kind == WorkspaceSecret::Kind::kRecoveryKey) {
    if (!opened.recovery_key || new_password.empty()) return std::unexpected(fail(SecurityErrorKind::Internal));
    const auto digest = opened.recovery_key->digest();
    // The opened key and recovery key must fit the package's own metadata before new slots are
    // sealed from them.
    if (!recovery_key_matches(staged.keymeta, opened.key(), digest)) {
      return std::unexpected(fail(SecurityErrorKind::BackupInvalid));
    }
    durability::KeyMeta raised = staged.keymeta;
    // The counter is unsigned, so raising its maximum would wrap to 0 and make the newest metadata
    // look oldest. Below that, 7 simply becomes 8.
    if (raised.keymeta_generation == std::numeric_limits<std::uint64_t>::max()) {
      return std::unexpected(fail(SecurityErrorKind::Internal));
    }
    ++raised.keymeta_generation;
    // Works on the raised copy; the result takes the new metadata only once resealing has
    // succeeded.
    auto resealed = reseal_key_slots(raised, opened.key(), new_password, digest, context.fill);
    if (!resealed) return std::unexpected(fail(SecurityErrorKind::Internal));
    staged.keymeta = *resealed;
  }

  // 7. to 9. The key-metadata image and the marker, each a new flushed file.
  const durability::KeymetaImage image = durability::write_keymeta_image(staged.keymeta);
  // The digest is of the live workspace folder, not of the staging folder the marker is written
  // to.
  auto marker = r5::workspace_dir_digest(workspace_dir);
  if (!marker) return std::unexpected(fail(SecurityErrorKind::Internal));
  staged.marker = *marker;
  // The folder is synced last, so that the entries of the new files are covered as well as their
  // contents.
  if (!platform::write_new_file_durably(files, staging_dir / kKeymetaName, image) ||
      !platform::write_new_file_durably(files, staging_dir / kRestoreMarkerName, staged.marker) ||
      !files.sync_directory(staging_dir)) {
    return std::unexpected(fail(SecurityErrorKind::Internal));
  }

  // 10. The staged database opens with the key, is intact and holds the
  // package's rows.
  auto connection = r5::open_database_copy_readonly(staging_dir / kBackupDatabaseName, opened.data_key.span());
  if (!connection) return std::unexpected(staging_failure(connection.error()));
  // Uses the generation from the staged metadata, so the database is checked against the metadata
  // it will be published with.
  auto integrity = r5::check_database_integrity(*connection, opened.data_key.span(), staged.keymeta.dek_generation);
  if (!integrity) return std::unexpected(fail(SecurityErrorKind::BackupInvalid));
  staged.committed = {integrity->txn.seq, integrity->txn.nonce, integrity->digest.digest, integrity->digest.item_count};
  auto staged_counts = r5::count_core_rows(*connection);
  // A failed count and a differing count get the same answer: a copy even one counted row short is
  // refused.
  if (!staged_counts || !(*staged_counts == *counts)) return std::unexpected(fail(SecurityErrorKind::BackupInvalid));
  return staged;
}

}  // namespace tovren::keys
