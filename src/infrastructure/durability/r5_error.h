// The one error vocabulary of the key, workspace-database and durability
// layers: a byte 0 to 57. The numeric value is what the layers pass between
// them; only the code text reaches events, notices and error bodies, so the
// order of the values is binding.
#pragma once

#include <cstdint>
#include <string_view>

#include "domain/outcome_codes.h"

namespace tovren::durability {

enum class R5Error : std::uint8_t {
  KeyRandomFailed = 0,
  MetaKdfOutOfBounds = 1,
  KeyKdfFailed = 2,
  MetaMalformed = 3,
  MetaUnsupportedVersion = 4,
  MetaUnsupportedAlgorithm = 5,
  MetaTooLarge = 6,
  SecretRejected = 7,
  MetaForeign = 8,
  MetaMissing = 9,
  KitMalformed = 10,
  KitMismatch = 11,
  CounterOverflow = 12,
  KeyDbMissing = 13,
  KeyDbEmpty = 14,
  KeyDbTruncated = 15,
  KeyDbPlaintext = 16,
  KeyDbNotFile = 17,
  KeyDbReadFailed = 18,
  KeyDbExists = 19,
  KeyDbOpenFailed = 20,
  KeyCipherUnavailable = 21,
  KeyApplyFailed = 22,
  KeyRejected = 23,
  WorkspaceRollbackDetected = 24,
  RecoveryKeyMismatch = 25,
  RotationStale = 26,
  RotationCommittedUseNewSecret = 27,
  RotationNotCommittedUseOldSecret = 28,
  WorkspaceInUse = 29,
  WorkspaceForkDetected = 30,
  AnchorStale = 31,
  KeymetaMismatch = 32,
  WorkspaceCompatibilityRejected = 33,
  WorkspaceUnsupportedSidecar = 34,
  RecoverySuperjournalRejected = 35,
  RecoveryVerifyFailed = 36,
  RecoveryCopyFailed = 37,
  JournalChangedDuringRecovery = 38,
  RecoveryPublishInconsistent = 39,
  RecoveryPublishPending = 40,
  EncryptedRecoveryCapabilityUnavailable = 41,
  DigestUnsupportedSchema = 42,
  DigestReadFailed = 43,
  DigestCountOverflow = 44,
  R5KeyDerivationFailed = 45,
  R5DurableIoFailed = 46,
  AnchorMissing = 47,
  AnchorInvalid = 48,
  AnchorVersionUnsupported = 49,
  R5RandomFailed = 50,
  AnchorRootUnprotected = 51,
  WorkspacePathNotContained = 52,
  R5SessionFenced = 53,
  R5WriteBusy = 54,
  R5WriteFailed = 55,
  WorkspaceTampered = 56,
  R5SequenceOverflow = 57,
};

inline constexpr std::uint8_t kR5ErrorCount = 58;

// The code text of a value; total over 0 to 57 (an out-of-range value, which
// no operation produces, gives the empty text).
std::string_view r5_error_code(R5Error error) noexcept;

// The secure commands' error kind for a code text (an R5Error text or another
// session text such as "SESSION_BUSY"): exact, case-sensitive comparison of
// the whole text; every text not listed gives Internal. A secret that opens
// only the other side of an interrupted key change (the old one once the
// database was re-keyed, the new one before it was) is WrongSecret: it does
// not open this workspace, though it is no guess (the callers raise the
// secret back-off only for SECRET_REJECTED).
domain::SecurityErrorKind security_error_from_code(std::string_view code) noexcept;

}  // namespace tovren::durability
