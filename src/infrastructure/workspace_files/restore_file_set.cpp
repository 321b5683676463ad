// The restore file set: anchor folders and their owner-only protection, the
// restore marker, the restore's temporary folder and files, publication of
// a restored file set, and the swap of the session connection for a
// placeholder. See restore_file_set.h.
#include "infrastructure/workspace_files/restore_file_set.h"

#include <algorithm>
#include <utility>

#include "base/hex.h"
#include "base/sha256.h"
#include "domain/utf8.h"
#include "infrastructure/database/authorizer.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/file_copy.h"
#include "platform/app_data.h"
#include "platform/file_status.h"
#include "platform/directory_listing.h"
#include "platform/owner_only.h"
#include "platform/random.h"

namespace tovren::r5 {
namespace {

namespace fs = std::filesystem;
using database::inspect_workspace_entry;
using durability::NoticeList;
using Fail = std::unexpected<R5Error>;

// One byte more than the 32-byte digest a marker holds, so a longer file reads as 33 bytes and
// fails the exact size comparison instead of passing on its first 32.
constexpr std::size_t kRestoreMarkerReadLimit = 33;

// Wraps the entry check once, on first use, so that the durable copies and digests here apply the
// same rule as the direct inspect_workspace_entry calls.
const durability::EntryInspector& restore_inspector() {
  static const durability::EntryInspector inspect = database::inspect_workspace_entry;
  return inspect;
}

// An existing folder of the anchor tree may be used: the effective user's,
// owner-only, or put back to owner-only now because nobody else could have
// written to it (what a copy or an archive tool leaves). One that others may
// write to, another user's, or a link is refused.
bool protect_existing(const fs::path& path) {
  auto verdict = platform::keep_folder_owner_only(path);
  return verdict && platform::is_usable(*verdict);
}

// Owned by the effective user, whatever its permission bits (the product
// folder, whose protection is not examined here).
bool owned_only(const fs::path& path) {
  // The status is taken without following links, so a link to a folder of the user's fails the
  // directory test rather than being judged by its target.
  auto status = platform::status_no_follow(path);
  return status && status->type == platform::FileType::kDirectory && platform::is_owned_by_effective_user(*status);
}

// True for an empty string as well, so both callers settle the length before they rely on the
// answer.
bool is_lower_hex_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One level of the anchor tree: checked when it exists, created durably and
// protected when it does not. `protect` is false for the product folder,
// whose protection is its creator's concern.
std::expected<void, R5Error> ensure_level(platform::FileSystem& fs, const fs::path& root, const fs::path& level,
                                          bool protect, NoticeList& notices) {
  constexpr auto bad = R5Error::AnchorRootUnprotected;
  auto present = inspect_workspace_entry(root, level, true, true);
  if (!present) return Fail(bad);
  if (*present) {
    // An existing product folder needs only the right owner, while the levels below it must also
    // be owner-only or be brought back to that.
    if (!protect) return owned_only(level) ? std::expected<void, R5Error>{} : Fail(bad);
    if (!protect_existing(level)) return Fail(bad);
    return {};
  }
  if (!durability::create_dir_durably(fs, level, notices)) return Fail(bad);
  // Ownership is read back from the disk even for a folder just created, since the path could by
  // now name something else.
  if (!owned_only(level)) return Fail(bad);
  if (protect && !restrict_path_acl(level, true)) return Fail(bad);
  return {};
}

}  // namespace

// Checks or creates the three levels from the top down, because each is the parent of the next.
// The record is handed out only when all three pass. On failure the levels already created stay on
// disk, and a later call finds them and checks them as existing ones.
std::expected<AnchorDirRecord, R5Error> prepare_anchor_dir(platform::FileSystem& fs,
                                                           const platform::EnvironmentReader& environment,
                                                           const std::array<std::uint8_t, 16>& workspace_id) {
  constexpr auto bad = R5Error::AnchorRootUnprotected;
  // An empty reader stands for the environment of the process. A reader that is given replaces it
  // completely, so the whole anchor tree can be placed under another root.
  const auto root = platform::resolve_app_data_root(environment ? environment : platform::process_environment());
  if (!root || root->empty() || !database::validate_path_components(*root)) return Fail(bad);
  const fs::path l1 = *root / platform::kProductFolderName;
  const fs::path l2 = l1 / kAnchorsFolderName;
  const fs::path l3 = l2 / hex_lower(workspace_id);
  AnchorDirRecord record;
  if (auto ok = ensure_level(fs, *root, l1, false, record.notices); !ok) return Fail(ok.error());
  if (auto ok = ensure_level(fs, *root, l2, true, record.notices); !ok) return Fail(ok.error());
  if (auto ok = ensure_level(fs, *root, l3, true, record.notices); !ok) return Fail(ok.error());
  record.anchor_dir = l3;
  return record;
}

// Identifies a workspace by where it is: the SHA-256 of its canonical path. Different spellings of
// one folder give one digest, while a moved or copied workspace gets a new one, and this is how
// read_restore_marker notices that a marker belongs elsewhere.
std::expected<DirDigest, R5Error> workspace_dir_digest(const fs::path& directory) {
  if (auto valid = database::validate_path_components(directory); !valid) return Fail(valid.error());
  auto canonical = platform::canonical_path(directory);
  if (!canonical) return Fail(R5Error::WorkspacePathNotContained);
  const std::string& text = canonical->native();
  if (!domain::is_valid_utf8(text)) return Fail(R5Error::WorkspacePathNotContained);
  // Linux paths are case-sensitive: the canonical path is digested as it is,
  // so two folders whose names differ only in case never share a marker.
  const Sha256Digest digest = sha256(std::string_view(text));
  DirDigest out{};
  std::copy(digest.begin(), digest.end(), out.begin());
  return out;
}

// Builds the name only and does not look for the folder. The name is the prefix and 64 hex digits,
// so each workspace path has its own restored folder under the same anchor folder.
std::expected<fs::path, R5Error> restored_file_name(const fs::path& base, const fs::path& workspace_dir) {
  auto digest = workspace_dir_digest(workspace_dir);
  if (!digest) return Fail(digest.error());
  return base / (std::string(kRestoredFolderPrefix) + hex_lower(*digest));
}

std::expected<void, R5Error> restrict_path_acl(const fs::path& path, bool apply) {
  constexpr auto bad = R5Error::AnchorRootUnprotected;
  if (apply && !platform::make_owner_only(path)) return Fail(bad);
  // The permissions are read back even after they were just set, so a file system that accepts the
  // change without keeping it is refused. With `apply` false this check is all that happens.
  auto status = platform::status_no_follow(path);
  if (!status || status->type != platform::FileType::kDirectory || !platform::is_owner_only(*status)) {
    return Fail(bad);
  }
  return {};
}

// Chooses the anchor folder of a workspace from two facts, the marker in the workspace and the
// restored folder beside the anchors. With neither, the record keeps its ordinary folder. With
// both, and a marker that names this path, it moves to the restored folder. One without the other
// is AnchorMissing. The record changes only on the last step, so a failure leaves it as it was.
std::expected<void, R5Error> read_restore_marker(AnchorDirRecord& record, const fs::path& workspace_dir) {
  auto restored = restored_file_name(record.anchor_dir, workspace_dir);
  if (!restored) return Fail(restored.error());
  auto restored_present = inspect_workspace_entry(record.anchor_dir, *restored, true, true);
  if (!restored_present) return Fail(restored_present.error());

  const fs::path marker = workspace_dir / kRestoreMarkerName;
  auto marker_present = inspect_workspace_entry(workspace_dir, marker, false, true);
  if (!marker_present) return Fail(marker_present.error());
  if (!*marker_present) {
    // A restored folder shows that this path has been restored before, so quietly going back to
    // the ordinary anchor folder would judge the database by the wrong anchor.
    if (*restored_present) return Fail(R5Error::AnchorMissing);
    return {};
  }
  // Asked again with absence not allowed, directly before the open, so a marker that went away
  // after the first look is reported as an error and not taken as "no restore".
  if (auto exists = inspect_workspace_entry(workspace_dir, marker, false, false); !exists) {
    return Fail(exists.error());
  }
  auto file = platform::ReadOnlyFile::open(marker);
  if (!file) return Fail(R5Error::WorkspacePathNotContained);
  std::array<std::uint8_t, kRestoreMarkerReadLimit> bytes{};
  auto read = file->read_at(0, bytes);
  if (!read) return Fail(R5Error::AnchorInvalid);
  auto expected = workspace_dir_digest(workspace_dir);
  if (!expected) return Fail(expected.error());
  // Both the length and the content must match. A marker that travelled with a copied workspace
  // holds the digest of the old path and ends here.
  if (*read != expected->size() || !std::equal(expected->begin(), expected->end(), bytes.begin())) {
    return Fail(R5Error::WorkspacePathNotContained);
  }
  if (!*restored_present) return Fail(R5Error::AnchorMissing);
  if (!protect_existing(*restored)) return Fail(R5Error::AnchorRootUnprotected);
  record.anchor_dir = *restored;
  return {};
}

// Leaves record.anchor_dir pointing at the restored folder of this path, reusing one that exists
// or making a new one. The result does not tell the two apart, so a caller that needs to know for
// an undo must find out beforehand.
std::expected<void, R5Error> create_restored_dir(platform::FileSystem& fs, AnchorDirRecord& record,
                                                 const fs::path& workspace_dir) {
  constexpr auto bad = R5Error::AnchorRootUnprotected;
  auto restored = restored_file_name(record.anchor_dir, workspace_dir);
  if (!restored) return Fail(restored.error());
  auto present = inspect_workspace_entry(record.anchor_dir, *restored, true, true);
  if (!present) return Fail(bad);
  if (*present) {
    if (!protect_existing(*restored)) return Fail(bad);
    record.anchor_dir = *restored;
    return {};
  }
  auto again = inspect_workspace_entry(record.anchor_dir, *restored, true, true);
  if (!again) return Fail(bad);
  // The folder was absent a moment ago, so one that is here now was made by somebody else and is
  // not adopted.
  if (*again) return Fail(R5Error::WorkspaceTampered);
  if (!durability::create_dir_durably(fs, *restored, record.notices)) return Fail(bad);
  if (!restrict_path_acl(*restored, true)) {
    (void)fs.remove_directory(*restored);  // best effort: it was just made and is empty
    return Fail(bad);
  }
  record.anchor_dir = *restored;
  return {};
}

// The 16 random bytes become 32 lower-case hex digits after the prefix, exactly the form
// is_backup_temp_name accepts. A change to the name must be made in both places, or folders left
// by a stopped restore would no longer be found and removed.
std::expected<fs::path, BackupError> create_backup_temp_dir(platform::FileSystem& fs, const fs::path& parent) {
  if (!database::validate_path_components(parent)) return std::unexpected(BackupError::Internal);
  auto random = platform::random_bytes<16>();
  if (!random) return std::unexpected(BackupError::Internal);
  const fs::path dir = parent / (std::string(kBackupTempPrefix) + hex_lower(*random));
  if (!fs.create_directory(dir)) return std::unexpected(BackupError::Internal);
  return dir;
}

std::expected<std::unique_ptr<platform::WritableFile>, BackupError> create_file_exclusive(platform::FileSystem& fs,
                                                                                          const fs::path& path) {
  auto file = fs.create_new_file(path);
  if (!file) return std::unexpected(BackupError::Internal);
  return std::move(*file);
}

// Hands back the open file rather than a yes or no, so the caller reads the very file that was
// probed. An absent file is an error here.
std::expected<platform::ReadOnlyFile, R5Error> probe_file_openable(const fs::path& root, const fs::path& path) {
  if (auto exists = inspect_workspace_entry(root, path, false, false); !exists) return Fail(exists.error());
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return Fail(R5Error::WorkspacePathNotContained);
  return std::move(*file);
}

// Accepts "checkpoint-" (11 characters), 32 lower-case hex digits and one of two endings, so a
// database name has 46 characters and a record name 50. The length test comes first because the
// substr calls below rely on it. A longer ending such as ".db-journal" is refused.
bool is_checkpoint_file_name(const fs::path& path) {
  const std::string name = path.filename().string();
  constexpr std::string_view prefix = "checkpoint-";
  if (name.size() < prefix.size() + 32 || name.compare(0, prefix.size(), prefix) != 0) return false;
  if (!is_lower_hex_text(std::string_view(name).substr(prefix.size(), 32))) return false;
  const std::string_view suffix = std::string_view(name).substr(prefix.size() + 32);
  return suffix == ".db" || suffix == ".record";
}

std::expected<SessionStateSnapshot, R5Error> read_fenced_session_state(durability::WorkspaceConnectionCell& cell) {
  auto guard = cell.lock();
  if (!guard) return Fail(R5Error::R5SessionFenced);
  // Both values are copied under one lock, so they belong to the same moment. Only the anchor
  // state is read and the connection is not used.
  return SessionStateSnapshot{(*guard)->anchor_state.committed, (*guard)->anchor_state.keymeta_digest};
}

std::expected<void, R5Error> retire_session_connection(durability::WorkspaceConnectionCell& cell) {
  // The placeholder is opened before the lock is taken and before the record is touched, so a
  // failure here leaves the session exactly as it was.
  auto memory = database::open_memory_database();
  if (!memory) return Fail(R5Error::R5WriteFailed);
  auto guard = cell.lock();
  if (!guard) return Fail(R5Error::R5SessionFenced);
  durability::WorkspaceConnection& record = **guard;
  // The verification below runs its statements under the Open mode. When it fails, the record
  // keeps its old connection and the authorizer goes back to Locked.
  if (auto mode = database::set_workspace_authorizer(record, database::AuthorizerMode::Open); !mode) {
    return Fail(mode.error());
  }
  if (auto verified = database::verify_workspace_connection(record); !verified) {
    (void)database::set_workspace_authorizer(record, database::AuthorizerMode::Locked);
    return Fail(verified.error());
  }
  // Must come before the exchange: the snapshot belongs to the old connection, and afterwards the
  // record holds only the placeholder.
  database::close_kept_snapshot(record);
  // The record holds a valid connection object at every moment, and closing the old one lets go of
  // the database file before the files are replaced.
  sqlite::Connection old = std::exchange(record.connection, std::move(*memory));
  old.close();
  record.change_log.clear();  // their temporary tables went with the old connection
  return {};
}

// Works in two halves. First the live files are copied to the stash and described in a durable
// record, with the live set untouched. Then the anchor, the prepared files and the side files are
// changed. It does not undo anything itself: on failure the caller reads context.stashed_flag to
// learn whether the record was written and roll_back_publication is needed.
std::expected<void, BackupError> publish_restored_file_set(platform::FileSystem& fs, PublicationContext& context,
                                                           NoticeList& notices) {
  const auto internal = std::unexpected(BackupError::Internal);
  const fs::path& ws = context.workspace_dir;
  for (std::string_view name : kRestoreFileSet) {
    const fs::path live = ws / name;
    auto present = inspect_workspace_entry(ws, live, false, true);
    if (!present) return internal;
    if (!*present) continue;
    // Copied and not moved, so a stop before the record is written leaves a complete live set and
    // a stash that can simply be deleted.
    if (!durability::copy_file_durably(fs, ws, live, context.stash_dir, context.stash_dir / name, notices,
                                       restore_inspector())) {
      return internal;
    }
    context.stashed.emplace_back(name);
  }
  if (!durability::flush_directory(fs, context.stash_dir, notices)) return internal;

  // The committed record: from here on a stop anywhere is undone from it.
  PublicationRecord& record = context.record;
  record.stage = PublicationRecord::Stage::kCommitted;
  for (std::size_t i = 0; i < kRestoreFileSet.size(); ++i) {
    record.stashed[i].reset();
    const std::string_view name = kRestoreFileSet[i];
    // A name that was not in the workspace keeps an empty slot, which the rollback reads as an
    // order to delete whatever the publication put under that name.
    if (std::find(context.stashed.begin(), context.stashed.end(), name) == context.stashed.end()) continue;
    // The digest is taken from the stash copy, the file the rollback will read, so it also vouches
    // for what the copy left on disk.
    auto digest = durability::file_sha256(context.stash_dir, context.stash_dir / name, restore_inspector());
    if (!digest) return internal;
    record.stashed[i].emplace();
    std::copy(digest->begin(), digest->end(), record.stashed[i]->begin());
  }
  if (!durability::write_file_durably(fs, context.stash_dir / kPublicationRecordName,
                                      encode_publication_record(record), notices)) {
    return internal;
  }
  context.stashed_flag = true;

  // The anchor goes first, and until the renames are done it can stand beside the old database.
  // That is acceptable only because the record already on disk lets the whole step be undone.
  if (!durability::write_file_durably(fs, context.anchor_path, context.anchor_bytes, notices)) return internal;
  for (std::string_view name : {kRestoreFileSet[0], kRestoreFileSet[1], kRestoreFileSet[2]}) {
    if (!durability::rename_durably(fs, context.prepared_dir / name, ws / name, notices)) return internal;
  }
  // The other names of the set have no prepared file. Any that remain belong to the replaced
  // database and must not stay beside the new one.
  for (std::string_view name : {kRestoreFileSet[3], kRestoreFileSet[4], kRestoreFileSet[5]}) {
    const fs::path side = ws / name;
    auto present = inspect_workspace_entry(ws, side, false, true);
    if (!present) return internal;
    if (*present && !fs.remove_file(side)) return internal;
  }
  // The side files were removed without a flush of their own, so this one makes their removal
  // last.
  if (!durability::flush_directory(fs, ws, notices)) return internal;
  return {};
}

namespace {

constexpr std::array<std::uint8_t, 8> kRecordMagic = {'T', 'V', 'R', 'S', 'T', 'P', 'B', '1'};
// The size of everything but the previous anchor and the seal: magic, four single bytes, two ids,
// one 32-byte slot per name and the anchor length. With six names that is 8 + 4 + 16 + 16 + 192 +
// 4 = 240, so the shortest record with its seal has 272 bytes.
constexpr std::size_t kRecordFixed = 8 + 4 + 16 + 16 + kRestoreFileSet.size() * 32 + 4;
constexpr std::size_t kRecordAnchorLimit = 65536;

// Most significant byte first, the order parse_publication_record reads: 258 is written as 0, 0,
// 1, 2.
void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// This test decides which folders settle_interrupted_restores may delete, so it demands the exact
// length, the prefix and lower-case hex to the end.
bool is_backup_temp_name(std::string_view name) {
  return name.size() == kBackupTempPrefix.size() + 32 && name.substr(0, kBackupTempPrefix.size()) == kBackupTempPrefix &&
         is_lower_hex_text(name.substr(kBackupTempPrefix.size()));
}

// The restored anchor folder a record names, and the anchor folder above it.
struct RestoredPaths {
  fs::path anchor_dir;
  fs::path restored;
  // The anchor file inside `restored`, not the one in `anchor_dir`.
  fs::path anchor_path;
};

// Works the paths out again from the workspace id and the present workspace folder. The record
// stores no path, so its content cannot lead the rollback to an arbitrary place.
std::expected<RestoredPaths, R5Error> restored_paths(const platform::EnvironmentReader& environment,
                                                     const fs::path& workspace_dir, const PublicationRecord& record) {
  auto anchor_dir = anchor_dir_path(environment, record.workspace_id);
  if (!anchor_dir) return Fail(anchor_dir.error());
  auto restored = restored_file_name(*anchor_dir, workspace_dir);
  if (!restored) return Fail(restored.error());
  RestoredPaths paths{*anchor_dir, *restored, {}};
  paths.anchor_path = durability::anchor_file_path(*restored, record.workspace_id);
  return paths;
}

// Absence is the answer false. An entry that the inspection refuses is an error, so callers never
// mistake it for an absent one.
std::expected<bool, R5Error> exists_as(const fs::path& root, const fs::path& path, bool folder) {
  return inspect_workspace_entry(root, path, folder, true);
}

// Removes `path` (a plain file inside `root`) when it is there.
std::expected<void, R5Error> remove_if_there(platform::FileSystem& fs, const fs::path& root, const fs::path& path) {
  auto there = exists_as(root, path, false);
  if (!there) return Fail(there.error());
  // The folder is not flushed here. A caller that needs the removal to last flushes it afterwards.
  if (*there && !fs.remove_file(path)) return Fail(R5Error::R5DurableIoFailed);
  return {};
}

}  // namespace

std::vector<std::uint8_t> encode_publication_record(const PublicationRecord& record) {
  std::vector<std::uint8_t> out(kRecordMagic.begin(), kRecordMagic.end());
  out.push_back(static_cast<std::uint8_t>(record.stage));
  out.push_back(record.made_restored_dir ? 1 : 0);
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < record.stashed.size(); ++i) {
    // Bit i stands for name i of kRestoreFileSet, so a stash of names 0 and 2 gives the mask 5.
    // Changing the order of the set would change the meaning of records already on disk.
    if (record.stashed[i]) mask = static_cast<std::uint8_t>(mask | (1u << i));
  }
  out.push_back(mask);
  out.push_back(record.previous_anchor ? 1 : 0);
  out.insert(out.end(), record.workspace_id.begin(), record.workspace_id.end());
  out.insert(out.end(), record.staging_id.begin(), record.staging_id.end());
  for (const auto& digest : record.stashed) {
    if (digest) {
      out.insert(out.end(), digest->begin(), digest->end());
    } else {
      // An absent file still takes up its slot, which keeps every later offset fixed. The mask,
      // not the zeros, says that there is no digest.
      out.insert(out.end(), 32, 0);
    }
  }
  // An anchor that was present but empty differs from none at all: both have length 0, but only
  // the first sets the flag byte.
  const std::size_t anchor_size = record.previous_anchor ? record.previous_anchor->size() : 0;
  put32(out, static_cast<std::uint32_t>(anchor_size));
  if (record.previous_anchor) out.insert(out.end(), record.previous_anchor->begin(), record.previous_anchor->end());
  // The seal covers all bytes before it, so a record cut short or damaged on disk is recognised
  // before any field is used.
  const Sha256Digest seal = sha256(std::span<const std::uint8_t>(out));
  out.insert(out.end(), seal.begin(), seal.end());
  return out;
}

