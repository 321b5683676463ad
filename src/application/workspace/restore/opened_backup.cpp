// Opening a chosen package: the order of checks and which of them arm the
// back-off.
#include "application/workspace/restore/opened_backup.h"

#include <algorithm>
#include <system_error>

#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_list.h"
#include "application/workspace/restore/backup_failure.h"
#include "infrastructure/workspace_files/copy_inspection.h"

namespace tovren::keys {
namespace {

using domain::SecurityErrorKind;

// Opens a backup in one pass: the handle gives a path, the path an inspected package, the secret a
// data key, and the two together an OpenedBackup whose database copy is then checked under that
// key. Each step needs the result of the one before, and the first failure ends the pass.
// Backup-layer errors are translated as for a package the user chose. The shared FailureBackoff is
// read at the start, armed by a rejected secret and cleared at the very end.
app::SecurityCommandError error_of(SecurityErrorKind kind) { return app::SecurityCommandError{kind, std::nullopt}; }

app::SecurityCommandError chosen_failure(BackupError error) {
  return error_of(backup_failure_kind(error, BackupUse::kChosen));
}

}  // namespace

BackupReadContext default_backup_read_context() {
  BackupReadContext context;
  context.fs = &platform::real_file_system();
  std::error_code ec;
  context.scratch_parent = std::filesystem::temp_directory_path(ec);
  // A missing temporary folder is not reported here: the empty path stands for it, and
  // open_chosen_backup answers Internal when it sees one.
  if (ec) context.scratch_parent.clear();
  context.checks.validate_components = database::validate_path_components;
  context.checks.inspect = database::inspect_workspace_entry;
  // The number of migration texts serves as the highest accepted schema version: with 12 texts,
  // the limit is 12.
  context.checks.max_schema_version = database::migration_sql_texts().size();
  return context;
}

std::expected<OpenedBackup, app::SecurityCommandError> open_chosen_backup(
    FailureBackoff& backoff, const ChosenBackups& chosen, std::string_view handle, std::string_view kind,
    std::span<const std::uint8_t> secret, const BackupReadContext& context, MonotonicInstant now) {
  if (auto allowed = throttle_check(backoff, now); !allowed) {
    return std::unexpected(app::SecurityCommandError{SecurityErrorKind::Throttled, allowed.error().retry_after_ms});
  }
  const auto path = chosen.find(handle);
  if (!path) return std::unexpected(error_of(SecurityErrorKind::BackupInvalid));
  if (context.fs == nullptr || context.scratch_parent.empty()) {
    return std::unexpected(error_of(SecurityErrorKind::Internal));
  }

  report_stage(context.progress, BackupStage::kReadingPackage);
  auto inspected = inspect_backup_package(*context.fs, *path, context.scratch_parent, context.checks);
  if (!inspected) return std::unexpected(chosen_failure(inspected.error()));
  // From here on the inspected package owns the scratch folder: every early
  // return drops it and so removes the folder.

  std::optional<RecoveryKey> recovery_key;
  WorkspaceSecret workspace_secret;
  if (kind == kSecretKindRecoveryKey) {
    const std::string_view typed(reinterpret_cast<const char*>(secret.data()), secret.size());
    recovery_key = parse_recovery_key(typed);
    if (!recovery_key) {
      // A recovery key that does not parse counts as a wrong guess, although no unwrap was tried.
      throttle_after_failure(backoff, now);
      return std::unexpected(error_of(SecurityErrorKind::WrongSecret));
    }
    workspace_secret = recovery_key->as_secret();
  } else if (kind == kSecretKindPassword) {
    workspace_secret = WorkspaceSecret::password(secret);
  } else {
    return std::unexpected(error_of(SecurityErrorKind::Internal));
  }

  report_stage(context.progress, BackupStage::kOpening);
  auto data_key = unwrap_workspace_key(inspected->keymeta, workspace_secret);
  if (!data_key) {
    // Only a rejected secret arms the back-off. Any other unwrap error is blamed on the package,
    // so a damaged file does not slow down the user's next try.
    if (data_key.error() == durability::R5Error::SecretRejected) {
      throttle_after_failure(backoff, now);
      return std::unexpected(error_of(SecurityErrorKind::WrongSecret));
    }
    return std::unexpected(error_of(SecurityErrorKind::BackupInvalid));
  }

  OpenedBackup opened{std::move(*inspected), std::move(*data_key), workspace_secret.kind, std::move(recovery_key)};
  report_stage(context.progress, BackupStage::kCheckingPackage);
  // The check borrows the package and key from `opened`. If it fails, the back-off is left as it
  // was: the secret did open the slot, but the package is still refused.
  if (auto checked = check_opened_backup(opened); !checked) {
    return std::unexpected(chosen_failure(checked.error()));
  }
  backoff.clear();
  return opened;
}

// Gathers what the copy must match from three places: salt and key generation from the key
// metadata, schema version and counts from the header, digest and MAC from the package itself.
std::expected<BackupCheck, BackupError> check_opened_backup(const OpenedBackup& opened) {
  const InspectedPackage& package = opened.package;
  r5::ExpectedCopyFacts facts;
  facts.directory = package.temp_dir.path();
  facts.cipher_salt = package.keymeta.cipher_salt;
  facts.dek_generation = package.keymeta.dek_generation;
  facts.schema_version = static_cast<std::int32_t>(package.header.schema_version);
  facts.counts = package.header.counts;
  std::copy(package.content_digest.begin(), package.content_digest.end(), facts.content_digest.begin());
  std::copy(package.trailer_mac.begin(), package.trailer_mac.end(), facts.trailer_mac.begin());
  return r5::inspect_database_copy(facts, opened.data_key.span());
}

}  // namespace tovren::keys
