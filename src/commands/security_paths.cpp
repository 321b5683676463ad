// The workspace path checks and the lifecycle lock.
#include "commands/security_paths.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "domain/utf8.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "application/workspace/maintenance/backup_creation.h"
#include "application/workspace/maintenance/safety_backups.h"
#include "infrastructure/keys/listed_dirs.h"
#include "infrastructure/staging/staging_release.h"
#include "infrastructure/workspace_files/directory_sweep.h"
#include "infrastructure/workspace_files/restore_file_set.h"
#include "platform/directory_listing.h"
#include "platform/file_status.h"
#include "platform/files.h"
#include "platform/platform_error.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

// A null pointer selects the real file system; a caller that passes its own has the operations
// made through it.
platform::FileSystem& file_system(platform::FileSystem* fs) {
  return fs != nullptr ? *fs : platform::real_file_system();
}

bool has_database_name(const fs::path& path) { return path.filename().native() == kDatabaseFileName; }

}  // namespace

// Judges the text of the path alone and touches no disk. /home/u/w and /home/u/w/ pass; a relative
// path, /home/../w, or a name is_safe_file_name turns down does not.
bool passes_component_rule(const fs::path& path) {
  if (!path.is_absolute()) return false;
  bool first = true;
  for (const fs::path& part : path) {
    if (first) {
      first = false;
      if (part != "/") return false;
      continue;
    }
    const std::string& text = part.native();
    if (text.empty()) continue;  // a trailing separator
    if (text == "." || text == ".." || !database::is_safe_file_name(text)) return false;
  }
  return true;
}

namespace {

// Three answers, so that a folder that cannot be looked at is not mistaken for a missing one.
enum class Existence { kYes, kNo, kError };

// Existence following links: "not found" is no, other failures an error.
Existence exists_following(const fs::path& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  // Asked before the error code, because the library may set that code for a missing name too. A
  // link whose target is gone also counts as not found, since the status is the target's.
  if (status.type() == fs::file_type::not_found) return Existence::kNo;
  if (error) return Existence::kError;
  return Existence::kYes;
}

// The nearest existing folder at or above `folder`, walking up.
std::expected<fs::path, bool> nearest_existing(const fs::path& folder) {
  fs::path current = folder;
  while (true) {
    switch (exists_following(current)) {
      case Existence::kYes:
        return current;
      case Existence::kError:
        return std::unexpected(true);
      case Existence::kNo:
        break;
    }
    // The parent of the root is the root itself, so without this stop the walk would not end
    // there.
    if (!current.has_relative_path()) return std::unexpected(false);
    current = current.parent_path();
  }
}

// Equal only when both paths end together: /a/b and /a/b/c agree for two names and still differ. A
// trailing separator counts as one more, empty component, so /a/b/ differs from /a/b.
bool same_components(const fs::path& a, const fs::path& b) {
  auto ia = a.begin();
  auto ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    if (ia->native() != ib->native()) return false;
  }
  return ia == a.end() && ib == b.end();
}

// Changes A to Z and nothing else. The bytes of a longer UTF-8 character lie outside that range,
// so Arabic or accented names come through whole, whatever the locale.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Hands the database layer's check of one entry to read_keymeta and create_missing_dirs, which
// take it as a callback. The two flags are passed on in the same order: a folder is expected, then
// a missing entry is allowed.
durability::EntryInspector entry_inspector() {
  return [](const fs::path& base, const fs::path& entry, bool expect_folder, bool allow_missing) {
    return database::inspect_workspace_entry(base, entry, expect_folder, allow_missing);
  };
}

// Two levels up from the database: /data/p/w/workspace.db gives /data/p. For /w/workspace.db that
// would be the root, which is refused, so the owner-only walk over this folder can never start at
// the root of the file system.
std::expected<fs::path, app::SecurityCommandError> product_folder_of(const fs::path& database_path) {
  const fs::path product = database_path.parent_path().parent_path();
  if (product.empty() || !product.has_relative_path()) return std::unexpected(security_error(SecurityErrorKind::Internal));
  return product;
}

std::unexpected<app::SecurityCommandError> refused(const fs::path& name, platform::OwnerOnlyVerdict verdict) {
  return std::unexpected(unprotected_folder_error(platform::OwnerOnlyRefusal{name, verdict}));
}

