// The workspace path checks of the secure commands: the shape of the
// workspace database path, the cross-process lifecycle lock of the workspace
// folder, whether a workspace exists on disk, the durable creation of the
// missing folders, the new-password rule, the removal of private scratch
// folders and the translation of durability codes into command codes.
//
// The database path is ".../<product folder>/<workspace folder>/workspace.db"
// (the last component compared byte for byte). None of these checks follows
// a symbolic link, waits, retries or holds an in-process lock; the lifecycle
// lock is the only cross-process exclusion of the workspace life cycle
// (creation, unlock, restore, deletion) and it never waits.
//
// Threads: any; the operations share no state.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gateway_errors.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_lock.h"
#include "platform/file_system.h"
#include "platform/owner_only.h"

namespace tovren::commands {

using durability::R5Error;

inline constexpr std::string_view kDatabaseFileName = "workspace.db";
inline constexpr std::string_view kLifecycleLockPrefix = ".tovren-lifecycle-";
inline constexpr std::string_view kLifecycleLockSuffix = ".lock";

app::SecurityCommandError security_error(domain::SecurityErrorKind kind);

// The held lifecycle lock of one workspace folder. Dropping it removes the
// lock file's name while the lock is still held, then releases it, so no
// stale file outlives the holder. Move-only.
class LifecycleLock {
 public:
  explicit LifecycleLock(platform::FileLock lock) : lock_(std::move(lock)) {}
  LifecycleLock(LifecycleLock&&) noexcept = default;
  LifecycleLock& operator=(LifecycleLock&&) noexcept = default;
  LifecycleLock(const LifecycleLock&) = delete;
  LifecycleLock& operator=(const LifecycleLock&) = delete;
  ~LifecycleLock() { release(); }

  const std::filesystem::path& path() const { return lock_.path(); }
  bool held() const { return lock_.held(); }
  void release() {
    if (lock_.held()) (void)lock_.remove_and_release();
  }

