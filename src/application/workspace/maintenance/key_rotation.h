// Rotation of the workspace data key: the database is re-encrypted under a
// fresh key into "workspace.db.rotate-new", proved equal to the live database
// (independent fingerprint, integrity check, write counter), and published
// with the new key metadata and a new anchor by durable renames in a fixed
// order. The session then continues on the rotated database without a new
// unlock.
//
// Crash safety: every durable step is announced in the live anchor first, so
// that after a crash at any point either the old secrets open the workspace
// (nothing published yet, or only leftovers that the next rotation sets
// aside) or the new ones do (the database is published; start-up reconciles
// the staged key metadata and anchor). Never neither.
//
// Invariants:
// - the connection is retired from the intent anchor on; a failure leaves it
//   retired (the session cannot write until it is locked and unlocked);
// - every key (new, old) and the attach statement live in wiped buffers;
// - nothing is removed: leftovers of earlier rotations are moved to
//   "<name>.abandoned-<32 hex>".
//
// Threads: the caller holds the workspace lease and the connection record's
// lock for the whole call. The result is the key-change result of the
// password-only re-key (notices, outcome none/complete/partial, the failure
// code or the new kit text).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "application/workspace/lifecycle/password_rekey.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/directory_sweep.h"
#include "platform/file_system.h"

namespace tovren::keys::maintenance {

using durability::R5Error;

inline constexpr std::string_view kRotateNewName = "workspace.db.rotate-new";
inline constexpr std::string_view kAbandonedInfix = r5::kSetAsideInfix;

inline constexpr std::string_view kRotationIncomplete = "R5_ROTATION_INCOMPLETE";
inline constexpr std::string_view kRotationAbandonedEvidence = "R5_ROTATION_ABANDONED_EVIDENCE_PRESERVED";
inline constexpr std::string_view kHistoricalBackupsDecryptable = "ROTATION_HISTORICAL_BACKUPS_REMAIN_DECRYPTABLE";
inline constexpr std::string_view kPredecessorRetained = "ROTATION_ENCRYPTED_PREDECESSOR_RETAINED_UNTIL_WRITE";
inline constexpr std::string_view kKitNotDelivered = "RECOVERY_KIT_GENERATED_NOT_DELIVERED";

// The durable steps at which a test can make the rotation fail (answer true)
// or kill the process. Each is called just before its step.
enum class RotationStep : std::uint8_t {
  kIntentAnchor = 0,      // live anchor with the password-change intent
  kExport,                // the re-encrypted copy
  kCopyVerified,          // the copy's checks passed, before it is flushed
  kAnnounceAnchor,        // live anchor announcing the new key metadata
  kPendingKeymeta,        // "workspace.keymeta.pending"
  kStagedAnchor,          // the staged anchor under the new key
  kPublishDatabase,       // rotate-new onto "workspace.db"
  kPublishKeymeta,        // pending key metadata onto "workspace.keymeta"
  kPublishAnchor,         // staged anchor onto the live anchor
  kReopen,                // the new session connection
};
inline constexpr std::uint8_t kRotationStepCount = 10;

struct RotationOptions {
  platform::FileSystem* file_system = nullptr;  // null: the real one
  std::function<bool(RotationStep)> fault;       // tests only
};

// The rotation proper, steps after the credential check: `current` is the key
// metadata that the credential opened (verify_session_secret) and whose data
// key equals the record's. `new_password` is sealed into the password slot,
// `recovery_digest` into the recovery slot. On success the record holds the
// new connection, key, salt and anchor state and is no longer retired.
KeyChangeResult rotate_data_key(durability::WorkspaceConnection& record, const durability::KeyMeta& current,
                               std::span<const std::uint8_t> new_password,
                               std::span<const std::uint8_t, 32> recovery_digest,
                               const RotationOptions& options = {});

// Re-encrypts the database of `connection` into the new file `target` (which
// must not exist) under `new_key` with SQLCipher's export. R5_DURABLE_IO_FAILED
// when the file cannot be created, WORKSPACE_PATH_NOT_CONTAINED for a path
// that is not UTF-8 or fails the entry check, R5_WRITE_FAILED for the attach,
// the export or the detach. The statement text is wiped on every path.
std::expected<void, R5Error> export_rotation_copy(platform::FileSystem& fs, sqlite::Connection& connection,
                                                  const std::filesystem::path& folder,
                                                  const std::filesystem::path& target,
                                                  std::span<const std::uint8_t, 32> new_key);

// Moves a leftover `path` (inside `folder`) to "<path>.abandoned-<32 hex>";
// absent: nothing. ROTATION_STALE when the new name exists. Pushes
// R5_ROTATION_ABANDONED_EVIDENCE_PRESERVED once.
std::expected<void, R5Error> preserve_abandoned_file(platform::FileSystem& fs, const std::filesystem::path& folder,
                                                     const std::filesystem::path& path,
                                                     durability::NoticeList& notices);

}  // namespace tovren::keys::maintenance