// A name gone meanwhile, or one in a folder the user may not search (the
// walk names that folder), is passed over by the checks of fixed names.
bool passed_over(const platform::PlatformError& error) {
  return error.kind == platform::PlatformErrorKind::kNotFound ||
         error.kind == platform::PlatformErrorKind::kAccessDenied;
}

// What `folder` holds: one passed over holds nothing here; any other failure
// is INTERNAL.
std::expected<std::vector<platform::DirectoryEntry>, app::SecurityCommandError> list_folder(const fs::path& folder) {
  auto entries = platform::list_directory(folder);
  if (entries) return std::move(*entries);
  if (passed_over(entries.error())) return std::vector<platform::DirectoryEntry>{};
  return std::unexpected(security_error(SecurityErrorKind::Internal));
}

// The name `name`, when it exists, must be a folder (else a regular file)
// and no link. One in a folder the user may not search is left to the walk,
// which names that folder.
std::expected<void, app::SecurityCommandError> check_kind(const fs::path& name, bool folder) {
  // Looks at the name itself and not through it; a status that followed links would report the
  // target's kind and hide the link.
  auto status = platform::status_no_follow(name);
  if (!status) {
    if (passed_over(status.error())) return {};
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  // Tested before the kind, since a link is neither a folder nor a regular file and would
  // otherwise be reported as the wrong kind.
  if (status->type == platform::FileType::kSymlink) return refused(name, platform::OwnerOnlyVerdict::kLink);
  if (status->type != (folder ? platform::FileType::kDirectory : platform::FileType::kRegular)) {
    return refused(name, platform::OwnerOnlyVerdict::kNotOfItsKind);
  }
  return {};
}

}  // namespace

app::SecurityCommandError security_error(domain::SecurityErrorKind kind) {
  return app::SecurityCommandError{kind, std::nullopt};
}

// Works on the text of the path alone. A bare "workspace.db" has no folder and is unreadable;
// "/workspace.db" yields the root, which check_workspace_path refuses itself.
std::expected<fs::path, app::SecurityCommandError> workspace_dir_of(const fs::path& database_path) {
  if (!has_database_name(database_path)) return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnsupported));
  if (!database_path.has_parent_path() || database_path.parent_path() == database_path) {
    return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnreadable));
  }
  return database_path.parent_path();
}