 private:
  platform::FileLock lock_;
};

// The application-data sweep run by check_workspace_path while it holds the
// lifecycle lock: the database path and the local application-data folder.
using AppDataSweep =
    std::function<std::expected<void, R5Error>(const std::filesystem::path& database_path,
                                               const std::filesystem::path& app_data_root)>;

// What check_workspace_path reaches outside itself.
struct PathCheckPorts {
  platform::FileSystem* fs = nullptr;  // null: the real file system
  // The local application-data folder as start-up resolved it; nullopt when
  // it could not be resolved (the check then answers INTERNAL).
  std::optional<std::filesystem::path> app_data_root;
  AppDataSweep sweep;  // empty: nothing to sweep
};

// The file name must be "workspace.db" (else WORKSPACE_UNSUPPORTED); answers
// its folder (else WORKSPACE_UNREADABLE).
std::expected<std::filesystem::path, app::SecurityCommandError> workspace_dir_of(
    const std::filesystem::path& database_path);

// Shape of the path, then (when the product folder exists) the lifecycle lock
// held around the application-data sweep. WORKSPACE_UNSUPPORTED (file name),
// WORKSPACE_UNREADABLE (no workspace folder), INTERNAL (no product folder, no
// application-data folder, failed sweep), BUSY (lock held elsewhere),
// ANCHOR_ROOT_UNPROTECTED ("link", "wrong_kind") naming a link or a name that
// is not a file where the lock is made, the lock's own failure otherwise
// (workspace_security_error of its code). A missing or unreadable product
// folder is success at once.
std::expected<void, app::SecurityCommandError> check_workspace_path(const std::filesystem::path& database_path,
                                                                    const PathCheckPorts& ports);

// The deepest paths the program makes below the product folder of a
// workspace at `database_path`, deepest first: in the anchor folder of a
// restored workspace, the durable temporary of the record of a write
// recovered at an unlock, the journal of that recovery's private copy and
// the durable temporary of the pending anchor. A safety backup's read-back
// (checked by the backup's own rule) and every other path lie above them.
std::vector<std::filesystem::path> deepest_workspace_paths(const std::filesystem::path& database_path);

// WORKSPACE_PATH_UNSUPPORTED with the detail "path_too_long" when a path the
// program makes below the product folder, or a safety backup's, would reach
// the kernel's bound (PATH_MAX with its NUL); success otherwise. Looks at the
// path text only and touches nothing, so it answers before any work.
std::expected<void, app::SecurityCommandError> check_workspace_path_fits(const std::filesystem::path& database_path);

// The product folder of `database_path` judged as start-up judges it, for it
// may have changed since (platform::keep_product_folder_usable): a link or not
// a folder, another user's, one the user may not write into (left as it is),
// one others may write to; bits a copy left where nobody else could write are
// taken away. A refusal is ANCHOR_ROOT_UNPROTECTED naming the folder (its
// detail "link", "wrong_kind", "owned_by_another_user", "not_writable" or
// "writable_by_others"). A product folder not made yet is success; one that
// cannot be judged is INTERNAL.
std::expected<void, app::SecurityCommandError> check_product_folder(const std::filesystem::path& database_path);

// What the state of the workspace is read from, before the state is read, a
// workspace made or one restored: the product folder (check_product_folder),
// then the workspace folder, its database and its key metadata. A link or a
// name of the wrong kind there is refused naming it ("link", "wrong_kind"),
// one another user owns naming the workspace folder, which holds the files
// ("owned_by_another_user"); one of the user's own that nobody else may write
// to is made owner-only (0700 for the folder, 0600 for a file), so that one
// made unreadable (chmod 000) or left readable by others is read again. One
// others may write to is left as it is, for the walk of
// secure_program_folders to refuse. Nothing is opened but to judge it (no
// file is read, so a named pipe in a file's place never blocks); a missing
// folder or file is success, and so is one in a folder the user may not
// search (probe_workspace_files then answers for it); one that cannot be
// judged or changed is INTERNAL.
std::expected<void, app::SecurityCommandError> secure_workspace_state(const std::filesystem::path& database_path);

// Before a workspace is created, opened or restored: the product folder of
// `database_path` is judged (check_product_folder); the folders and files the
// program keeps at fixed names in it (the workspace, anchors and staging
// folders, each workspace's anchor folder and a restored one in it; the
// database with its journals, its key metadata and a staged one, the restore
// marker, a key change's new database, the instance lock, the workspace's
// lifecycle lock, the staging clean-up lock, each anchor and its staged twin)
// must be
// of their kind and no link ("wrong_kind", "link", naming the name); the
// folders and files of the program's own in it are made owner-only where
// nobody but the user could have written to them, as a copy or an archive
// tool leaves them (platform/owner_only.h), and the fixed names are looked at
// again in the folders that were thus made searchable. The first folder that
// others may write to or that another user owns, or that holds a file of
// either kind, is refused: ANCHOR_ROOT_UNPROTECTED with the detail
// "writable_by_others" or "owned_by_another_user" and the folder's path. A
// product folder not made yet is success; a tree that cannot be read or
// changed is INTERNAL. Links are neither followed nor changed here.
std::expected<void, app::SecurityCommandError> secure_program_folders(const std::filesystem::path& database_path);

// "Tovren Safety Backups" beside the workspace folder of `database_path`,
// where a restore over an open workspace writes its safety copy: when it
// exists it must be a folder and no link, else ANCHOR_ROOT_UNPROTECTED
// ("link", "wrong_kind") naming it. Success when it is missing.
std::expected<void, app::SecurityCommandError> check_safety_backup_folder(const std::filesystem::path& database_path);

// The refusal of a folder of the program's own, as the secure commands answer
// it: ANCHOR_ROOT_UNPROTECTED, why, and the folder.
app::SecurityCommandError unprotected_folder_error(const platform::OwnerOnlyRefusal& refusal);

// The path of the lifecycle lock of the workspace folder of `database_path`,
// in its product folder, named for the folder's canonical path: nullopt when
// the product folder does not exist yet; the path failures of
// verify_workspace_dir_chain. Makes nothing.
std::expected<std::optional<std::filesystem::path>, R5Error> lifecycle_lock_path(
    const std::filesystem::path& database_path);

// The lifecycle lock of the workspace folder of `database_path`: nullopt when
// the product folder does not exist yet. WORKSPACE_PATH_NOT_CONTAINED for a
// path of the wrong shape, a linked or unsafe component or a canonical path
// that is not text; R5_DURABLE_IO_FAILED when existence cannot be told, the
// canonical path cannot be read or the lock file cannot be made or opened
// (access denied included); WORKSPACE_IN_USE only while another holder (this
// process included) has it.
std::expected<std::optional<LifecycleLock>, R5Error> verify_workspace_dir_chain(
    const std::filesystem::path& database_path, platform::FileSystem* fs = nullptr);

// The lock file name for a canonical workspace folder text (exposed for
// tests): prefix, SHA-256 of the lower-cased text in 64 hex digits, suffix.
std::string lifecycle_lock_name(std::string_view canonical_workspace_folder);

// The deepest paths the program makes in `product_folder` whatever the
// workspace: the lifecycle lock (its name is of one length for every
// folder, longer than the staging and anchor folders' entries).
std::vector<std::filesystem::path> deepest_product_paths(const std::filesystem::path& product_folder);

// Whether a workspace exists on disk and is consistent enough to offer
// unlocking. A folder holding an unfinished creation (its marker) holds no
// workspace. WORKSPACE_UNSUPPORTED for a wrong file name or a plain SQLite
// database; WORKSPACE_UNREADABLE for a path of the wrong shape, a database
// without key metadata; the translated code of an unreadable key metadata.
std::expected<bool, app::SecurityCommandError> probe_workspace_files(const std::filesystem::path& database_path);

// Creates the missing folders of the path, outermost first, each checked and
// flushed into its parent. Folders made before a failure stay.
// WORKSPACE_PATH_NOT_CONTAINED for a path of the wrong shape or leaving its
// folder; R5_DURABLE_IO_FAILED when a folder cannot be made or flushed.
std::expected<void, R5Error> create_workspace_dirs(const std::filesystem::path& database_path,
                                                   durability::NoticeList& notices,
                                                   platform::FileSystem* fs = nullptr);

// Absolute, and after the root only names that pass the safe-name rule
// (no "." or "..").
bool passes_component_rule(const std::filesystem::path& path);

// The password rule of every new password (keys::password_meets_policy:
// valid UTF-8, at least six Unicode scalar values, at most 4,096 bytes),
// else PASSWORD_POLICY.
std::expected<void, app::SecurityCommandError> check_new_password(std::string_view password);

// True when the file starts with the plain SQLite header (an unencrypted
// database); false when it does not or cannot be read.
bool is_plaintext_sqlite_file(const std::filesystem::path& database_path);

// A private scratch folder that may hold a copy of the workspace file set.
// Dropping it removes the known files and then the folder (when it is then
// empty) unless `kept` is set.
struct ScratchWorkspaceDir {
  std::filesystem::path path;
  bool kept = false;

