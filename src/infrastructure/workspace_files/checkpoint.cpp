// Taking and verifying the encrypted checkpoint. Each step answers the first
// failure; the record's two versions mark how far a checkpoint got.
#include "infrastructure/workspace_files/checkpoint.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/durable_file.h"
#include "infrastructure/durability/file_copy.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/workspace_files/integrity_check.h"
#include "platform/random.h"

namespace tovren::r5 {
namespace {

namespace fs = std::filesystem;
using durability::AnchorMark;
using durability::AnchorRecoveryRecord;
using durability::AnchorState;
using durability::WorkspaceConnection;

constexpr std::string_view kCheckpointPrefix = "checkpoint-";
constexpr std::size_t kRecordReadLimit = durability::kAnchorMaxFileSize;

const durability::EntryInspector& inspector() {
  static const durability::EntryInspector inspect = database::inspect_workspace_entry;
  return inspect;
}

platform::FileSystem& file_system(const CheckpointEnvironment& env) {
  return env.fs != nullptr ? *env.fs : platform::real_file_system();
}

std::expected<CheckpointId, R5Error> draw_id(const CheckpointEnvironment& env) {
  if (env.draw_id) return env.draw_id();
  auto bytes = platform::random_bytes<16>();
  if (!bytes) return std::unexpected(R5Error::R5RandomFailed);
  return *bytes;
}

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The record of a checkpoint of `connection` with the given digests.
AnchorState checkpoint_record(const WorkspaceConnection& connection, const CheckpointId& id,
                              const Sha256Digest& copy_digest, const Sha256Digest& source_digest) {
  const AnchorState& live = connection.anchor_state;
  AnchorState record;
  record.committed = live.committed;
  record.keymeta_generation = live.keymeta_generation;
  record.keymeta_digest = live.keymeta_digest;
  AnchorRecoveryRecord recovery;
  recovery.id = id;
  recovery.value1 = copy_digest;
  recovery.value2 = source_digest;
  recovery.kind = 0;
  record.recovery1 = recovery;
  return record;
}

std::expected<void, R5Error> seal_and_write(platform::FileSystem& fs, const WorkspaceConnection& connection,
                                            const fs::path& record_path, const AnchorState& record,
                                            durability::NoticeList& notices) {
  auto sealed = durability::seal_anchor(connection.anchor_key(), record);
  if (!sealed) return std::unexpected(sealed.error());
  return durability::write_file_durably(fs, record_path, *sealed, notices);
}

// Opens the copy read-only with the data key, runs the integrity check and
// compares the copy's write counter, digest and row count with `mark`. The
// copy is closed on every path.
std::expected<void, R5Error> check_copy_against(const WorkspaceConnection& connection, const fs::path& anchors_dir,
                                                const fs::path& copy_path, std::uint32_t dek_generation,
                                                const AnchorMark& mark) {
  if (auto set = database::check_workspace_file_set(anchors_dir, copy_path, true); !set) {
    return std::unexpected(set.error());
  }
  const auto key = connection.data_key.span();
  if (key.size() != 32) return std::unexpected(R5Error::KeyApplyFailed);
  auto copy = database::open_keyed_database_file(copy_path, database::DataKeyView(key.data(), 32),
                                                 database::KeyedAccess::kReadOnly);
  if (!copy) return std::unexpected(copy.error());
  auto checked = check_database_integrity(*copy, key, dek_generation);
  copy->close();
  if (!checked) return std::unexpected(checked.error());
  if (checked->txn.seq != mark.seq || checked->txn.nonce != mark.nonce || checked->digest.digest != mark.digest ||
      checked->digest.item_count != mark.row_count) {
    return std::unexpected(R5Error::WorkspaceTampered);
  }
  return {};
}

// The record file's bytes, at most 1024 of them.
std::expected<std::vector<std::uint8_t>, R5Error> read_record(platform::FileSystem& fs, const fs::path& record_path) {
  auto bytes = fs.read_file(record_path, kRecordReadLimit);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().kind) {
    case platform::PlatformErrorKind::kTooLarge:
      return std::unexpected(R5Error::AnchorInvalid);
    case platform::PlatformErrorKind::kNotFound:
    case platform::PlatformErrorKind::kAccessDenied:
    case platform::PlatformErrorKind::kIsLink:
      return std::unexpected(R5Error::WorkspacePathNotContained);
    default:
      return std::unexpected(R5Error::RecoveryVerifyFailed);
  }
}

// Component-by-component equality, byte for byte.
bool same_path(const fs::path& a, const fs::path& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const fs::path& x, const fs::path& y) { return x.native() == y.native(); });
}

}  // namespace

CheckpointPaths checkpoint_paths(const fs::path& anchors_dir, const CheckpointId& id) {
  const std::string stem = std::string(kCheckpointPrefix) + hex_lower(id);
  return CheckpointPaths{anchors_dir / (stem + ".db"), anchors_dir / (stem + ".record")};
}

