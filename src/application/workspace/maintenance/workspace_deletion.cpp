// Workspace deletion. See workspace_deletion.h for the contract; the sweep
// that does the removal is app_data_sweep.cpp.
#include "application/workspace/maintenance/workspace_deletion.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/hex.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/app_data_manifest.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/keys/instance_lock.h"
#include "infrastructure/workspace_files/restore_file_set.h"
#include "infrastructure/workspace_files/startup_cleanup.h"
#include "infrastructure/staging/attempt_dir.h"
#include "platform/app_data.h"
#include "platform/directory_listing.h"
#include "platform/file_status.h"

namespace tovren::keys::maintenance {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;
using durability::R5Error;

// Deletes a workspace by parking its folder under another name and then sweeping away what belongs
// to it. delete_workspace_files lets prepare check the folder, take the instance lock and write a
// durable manifest, then releases the lock, renames the folder, resets the backend and runs the
// sweep from the manifest. The order matters: the manifest is flushed before the rename, and the
// rename before the removal. Failures up to the rename report BUSY or INTERNAL, later ones
// DELETE_INCOMPLETE. delete_phrase_matches stands apart and only judges the confirmation text
// typed by the user.
app::SecurityCommandError deletion_error(SecurityErrorKind kind) { return {kind, std::nullopt}; }

// One UTF-8 sequence at `at`: its code point and length; nullopt when broken.
struct Decoded {
  char32_t point = 0;
  // Counted in bytes, so callers can advance or step back by it.
  std::size_t length = 0;
};
// `at` must be inside `text`, because the lead byte is read before any length check.
std::optional<Decoded> decode_at(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  // The high bits of the lead byte give the length: 110 means two bytes, 1110 three, 11110 four. A
  // continuation byte such as 0x80 matches none of them and yields 0, which is refused below
  // together with a sequence cut off by the end of the text.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xe ? 3 : (lead >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || at + length > text.size()) return std::nullopt;
  char32_t point = length == 1 ? lead : length == 2 ? (lead & 0x1f) : length == 3 ? (lead & 0x0f) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: E2 80 89 starts as 0x2, becomes 0x80 and ends as
    // 0x2009, the thin space.
    point = (point << 6) | (byte(at + i) & 0x3f);
  }
  return Decoded{point, length};
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  // The range from 0x2000 stops at 0x200a, so the zero-width space U+200B is not trimmed from a
  // typed phrase.
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Compared after ASCII lower-casing of the entry name.
bool is_workspace_member(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::array<std::string_view, 10> kExact = {
      "workspace.db",      "workspace.db-journal",      "workspace.db-wal",  "workspace.db-shm",
      "workspace.keymeta", "workspace.keymeta.pending", "workspace.restore", "workspace.db.rotate-new",
      "workspace.db.tovren-instance.lock", "workspace.creating"};
  // Prefixes cover names with a variable tail. "workspace.db.rotate-new" is in both lists because
  // a leftover of a rotation gets ".abandoned-" and 32 hex digits appended. Entries in both lists
  // must be lower case, as they are compared with the lowered name.
  static constexpr std::array<std::string_view, 7> kPrefixes = {
      "workspace.db.r5-pre-", "workspace.db-journal.r5-pre-", "workspace.keymeta.", "workspace.db.rotate-new",
      ".r5-recover-",         ".tovren-open-snapshot-",       ".tovren-backup-"};
  return std::find(kExact.begin(), kExact.end(), lower) != kExact.end() ||
         std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return lower.starts_with(p); });
}

// Steps 1 to 12: everything up to and including the manifest. Answers the
// values the rename and the sweep need.
struct Prepared {
  AppDataPaths paths;
  // The parent of the workspace folder, taken from the database path; app_data comes from the
  // environment instead.
  fs::path root;
  fs::path app_data;
  durability::Manifest manifest;
};

// The instance lock was not obtained: BUSY instead of INTERNAL.
struct PrepareFailure {
  R5Error code = R5Error::R5DurableIoFailed;
  // Decides alone between BUSY and INTERNAL in delete_workspace_files; the code does not reach the
  // user's error.
  bool lock_refused = false;
};

