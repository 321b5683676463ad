// Durable writes composed from the FileSystem port: a new file whose bytes
// reach the disk before success is answered, and renames followed by flushes
// of the folders whose entries changed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "platform/file_system.h"
#include "platform/platform_error.h"

namespace tovren::platform {

// Creates `path` (it must not exist), writes every byte, fsyncs and closes it.
// On any failure after the file was created the file is removed again (a
// failure of that removal is not reported), so a failed call leaves no file
// behind. The folder entry is not flushed: a rename or flush_parent_folders
// does that.
Status write_new_file_durably(FileSystem& fs, const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes);

// What the folder flushes after a rename met. A folder the program may not
// flush (EACCES, EPERM) does not fail the operation; it is counted here, and
// the caller decides whether that deserves a notice.
struct FolderFlushReport {
  unsigned access_denied = 0;
};

// Flushes the folder of `to`, then the folder of `from` when it differs
// (compared component by component). Both paths must have a folder part
// (kOther, EINVAL otherwise).
Result<FolderFlushReport> flush_parent_folders(FileSystem& fs, const std::filesystem::path& from,
                                               const std::filesystem::path& to);

// rename_replace, then flush_parent_folders. When the rename succeeded and a
// flush failed, the new name is in place but may not yet be on disk.
Result<FolderFlushReport> rename_replace_synced(FileSystem& fs, const std::filesystem::path& from,
                                                const std::filesystem::path& to);

// rename_no_replace, then flush_parent_folders. kExists leaves both names as
// they were.
Result<FolderFlushReport> rename_no_replace_synced(FileSystem& fs, const std::filesystem::path& from,
                                                   const std::filesystem::path& to);

}  // namespace tovren::platform
