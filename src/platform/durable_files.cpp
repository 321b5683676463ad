// Durable writes and renames over the FileSystem port.
#include "platform/durable_files.h"

#include <cerrno>

namespace tovren::platform {
namespace {

// Composes durable operations from single FileSystem calls, where a failed step decides the result
// and later steps only clean up. A rename comes before its folder flushes, since a flush can only
// persist entries that have already changed. Folder flushes pass through this helper, which turns
// kAccessDenied into a count and hands other errors back.
Status flush_counting_denied(FileSystem& fs, const std::filesystem::path& folder,
                             FolderFlushReport& report) {
  auto flushed = fs.sync_directory(folder);
  if (!flushed) {
    if (flushed.error().kind != PlatformErrorKind::kAccessDenied) return flushed;
    ++report.access_denied;
  }
  return {};
}

}  // namespace

Status write_new_file_durably(FileSystem& fs, const std::filesystem::path& path,
                              std::span<const std::uint8_t> bytes) {
  auto file = fs.create_new_file(path);
  if (!file) return std::unexpected(file.error());  // nothing was created
  Status result = write_all(**file, bytes);
  if (result) result = (*file)->sync();
  if (result) {
    // close can fail too, so its result counts here; after an earlier failure it is dropped, so
    // the first error is the one returned.
    result = (*file)->close();
  } else {
    (void)(*file)->close();
  }
  if (!result) (void)fs.remove_file(path);
  return result;
}

Result<FolderFlushReport> flush_parent_folders(FileSystem& fs, const std::filesystem::path& from,
                                               const std::filesystem::path& to) {
  const std::filesystem::path to_folder = to.parent_path();
  const std::filesystem::path from_folder = from.parent_path();
  // A bare name such as "a.db" has an empty parent, and "dir/" has no file name; both are refused.
  if (to_folder.empty() || from_folder.empty() || !to.has_filename() || !from.has_filename()) {
    return std::unexpected(PlatformError{PlatformErrorKind::kOther, EINVAL});
  }
  FolderFlushReport report;
  // With the source flushed first, a crash between the two flushes could leave the removal on disk
  // without the new name.
  if (auto flushed = flush_counting_denied(fs, to_folder, report); !flushed) {
    return std::unexpected(flushed.error());
  }
  // Renaming a/x to a/y flushes a once; a/x to b/x flushes b, then a, so the count can reach 2.
  if (from_folder != to_folder) {
    if (auto flushed = flush_counting_denied(fs, from_folder, report); !flushed) {
      return std::unexpected(flushed.error());
    }
  }
  return report;
}

Result<FolderFlushReport> rename_replace_synced(FileSystem& fs, const std::filesystem::path& from,
                                                const std::filesystem::path& to) {
  if (auto renamed = fs.rename_replace(from, to); !renamed) return std::unexpected(renamed.error());
  return flush_parent_folders(fs, from, to);
}

Result<FolderFlushReport> rename_no_replace_synced(FileSystem& fs, const std::filesystem::path& from,
                                                   const std::filesystem::path& to) {
  if (auto renamed = fs.rename_no_replace(from, to); !renamed) return std::unexpected(renamed.error());
  return flush_parent_folders(fs, from, to);
}

}  // namespace tovren::platform