// Checks come first and the manifest is written last, so a refusal before step 12 leaves the
// workspace's own data unchanged. `instance` receives the lock and keeps it after the return,
// until the caller releases it.
std::expected<Prepared, PrepareFailure> prepare(const fs::path& database_path, const DeletionEnvironment& env,
                                                InstanceLock& instance) {
  auto failed = [](R5Error code) { return std::unexpected(PrepareFailure{code, false}); };
  // 1. The local application-data folder (LOCALAPPDATA, with the Linux
  // fall-backs).
  const platform::EnvironmentReader read_env = env.environment ? env.environment : platform::process_environment();
  const std::optional<fs::path> local = platform::resolve_app_data_root(read_env);
  if (!local || local->empty()) return failed(R5Error::R5DurableIoFailed);
  Prepared out;
  out.app_data = *local;

  // 2, 3. Paths and the folder's own check.
  auto paths = appdata_paths(database_path);
  if (!paths) return failed(paths.error());
  out.paths = *paths;
  out.root = paths->workspace_dir.parent_path();
  // A bare relative folder name has an empty parent, which would leave no folder to hold the
  // manifest or to flush.
  if (out.root.empty()) return failed(R5Error::WorkspacePathNotContained);
  const fs::path& ws = paths->workspace_dir;
  if (auto valid = database::validate_path_components(ws); !valid) return failed(valid.error());
  if (auto sidecars = database::check_workspace_sidecars(ws); !sidecars) return failed(sidecars.error());

  // 4. Inventory: only known names, every one sound.
  auto listing = platform::list_directory(ws);
  if (!listing) return failed(R5Error::R5DurableIoFailed);
  for (const platform::DirectoryEntry& entry : *listing) {
    // The whole folder is moved and removed later, so a single unknown entry, say "notes.txt",
    // refuses the deletion instead of being lost with it.
    if (!is_workspace_member(entry.name)) return failed(R5Error::WorkspacePathNotContained);
    const fs::path path = ws / entry.name;
    // The status is that of the entry itself: a link is not followed, so it is not taken for the
    // directory it points to.
    auto status = platform::status_no_follow(path);
    if (!status) return failed(R5Error::R5DurableIoFailed);
    if (status->type == platform::FileType::kDirectory) {
      if (auto tree = database::check_workspace_tree(ws, path); !tree) return failed(tree.error());
    } else if (auto file = database::inspect_workspace_entry(ws, path, false, false); !file) {
      return failed(file.error());
    }
  }
  // 5, 6. The database and the lock file, then the instance lock.
  if (auto db = database::inspect_workspace_entry(ws, database_path, false, false); !db) return failed(db.error());
  const fs::path lock_file = ws / database::WorkspaceFileSet::kInstanceLock;
  if (auto lock = database::inspect_workspace_entry(ws, lock_file, false, true); !lock) return failed(lock.error());
  auto locked = lock_instance_file(*(env.sweep.fs != nullptr ? env.sweep.fs : &platform::real_file_system()),
                                   database_path);
  if (!locked) {
    // Only a lock held by another program is BUSY; one that cannot be made
    // is a failure of its own.
    if (locked.error().kind != InstanceLockFailure::Kind::kHeldElsewhere) return failed(R5Error::R5DurableIoFailed);
    return std::unexpected(PrepareFailure{R5Error::WorkspaceInUse, true});
  }
  // Moved into the caller's object so that the lock outlives this function and covers the
  // remaining steps.
  instance = std::move(*locked);
  env.step(DeletionStep::kLocked);

  // 7. No deletion of this folder name in progress.
  for (const fs::path& path : {paths->deleting_dir, paths->manifest_path}) {
    auto exists = path_exists_checked(path);
    if (!exists) return failed(exists.error());
    if (*exists) return failed(R5Error::RecoveryPublishPending);
  }

  // 8. The workspace id from the key-metadata header.
  {
    auto file = r5::probe_file_openable(ws, ws / database::WorkspaceFileSet::kKeyMeta);
    if (!file) return failed(file.error());
    // The 26 bytes are the 8-byte magic, two bytes not looked at here, and the 16-byte id, which
    // is copied from offset 10. A shorter file fails the size comparison.
    std::array<std::uint8_t, 26> head{};
    auto read = file->read_at(0, head);
    if (!read || *read != head.size()) return failed(R5Error::R5DurableIoFailed);
    if (!std::equal(head.begin(), head.begin() + 8, std::string_view("TVKMETA1").begin())) {
      return failed(R5Error::WorkspacePathNotContained);
    }
    std::copy(head.begin() + 10, head.end(), out.manifest.id.begin());
  }

  // 9. Binding, staging key and export key.
  auto binding = r5::workspace_dir_digest(ws);
  if (!binding) return failed(binding.error());
  // These values are derived while the folder still has its own name; after the rename the sweep
  // receives them through the manifest.
  out.manifest.binding = *binding;
  auto staging_digest = staging::canonical_path_digest(database_path);
  if (!staging_digest) return failed(R5Error::WorkspacePathNotContained);
  // Kept as lower-case hex, the same form in which the marker digests of step 11 are compared with
  // it.
  out.manifest.staging = hex_lower(*staging_digest);
  out.manifest.export_key = durability::workspace_path_key(database_path);

  // 10. Whether a restored copy exists.
  auto marker = database::inspect_workspace_entry(ws, ws / database::WorkspaceFileSet::kRestoreMarker, false, true);
  if (!marker) return failed(marker.error());
  out.manifest.restored = *marker;
  // Without a marker in the folder, the anchors are asked: a "restored-" entry with this folder's
  // binding, under the workspace id, also counts. A missing anchor folder leaves the answer at
  // false.
  if (!out.manifest.restored) {
    const fs::path anchor = out.root / "anchors" / hex_lower(out.manifest.id);
    auto anchor_exists = path_exists_checked(anchor);
    if (!anchor_exists) return failed(anchor_exists.error());
    if (*anchor_exists) {
      auto restored = path_exists_checked(anchor / ("restored-" + hex_lower(out.manifest.binding)));
      if (!restored) return failed(restored.error());
      out.manifest.restored = *restored;
    }
  }

  // 11. The attempts of this workspace in the staging root.
  const fs::path staging = out.root / "staging";
  auto staging_exists = path_exists_checked(staging);
  if (!staging_exists) return failed(staging_exists.error());
  // No staging folder means no attempts, and the manifest's list stays empty.
  if (*staging_exists) {
    if (auto valid = database::validate_path_components(staging); !valid) return failed(valid.error());
    platform::FileSystem& fs = env.sweep.fs != nullptr ? *env.sweep.fs : platform::real_file_system();
    // Held while the folder is listed and the markers are read, so that another holder of this
    // lock cannot change the attempts in between.
    auto cleanup = fs.lock_file(staging / "cleanup.lock");
    if (!cleanup) {
      return failed(cleanup.error().kind == platform::PlatformErrorKind::kBusy ? R5Error::R5WriteBusy
                                                                              : R5Error::R5DurableIoFailed);
    }
    auto entries = platform::list_directory(staging);
    if (!entries) return failed(R5Error::R5DurableIoFailed);
    for (const platform::DirectoryEntry& entry : *entries) {
      const fs::path path = staging / entry.name;
      auto status = platform::status_no_follow(path);
      if (!status) return failed(R5Error::R5DurableIoFailed);
      // Plain files are passed over, among them the cleanup lock file itself.
      if (status->type != platform::FileType::kDirectory) continue;
      if (auto valid = database::validate_path_components(path); !valid) return failed(valid.error());
      const r5::StagingMarkerReading reading = r5::read_staging_marker(path);
      // The staging root is shared between workspaces: an attempt with another path digest or
      // without a valid marker is skipped, not treated as a failure.
      if (reading.kind != r5::StagingMarkerClass::Valid || hex_lower(reading.path_digest) != out.manifest.staging) {
        continue;
      }
      const std::string id = hex_lower(reading.attempt_id);
      // A marker that claims this workspace must agree with its folder name, since the manifest
      // records only the id and the name has to follow from it.
      if (entry.name != "attempt-" + id && entry.name != "quarantine-" + id) {
        return failed(R5Error::WorkspacePathNotContained);
      }
      out.manifest.attempts.push_back(id);
    }
    cleanup->release();
    // The same id can turn up twice, as "attempt-" and as "quarantine-". Sorting brings the two
    // together, which std::unique needs to drop one, and the limit below then counts distinct ids.
    std::sort(out.manifest.attempts.begin(), out.manifest.attempts.end());
    out.manifest.attempts.erase(std::unique(out.manifest.attempts.begin(), out.manifest.attempts.end()),
                                out.manifest.attempts.end());
    if (out.manifest.attempts.size() > durability::kManifestMaxAttempts) {
      return failed(R5Error::RecoveryPublishPending);
    }
  }

  // 12. The manifest, created new and flushed into the product folder.
  auto encoded = durability::encode_delete_manifest(out.manifest);
  if (!encoded) return failed(encoded.error());
  platform::FileSystem& fs = env.sweep.fs != nullptr ? *env.sweep.fs : platform::real_file_system();
  {
    auto file = fs.create_new_file(paths->manifest_path);
    if (!file) return failed(R5Error::R5DurableIoFailed);
    env.step(DeletionStep::kManifestCreated);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(encoded->data());
    // The order is write, sync, close, and the first failure ends the chain. The sync covers the
    // file's content; its directory entry is flushed separately below.
    if (!platform::write_all(**file, std::span<const std::uint8_t>(bytes, encoded->size())) || !(*file)->sync() ||
        !(*file)->close()) {
      return failed(R5Error::R5DurableIoFailed);
    }
  }
  env.step(DeletionStep::kManifestWritten);
  durability::NoticeList notices;
  if (auto flushed = durability::flush_directory(fs, out.root, notices); !flushed) return failed(flushed.error());
  // A notice from the flush counts as not durable, even though the call succeeded. The manifest is
  // then taken back, so that it does not stop the next try at step 7, and the folder is not
  // renamed.
  if (!notices.empty()) {
    (void)fs.remove_file(paths->manifest_path);
    return failed(R5Error::R5DurableIoFailed);
  }
  env.step(DeletionStep::kManifestFlushed);
  return out;
}

