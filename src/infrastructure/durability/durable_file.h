// Durable file primitives: after a power cut a file written or renamed here
// holds either its old complete content or its new complete content, and the
// folder entry that names it has reached the disk too.
//
// Every change goes through the FileSystem port, so fault tests can fail any
// step. A folder flush that the system refuses with access denied is not a
// failure: it adds DURABILITY_PARENT_FLUSH_ACCESS_DENIED (level 1) to the
// notices, once per list, and the operation succeeds. The operating-system
// error is not kept. The primitives hold no locks; two writers of one target
// are not expected (callers serialise through the workspace lease or run
// single-threaded).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_system.h"

namespace tovren::durability {

// Writes `bytes` to `target` through a new temporary file in the target's
// folder (the target's name, ".tmp-" and 16 lower-case hex digits of random
// bytes), flushed, then renamed over the target with rename_durably. The
// target is never touched before the rename, and the rename replaces it in
// one step. On failure the temporary file is removed again (a failed removal
// is not reported) and the target is as it was. R5_DURABLE_IO_FAILED (also for
// a target without a file name or folder, before anything is created),
// R5_RANDOM_FAILED when no random bytes could be drawn.
std::expected<void, R5Error> write_file_durably(platform::FileSystem& fs,
                                                const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes,
                                                NoticeList& notices);

// Whether `name` has the form of write_file_durably's temporary file: a
// non-empty target name, ".tmp-" and exactly 16 lower-case hex digits. Such a
// file outlives its write only when the process stopped inside it.
bool is_durable_temporary_name(std::string_view name) noexcept;

// Flushes `source`, renames it over `target` (replacing it in one step), then
// flushes the target's folder and, when it differs, the source's folder.
// Both paths must have a folder part (checked before anything changes).
// R5_DURABLE_IO_FAILED. A failure of a folder flush after the rename leaves the
// new name in place, possibly not yet on disk.
std::expected<void, R5Error> rename_durably(platform::FileSystem& fs,
                                            const std::filesystem::path& source,
                                            const std::filesystem::path& target,
                                            NoticeList& notices);

// fsync of a folder. Access denied: the notice above and success; any other
// failure R5_DURABLE_IO_FAILED.
std::expected<void, R5Error> flush_directory(platform::FileSystem& fs,
                                             const std::filesystem::path& folder,
                                             NoticeList& notices);

// Creates the folder `path` (mode 0700) unless a plain folder of that name
// exists, checks without following links that it is a plain folder, and
// flushes its parent. R5_DURABLE_IO_FAILED for an existing non-folder, a link,
// a path without parent or any other failure.
std::expected<void, R5Error> create_dir_durably(platform::FileSystem& fs,
                                                const std::filesystem::path& path,
                                                NoticeList& notices);

}  // namespace tovren::durability