std::expected<void, app::SecurityCommandError> check_workspace_path(const fs::path& database_path,
                                                                    const PathCheckPorts& ports) {
  auto folder = workspace_dir_of(database_path);
  if (!folder) return std::unexpected(folder.error());
  if (!folder->has_relative_path()) return std::unexpected(security_error(SecurityErrorKind::Internal));
  const fs::path product = folder->parent_path();
  std::error_code error;
  const fs::file_status status = fs::status(product, error);
  // With no product folder there is nothing yet to lock or to sweep, so a first start passes here.
  if (error || !fs::exists(status)) return {};

  // A link or a name of the wrong kind where the lifecycle lock is made is
  // named, not told as a lock that failed.
  if (auto lock_path = lifecycle_lock_path(database_path); lock_path && *lock_path) {
    if (auto kind = check_kind(**lock_path, false); !kind) return kind;
  }
  // Works the lock path out again, so an error that made the check above skip is reported here.
  // The variable has to live to the end of the function: it holds the lock while the sweep runs.
  auto lock = verify_workspace_dir_chain(database_path, ports.fs);
  if (!lock) return std::unexpected(workspace_security_error(lock.error()));
  // Required even when no sweep is set, so a missing data root shows up in either case.
  if (!ports.app_data_root || ports.app_data_root->empty()) {
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  if (ports.sweep) {
    if (auto swept = ports.sweep(database_path, *ports.app_data_root); !swept) {
      return std::unexpected(security_error(SecurityErrorKind::Internal));
    }
  }
  return {};  // the lock is released here
}

// Builds the longest names the program puts under this workspace, without creating them, so that
// check_workspace_path_fits can refuse a location before work starts there. A new kind of file
// nested deeper than these, or with a longer name, has to be added here.
std::vector<fs::path> deepest_workspace_paths(const fs::path& database_path) {
  const fs::path workspace = database_path.parent_path();
  const fs::path product = workspace.parent_path();
  // Every name below is of the fixed length its kind always has.
  const std::array<std::uint8_t, 16> id{};
  // Only lengths matter here, so zeros serve as digits: the 16 bytes of the id make a folder name
  // of 32 hex digits, and the restored folder's name is its prefix and 64 more characters.
  const fs::path restored_anchors = product / r5::kAnchorsFolderName / hex_lower(id) /
                                    (std::string(r5::kRestoredFolderPrefix) + std::string(64, '0'));
  const r5::RecoveryPaths recovery = r5::recovery_paths(id, workspace, restored_anchors);
  // write_file_durably's temporary beside its target.
  const auto temporary = [](fs::path target) {
    // += lengthens the last name, where / would add a folder level. The suffix is 21 bytes long: 5
    // for ".tmp-" and 16 digits.
    target += ".tmp-" + std::string(16, '0');
    return target;
  };
  return {temporary(recovery.announcement),
          recovery.private_dir / database::WorkspaceFileSet::kJournal,
          temporary(durability::pending_anchor_path(durability::anchor_file_path(restored_anchors, id)))};
}

std::expected<void, app::SecurityCommandError> check_workspace_path_fits(const fs::path& database_path) {
  const app::SecurityCommandError too_deep{SecurityErrorKind::WorkspacePathUnsupported, std::nullopt, "path_too_long"};
  for (const fs::path& deepest : deepest_workspace_paths(database_path)) {
    // Measured in bytes, not characters, so an Arabic letter in a folder name counts as two. A
    // path of exactly kMaxPathBytes is already refused.
    if (deepest.native().size() >= platform::kMaxPathBytes) return std::unexpected(too_deep);
  }
  // The time is an arbitrary one, there to give the backup name its usual form; no backup is made.
  // The folder is then judged by the rule for backup destinations, and a refusal of any kind is
  // answered as a path that is too long.
  const fs::path safety_backup = keys::maintenance::safety_backup_folder(database_path.parent_path()) /
                                 keys::maintenance::safety_backup_name("2000-01-01T00:00:00");
  if (keys::maintenance::backup_destination_refusal(safety_backup) != keys::maintenance::DestinationRefusal::Usable) {
    return std::unexpected(too_deep);
  }
  return {};
}

// Turns a verdict into the detail word and names the folder or file it was given on. The code is
// the same for all of them, so only the detail tells a link from, say, a folder of another user.
app::SecurityCommandError unprotected_folder_error(const platform::OwnerOnlyRefusal& refusal) {
  app::SecurityCommandError error = security_error(SecurityErrorKind::AnchorRootUnprotected);
  switch (refusal.verdict) {
    case platform::OwnerOnlyVerdict::kOwnedByAnotherUser: error.detail = "owned_by_another_user"; break;
    case platform::OwnerOnlyVerdict::kNotWritable: error.detail = "not_writable"; break;
    case platform::OwnerOnlyVerdict::kLink: error.detail = "link"; break;
    case platform::OwnerOnlyVerdict::kNotOfItsKind: error.detail = "wrong_kind"; break;
    // judge_state_source lets the two owner-only verdicts pass, so a refusal is not expected to
    // carry them; one that did would read as writable by others.
    case platform::OwnerOnlyVerdict::kWritableByOthers:
    case platform::OwnerOnlyVerdict::kOwnerOnly:
    case platform::OwnerOnlyVerdict::kMadeOwnerOnly: error.detail = "writable_by_others"; break;
  }
  error.folder = refusal.folder.string();
  return error;
}

namespace {

// 32 hex digits are the 16 bytes of an id. Capital letters do not match, so a folder named with
// them is not taken for a workspace's.
bool is_workspace_id_name(std::string_view name) { return is_lower_hex(name, 32); }

// The anchor file of the workspace whose anchor folder is `folder` (named by
// its id), and the staged anchor of a key change beside it.
std::array<fs::path, 2> anchor_files_in(const fs::path& folder, std::string_view id) {
  // The id appears both as folder and as file name: anchors/<id>/<id>.anchor. In a restored folder
  // the file still bears the workspace's id and not the restored folder's name, which is why the
  // id is a parameter of its own.
  const fs::path anchor = folder / (std::string(id) + ".anchor");
  return {anchor, durability::pending_anchor_path(anchor)};
}

// The names the program keeps at fixed places in the product folder of
// `database_path`: a link there is never followed and anything of the wrong
// kind never used, and either is named rather than failing deeper down. The
// folders: the workspace, anchors and staging folders and each workspace's
// anchor folder (with a restored anchor folder in it); the files: the
// database with its journals, its key metadata (and a staged one), the
// restore marker, a key change's new database, the instance lock, the
// workspace's lifecycle lock, the staging clean-up lock, and each anchor with
// its staged twin.
std::expected<void, app::SecurityCommandError> check_fixed_names(const fs::path& database_path) {
  const fs::path workspace = database_path.parent_path();
  const fs::path product = workspace.parent_path();
  const fs::path anchors = product / r5::kAnchorsFolderName;
  const fs::path staging = product / "staging";
  for (const fs::path& folder : {workspace, anchors, staging}) {
    // A missing name passes check_kind, so these lists may hold names that exist only during a
    // restore or a key change. The first name of the wrong kind ends the check.
    if (auto kind = check_kind(folder, true); !kind) return kind;
  }
  using Names = database::WorkspaceFileSet;
  std::vector<fs::path> files = {database_path, staging / staging::kCleanupLockName};
  for (const std::string_view name : {Names::kJournal, Names::kWal, Names::kShm, Names::kKeyMeta, Names::kKeyMetaPending,
                                      Names::kRestoreMarker, Names::kRotateNew, Names::kInstanceLock}) {
    files.push_back(workspace / name);
  }
  // A lock path that cannot be worked out is left out of the list; the step that takes the lock
  // works it out again and reports the error.
  if (auto lock = lifecycle_lock_path(database_path); lock && *lock) files.push_back(**lock);
  for (const fs::path& file : files) {
    if (auto kind = check_kind(file, false); !kind) return kind;
  }
  auto entries = list_folder(anchors);
  if (!entries) return std::unexpected(entries.error());
  for (const platform::DirectoryEntry& entry : *entries) {
    // Other names in the anchors folder are not judged here; the walk over the whole tree in
    // secure_program_folders comes to them.
    if (!is_workspace_id_name(entry.name)) continue;
    const fs::path folder = anchors / entry.name;
    // Judged before it is listed, so that a link is refused and its target's contents are not
    // read.
    if (auto kind = check_kind(folder, true); !kind) return kind;
    std::vector<fs::path> anchor_folders = {folder};
    auto inside = list_folder(folder);
    if (!inside) return std::unexpected(inside.error());
    for (const platform::DirectoryEntry& restored : *inside) {
      if (!restored.name.starts_with(r5::kRestoredFolderPrefix)) continue;
      if (auto kind = check_kind(folder / restored.name, true); !kind) return kind;
      anchor_folders.push_back(folder / restored.name);
    }
    for (const fs::path& anchor_folder : anchor_folders) {
      // One workspace gives two files for its own anchor folder and two more for each restored
      // folder in it: with one restored folder, four names are checked.
      for (const fs::path& file : anchor_files_in(anchor_folder, entry.name)) {
        if (auto kind = check_kind(file, false); !kind) return kind;
      }
    }
  }
  return {};
}

// The workspace folder, its database or its key metadata judged before the
// state is read from them (platform::keep_folder_owner_only,
// keep_file_owner_only): a link or a name of the wrong kind refused by its
// name; another user's refused naming the workspace folder, which holds the
// files; one others may write to left for the unlock's walk to refuse; a
// missing one, or one in a folder the user may not search, passed over.
std::expected<void, app::SecurityCommandError> judge_state_source(const fs::path& name, bool folder,
                                                                  const fs::path& workspace) {
  // The outer result says whether the name could be judged at all, the verdict inside what was
  // found; both have to be looked at.
  auto verdict = folder ? platform::keep_folder_owner_only(name) : platform::keep_file_owner_only(name);
  if (!verdict) {
    if (passed_over(verdict.error())) return {};
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  switch (*verdict) {
    case platform::OwnerOnlyVerdict::kLink:
    case platform::OwnerOnlyVerdict::kNotOfItsKind:
      return refused(name, *verdict);
    case platform::OwnerOnlyVerdict::kOwnedByAnotherUser:
      return refused(workspace, *verdict);
    case platform::OwnerOnlyVerdict::kOwnerOnly:
    case platform::OwnerOnlyVerdict::kMadeOwnerOnly:
    case platform::OwnerOnlyVerdict::kWritableByOthers:
    case platform::OwnerOnlyVerdict::kNotWritable:
      return {};
  }
  // Reached only by a value that none of the cases above names.
  return {};
}

std::expected<void, app::SecurityCommandError> check_product_folder_at(const fs::path& product) {
  auto verdict = platform::keep_product_folder_usable(product);
  if (!verdict) {
    // Only a missing folder passes. Unlike the checks of names further down, a denied access is an
    // error here, since everything the program keeps lies below this folder.
    if (verdict.error().kind == platform::PlatformErrorKind::kNotFound) return {};
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  if (!platform::is_usable(*verdict)) return refused(product, *verdict);
  return {};
}

}  // namespace

std::expected<void, app::SecurityCommandError> check_product_folder(const fs::path& database_path) {
  auto product = product_folder_of(database_path);
  if (!product) return std::unexpected(product.error());
  return check_product_folder_at(*product);
}

// Goes from the outside in: the product folder, the workspace folder, then the two files. The
// first refusal ends it, so no file is judged inside a folder that was already turned down.
std::expected<void, app::SecurityCommandError> secure_workspace_state(const fs::path& database_path) {
  if (auto usable = check_product_folder(database_path); !usable) return usable;
  const fs::path folder = database_path.parent_path();
  if (auto judged = judge_state_source(folder, true, folder); !judged) return judged;
  for (const fs::path& file : {database_path, folder / database::WorkspaceFileSet::kKeyMeta}) {
    if (auto judged = judge_state_source(file, false, folder); !judged) return judged;
  }
  return {};
}

std::expected<void, app::SecurityCommandError> secure_program_folders(const fs::path& database_path) {
  auto product = product_folder_of(database_path);
  if (!product) return std::unexpected(product.error());
  if (auto usable = check_product_folder_at(*product); !usable) return usable;
  // Runs before the walk, so that a link or a wrong kind at a known place is answered under its
  // own name.
  if (auto fixed = check_fixed_names(database_path); !fixed) return fixed;
  auto refusal = platform::keep_tree_owner_only(*product);
  if (!refusal) return std::unexpected(security_error(SecurityErrorKind::Internal));
  // Two layers again: the expected fails when the walk itself could not be done, while the
  // optional inside holds the first thing refused and is empty when the tree is in order.
  if (*refusal) return std::unexpected(unprotected_folder_error(**refusal));
  // A name in a folder the user could not search before the walk made it
  // owner-only is seen now.
  return check_fixed_names(database_path);
}

std::expected<void, app::SecurityCommandError> check_safety_backup_folder(const fs::path& database_path) {
  // A safety backup folder that does not exist yet passes; a link or a file in its place is
  // refused by name.
  return check_kind(keys::maintenance::safety_backup_folder(database_path.parent_path()), true);
}

// Two processes exclude each other only if they arrive at the same name, so a change to the
// lowering, the hash or the spelling of the path would let two versions of the program work at
// once. Folders that differ just in ASCII case, such as /d/W and /d/w, share a lock; the cost is
// at most a needless wait.
std::string lifecycle_lock_name(std::string_view canonical_workspace_folder) {
  const std::string lowered = ascii_lower(canonical_workspace_folder);
  // The digest always makes 64 hex digits, so the file name keeps one length however deep the
  // folder lies, and no character of the path can upset it.
  const auto digest = sha256(std::string_view(lowered));
  return std::string(kLifecycleLockPrefix) + hex_lower(digest) + std::string(kLifecycleLockSuffix);
}

std::vector<fs::path> deepest_product_paths(const fs::path& product_folder) {
  // The length of the lock's name does not depend on the folder, so any text serves to measure it.
  return {product_folder / lifecycle_lock_name("")};
}

// Three outcomes: a path; an empty optional when the product folder does not exist, so that there
// is nowhere to put a lock; an error when the path is refused or cannot be looked at. Callers must
// test the optional before they use the path.
std::expected<std::optional<fs::path>, R5Error> lifecycle_lock_path(const fs::path& database_path) {
  if (!database_path.has_parent_path()) return std::unexpected(R5Error::WorkspacePathNotContained);
  const fs::path folder = database_path.parent_path();
  if (!folder.has_relative_path()) return std::unexpected(R5Error::WorkspacePathNotContained);
  const fs::path product = folder.parent_path();

  switch (exists_following(product)) {
    case Existence::kError:
      return std::unexpected(R5Error::R5DurableIoFailed);
    case Existence::kNo:
      return std::optional<fs::path>{};
    case Existence::kYes:
      break;
  }
  if (!passes_component_rule(database_path)) return std::unexpected(R5Error::WorkspacePathNotContained);

  // The workspace folder may not exist before it is created, and a missing folder cannot be
  // resolved. So the part that exists is resolved and the rest added as text. For /data/p/w with
  // only /data/p present, the name hashed is /data/p/w, the same as after w was made.
  auto nearest = nearest_existing(folder);
  if (!nearest) {
    return std::unexpected(nearest.error() ? R5Error::R5DurableIoFailed : R5Error::WorkspacePathNotContained);
  }
  // Checked before it is resolved, because resolving removes the links that this check is there to
  // see.
  if (auto valid = database::validate_path_components(*nearest); !valid) return std::unexpected(valid.error());
  auto canonical = platform::canonical_path(*nearest);
  if (!canonical) return std::unexpected(R5Error::R5DurableIoFailed);
  fs::path named = *canonical;
  const fs::path below = folder.lexically_relative(*nearest);
  // When the folder itself exists, the relative path is "." and nothing may be added: a trailing
  // "/." would change the hash and so the lock's name.
  if (!below.empty() && below != ".") named /= below;

  const std::string& text = named.native();
  if (!domain::is_valid_utf8(text)) return std::unexpected(R5Error::WorkspacePathNotContained);
  // The lock file lies in the product folder, beside the workspace folder and not in it, so it can
  // be taken before that folder exists.
  return std::optional<fs::path>(product / lifecycle_lock_name(text));
}

// Takes the lock without creating the workspace folder. The caller owns what comes back and holds
// the lock as long as it keeps that object; a result dropped at once protects nothing.
std::expected<std::optional<LifecycleLock>, R5Error> verify_workspace_dir_chain(const fs::path& database_path,
                                                                               platform::FileSystem* fs) {
  auto lock_path = lifecycle_lock_path(database_path);
  if (!lock_path) return std::unexpected(lock_path.error());
  // Success without a lock, since there is no product folder to hold one. A caller that needs the
  // lock has to look inside the optional.
  if (!*lock_path) return std::optional<LifecycleLock>{};
  auto locked = file_system(fs).lock_file(**lock_path);
  if (!locked) {
    // Only another holder is "in use". A lock file that cannot be made or
    // opened (a folder the user may not write to: EACCES, which on Linux
    // never clears by waiting) is a failure of its own.
    if (locked.error().kind == platform::PlatformErrorKind::kBusy) return std::unexpected(R5Error::WorkspaceInUse);
    return std::unexpected(R5Error::R5DurableIoFailed);
  }
  return std::optional<LifecycleLock>(LifecycleLock(std::move(*locked)));
}

// Looks for the 16 bytes every unencrypted SQLite 3 database begins with, the closing zero
// included. False also covers a file that cannot be opened or is shorter than that, so it does not
// prove that a file is encrypted.
bool is_plaintext_sqlite_file(const fs::path& database_path) {
  static constexpr std::array<char, 16> kHeader = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                   'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  auto file = platform::ReadOnlyFile::open(database_path);
  if (!file) return false;
  std::array<std::uint8_t, 16> head{};
  auto read = file->read_at(0, head);
  if (!read || *read != head.size()) return false;
  return std::memcmp(head.data(), kHeader.data(), head.size()) == 0;
}

// Answers true for a workspace, false when there is none and one may be created, and an error when
// something is there that cannot be used. The difference matters: false must not be answered for a
// damaged workspace, or it would look like a free place.
std::expected<bool, app::SecurityCommandError> probe_workspace_files(const fs::path& database_path) {
  const auto unreadable = [] { return std::unexpected(security_error(SecurityErrorKind::WorkspaceUnreadable)); };
  auto folder = workspace_dir_of(database_path);
  if (!folder) return std::unexpected(folder.error());
  if (!passes_component_rule(database_path)) return unreadable();
  auto nearest = nearest_existing(*folder);
  if (!nearest) return unreadable();
  if (!database::validate_path_components(*nearest)) return unreadable();
  // If the nearest existing folder is not the workspace folder, that folder is missing: for /p/w
  // with only /p present the answer is no workspace.
  if (!same_components(*nearest, *folder)) return false;

  // An unfinished creation is no workspace: the next creation removes it.
  auto creating = keys::creation_unfinished(*folder, platform::real_file_system());
  if (!creating) return std::unexpected(workspace_security_error(creating.error()));
  if (*creating) return false;

  const fs::path keymeta_path = *folder / database::WorkspaceFileSet::kKeyMeta;
  // The flags say that a file is expected and that it may be missing. So absence is an answer
  // here, and an error means an entry that is there but was refused.
  auto db_present = database::inspect_workspace_entry(*folder, database_path, false, true);
  if (!db_present) return std::unexpected(workspace_security_error(db_present.error()));
  auto meta_present = database::inspect_workspace_entry(*folder, keymeta_path, false, true);
  if (!meta_present) return std::unexpected(workspace_security_error(meta_present.error()));

  // A database without key metadata cannot be opened, so it is unreadable and not absent. Neither
  // file means no workspace. Key metadata alone goes on, and if it reads well the answer is true,
  // although the database is missing.
  if (*db_present && !*meta_present) return unreadable();
  if (!*db_present && !*meta_present) return false;
  // Read only to learn whether it can be; the content is not used here.
  auto meta = durability::read_keymeta(*folder, entry_inspector());
  if (!meta) return std::unexpected(workspace_security_error(meta.error()));
  // Key metadata beside an unencrypted database do not belong together, so this pair is refused
  // instead of being reported as a workspace.
  if (*db_present && is_plaintext_sqlite_file(database_path)) {
    return std::unexpected(workspace_security_error(R5Error::KeyDbPlaintext));
  }
  return true;
}

std::expected<void, R5Error> create_workspace_dirs(const fs::path& database_path, durability::NoticeList& notices,
                                                   platform::FileSystem* fs) {
  if (!has_database_name(database_path) || !database_path.has_parent_path()) {
    return std::unexpected(R5Error::WorkspacePathNotContained);
  }
  const fs::path folder = database_path.parent_path();
  if (!passes_component_rule(folder)) return std::unexpected(R5Error::WorkspacePathNotContained);
  // Given the nearest folder that exists, this checks its chain and, when the workspace folder
  // lies further down, that the folder would be inside it. It holds the folder by reference, so it
  // must not outlive this call.
  const auto contained = [&folder](const fs::path& nearest) -> std::expected<void, R5Error> {
    if (auto valid = database::validate_path_components(nearest); !valid) return std::unexpected(valid.error());
    // When the two are the same folder there is nothing below to inspect, and the check of the
    // chain was enough.
    if (!same_components(nearest, folder)) {
      auto inside = database::inspect_workspace_entry(nearest, folder, true, true);
      if (!inside) return std::unexpected(inside.error());
    }
    return {};
  };
  return keys::create_missing_dirs(file_system(fs), folder, entry_inspector(), notices, contained);
}

std::expected<void, app::SecurityCommandError> check_new_password(std::string_view password) {
  // The rule is applied to the bytes of the UTF-8 text, passed on by address and length, so this
  // function leaves no copy of the password that would need wiping.
  if (!keys::password_meets_policy({reinterpret_cast<const std::uint8_t*>(password.data()), password.size()})) {
    return std::unexpected(security_error(SecurityErrorKind::PasswordPolicy));
  }
  return {};
}

// Removes the scratch folder on every way out of the scope, an early return or an exception
// included. Whoever wants to keep the folder has to set kept first.
ScratchWorkspaceDir::~ScratchWorkspaceDir() { remove_scratch_workspace_dir(*this); }

void remove_scratch_workspace_dir(ScratchWorkspaceDir& dir, platform::FileSystem* fs) {
  // A fixed list instead of a recursive removal: whatever else lies in the folder is not deleted.
  // A new kind of scratch file has to be added here, and the count with it.
  static constexpr std::array<std::string_view, 7> kNames = {
      "workspace.db",      "workspace.db-journal", "workspace.db-wal", "workspace.db-shm",
      "workspace.keymeta", "workspace.restore",    "package.tovrenbak"};
  // An empty path would turn the names below into relative ones, and files of the same names in
  // the current folder would be removed.
  if (dir.kept || dir.path.empty()) return;
  if (!database::validate_path_components(dir.path)) return;
  platform::FileSystem& files = file_system(fs);
  for (std::string_view name : kNames) {
    const fs::path entry = dir.path / name;
    auto status = platform::status_no_follow(entry);
    if (!status) continue;
    // Only what stands under these names as a file is removed; a folder or a link there is left
    // alone.
    if (status->type == platform::FileType::kDirectory || status->type == platform::FileType::kSymlink) continue;
    (void)files.remove_file(entry);
  }
  (void)files.remove_directory(dir.path);
  // Marks the folder as dealt with even if a removal failed, so that the destructor does not try
  // again after an explicit call.
  dir.kept = true;
}

// Goes by way of the error's code text, so the kind answered here is the one
// durability::security_error_from_code gives for that text; there is no second table to keep in
// step.
app::SecurityCommandError workspace_security_error(R5Error code) {
  return security_error(durability::security_error_from_code(durability::r5_error_code(code)));
}

app::SecurityCommandError session_security_error(domain::LeaseRefusal refusal) {
  // These two are failures of storing and would not go away by waiting, so they are INTERNAL. Any
  // other refusal is answered as BUSY, a refusal added later included, unless it is listed here.
  if (refusal == domain::LeaseRefusal::WriteUnacknowledged || refusal == domain::LeaseRefusal::SessionStorageFailed) {
    return security_error(SecurityErrorKind::Internal);
  }
  return security_error(SecurityErrorKind::Busy);
}

namespace {

// One folder a session command writes in, and what it holds.
std::expected<void, app::SecurityCommandError> secure_written_folder(const fs::path& folder) {
  auto verdict = platform::keep_folder_owner_only(folder);
  if (!verdict) {
    // A missing folder passes: the anchors folder, for one, may not have been made yet.
    if (verdict.error().kind == platform::PlatformErrorKind::kNotFound) return {};
    if (verdict.error().kind == platform::PlatformErrorKind::kAccessDenied || verdict.error().error_number == EROFS) {
      return refused(folder, platform::OwnerOnlyVerdict::kNotWritable);  // its mode cannot be changed
    }
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  // The folder itself is settled before the walk through what it holds, so a folder that cannot be
  // used is refused by its own name.
  if (!platform::is_usable(*verdict)) return refused(folder, *verdict);
  auto refusal = platform::keep_tree_owner_only(folder);
  if (!refusal) return std::unexpected(security_error(SecurityErrorKind::Internal));
  if (*refusal) return std::unexpected(unprotected_folder_error(**refusal));
  return {};
}

// The folder must take new names now that it is owner-only.
std::expected<void, app::SecurityCommandError> check_writable(const fs::path& folder) {
  auto writable = platform::can_write_into(folder);
  // Only a definite no refuses the folder; when the question itself could not be answered, the
  // check passes.
  if (writable && !*writable) return refused(folder, platform::OwnerOnlyVerdict::kNotWritable);
  return {};
}

}  // namespace

// The narrower counterpart of secure_program_folders: it covers the workspace and anchors folders
// and leaves the rest of the product folder alone. It also asks whether new files can be made,
// which the owner-only verdicts need not tell.
std::expected<void, app::SecurityCommandError> secure_workspace_folders(const fs::path& database_path) {
  auto product = product_folder_of(database_path);
  if (!product) return std::unexpected(product.error());
  const fs::path workspace = database_path.parent_path();
  const fs::path anchors = *product / r5::kAnchorsFolderName;
  // Both folders are made owner-only before either is tested for writing, because the change of
  // mode may be what makes a folder writable.
  for (const fs::path& folder : {workspace, anchors}) {
    if (auto secured = secure_written_folder(folder); !secured) return secured;
  }
  if (auto writable = check_writable(workspace); !writable) return writable;
  auto entries = platform::list_directory(anchors);
  if (!entries) {
    // Without an anchors folder there is nothing more to test. Other failures, a denied access
    // among them, are errors here, although list_folder would pass that one over.
    if (entries.error().kind == platform::PlatformErrorKind::kNotFound) return {};
    return std::unexpected(security_error(SecurityErrorKind::Internal));
  }
  for (const platform::DirectoryEntry& entry : *entries) {
    // Tests the anchor folder of each workspace found, not just the one in use, since the list is
    // read from the disk and no id is known here. Files and other names are skipped.
    if (entry.type != platform::FileType::kDirectory || !is_workspace_id_name(entry.name)) continue;
    if (auto writable = check_writable(anchors / entry.name); !writable) return writable;
  }
  return {};
}

}  // namespace tovren::commands