// Resets the backend's per-workspace state, as for a process just started.
void reset_backend(app::SecurityBackend& backend) {
  backend.pending_kit.reset();
  // Failed attempts against the deleted workspace must not slow down the unlocking of a later one.
  backend.failure_backoff.clear();
  backend.recovery_kit_confirmed = false;
  backend.unlocked = false;
  backend.deleted = true;
  backend.release_retained_secrets();
}

}  // namespace

std::expected<void, app::SecurityCommandError> delete_phrase_matches(std::string_view typed) {
  // Trim Unicode white space at both ends (a broken sequence ends the trim).
  std::size_t begin = 0;
  while (begin < typed.size()) {
    // Decodes whole sequences, so a multi-byte space such as U+00A0 is dropped entirely and never
    // cut in half.
    auto decoded = decode_at(typed, begin);
    if (!decoded || !is_white_space(decoded->point)) break;
    begin += decoded->length;
  }
  std::size_t end = typed.size();
  while (end > begin) {
    // Steps back over continuation bytes to the lead byte of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(typed[start]) & 0xc0) == 0x80) --start;
    auto decoded = decode_at(typed, start);
    // The sequence must end exactly at `end`. For a space followed by a stray 0x80, the walk back
    // reaches the space, whose length 1 does not cover both bytes, so the trim stops.
    if (!decoded || start + decoded->length != end || !is_white_space(decoded->point)) break;
    end = start;
  }
  // KELVIN SIGN (E2 84 AA) reads as "K".
  static constexpr std::string_view kKelvin = "\xe2\x84\xaa";
  const std::string_view trimmed = typed.substr(begin, end - begin);
  std::string text;
  text.reserve(trimmed.size());
  for (std::size_t at = 0; at < trimmed.size();) {
    // Applies anywhere in the text and turns three bytes into one. Matching bytewise is sound
    // because E2 is a lead byte and cannot occur inside another UTF-8 sequence.
    if (trimmed.substr(at).starts_with(kKelvin)) {
      text.push_back('K');
      at += kKelvin.size();
    } else {
      text.push_back(trimmed[at++]);
    }
  }
  // An exact comparison: apart from the trim and the Kelvin sign, case and inner spaces must agree
  // with one of the two phrases.
  if (text == kDeletePhraseEnglish || text == kDeletePhraseArabic) return {};
  return std::unexpected(deletion_error(SecurityErrorKind::PhraseMismatch));
}

