// Settling a key change that a crash interrupted, and the checks the key
// change itself runs before it publishes. A rotation stages three
// replacements beside the live files ("workspace.db.rotate-new",
// "workspace.keymeta.pending" and the staged anchor "<id>.anchor.pending")
// and publishes them in a fixed order: the database, the key metadata (the
// old image kept first as "workspace.keymeta.superseded-r<generation>"), the
// anchor. Whatever mixture a crash leaves, the functions here either finish
// the publication or refuse it; they never take a step back.
//
// Also the settlement of the anchor's pending mark against the database after
// an interrupted write (resolve_write_intent), which every open runs, and the
// read-only query of the recovery-kit confirmation.
//
// Invariants:
// - a staged anchor is published only after it opened under the new key, is
//   clean for the new key metadata, and the live anchor (opened under the
//   predecessor's key) is exactly the one that announced it;
// - the superseded key metadata is written before the pending one replaces
//   the live file, and an existing superseded file is never overwritten;
// - every rename is a checked durable rename (move_into_place); nothing is
//   overwritten in place;
// - resolve_write_intent changes only the in-memory state; the caller writes
//   the anchor.
//
// Threads: everything but read_recovery_kit_confirmed runs before a session
// exists (unlock, restore) or under the session's lease and connection lock
// (the key change), on one blocking task; the caller holds the instance lock.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/outcome_codes.h"
#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "infrastructure/durability/workspace_connection.h"
#include "platform/file_system.h"

