// Workspace creation: the session attempt, the files of a new workspace in
// their fixed order, the bootstrap of the sequencing tables and the first
// anchor, the open through the normal path, and the undo of a creation that
// did not finish.
#include "application/workspace/lifecycle/workspace_creation.h"

#include <array>
#include <utility>

#include "app/session_events.h"
#include "app/startup.h"
#include "app/workspace_lease.h"
#include "base/hex.h"
#include "base/sqlite_query.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/workspace_schema.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "application/workspace/lifecycle/lifecycle_support.h"
#include "application/workspace/lifecycle/password_rekey.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "infrastructure/keys/listed_dirs.h"
#include "infrastructure/workspace_files/copy_inspection.h"
#include "infrastructure/workspace_files/directory_sweep.h"
#include "infrastructure/workspace_files/key_change_reconciliation.h"
#include "infrastructure/workspace_files/restore_file_set.h"
#include "infrastructure/workspace_files/startup_cleanup.h"
#include "infrastructure/workspace_files/workspace_digest.h"

namespace tovren::keys {
namespace {

using durability::NoticeList;
using durability::R5Error;
namespace fs = std::filesystem;

using WorkspaceId = std::array<std::uint8_t, 16>;

// What create_workspace_files hands back on success.
struct CreatedFiles {
  // The sole owner of the open database until create_workspace moves it into a shared pointer for
  // the OpenWorkspace. On a failure there, resetting the struct drops it before the undo removes
  // the files.
  std::unique_ptr<durability::WorkspaceConnectionCell> connection;
  KitText kit_text;
  fs::path anchor_dir;
};

struct FilesFailure {
  R5Error code;
};

// Creates the missing folders of the database path, outermost first; on
// failure removes again the ones it made.
std::expected<void, R5Error> create_workspace_dirs(const fs::path& database_path, NoticeList& notices,
                                                   const LifecycleEnvironment& env) {
  // The containment rule is tested before a folder is made, so a path outside the workspace
  // location is refused with the disk unchanged.
  if (!is_workspace_database_path(database_path)) return std::unexpected(R5Error::WorkspacePathNotContained);
  return create_missing_dirs(env.fs(), database_path.parent_path(), workspace_inspector(), notices);
}

// Checks containment, then the parent's components, then the database entry itself. The entry may
// be present or absent, since just an error from the inspection fails here; create_workspace_files
// refuses an existing database later with KeyDbExists. That lets settle_workspace_folder use the
// same check for a workspace that already exists.
std::expected<void, R5Error> check_location(const fs::path& path) {
  if (!is_workspace_database_path(path)) return std::unexpected(R5Error::WorkspacePathNotContained);
  const fs::path parent = path.parent_path();
  if (auto valid = database::validate_path_components(parent); !valid) return std::unexpected(valid.error());
  if (auto entry = database::inspect_workspace_entry(parent, path, false, true); !entry) {
    return std::unexpected(entry.error());
  }
  return {};
}

// Present (or unsound) counts as existing.
bool entry_exists(const fs::path& base, const fs::path& entry) {
  // An inspection error gives true. The callers refuse when this returns true, so an entry that
  // can't be judged stops the creation rather than being taken as a free name.
  auto present = database::inspect_workspace_entry(base, entry, false, true);
  return !present || *present;
}

// Idempotent removal: an absent entry is success, which lets an undo that was cut short run again
// from the start. An entry that fails inspection is an error and stays in place.
std::expected<void, R5Error> remove_if_present(platform::FileSystem& files, const fs::path& base,
                                               const fs::path& entry) {
  auto present = database::inspect_workspace_entry(base, entry, false, true);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  // The entry can vanish between the inspection and this call; kNotFound then means the wanted
  // state is already reached, so it is not reported as a failure.
  if (auto removed = files.remove_file(entry); !removed && removed.error().kind != platform::PlatformErrorKind::kNotFound) {
    return std::unexpected(R5Error::R5DurableIoFailed);
  }
  return {};
}

// Turns the database's salt text into its 16 raw bytes. Exactly 32 hex digits of either case are
// taken, with no prefix or spaces; other text is rejected as incompatible.
std::expected<WorkspaceId, R5Error> parse_salt_text(const std::string& text) {
  if (text.size() != 32) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
  WorkspaceId salt{};
  auto decode = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < 16; ++i) {
    const int hi = decode(text[2 * i]);
    const int lo = decode(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);
    // The first digit of a pair is the high half: "a3" gives hi = 10 and lo = 3, so 10 * 16 + 3 =
    // 163. The largest pair, "ff", gives 255 and still fits the byte.
    salt[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return salt;
}

// Prepares, binds and steps one statement once, folding a failure at either stage into
// R5WriteFailed. The callers here use just the success or failure and ignore the returned row
// count.
std::expected<std::int64_t, R5Error> bind_and_run(sqlite::Connection& connection, std::string_view sql,
                                                  const std::function<bool(sqlite::Statement&)>& bind) {
  auto statement = connection.prepare(sql);
  if (!statement) return std::unexpected(R5Error::R5WriteFailed);
  if (!bind(*statement)) return std::unexpected(R5Error::R5WriteFailed);
  auto step = statement->step();
  if (!step) return std::unexpected(R5Error::R5WriteFailed);
  return connection.changes();
}

// The bootstrap of the new database: sequencing tables, their rows, the
// schema_version table and the first anchor (written pending, then
// acknowledged), then the session record. `commit_mark` follows its steps.
std::expected<std::unique_ptr<durability::WorkspaceConnectionCell>, R5Error> bootstrap_workspace_database(
    sqlite::Connection connection, std::span<const std::uint8_t, 32> data_key, const fs::path& anchor_dir,
    const fs::path& workspace_dir, const durability::KeyMeta& meta, NoticeList& notices,
    std::uint8_t& commit_mark, const LifecycleEnvironment& env) {
  commit_mark = kCommitNothing;
  const durability::AnchorKey key{data_key, meta.workspace_id, meta.cipher_salt};
  auto existing = durability::read_anchor_file(key, anchor_dir, workspace_inspector());
  if (!existing) return std::unexpected(existing.error());
  // The workspace id was drawn at random for this creation, so no anchor can belong to it yet. One
  // that is already there is treated as tampering and is not overwritten.
  if (existing->has_value()) return std::unexpected(R5Error::WorkspaceTampered);
  // The function opens its own transaction below, so the connection must arrive outside one.
  // Together with the empty schema required next, this makes sure the bootstrap starts from an
  // untouched database.
  if (!connection.is_autocommit()) return std::unexpected(R5Error::WorkspaceTampered);
  auto objects = sqlite::query_int64(connection, "SELECT count(*) FROM main.sqlite_schema");
  if (!objects || !objects->has_value()) return std::unexpected(R5Error::R5WriteFailed);
  if (**objects != 0) return std::unexpected(R5Error::WorkspaceTampered);

  if (!connection.exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA; PRAGMA foreign_keys=ON; BEGIN IMMEDIATE;")) {
    return std::unexpected(R5Error::R5WriteFailed);
  }
  // SQLite may already have rolled the transaction back by itself after some errors, hence the
  // autocommit test before ROLLBACK. The original code is returned whatever the rollback gives.
  auto rollback = [&](R5Error code) {
    if (!connection.is_autocommit()) (void)connection.exec("ROLLBACK;");
    return std::unexpected(code);
  };
  if (!connection.exec(database::kBootstrapTablesSql)) return rollback(R5Error::R5WriteFailed);
  std::array<std::uint8_t, 16> nonce{};
  if (!draw_random(env.random, nonce)) return rollback(R5Error::R5RandomFailed);
  // The counter 0 and the nonce stored here are the same values that go into the first anchor
  // mark, so the database and its anchor can be matched.
  auto txn = bind_and_run(connection, "INSERT INTO tovren_txn VALUES(1,?1,?2)", [&](sqlite::Statement& s) {
    return s.bind_int64(1, 0).has_value() && s.bind_blob(2, nonce).has_value();
  });
  if (!txn) return rollback(txn.error());
  auto compat = bind_and_run(connection, "INSERT INTO tovren_compat VALUES(1,?1)", [&](sqlite::Statement& s) {
    return s.bind_int64(1, meta.dek_generation).has_value();
  });
  if (!compat) return rollback(compat.error());
  if (!database::create_schema_version_table(connection)) return rollback(R5Error::WorkspaceCompatibilityRejected);

  auto row_key = r5::derive_row_digest_key(data_key);
  if (!row_key) return rollback(row_key.error());
  // The digest is taken inside the transaction, after the bootstrap rows and the schema_version
  // table are in place. A later insert before COMMIT would leave the anchor describing a different
  // content.
  auto digest = r5::compute_full_workspace_digest(connection, row_key->span());
  if (!digest) return rollback(digest.error());

  durability::AnchorState state;
  // The mark repeats the counter 0 and the nonce of the tovren_txn row. Pending starts as a copy
  // of committed, which records the commit as announced but not yet acknowledged.
  state.committed = durability::AnchorMark{0, nonce, digest->digest, digest->item_count};
  state.pending = state.committed;
  state.keymeta_generation = meta.keymeta_generation;
  state.keymeta_digest = durability::encode_keymeta(meta);

  // Set before the first anchor write, because from there a failure can leave an anchor on disk
  // without its commit, or a commit whose result is not known. The mark stays in doubt until the
  // second anchor is written.
  commit_mark = kCommitInDoubt;
  if (auto written = durability::write_anchor(env.fs(), key, anchor_dir, state, notices, workspace_inspector());
      !written) {
    return rollback(written.error());
  }
  env.step(LifecycleStep::CreateFirstAnchor);
  // The anchor is written before the COMMIT, so a crash between the two leaves an anchor that
  // still carries its pending mark. Committing first could leave a committed database with no
  // anchor at all.
  if (!connection.exec("COMMIT;")) return rollback(R5Error::R5WriteFailed);
  env.step(LifecycleStep::CreateCommitted);
  // Clearing the pending mark and writing the anchor again is the acknowledgement. There is
  // nothing left to roll back at this point, so a failed write returns its code directly and
  // leaves commit_mark in doubt.
  state.pending.reset();
  if (auto written = durability::write_anchor(env.fs(), key, anchor_dir, state, notices, workspace_inspector());
      !written) {
    return std::unexpected(written.error());
  }
  commit_mark = kCommitAcknowledged;
  env.step(LifecycleStep::CreateSecondAnchor);

  // A failure from here on still fails the creation, but with commit_mark already acknowledged:
  // the mark tells how far the database commit got, not whether the creation as a whole succeeded.
  if (auto pragmas = database::apply_connection_pragmas(connection); !pragmas) {
    return std::unexpected(pragmas.error());
  }
  r5::DatabaseIdentityInput input;
  input.data_key = data_key;
  input.workspace_id = meta.workspace_id;
  input.cipher_salt = meta.cipher_salt;
  input.workspace_dir = workspace_dir;
  input.anchors_dir = anchor_dir;
  input.anchor = &state;
  // Ownership of the connection passes on here, so neither it nor the rollback lambda that refers
  // to it may be used afterwards. The anchor pointer refers to a local and is valid just until
  // this function returns.
  return r5::read_database_identity(std::move(connection), input, NoticeList{});
}

// Steps 11 to 26 of the creation: from the repeated path checks to the kit
// text. The caller holds the instance lock.
std::expected<CreatedFiles, R5Error> create_workspace_files(const fs::path& path, std::span<const std::uint8_t> password,
                                                            const RecoveryKey& recovery_key, NoticeList& notices,
                                                            std::uint8_t& commit_mark,
                                                            const LifecycleEnvironment& env) {
  const fs::path dir = path.parent_path();
  // create_workspace has made this check before taking the lock; it is repeated because the path
  // could have changed until the lock was held.
  if (auto located = check_location(path); !located) return std::unexpected(located.error());
  // Leftovers of an earlier restore or creation are settled before the existence checks. In the
  // other order, the half-made database of an interrupted creation would be reported as
  // KeyDbExists and would block a new attempt.
  if (auto settled = settle_interrupted_work(dir, notices, env); !settled) return std::unexpected(settled.error());
  if (auto sidecars = database::check_workspace_sidecars(dir); !sidecars) return std::unexpected(sidecars.error());
  auto db_present = database::inspect_workspace_entry(dir, path, false, true);
  if (!db_present) return std::unexpected(db_present.error());
  if (*db_present) return std::unexpected(R5Error::KeyDbExists);
  // Key metadata without a database also counts as an existing workspace. Writing over it could
  // destroy the slots that hold the data key of a database kept elsewhere.
  if (entry_exists(dir, dir / durability::kKeymetaFileName)) return std::unexpected(R5Error::KeyDbExists);
  // A journal, WAL or shared-memory file without its database is refused, since SQLite could take
  // such a leftover as belonging to the new database of the same name.
  for (const std::string_view name :
       {database::WorkspaceFileSet::kJournal, database::WorkspaceFileSet::kWal, database::WorkspaceFileSet::kShm}) {
    if (entry_exists(dir, dir / name)) return std::unexpected(R5Error::WorkspaceUnsupportedSidecar);
  }
  // The schema built into the program is checked while nothing of the new workspace is on disk, so
  // a failure here needs no undo.
  if (!database::check_embedded_schema()) return std::unexpected(R5Error::WorkspaceCompatibilityRejected);

  SecretKey data_key;
  {
    std::array<std::uint8_t, kKeySize> drawn{};
    auto random = draw_random(env.random, drawn);
    const bool stored = random && data_key.assign(drawn);
    // The plain copy of the key is wiped before either error is looked at, so both early returns
    // below leave no key bytes in the array.
    secure_wipe(std::span<std::uint8_t>(drawn));
    if (!random) return std::unexpected(random.error());
    if (!stored) return std::unexpected(R5Error::KeyRandomFailed);
  }
  WorkspaceId workspace_id{};
  if (auto random = draw_random(env.random, workspace_id); !random) return std::unexpected(random.error());

  auto anchors = r5::prepare_anchor_dir(env.fs(), env.env(), workspace_id);
  if (!anchors) return std::unexpected(anchors.error());
  for (const durability::StartupNotice& notice : anchors->notices) {
    durability::push_notice_once(notices, notice.code, notice.level);
  }
  const fs::path anchor_dir = anchors->anchor_dir;
  // The sweep runs before the marker and the first new file are written, so it meets leftovers of
  // earlier runs and none of this creation's own files.
  if (auto swept = r5::sweep_startup_leftovers(env.fs(), dir, anchor_dir, notices); !swept) {
    return std::unexpected(swept.error());
  }

  // From here on the creation is undone (now or at the next start) unless it
  // finishes: the marker names the workspace whose files are being made.
  if (auto marked = durability::write_file_durably(env.fs(), dir / kCreationMarkerName, workspace_id, notices);
      !marked) {
    return std::unexpected(marked.error());
  }
  env.step(LifecycleStep::CreateMarkerWritten);

  // The marker has to be on disk before this file. A crash in between leaves a marker without
  // files, which the undo handles; a database without a marker would look like a real workspace
  // and be kept.
  auto connection = create_keyed_database(path, std::span<const std::uint8_t, 32>(data_key.data(), kKeySize),
                                          std::nullopt, env.fs());
  if (!connection) return std::unexpected(connection.error());
  env.step(LifecycleStep::CreateDatabaseCreated);
  // No salt was passed in, so the one in use is read back from the open connection. The key slots
  // and the anchor key are both bound to it, which is why sealing has to wait until the database
  // exists.
  auto salt_text = query_cipher_salt(*connection);
  if (!salt_text) return std::unexpected(salt_text.error());
  auto salt = parse_salt_text(*salt_text);
  if (!salt) return std::unexpected(salt.error());

  const SlotSealRequest request{workspace_id,
                                *salt,
                                std::span<const std::uint8_t, kKeySize>(data_key.data(), kKeySize),
                                password,
                                recovery_key.digest(),
                                1,
                                1,
                                env.creation_argon2};
  auto meta = seal_key_slots(request, env.random);
  if (!meta) return std::unexpected(meta.error());

  commit_mark = kCommitInDoubt;
  const durability::KeymetaImage image = durability::write_keymeta_image(*meta);
  // The key metadata is durable before the bootstrap commits. A committed database whose data key
  // is in no slot on disk could not be opened again after a crash.
  if (auto written = durability::write_file_durably(env.fs(), dir / durability::kKeymetaFileName, image, notices);
      !written) {
    return std::unexpected(written.error());
  }
  env.step(LifecycleStep::CreateKeymetaWritten);

  auto cell = bootstrap_workspace_database(std::move(*connection),
                                           std::span<const std::uint8_t, 32>(data_key.data(), kKeySize), anchor_dir,
                                           dir, *meta, notices, commit_mark, env);
  if (!cell) return std::unexpected(cell.error());

  // Works on a copy so that the caller's options stay unchanged. A file system set in the options
  // wins; otherwise the environment's own is used, so both work on the same one.
  r5::OpenWorkspaceOptions options = env.open_options;
  if (options.file_system == nullptr) options.file_system = env.file_system;
  // The new workspace goes through the normal open, which brings the schema up to date, instead of
  // a path of its own. It may move commit_mark further, as it receives the same variable.
  if (auto opened = r5::open_workspace_connection(**cell, true, notices, commit_mark, options); !opened) {
    return std::unexpected(opened.error());
  }
  env.step(LifecycleStep::CreateMigrated);
  // Recorded at creation because the recovery kit has just been made and no one has confirmed it
  // yet.
  durability::push_notice_once(notices, kKitNotDeliveredNotice, durability::kNoticeCompleted);
  return CreatedFiles{std::move(*cell), keymeta_kit_text(*meta, recovery_key.digest()), anchor_dir};
}

// Removes the marker once the workspace is complete.
std::expected<void, R5Error> remove_creation_marker(const fs::path& dir, NoticeList& notices,
                                                    const LifecycleEnvironment& env) {
  // The directory is flushed even when the marker was already absent, since an earlier removal may
  // not have reached the disk. Without the flush a power loss could bring the marker back and have
  // a complete workspace undone.
  if (auto removed = remove_if_present(env.fs(), dir, dir / kCreationMarkerName); !removed) return removed;
  return durability::flush_directory(env.fs(), dir, notices);
}

// The last code decides the error kind. With no codes the attempt was refused before it began: two
// of the refusals are internal errors, and the others, or no refusal at all, are reported as Busy.
app::SecurityCommandError mapped_failure(const std::vector<std::string>& codes,
                                         std::optional<domain::LeaseRefusal> refusal) {
  if (codes.empty()) {
    if (refusal == domain::LeaseRefusal::WriteUnacknowledged || refusal == domain::LeaseRefusal::SessionStorageFailed) {
      return security_error(domain::SecurityErrorKind::Internal);
    }
    return security_error(domain::SecurityErrorKind::Busy);
  }
  return security_error(durability::security_error_from_code(codes.back()));
}

}  // namespace

// Creates the file exclusively and then opens it as a keyed database, so an existing file is
// refused with KeyDbExists and not reused. On a failed open the new file stays on disk; removing
// it is left to the caller, which for a creation happens through the marker.
std::expected<sqlite::Connection, R5Error> create_keyed_database(const fs::path& path,
                                                                 std::span<const std::uint8_t, 32> data_key,
                                                                 std::optional<std::span<const std::uint8_t, 16>> salt,
                                                                 platform::FileSystem& files) {
  if (!path.is_absolute()) return std::unexpected(R5Error::KeyDbNotFile);
  // This handle stays open until the keyed connection has been tried, so the file just created is
  // held while SQLite opens it by path. Its close result does not matter, as nothing was written
  // through it.
  auto created = files.create_new_file(path);
  if (!created) {
    return std::unexpected(created.error().kind == platform::PlatformErrorKind::kExists ? R5Error::KeyDbExists
                                                                                       : R5Error::KeyDbOpenFailed);
  }
  std::optional<database::CipherSaltView> salt_view;
  if (salt) salt_view = *salt;
  auto connection = database::open_keyed_connection(path, data_key, database::KeyedAccess::kReadWrite, salt_view);
  (void)(*created)->close();
  return connection;
}

std::expected<std::string, R5Error> query_cipher_salt(sqlite::Connection& connection) {
  auto text = sqlite::query_text(connection, "PRAGMA cipher_salt");
  if (!text || !text->has_value()) return std::unexpected(R5Error::R5WriteFailed);
  return std::move(**text);
}

namespace {

// The marker's bytes when it is there.
std::expected<std::optional<std::vector<std::uint8_t>>, R5Error> read_creation_marker(const fs::path& workspace_dir,
                                                                                      platform::FileSystem& files) {
  const fs::path marker = workspace_dir / kCreationMarkerName;
  auto present = database::inspect_workspace_entry(workspace_dir, marker, false, true);
  if (!present) return std::unexpected(present.error());
  // Three outcomes are kept apart: an error, success with an empty optional for no marker, and
  // success with the bytes. Callers therefore test the outer result first and the inner one
  // second.
  if (!*present) return std::optional<std::vector<std::uint8_t>>{};
  auto bytes = files.read_file(marker, 64);
  if (!bytes) return std::unexpected(R5Error::R5DurableIoFailed);
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// The key metadata beside a marker must be the one this creation wrote (or
// be absent): a workspace of another id is never removed as unfinished.
std::expected<void, R5Error> check_marker_owns_keymeta(const fs::path& workspace_dir,
                                                       const std::vector<std::uint8_t>& marker) {
  const fs::path keymeta = workspace_dir / durability::kKeymetaFileName;
  auto present = database::inspect_workspace_entry(workspace_dir, keymeta, false, true);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  // This comes after the absence test on purpose. A marker of the wrong length can still be undone
  // when there is no key metadata, but it can't prove that it owns metadata that is present.
  if (marker.size() != 16) return std::unexpected(R5Error::KeymetaMismatch);
  auto meta = durability::read_keymeta(workspace_dir, workspace_inspector());
  if (!meta) return std::unexpected(meta.error());
  // Both ranges are given with their ends, so a difference in length counts as a mismatch too.
  if (!std::equal(marker.begin(), marker.end(), meta->workspace_id.begin(), meta->workspace_id.end())) {
    return std::unexpected(R5Error::KeymetaMismatch);
  }
  return {};
}

}  // namespace

// A query that changes nothing on disk. It gives true just when a marker is there and agrees with
// the key metadata; a marker naming another workspace is an error, not false, so a caller can't
// mistake it for a finished workspace.
std::expected<bool, R5Error> creation_unfinished(const fs::path& workspace_dir, platform::FileSystem& files) {
  auto marker = read_creation_marker(workspace_dir, files);
  if (!marker) return std::unexpected(marker.error());
  if (!*marker) return false;
  if (auto owned = check_marker_owns_keymeta(workspace_dir, **marker); !owned) return std::unexpected(owned.error());
  return true;
}

// Removes what an unfinished creation left and does nothing without a marker, which is what
// protects a finished workspace. The caller should hold the instance lock. The steps accept absent
// files, so a run that stops halfway is completed by the next one.
std::expected<void, R5Error> undo_interrupted_creation(const fs::path& workspace_dir, NoticeList& notices,
                                                       const LifecycleEnvironment& env) {
  platform::FileSystem& files = env.fs();
  auto marker = read_creation_marker(workspace_dir, files);
  if (!marker) return std::unexpected(marker.error());
  if (!*marker) return {};
  const std::vector<std::uint8_t>& bytes = **marker;
  if (auto owned = check_marker_owns_keymeta(workspace_dir, bytes); !owned) return std::unexpected(owned.error());

  using database::WorkspaceFileSet;
  // The side files go before the database, so a stop in between does not leave a journal behind
  // without its database.
  for (const std::string_view name : {WorkspaceFileSet::kJournal, WorkspaceFileSet::kWal, WorkspaceFileSet::kShm,
                                      WorkspaceFileSet::kDatabase, WorkspaceFileSet::kKeyMeta}) {
    if (auto removed = remove_if_present(files, workspace_dir, workspace_dir / name); !removed) return removed;
  }
  if (auto swept = r5::remove_durable_temporaries(files, workspace_dir, notices); !swept) return swept;
  if (auto flushed = durability::flush_directory(files, workspace_dir, notices); !flushed) return flushed;
  // Just a full 16-byte marker names the workspace id needed to find the anchor folder. With
  // another length the workspace files are still removed, but no anchor is looked for.
  if (bytes.size() == 16) {
    WorkspaceId id{};
    std::copy(bytes.begin(), bytes.end(), id.begin());
    auto anchors = r5::prepare_anchor_dir(files, env.env(), id);
    if (!anchors) return std::unexpected(anchors.error());
    const fs::path live = durability::anchor_file_path(anchors->anchor_dir, id);
    if (auto removed = remove_if_present(files, anchors->anchor_dir, live); !removed) return removed;
    if (auto removed = remove_if_present(files, anchors->anchor_dir, durability::pending_anchor_path(live)); !removed) {
      return removed;
    }
    if (auto swept = r5::remove_durable_temporaries(files, anchors->anchor_dir, notices); !swept) return swept;
    if (auto flushed = durability::flush_directory(files, anchors->anchor_dir, notices); !flushed) return flushed;
  }
  // The marker goes last. If it went earlier, a crash or an error in the steps above would leave
  // files that no later start recognises as unfinished.
  if (auto removed = remove_creation_marker(workspace_dir, notices, env); !removed) return removed;
  durability::push_notice_once(notices, kCreationUndoneNotice, durability::kNoticeProblem);
  return {};
}

std::expected<void, R5Error> settle_interrupted_work(const fs::path& workspace_dir, NoticeList& notices,
                                                     const LifecycleEnvironment& env) {
  // The flag skips just the settling of restores; an interrupted creation is undone in both cases.
  // Restores are settled first, and an error there leaves the creation marker untouched.
  if (!env.restore_in_progress) {
    if (auto settled = r5::settle_interrupted_restores(env.fs(), env.env(), workspace_dir, notices); !settled) {
      return settled;
    }
  }
  return undo_interrupted_creation(workspace_dir, notices, env);
}

// Settles the folder of a workspace and hands the instance lock to the caller, who can go on under
// the same lock with no gap for another instance. If settling fails, the lock is released on
// return.
std::expected<InstanceLock, R5Error> settle_workspace_folder(const fs::path& database_path, NoticeList& notices,
                                                             const LifecycleEnvironment& env) {
  if (auto located = check_location(database_path); !located) return std::unexpected(located.error());
  auto lock = acquire_instance_lock(env.fs(), database_path, workspace_path_checks());
  if (!lock) return std::unexpected(lock.error());
  if (auto settled = settle_interrupted_work(database_path.parent_path(), notices, env); !settled) {
    return std::unexpected(settled.error());
  }
  return std::move(*lock);
}

// Gives a refused attempt the same result shape as a finished one. The refusal is kept beside the
// codes because mapped_failure needs it when there are no codes.
CreateOutcome refuse_create_attempt(app::SessionController& controller, domain::LeaseRefusal refusal) {
  AttemptOutcome refused = refuse_session_attempt(controller, refusal);
  CreateOutcome outcome;
  outcome.codes = std::move(refused.codes);
  outcome.refusal = refusal;
  return outcome;
}

// Runs the creation as one session attempt. Each stage starts just if failure is still empty, so
// the first error is the one reported and the later stages are skipped. Both success and failure
// then pass through finish_session_attempt, which closes the attempt; a refusal before that point
// returns early.
CreateOutcome create_workspace(const fs::path& database_path, const std::shared_ptr<app::SessionController>& controller,
                               std::span<const std::uint8_t> password, const RecoveryKey& recovery_key,
                               const LifecycleEnvironment& env) {
  auto attempt = begin_session_attempt(controller, env.now());
  if (!attempt) return refuse_create_attempt(*controller, attempt.error());
  const std::optional<std::uint64_t> epoch = app::next_session_epoch();
  if (!epoch) {
    CreateOutcome refused = refuse_create_attempt(*controller, domain::LeaseRefusal::SessionStorageFailed);
    // The attempt has already begun here, so running out of epochs takes the same back-off and
    // wait as other failures, unlike the plain refusal above.
    session_failure_backoff(*attempt, false, env.now());
    env.wait_until(controller->next_unlock_at());
    return refused;
  }

  NoticeList notices;
  std::uint8_t commit_mark = kCommitNothing;
  std::optional<R5Error> failure;
  // The gate belongs to the new epoch and is later handed to the OpenWorkspace, so the permit
  // taken now and the admissions of the session go through the same object.
  std::shared_ptr<app::AdmissionGate> gate = app::AdmissionGate::create(*epoch);
  app::AdmissionPermit permit;
  std::shared_ptr<InstanceLock> lock;
  std::optional<CreatedFiles> created;
  bool files_started = false;

  auto permitted = gate->admit(*epoch, app::admission_kind::kCreateWorkspace);
  if (!permitted) {
    failure = R5Error::R5SessionFenced;
  } else {
    permit = std::move(*permitted);
    // The chain of folders is verified before create_workspace_dirs adds to it. check_location can
    // do its full check just afterwards, when the parent folder exists.
    if (!app::verify_workspace_dir_chain(database_path)) failure = R5Error::WorkspacePathNotContained;
  }
  if (!failure) {
    if (auto dirs = create_workspace_dirs(database_path, notices, env); !dirs) failure = dirs.error();
  }
  if (!failure) {
    if (auto located = check_location(database_path); !located) failure = located.error();
  }
  if (!failure) {
    auto taken = acquire_instance_lock(env.fs(), database_path, workspace_path_checks());
    if (!taken) {
      failure = taken.error();
    } else {
      lock = std::make_shared<InstanceLock>(std::move(*taken));
      env.step(LifecycleStep::CreateLocked);
    }
  }
  if (!failure) {
    // Set before the call, so a refusal such as KeyDbExists leads to the undo as well. That does
    // not touch the existing workspace: it has no marker, and the undo then returns without
    // removing a file.
    files_started = true;
    auto files = create_workspace_files(database_path, password, recovery_key, notices, commit_mark, env);
    if (!files) {
      failure = files.error();
    } else {
      created.emplace(std::move(*files));
    }
  }
  std::shared_ptr<const staging::StagingKey> staging_key;
  if (!failure) {
    // Derived from the open connection, used for the cleanup's scratch keys and then moved into
    // the session, so both work with the same key.
    staging_key = session_staging_key(*created->connection);
    SessionCleanupGate cleanup_gate(gate);
    r5::StartupCleanupOptions cleanup;
    cleanup.file_system = env.file_system;
    cleanup.environment = env.environment;
    cleanup.scratch_key = scratch_keys_of(staging_key);
    // The cleanup runs while the marker is still present. If it fails, the whole creation is
    // undone instead of leaving a workspace that was not fully set up.
    if (auto cleaned = r5::authenticated_startup_cleanup(*created->connection, database_path, cleanup_gate, notices,
                                                         cleanup);
        !cleaned) {
      failure = cleaned.error();
    }
  }
  if (!failure) {
    // This is the point where the workspace becomes permanent: a crash before it has the next
    // start undo the creation, a crash after it leaves a complete workspace.
    if (auto removed = remove_creation_marker(database_path.parent_path(), notices, env); !removed) {
      failure = removed.error();
    } else {
      env.step(LifecycleStep::CreateMarkerRemoved);
    }
  }

  std::shared_ptr<app::OpenWorkspace> opened;
  std::optional<KitText> kit_text;
  if (!failure) {
    opened = std::make_shared<app::OpenWorkspace>(
        gate, std::shared_ptr<durability::WorkspaceConnectionCell>(std::move(created->connection)));
    // The lock is shared with the session, which keeps other instances out for as long as the
    // workspace stays open, past the end of this function.
    opened->instance_lock = lock;
    opened->staging_key = std::move(staging_key);
    kit_text.emplace(std::move(created->kit_text));
  } else {
    // The files of an unfinished creation go again, while the lock is held;
    // what cannot be removed now is removed by the next start.
    created.reset();
    if (files_started && lock) {
      // The undo gets its own notice list, which is dropped, so the reported notices and the
      // failure code remain those of the creation itself.
      NoticeList undo_notices;
      (void)undo_interrupted_creation(database_path.parent_path(), undo_notices, env);
    }
  }
  permit.reset();
  lock.reset();  // the open workspace keeps its own reference

  AttemptOutcome finished =
      finish_session_attempt(*attempt, database_path, *epoch, std::move(opened), failure, commit_mark, notices, env.now());
  // A failed attempt answers once its back-off has passed (see unlock).
  if (!finished.session) env.wait_until(controller->next_unlock_at());
  CreateOutcome outcome;
  outcome.codes = std::move(finished.codes);
  outcome.commit_mark = finished.commit_mark;
  outcome.session = std::move(finished.session);
  // The kit text is handed out just with an installed session, so no one receives a recovery kit
  // for a workspace that was not opened.
  if (outcome.session) outcome.kit_text = std::move(kit_text);
  return outcome;
}

// Turns the outcome into a session or an error and keeps the backend's failure back-off in step.
// Success needs both the session and the kit text, and clears the back-off.
std::expected<CreatedSession, app::SecurityCommandError> throttle_on_secret_rejected(FailureBackoff& backoff,
                                                                                    CreateOutcome&& outcome,
                                                                                    MonotonicInstant now) {
  if (outcome.session && outcome.kit_text) {
    backoff.clear();
    return CreatedSession{std::move(*outcome.session), std::move(*outcome.kit_text)};
  }
  // The whole list is searched, while mapped_failure looks at the last code alone. A
  // SecretRejected followed by another code therefore still counts as a wrong secret and is
  // throttled.
  for (const std::string& code : outcome.codes) {
    if (code == durability::r5_error_code(R5Error::SecretRejected)) {
      throttle_after_failure(backoff, now);
      return std::unexpected(security_error(domain::SecurityErrorKind::WrongSecret));
    }
  }
  return std::unexpected(mapped_failure(outcome.codes, outcome.refusal));
}

// The body of the write transaction started by record_initial_rule_state. It stores the rule set's
// row if its version is new, or proves that the stored row is identical, and then makes that
// version active. An error return is passed on as the outcome's body_error.
std::expected<bool, app::SecurityCommandError> write_initial_rule_state(sqlite::Connection& connection,
                                                                       const domain::RuleSet& rule_set) {
  const app::SecurityCommandError internal = security_error(domain::SecurityErrorKind::Internal);
  const Sha256Digest fingerprint = rule_set.matching_fingerprint();
  const domain::RuleComponentVersions& v = rule_set.component_versions();
  auto select = connection.prepare(
      "SELECT parser_version,money_version,timestamp_version,validation_version,duplicate_version,phone_version,"
      "field_selection_version,matching_version,display_version,export_version,matching_fingerprint "
      "FROM rule_set WHERE rule_version=?1");
  if (!select || !select->bind_text(1, rule_set.rule_version())) return std::unexpected(internal);
  auto row = select->step();
  if (!row) return std::unexpected(internal);
  // The order has to match the column lists of both the SELECT and the INSERT, since values are
  // paired by index. A swapped pair would be stored without an error and would then fail the
  // comparison against a correct row.
  const std::array<std::string_view, 10> expected = {v.parser,    v.money,           v.timestamp, v.validation,
                                                     v.duplicate, v.phone,           v.field_selection,
                                                     v.matching,  v.display,         v.export_};
  // A version that is already stored must agree in its ten component versions and its fingerprint.
  // A difference is an internal error and the row is not updated, because one version name must
  // not stand for two rule sets.
  if (*row == sqlite::StepResult::Row) {
    for (int i = 0; i < 10; ++i) {
      if (select->column_text(i) != expected[static_cast<std::size_t>(i)]) return std::unexpected(internal);
    }
    const auto stored = select->column_blob(10);
    if (!std::equal(stored.begin(), stored.end(), fingerprint.begin(), fingerprint.end())) {
      return std::unexpected(internal);
    }
  } else {
    (void)select->reset();
    auto insert = connection.prepare(
        "INSERT INTO rule_set(rule_version,parser_version,money_version,timestamp_version,validation_version,"
        "duplicate_version,phone_version,field_selection_version,matching_version,display_version,export_version,"
        "matching_fingerprint) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12)");
    if (!insert || !insert->bind_text(1, rule_set.rule_version())) return std::unexpected(internal);
    for (int i = 0; i < 10; ++i) {
      // Parameter 1 is the rule version, so component i goes to i + 2: the parser version (i = 0)
      // to ?2 and the export version (i = 9) to ?11. That leaves ?12 for the fingerprint.
      if (!insert->bind_text(i + 2, expected[static_cast<std::size_t>(i)])) return std::unexpected(internal);
    }
    if (!insert->bind_blob(12, fingerprint) || !insert->step()) return std::unexpected(internal);
  }
  // Reached both for a new row and for a matching old one. The version and its fingerprint are set
  // in one statement, so the state row can't hold the version of one rule set with the fingerprint
  // of another.
  auto update = connection.prepare(
      "UPDATE workspace_state SET active_rule_version=?1,classified_fingerprint=?2 WHERE singleton=1");
  if (!update || !update->bind_text(1, rule_set.rule_version()) || !update->bind_blob(2, fingerprint) ||
      !update->step()) {
    return std::unexpected(internal);
  }
  return true;
}

// Writes through the session's own admission, made from its ticket, rather than on a separate
// connection, so the first rule state follows the same write protocol as other session writes.
RuleStateOutcome record_initial_rule_state(const app::SessionTicket& ticket, const domain::RuleSet& rule_set,
                                           const LifecycleEnvironment& env) {
  SessionWriteAdmission admission(ticket);
  r5::WriteOptions options;
  options.file_system = env.file_system;
  return r5::r5_write_transaction(
      admission, r5::WriteSite::Security,
      [&](sqlite::Connection& connection) { return write_initial_rule_state(connection, rule_set); }, options);
}

// The order of the tests matters: an unknown result is reported as Internal before the more
// specific reasons are looked at, so a write that may have happened is not presented as Busy,
// which would invite a retry.
std::expected<void, app::SecurityCommandError> map_create_result(const RuleStateOutcome& outcome) {
  if (outcome.committed()) return {};
  if (outcome.unknown()) return std::unexpected(security_error(domain::SecurityErrorKind::Internal));
  if (outcome.body_error) return std::unexpected(*outcome.body_error);
  if (outcome.refusal) return std::unexpected(refusal_error(*outcome.refusal));
  if (outcome.code == R5Error::R5WriteBusy || outcome.busy()) {
    return std::unexpected(security_error(domain::SecurityErrorKind::Busy));
  }
  return std::unexpected(security_error(domain::SecurityErrorKind::Internal));
}

// The command's full path: create the workspace, apply the back-off rules, record the new state in
// the backend, then store the first rule state. A failed creation returns before the backend's
// unlocked flag, confirmation flag and pending kit are touched.
std::expected<void, app::SecurityCommandError> create_workspace_session(
    app::SecurityBackend& backend, std::span<const std::uint8_t> password, const RecoveryKey& recovery_key,
    std::string created_at, const domain::RuleSet& rule_set, const LifecycleEnvironment& env) {
  CreateOutcome outcome =
      create_workspace(backend.database_path(), backend.controller(), password, recovery_key, env);
  auto created = throttle_on_secret_rejected(backend.failure_backoff, std::move(outcome), env.now());
  if (!created) return std::unexpected(created.error());
  backend.unlocked = true;
  backend.recovery_kit_confirmed = false;
  backend.pending_kit.emplace(recovery_key, created->kit_text, std::move(created_at));
  // The backend fields are set before this write. An error from it therefore reaches the caller
  // with the workspace already open and its kit pending, and the kit for the files now on disk is
  // not lost.
  return map_create_result(record_initial_rule_state(created->session, rule_set, env));
}

}  // namespace tovren::keys