  explicit ScratchWorkspaceDir(std::filesystem::path folder) : path(std::move(folder)) {}
  ScratchWorkspaceDir(ScratchWorkspaceDir&& other) noexcept : path(std::move(other.path)), kept(other.kept) {
    other.kept = true;
  }
  ScratchWorkspaceDir& operator=(ScratchWorkspaceDir&&) = delete;
  ScratchWorkspaceDir(const ScratchWorkspaceDir&) = delete;
  ScratchWorkspaceDir& operator=(const ScratchWorkspaceDir&) = delete;
  ~ScratchWorkspaceDir();
};

// Never fails; touches nothing unless the folder is a plain chain of real
// folders, removes only the seven known names that are neither folders nor
// links, then the folder if it is empty.
void remove_scratch_workspace_dir(ScratchWorkspaceDir& dir, platform::FileSystem* fs = nullptr);

// A durability code as a command code ("otherwise INTERNAL"), no delay. A
// refused lifecycle lock goes through it too: WORKSPACE_IN_USE (held by
// another holder) is BUSY, a lock that cannot be made is told as what it is.
app::SecurityCommandError workspace_security_error(R5Error code);

// A session code as a command code: WRITE_UNACKNOWLEDGED and
// SESSION_STORAGE_FAILED give INTERNAL, every other one BUSY.
app::SecurityCommandError session_security_error(domain::LeaseRefusal refusal);

// Before a command of an open session writes the workspace's own files (a
// password change, a new recovery kit, the kit's confirmation), which it
// does in the workspace folder of `database_path` and in the workspace's
// anchor folder: that folder and the anchors folder, and what each holds,
// are judged as secure_program_folders judges them (a folder of the user's
// own that nobody else may write to is made owner-only, a read-only one made
// while the session ran included; a link, a name of the wrong kind, another
// user's or one others may write to is refused by name), and the workspace
// folder and each workspace's anchor folder must then take new names (else
// "not_writable" naming it: one whose mode could not be changed, on a file
// system mounted read-only). The product folder, in which these commands
// make nothing, is not judged. A tree that cannot be read is INTERNAL.
std::expected<void, app::SecurityCommandError> secure_workspace_folders(const std::filesystem::path& database_path);

}  // namespace tovren::commands
