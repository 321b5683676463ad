// File helpers of the open, recovery, restore and backup paths: the SHA-256
// of a workspace file, and a durable copy onto a new name (whole, or with its
// pieces replaced). Both check their
// paths with the caller's EntryInspector before they open anything.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "base/sha256.h"
#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_system.h"

namespace tovren::durability {

// SHA-256 of the file `path` inside `directory`, read in pieces of 64 KiB.
// The path check's code; WORKSPACE_PATH_NOT_CONTAINED when it cannot be
// opened; RECOVERY_COPY_FAILED for a read error.
std::expected<Sha256Digest, R5Error> file_sha256(const std::filesystem::path& directory,
                                                 const std::filesystem::path& path,
                                                 const EntryInspector& inspect);

// Copies `source` (inside `source_dir`) to the new file `target` (inside
// `target_dir`), flushes it and its folder. An existing target is never
// touched: RECOVERY_COPY_FAILED. A failed copy removes the partial target it
// created. The path checks' codes; WORKSPACE_PATH_NOT_CONTAINED when the
// source cannot be opened or the target has no folder; RECOVERY_COPY_FAILED
// for a read, write or flush failure; the folder flush's code.
std::expected<void, R5Error> copy_file_durably(platform::FileSystem& fs,
                                               const std::filesystem::path& source_dir,
                                               const std::filesystem::path& source,
                                               const std::filesystem::path& target_dir,
                                               const std::filesystem::path& target, NoticeList& notices,
                                               const EntryInspector& inspect);

// Bytes of a copy's target in place of the source's at `offset`.
struct CopyPatch {
  std::uint64_t offset = 0;
  std::span<const std::uint8_t> bytes;
};

// As copy_file_durably, with each patch's bytes in place of the source's at
// its offset. The patches come in increasing order of offset
// and do not overlap (else RECOVERY_COPY_FAILED); a patch past the end of
// the source is written there, the gap before it zero-filled. Answers the
// SHA-256 of the source as it was read.
std::expected<Sha256Digest, R5Error> copy_file_patched_durably(platform::FileSystem& fs,
                                                              const std::filesystem::path& source_dir,
                                                              const std::filesystem::path& source,
                                                              std::span<const CopyPatch> patches,
                                                              const std::filesystem::path& target_dir,
                                                              const std::filesystem::path& target,
                                                              NoticeList& notices, const EntryInspector& inspect);

}  // namespace tovren::durability