std::expected<PublicationRecord, R5Error> parse_publication_record(std::span<const std::uint8_t> bytes) {
  constexpr auto bad = R5Error::RecoveryPublishInconsistent;
  // With this minimum every fixed field lies inside the input, so the reads below need no bounds
  // checks of their own until the anchor.
  if (bytes.size() < kRecordFixed + 32) return Fail(bad);
  const auto body = bytes.first(bytes.size() - 32);
  const Sha256Digest seal = sha256(body);
  if (!std::equal(seal.begin(), seal.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body.size()))) {
    return Fail(bad);
  }
  if (!std::equal(kRecordMagic.begin(), kRecordMagic.end(), bytes.begin())) return Fail(bad);
  PublicationRecord record;
  const std::uint8_t stage = bytes[8];
  const std::uint8_t made = bytes[9];
  const std::uint8_t mask = bytes[10];
  const std::uint8_t has_anchor = bytes[11];
  // The mask may have bits only for names that exist: with six names, 64 and above is refused.
  if ((stage != 1 && stage != 2) || made > 1 || mask >= (1u << kRestoreFileSet.size()) || has_anchor > 1) {
    return Fail(bad);
  }
  record.stage = static_cast<PublicationRecord::Stage>(stage);
  record.made_restored_dir = made == 1;
  std::size_t at = 12;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, record.workspace_id.begin());
  at += 16;
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 16, record.staging_id.begin());
  at += 16;
  // The offset moves on in the loop header, so `continue` also steps over the slot of an absent
  // file.
  for (std::size_t i = 0; i < kRestoreFileSet.size(); ++i, at += 32) {
    if ((mask & (1u << i)) == 0) continue;
    record.stashed[i].emplace();
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), 32, record.stashed[i]->begin());
  }
  const std::size_t anchor_size = (std::size_t{bytes[at]} << 24) | (std::size_t{bytes[at + 1]} << 16) |
                                  (std::size_t{bytes[at + 2]} << 8) | std::size_t{bytes[at + 3]};
  at += 4;
  // The length must account for the body exactly, with no bytes left over. With six names and a
  // 100-byte anchor the body is 340 bytes and the file 372.
  if (anchor_size > kRecordAnchorLimit || at + anchor_size != body.size()) return Fail(bad);
  if (has_anchor == 0 && anchor_size != 0) return Fail(bad);
  // A planned record is written before anything is stashed, so one that lists stashed files or an
  // earlier anchor contradicts itself.
  if (record.stage == PublicationRecord::Stage::kPlanned && (mask != 0 || has_anchor != 0)) return Fail(bad);
  if (has_anchor == 1) {
    record.previous_anchor.emplace(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  }
  return record;
}

