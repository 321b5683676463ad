// The encrypted checkpoint taken before a migration changes an existing
// workspace: a byte-for-byte copy of the still-encrypted "workspace.db" in the
// workspace's anchors folder, "checkpoint-<32 hex>.db", beside its sealed
// record "checkpoint-<32 hex>.record" (an anchor record under the workspace's
// anchor key whose first recovery record carries the checkpoint id, the copy
// digest and the source digest).
//
// Invariants:
// - the source is never written: it is flushed, read and digested only;
// - the record is written first with a zero copy digest and rewritten with
//   the copy digest only after the copy was flushed, digested and opened; a
//   record whose copy digest is zero or differs from its source digest never
//   verifies, so an interrupted checkpoint can never pass for a good one;
// - no key material reaches any SQL text here: the copy is opened with the
//   keyed open of the database layer;
// - a failure leaves the checkpoint files written so far in place (they are
//   never removed here), never a partial copy or a temporary file.
//
// Threads: the caller holds the connection record's mutex, and no SQLite
// connection is open on "workspace.db" while a checkpoint is taken.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "platform/file_system.h"

namespace tovren::r5 {

using durability::R5Error;

using CheckpointId = std::array<std::uint8_t, 16>;

inline constexpr std::string_view kCheckpointVerifiedNotice = "R5_ENCRYPTED_CHECKPOINT_VERIFIED";

struct CheckpointPaths {
  std::filesystem::path copy;
  std::filesystem::path record;
};

// What a checkpoint touches besides the connection record: the file-system
// port for every flush, write and copy, and the source of checkpoint ids
// (16 random bytes; R5_RANDOM_FAILED when none could be drawn).
struct CheckpointEnvironment {
  platform::FileSystem* fs = nullptr;  // null: the real file system
  std::function<std::expected<CheckpointId, R5Error>()> draw_id;  // empty: the system random source
  // Told as each long part of take_encrypted_checkpoint starts: 1 the copy,
  // 2 the check of the copy, 3 the check of the copy read back.
  std::function<void(int part)> progress;
};

// "checkpoint-<hex id>.db" and ".record" in `anchors_dir`.
CheckpointPaths checkpoint_paths(const std::filesystem::path& anchors_dir, const CheckpointId& id);

// Takes and verifies a checkpoint of the workspace of `connection` (its
// workspace folder, anchors folder, keys and committed mark), with the
// data-key generation of the key-metadata file. On success adds
// R5_ENCRYPTED_CHECKPOINT_VERIFIED (level 0) once to `notices` and answers
// both paths. Codes: those of the file-set and entry checks;
// R5_DURABLE_IO_FAILED (the source cannot be flushed; a record write);
// RECOVERY_PUBLISH_INCONSISTENT (a file of the drawn name exists);
// RECOVERY_COPY_FAILED and WORKSPACE_PATH_NOT_CONTAINED (copy and digests);
// WORKSPACE_TAMPERED (a digest changed during the copy, or the copy's write
// counter, digest or row count differ from the committed mark); the codes of
// seal_anchor, the keyed open, the integrity check and verify_checkpoint.
std::expected<CheckpointPaths, R5Error> take_encrypted_checkpoint(durability::WorkspaceConnection& connection,
                                                                  std::uint32_t dek_generation,
                                                                  durability::NoticeList& notices,
                                                                  const CheckpointEnvironment& env = {});

// Reads a checkpoint back from disk and checks it whole: the record opens
// under the connection's anchor key (at most 1024 bytes, else ANCHOR_INVALID;
// a read error RECOVERY_VERIFY_FAILED; a record that cannot be opened
// WORKSPACE_PATH_NOT_CONTAINED) and carries a recovery record; the
// key-metadata file of the workspace binds to the record's state; the copy
// bears the record's id in its name, its digest equals the record's copy
// digest, which equals the source digest and is not zero (else
// RECOVERY_PUBLISH_INCONSISTENT); the copy opens with the data key, passes the
// integrity check and shows the record's committed mark (else
// WORKSPACE_TAMPERED). Changes no file.
std::expected<void, R5Error> verify_checkpoint(const durability::WorkspaceConnection& connection,
                                               const std::filesystem::path& copy_path,
                                               const std::filesystem::path& record_path,
                                               std::uint32_t dek_generation, const CheckpointEnvironment& env = {});

}  // namespace tovren::r5
