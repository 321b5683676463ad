// The file-system port: every change the program makes to files and folders
// (creating, flushing, renaming, removing, locking) goes through a FileSystem,
// so that fault tests can substitute one that fails on cue. Read-only queries
// (status, listing, canonical path) are plain functions in file_status.h and
// directory_listing.h.
//
// No call follows a final symbolic link of a path it is given. Files are
// created 0600 and folders 0700, whatever the umask. Implementations are safe
// to call from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/open_folder.h"
#include "platform/platform_error.h"

namespace tovren::platform {

class FileSystem {
 public:
  FileSystem() = default;
  virtual ~FileSystem() = default;
  FileSystem(const FileSystem&) = delete;
  FileSystem& operator=(const FileSystem&) = delete;

  // Creates a file that must not exist yet (kExists, also for a link of that
  // name; O_CREAT | O_EXCL | O_NOFOLLOW) and opens it for writing and for
  // read_at through the same descriptor, mode 0600.
  virtual Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path) = 0;
  // Reads a whole file opened without following a link; kTooLarge when it
  // holds more than `max_bytes`.
  virtual Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                                      std::size_t max_bytes) = 0;
  // Opens an existing file (not a link) and fsyncs it.
  virtual Status sync_file(const std::filesystem::path& path) = 0;
  // fsync of the folder opened O_DIRECTORY | O_RDONLY, so that the names
  // created, renamed or removed in it reach the disk. kAccessDenied when the
  // folder may not be opened or flushed (EACCES, EPERM).
  virtual Status sync_directory(const std::filesystem::path& folder) = 0;
  // rename: `to` is replaced in one step when it exists. Flushes nothing.
  virtual Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // renameat2(RENAME_NOREPLACE): kExists when `to` exists, both names then
  // untouched. Where the file system refuses the flag, a file is moved by
  // link and unlink instead (a folder then fails). Flushes nothing.
  virtual Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // unlink of a name (a link itself, never its target; not a folder).
  virtual Status remove_file(const std::filesystem::path& path) = 0;
  // mkdir of one folder, mode 0700; kExists when the name is taken.
  virtual Status create_directory(const std::filesystem::path& path) = 0;
  // rmdir of an empty folder.
  virtual Status remove_directory(const std::filesystem::path& path) = 0;
  // Removes a folder and everything in it, or a single non-folder name. Links
  // found anywhere are removed as names; nothing they point to is touched.
  // kNotFound when `path` does not exist. On failure part of the tree may be
  // gone.
  virtual Status remove_tree(const std::filesystem::path& path) = 0;
  // One non-waiting attempt at the exclusive lock of file_lock.h.
  virtual Result<FileLock> lock_file(const std::filesystem::path& path) = 0;
  // Opens the folder `path` leads to, for work on the names inside it
  // (open_folder.h). Unlike the calls above it follows links on the way to
  // the folder and at its last component, as any open of a file inside it
  // by path does. By default the machine's folder (open_real_folder).
  virtual Result<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path) {
    return open_real_folder(path);
  }
};

// The file system of the machine. Lives for the whole process.
FileSystem& real_file_system();

// The fallback of rename_no_replace, for files: link `from` as `to` (kExists
// when taken), then unlink `from`. Exposed so that it can be tested on file
// systems that do support the flag.
Status rename_no_replace_by_link(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace tovren::platform