// Gives the same path as prepare_anchor_dir without creating or checking any level. The two must
// stay in step, or a rollback would look for the anchors in another folder.
std::expected<fs::path, R5Error> anchor_dir_path(const platform::EnvironmentReader& environment,
                                                 const std::array<std::uint8_t, 16>& workspace_id) {
  const auto root = platform::resolve_app_data_root(environment ? environment : platform::process_environment());
  if (!root || root->empty()) return Fail(R5Error::AnchorRootUnprotected);
  return *root / platform::kProductFolderName / kAnchorsFolderName / hex_lower(workspace_id);
}

std::expected<void, R5Error> remove_restored_dir(platform::FileSystem& fs, const fs::path& anchor_dir,
                                                 const fs::path& restored, NoticeList& notices) {
  auto there = exists_as(anchor_dir, restored, true);
  if (!there) return Fail(there.error());
  // A folder already gone counts as success, so an undo that was stopped after this step can run
  // again.
  if (!*there) return {};
  if (auto tree = database::check_workspace_tree(anchor_dir, restored); !tree) return Fail(tree.error());
  if (!fs.remove_tree(restored)) return Fail(R5Error::R5DurableIoFailed);
  return durability::flush_directory(fs, anchor_dir, notices);
}

// Returns the workspace to its state before the publication and can be repeated after a stop at
// any point, because it only reads the stash and works from copies. A planned record touched no
// live file, so for it only a restored folder made by the restore is removed.
std::expected<void, R5Error> roll_back_publication(platform::FileSystem& fs,
                                                   const platform::EnvironmentReader& environment,
                                                   const fs::path& ws, const fs::path& stash_dir,
                                                   const fs::path& scratch_dir, const PublicationRecord& record,
                                                   NoticeList& notices) {
  auto paths = restored_paths(environment, ws, record);
  if (!paths) return Fail(paths.error());
  if (record.stage == PublicationRecord::Stage::kCommitted) {
    // The stash must be whole before anything is put back from it.
    for (std::size_t i = 0; i < kRestoreFileSet.size(); ++i) {
      if (!record.stashed[i]) continue;
      auto digest = durability::file_sha256(stash_dir, stash_dir / kRestoreFileSet[i], restore_inspector());
      // Every stashed file is checked before the first live file changes, so a damaged stash is
      // refused with the workspace left as it stands.
      if (!digest || !std::equal(digest->begin(), digest->end(), record.stashed[i]->begin())) {
        return Fail(R5Error::RecoveryPublishInconsistent);
      }
    }
    auto scratch = exists_as(ws, scratch_dir, true);
    if (!scratch) return Fail(scratch.error());
    if (!*scratch) {
      if (!fs.create_directory(scratch_dir)) return Fail(R5Error::R5DurableIoFailed);
      if (auto f = durability::flush_directory(fs, ws, notices); !f) return f;
    }
    for (std::size_t i = 0; i < kRestoreFileSet.size(); ++i) {
      const fs::path live = ws / kRestoreFileSet[i];
      if (!record.stashed[i]) {
        if (auto removed = remove_if_there(fs, ws, live); !removed) return removed;
        continue;
      }
      const fs::path copy = scratch_dir / kRestoreFileSet[i];
      // An undo that was stopped earlier may have left a partial copy under this name.
      if (auto removed = remove_if_there(fs, scratch_dir, copy); !removed) return removed;
      if (auto c = durability::copy_file_durably(fs, stash_dir, stash_dir / kRestoreFileSet[i], scratch_dir, copy,
                                                 notices, restore_inspector());
          !c) {
        return c;
      }
      // Each live file is replaced by a rename of a finished copy, so a stop leaves either the
      // published file or the old one under the name, not a half-written one.
      if (auto moved = durability::rename_durably(fs, copy, live, notices); !moved) return moved;
    }
  }
  // A folder that the restore made goes away with the new anchor in it. One that existed before
  // stays, and only its anchor file is put back, or removed when there was none.
  if (record.made_restored_dir) {
    if (auto removed = remove_restored_dir(fs, paths->anchor_dir, paths->restored, notices); !removed) return removed;
  } else if (record.stage == PublicationRecord::Stage::kCommitted) {
    auto there = exists_as(paths->anchor_dir, paths->restored, true);
    if (!there) return Fail(there.error());
    if (*there) {
      if (record.previous_anchor) {
        if (auto w = durability::write_file_durably(fs, paths->anchor_path, *record.previous_anchor, notices); !w) {
          return w;
        }
      } else {
        if (auto removed = remove_if_there(fs, paths->restored, paths->anchor_path); !removed) return removed;
        if (auto f = durability::flush_directory(fs, paths->restored, notices); !f) return f;
      }
    }
  }
  // Makes the removals among the live files last before the caller deletes the record that could
  // repeat them.
  return durability::flush_directory(fs, ws, notices);
}