namespace tovren::r5 {

using durability::R5Error;

inline constexpr std::string_view kRotationFinalizedNotice = "R5_ROTATION_FINALIZED";
inline constexpr std::string_view kRotationKeymetaPublishedNotice = "R5_ROTATION_KEYMETA_PUBLISHED";
inline constexpr std::string_view kRecoveryKitReissueRequiredNotice = "RECOVERY_KIT_REISSUE_REQUIRED";
inline constexpr std::string_view kIntentAcknowledgedNotice = "R5_INTENT_ACKNOWLEDGED";
inline constexpr std::string_view kIntentDiscardedNotice = "R5_INTENT_DISCARDED";

inline constexpr std::string_view kRotateNewFileName = "workspace.db.rotate-new";
inline constexpr std::string_view kSupersededKeymetaPrefix = "workspace.keymeta.superseded-r";

// The staged anchor of a key change: the live anchor path of `anchor_dir` for
// the workspace id, followed by ".pending".
std::filesystem::path pending_anchor_path(const std::filesystem::path& anchor_dir,
                                          const std::array<std::uint8_t, 16>& workspace_id);

// "workspace.keymeta.superseded-r" followed by the generation in decimal.
std::string superseded_keymeta_name(std::uint64_t keymeta_generation);

// Reads the staged anchor of `anchor_dir` under `key` (the new data key, the
// workspace id and the new cipher salt): must-exist check (its code);
// WORKSPACE_PATH_NOT_CONTAINED when it cannot be opened; ANCHOR_INVALID for a
// read error or more than 1024 bytes; the codes of open_anchor_record. It must
// be clean for `expected` (its generation and image digest, nothing announced,
// nothing pending, no recovery record), else ROTATION_STALE. Changes nothing.
std::expected<durability::AnchorState, R5Error> read_pending_anchor(const durability::AnchorKey& key,
                                                                    const std::filesystem::path& anchor_dir,
                                                                    const durability::KeyMeta& expected);

// Proves that the live anchor of `anchor_dir` is the one that announced the
// rotation `staged` describes: `staged` carries a predecessor; the live anchor
// opens under the predecessor's data key and cipher salt (with the workspace
// id of `key`); both carry the same password-change intent; the live
// committed mark, generation and digest are the predecessor's; the live
// announced generation and digest are the staged ones; the live anchor has
// no pending mark and no recovery record. Any breach (a missing or unreadable
// live anchor included) is ROTATION_STALE. Changes nothing.
std::expected<void, R5Error> check_rotation_anchor(const durability::AnchorKey& key,
                                                   const std::filesystem::path& anchor_dir,
                                                   const durability::AnchorState& staged);

// Publishes "workspace.keymeta.pending" of `workspace_dir` as
// "workspace.keymeta": the live file must equal `old_meta` and the pending one
// `new_meta` (else KEYMETA_MISMATCH; the readers' codes otherwise); the old
// image is kept as the superseded file first (an existing one must hold
// `old_meta`, else KEYMETA_MISMATCH, and is not rewritten); then the checked
// durable rename. A crash at any point leaves a state this function accepts
// again.
std::expected<void, R5Error> reconcile_keymeta_pending(platform::FileSystem& fs,
                                                       const std::filesystem::path& workspace_dir,
                                                       const durability::KeyMeta& old_meta,
                                                       const durability::KeyMeta& new_meta,
                                                       durability::NoticeList& notices);

// Settles the anchor's pending mark P against the database mark D (committed
// mark C): D at C's or P's sequence with another nonce WORKSPACE_FORK_DETECTED;
// with a recovery record D must be C (WORKSPACE_TAMPERED); D equal to P
// acknowledges the write (C := D, P, intent and predecessor cleared,
// R5_INTENT_ACKNOWLEDGED); D behind C WORKSPACE_ROLLBACK_DETECTED; D ahead of
// C without P, or not P's, ANCHOR_STALE; D at P's sequence and nonce but other
// rows WORKSPACE_TAMPERED; D at C with other rows WORKSPACE_TAMPERED; D equal
// to C with P present discards P (R5_INTENT_DISCARDED). Answers whether
// `state` changed; on failure `state` is as it was.
std::expected<bool, R5Error> resolve_write_intent(durability::AnchorState& state,
                                                  const durability::AnchorMark& database_mark,
                                                  durability::NoticeList& notices);

// The steps of the committed-rotation sequences, for crash tests.
enum class RotationFinalizeStep : std::uint8_t {
  StagedAnchorChecked,    // the staged anchor read and checked against the live one
  CopyVerified,           // the published database verified against the staged anchor
  SupersededWritten,      // the superseded key metadata is on disk (sequence 1)
  KeymetaPublished,       // "workspace.keymeta" is the new image (sequence 1)
  AnchorPublished,        // the staged anchor is the live anchor
};

struct RotationFinalizeOptions {
  platform::FileSystem* file_system = nullptr;  // null: the real one
  // For tests only: called after each step.
  std::function<void(RotationFinalizeStep)> after_step;
};

// Sequence 1, a committed rotation found with "workspace.keymeta.pending"
// present: `new_key` is the anchor key of the pending key metadata
// `new_meta` (its data key already proven by the secret), `old_meta` the live
// key metadata. Reads and checks the staged anchor, verifies the database
// against it (verify_workspace_copy with the new generation and key),
// publishes the key metadata, checks the live anchor again and moves the
// staged anchor onto it; pushes R5_ROTATION_FINALIZED (0) and
// RECOVERY_KIT_REISSUE_REQUIRED (2). Any failure answers its code.
std::expected<void, R5Error> finalize_committed_rotation(const std::filesystem::path& workspace_dir,
                                                         const std::filesystem::path& anchor_dir,
                                                         const durability::AnchorKey& new_key,
                                                         const durability::KeyMeta& old_meta,
                                                         const durability::KeyMeta& new_meta,
                                                         durability::NoticeList& notices,
                                                         const RotationFinalizeOptions& options = {});

// Sequence 2, the key metadata already published: reads and checks the staged
// anchor for the current key metadata `meta` under `key`, verifies the
// database against it and moves it onto the live anchor; pushes
// R5_ROTATION_FINALIZED (0).
std::expected<void, R5Error> finalize_staged_anchor(const std::filesystem::path& workspace_dir,
                                                    const std::filesystem::path& anchor_dir,
                                                    const durability::AnchorKey& key,
                                                    const durability::KeyMeta& meta,
                                                    durability::NoticeList& notices,
                                                    const RotationFinalizeOptions& options = {});

// A committed rotation met with the predecessor's secret: the database
// already carries the cipher salt of the pending key metadata `new_meta`, so
// the secret that opens the live key metadata `old_meta` no longer opens the
// workspace. `old_key` is the anchor key of `old_meta` (its data key proven
// by that secret). When the staged anchor is present and the live anchor,
// read under `old_key`, is the one that announced exactly `new_meta` (a
// password-change intent; the live key metadata's generation and digest;
// the announced generation and digest those of `new_meta`; nothing pending,
// no recovery record), publishes the pending key metadata as
// reconcile_keymeta_pending does and pushes R5_ROTATION_KEYMETA_PUBLISHED (0).
// The staged anchor stays where it is: only the new data key can check it,
// and the next unlock with the new secret finishes it (sequence 2).
// ROTATION_STALE when the live anchor did not announce `new_meta` or the
// staged anchor is missing; the entry checks' and the publication's codes.
std::expected<void, R5Error> publish_announced_keymeta(platform::FileSystem& fs,
                                                       const std::filesystem::path& workspace_dir,
                                                       const std::filesystem::path& anchor_dir,
                                                       const durability::AnchorKey& old_key,
                                                       const durability::KeyMeta& old_meta,
                                                       const durability::KeyMeta& new_meta,
                                                       durability::NoticeList& notices);

// The normal-path rule of unlock: when "workspace.keymeta.pending" is absent,
// a staged anchor is present and the live anchor cannot be read under `key`,
// runs finalize_staged_anchor and answers true; otherwise answers false
// without touching anything. The entry checks' codes.
std::expected<bool, R5Error> settle_staged_anchor(const std::filesystem::path& workspace_dir,
                                                  const std::filesystem::path& anchor_dir,
                                                  const durability::AnchorKey& key, const durability::KeyMeta& meta,
                                                  durability::NoticeList& notices,
                                                  const RotationFinalizeOptions& options = {});

// A held workspace lease of the live session, as read_recovery_kit_confirmed
// needs it. Destroying it releases the lease.
class KitStateLease {
 public:
  virtual ~KitStateLease() = default;
  // The session's connection record. Outlives the lease.
  virtual durability::WorkspaceConnectionCell& connection() = 0;
  // check_workspace_lease again, before the answer is handed back.
  virtual std::expected<void, domain::LeaseRefusal> check_again() = 0;
};

// Captures the session and takes its lease (the caller's session layer).
using KitStateLeaseSource =
    std::function<std::expected<std::unique_ptr<KitStateLease>, domain::LeaseRefusal>()>;

// Whether the recovery kit of the key metadata beside `database_path` has
// been confirmed: "app_metadata" holds "security_recovery_kit_confirmed" with
// the 64 lower-case hex digits of that image's digest, byte for byte. The
// read runs on a second read-only connection whose tovren_txn row must be the
// session's acknowledged one. Failures as security error kinds: the key
// metadata's (WORKSPACE_UNSUPPORTED, WORKSPACE_UNREADABLE, INTERNAL or the
// kind of its code); a refused lease by its code (BUSY, ...); INTERNAL for a
// failed check or query. Every failure before the query (authorizer,
// connection check, file set, second connection, a row other than the
// acknowledged one) fences the session connection (retired) as well.
std::expected<bool, domain::SecurityErrorKind> read_recovery_kit_confirmed(
    const std::filesystem::path& database_path, const KitStateLeaseSource& lease_source);

}  // namespace tovren::r5
