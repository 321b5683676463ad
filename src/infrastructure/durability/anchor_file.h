// The anchor file of a workspace on disk: its name in the workspace's anchor
// folder, writing it durably (it is replaced in one step, so a failed write
// leaves the previous anchor in place) and reading it back with every check.
//
// Anchors are written and read only by the holder of the workspace lease or
// by the single-threaded open, recovery and restore paths; no lock is taken
// on the file itself.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "infrastructure/durability/anchor_record.h"
#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_system.h"

namespace tovren::durability {

// `folder` / (32 lower-case hex digits of the workspace id) ".anchor".
std::filesystem::path anchor_file_path(const std::filesystem::path& folder,
                                       const std::array<std::uint8_t, 16>& workspace_id);

// The staged anchor of a key change: the anchor path followed by ".pending".
std::filesystem::path pending_anchor_path(const std::filesystem::path& anchor_path);

// Seals `state` under `key` and writes it durably as the live anchor of
// `folder`. The path check's code; the code of seal_anchor; the code of
// write_file_durably (R5_DURABLE_IO_FAILED).
std::expected<void, R5Error> write_anchor(platform::FileSystem& fs, const AnchorKey& key,
                                          const std::filesystem::path& folder, const AnchorState& state,
                                          NoticeList& notices, const EntryInspector& inspect);

// Reads and opens the anchor file at `path` (inside `folder`): nullopt when it
// does not exist; the path check's code; WORKSPACE_PATH_NOT_CONTAINED when it
// cannot be opened; ANCHOR_INVALID for a read error or more than 1024 bytes
// (nothing is decrypted then); otherwise what open_anchor_record answers.
// Changes no file.
std::expected<std::optional<AnchorState>, R5Error> read_anchor_at(const AnchorKey& key,
                                                                  const std::filesystem::path& folder,
                                                                  const std::filesystem::path& path,
                                                                  const EntryInspector& inspect);

// read_anchor_at of the live anchor path of `folder`.
std::expected<std::optional<AnchorState>, R5Error> read_anchor_file(const AnchorKey& key,
                                                                    const std::filesystem::path& folder,
                                                                    const EntryInspector& inspect);

// read_anchor_file with a missing file answered ANCHOR_MISSING.
std::expected<AnchorState, R5Error> load_anchor(const AnchorKey& key, const std::filesystem::path& folder,
                                                const EntryInspector& inspect);

}  // namespace tovren::durability
