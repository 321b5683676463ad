// The identity of an import source: its byte size and SHA-256, taken in one
// pass over the whole file with a single 64 KiB buffer. The preflight looks
// it up in the workspace, the seal and the commit record it, and the
// re-hash after staging compares it to prove the file did not change.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "base/sha256.h"
#include "infrastructure/source/source_file.h"

namespace tovren::source {

struct SourceIdentity {
  std::uint64_t byte_size = 0;
  Sha256Digest sha256{};
  friend bool operator==(const SourceIdentity&, const SourceIdentity&) = default;
};

// Why a hash ended; the numbers are the import failure kinds the pipeline
// reports (1 SOURCE_UNREADABLE, 3 IMPORT_CANCELLED). No operating-system
// detail is kept: every input failure is the same to the user.
enum class HashFailure : std::uint8_t { SourceUnreadable = 1, Cancelled = 3 };

// Hashes the whole file from offset 0. The cancel check is asked before
// every read, so a cancel waits for at most one read. On success the
// position is back at 0 for the next reader.
std::expected<SourceIdentity, HashFailure> hash_source(SourceFile& file,
                                                       const std::function<bool()>& is_cancelled);

}  // namespace tovren::source