std::expected<void, app::SecurityCommandError> delete_workspace_files(const fs::path& database_path,
                                                                      app::SecurityBackend& backend,
                                                                      const DeletionEnvironment& env) {
  // Declared here and filled by prepare, because the lock has to be released between the manifest
  // and the rename.
  InstanceLock instance;
  auto prepared = prepare(database_path, env, instance);
  if (!prepared) {
    return std::unexpected(deletion_error(prepared.error().lock_refused ? SecurityErrorKind::Busy
                                                                   : SecurityErrorKind::Internal));
  }
  // 13. The lock file lies inside the folder that is about to move.
  instance.release();
  env.step(DeletionStep::kLockReleased);
  // 14. Park the folder: from here on the workspace counts as deleted.
  if (auto moved = rename_retrying(prepared->paths.workspace_dir, prepared->paths.deleting_dir, env.sweep); !moved) {
    return std::unexpected(deletion_error(SecurityErrorKind::Internal));
  }
  env.step(DeletionStep::kRenamed);
  // Done before the flush and the sweep, which can still fail: even an incomplete removal must not
  // leave secrets or an unlocked state for a workspace that is gone.
  reset_backend(backend);
  // 15. The removal, in strict mode.
  durability::NoticeList notices;
  platform::FileSystem& fs = env.sweep.fs != nullptr ? *env.sweep.fs : platform::real_file_system();
  auto flushed = durability::flush_directory(fs, prepared->root, notices);
  // The same rule as for the manifest: a notice means that the rename is not known to be on disk.
  const bool durable = flushed && notices.empty();
  if (durable) env.step(DeletionStep::kRootFlushed);
  // The short circuit keeps the sweep from running after a rename that is not known to be durable.
  // Otherwise a crash could bring back the old folder name with part of its files already removed.
  if (!durable || !sweep_appdata_dir(database_path, prepared->app_data, prepared->manifest,
                                     prepared->paths.deleting_dir, prepared->paths.manifest_path, true, env.sweep)) {
    // Told apart from INTERNAL because the workspace is already parked and only its removal is
    // unfinished.
    return std::unexpected(deletion_error(SecurityErrorKind::DeleteIncomplete));
  }
  return {};
}

}  // namespace tovren::keys::maintenance