std::expected<CheckpointPaths, R5Error> take_encrypted_checkpoint(WorkspaceConnection& connection,
                                                                  std::uint32_t dek_generation,
                                                                  durability::NoticeList& notices,
                                                                  const CheckpointEnvironment& env) {
  platform::FileSystem& fs = file_system(env);
  const fs::path& workspace_dir = connection.workspace_dir;
  const fs::path& anchors_dir = connection.anchors_dir;
  const fs::path source = database::WorkspaceFileSet::database_in(workspace_dir);

  // 1. The source is a sound file of a sound file set.
  if (auto set = database::check_workspace_file_set(workspace_dir, source, true); !set) {
    return std::unexpected(set.error());
  }
  if (auto entry = database::inspect_workspace_entry(workspace_dir, source, false, false); !entry) {
    return std::unexpected(entry.error());
  }
  // 2. Whatever the closed connection left in the system's buffers reaches
  // the disk before the copy is read.
  if (!fs.sync_file(source)) return std::unexpected(R5Error::R5DurableIoFailed);
  // 3. The source digest.
  auto source_digest = durability::file_sha256(workspace_dir, source, inspector());
  if (!source_digest) return std::unexpected(source_digest.error());

  // 4. Fresh names; a name already taken is never reused or overwritten.
  auto id = draw_id(env);
  if (!id) return std::unexpected(id.error());
  const CheckpointPaths paths = checkpoint_paths(anchors_dir, *id);
  for (const fs::path* path : {&paths.copy, &paths.record}) {
    auto present = database::inspect_workspace_entry(anchors_dir, *path, false, true);
    if (!present) return std::unexpected(present.error());
    if (*present) return std::unexpected(R5Error::RecoveryPublishInconsistent);
  }

  // 5. The first record, with a zero copy digest: it never verifies.
  AnchorState record = checkpoint_record(connection, *id, Sha256Digest{}, *source_digest);
  if (auto written = seal_and_write(fs, connection, paths.record, record, notices); !written) {
    return std::unexpected(written.error());
  }

  // 6. The copy, flushed with its folder.
  if (env.progress) env.progress(1);
  if (auto copied = durability::copy_file_durably(fs, workspace_dir, source, anchors_dir, paths.copy, notices,
                                                  inspector());
      !copied) {
    return std::unexpected(copied.error());
  }

  // 7. The copy is the source, and the source did not change meanwhile.
  auto copy_digest = durability::file_sha256(anchors_dir, paths.copy, inspector());
  if (!copy_digest) return std::unexpected(copy_digest.error());
  if (*copy_digest != *source_digest) return std::unexpected(R5Error::WorkspaceTampered);
  auto source_again = durability::file_sha256(workspace_dir, source, inspector());
  if (!source_again) return std::unexpected(source_again.error());
  if (*source_again != *source_digest) return std::unexpected(R5Error::WorkspaceTampered);

  // 8, 9. The copy opens with the data key and shows the committed mark.
  if (env.progress) env.progress(2);
  if (auto sound = check_copy_against(connection, anchors_dir, paths.copy, dek_generation, record.committed);
      !sound) {
    return std::unexpected(sound.error());
  }

  // 10. The final record, with the copy digest.
  if (!record.recovery1) return std::unexpected(R5Error::RecoveryPublishInconsistent);
  record.recovery1->value1 = *source_digest;
  if (auto written = seal_and_write(fs, connection, paths.record, record, notices); !written) {
    return std::unexpected(written.error());
  }

  // 11. Everything once more, as read back from disk.
  if (env.progress) env.progress(3);
  if (auto verified = verify_checkpoint(connection, paths.copy, paths.record, dek_generation, env); !verified) {
    return std::unexpected(verified.error());
  }
  durability::push_notice_once(notices, kCheckpointVerifiedNotice, durability::kNoticeCompleted);
  return paths;
}

std::expected<void, R5Error> verify_checkpoint(const WorkspaceConnection& connection, const fs::path& copy_path,
                                               const fs::path& record_path, std::uint32_t dek_generation,
                                               const CheckpointEnvironment& env) {
  const fs::path& anchors_dir = connection.anchors_dir;

  // 1-3. The record, opened under the anchor key.
  if (auto entry = database::inspect_workspace_entry(anchors_dir, record_path, false, false); !entry) {
    return std::unexpected(entry.error());
  }
  auto bytes = read_record(file_system(env), record_path);
  if (!bytes) return std::unexpected(bytes.error());
  auto record = durability::open_anchor_record(*bytes, connection.anchor_key());
  if (!record) return std::unexpected(record.error());
  if (!record->recovery1) return std::unexpected(R5Error::RecoveryPublishInconsistent);
  const AnchorRecoveryRecord& recovery = *record->recovery1;

  // 4. The workspace's key metadata binds to the recorded state.
  auto meta = durability::read_keymeta(connection.workspace_dir, inspector());
  if (!meta) return std::unexpected(meta.error());
  if (auto bound = durability::check_keymeta_binding(*meta, *record); !bound) {
    return std::unexpected(bound.error());
  }

  // 5. The copy is the one the record names, and its digest is the recorded
  // one, which is the source's.
  if (!same_path(copy_path, checkpoint_paths(anchors_dir, recovery.id).copy)) {
    return std::unexpected(R5Error::RecoveryPublishInconsistent);
  }
  if (recovery.value1 != recovery.value2 || all_zero(recovery.value1)) {
    return std::unexpected(R5Error::RecoveryPublishInconsistent);
  }
  auto copy_digest = durability::file_sha256(anchors_dir, copy_path, inspector());
  if (!copy_digest) return std::unexpected(copy_digest.error());
  if (*copy_digest != recovery.value1) return std::unexpected(R5Error::RecoveryPublishInconsistent);

  // 6. The copy itself.
  return check_copy_against(connection, anchors_dir, copy_path, dek_generation, record->committed);
}

}  // namespace tovren::r5