// Runs in two passes: the first undoes every restore that left a record, the second deletes all
// temporary folders. They are kept apart because an undo uses a second temporary folder, named by
// the staging id, which must not be deleted before it is finished with.
std::expected<void, R5Error> settle_interrupted_restores(platform::FileSystem& fs,
                                                         const platform::EnvironmentReader& environment,
                                                         const fs::path& ws, NoticeList& notices) {
  if (auto valid = database::validate_path_components(ws); !valid) return Fail(valid.error());
  auto listing = platform::list_directory(ws);
  // Without a listing nobody can tell whether a record is waiting, so the result is "pending" and
  // not "nothing to do".
  if (!listing) return Fail(R5Error::RecoveryPublishPending);
  std::vector<fs::path> folders;
  for (const platform::DirectoryEntry& entry : *listing) {
    if (entry.type != platform::FileType::kDirectory || !is_backup_temp_name(entry.name)) continue;
    const fs::path folder = ws / entry.name;
    // All the folders are checked before the first undo, so one with refused content stops the
    // call while nothing has changed yet.
    if (auto tree = database::check_workspace_tree(ws, folder); !tree) return Fail(tree.error());
    folders.push_back(folder);
  }
  for (const fs::path& folder : folders) {
    const fs::path record_path = folder / kPublicationRecordName;
    auto there = exists_as(folder, record_path, false);
    if (!there) return Fail(there.error());
    // No record means that the publication had not begun to change live files. The folder is only
    // a leftover for the second pass.
    if (!*there) continue;
    // The 33 is the 32-byte seal and one spare byte, so the largest valid record fits below the
    // limit.
    auto bytes = fs.read_file(record_path, kRecordFixed + kRecordAnchorLimit + 33);
    if (!bytes) return Fail(R5Error::R5DurableIoFailed);
    auto record = parse_publication_record(*bytes);
    if (!record) return Fail(record.error());
    const fs::path scratch = ws / (std::string(kBackupTempPrefix) + hex_lower(record->staging_id));
    if (auto undone = roll_back_publication(fs, environment, ws, folder, scratch, *record, notices); !undone) {
      return undone;
    }
    // The undo is on disk before its record goes: a stop here undoes it again.
    if (!fs.remove_file(record_path)) return Fail(R5Error::R5DurableIoFailed);
    // The removal must be on disk before the second pass deletes the stash. A record that came
    // back without its stashed files would fail the digest check and block every later call.
    if (auto f = durability::flush_directory(fs, folder, notices); !f) return f;
    if (record->stage == PublicationRecord::Stage::kCommitted) {
      durability::push_notice_once(notices, kInterruptedRestoreUndone, durability::kNoticeProblem);
    }
  }
  bool removed_any = false;
  // Listed afresh because a rollback may have created a scratch folder that the first listing does
  // not contain.
  auto again = platform::list_directory(ws);
  if (!again) return Fail(R5Error::RecoveryPublishPending);
  for (const platform::DirectoryEntry& entry : *again) {
    if (entry.type != platform::FileType::kDirectory || !is_backup_temp_name(entry.name)) continue;
    const fs::path folder = ws / entry.name;
    if (auto tree = database::check_workspace_tree(ws, folder); !tree) return Fail(tree.error());
    if (!fs.remove_tree(folder)) return Fail(R5Error::R5DurableIoFailed);
    removed_any = true;
  }
  // In the usual case of no leftovers there is neither a flush nor a notice.
  if (removed_any) {
    if (auto f = durability::flush_directory(fs, ws, notices); !f) return f;
    durability::push_notice_once(notices, kRestoreLeftoversRemoved, durability::kNoticeCompleted);
  }
  return {};
}

}  // namespace tovren::r5
