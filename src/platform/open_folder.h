// A folder held open by its descriptor, for work on names inside it that
// must all concern that one folder whatever becomes of the path that led to
// it (the folder renamed, another put in its place): the status of a name,
// renames from one name to another, the removal of a name and the flush of
// the folder, each relative to the descriptor (fstatat, renameat2, unlinkat,
// fsync). Used to publish a file that was written through its own
// descriptor: the name is checked to still denote that file before and
// after it is moved.
//
// Names are single components: not empty, no "/", not "." or ".." (kOther,
// EINVAL otherwise). No call follows a link found at a name. One thread at a
// time uses an open folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/file_status.h"
#include "platform/platform_error.h"

namespace tovren::platform {

class OpenFolder {
 public:
  OpenFolder() = default;
  virtual ~OpenFolder() = default;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;

  // fstat of the folder itself.
  virtual Result<FileStatus> status() = 0;
  // fstatat without following a link: kNotFound when no such name.
  virtual Result<FileStatus> status_of(std::string_view name) = 0;
  // renameat: `to` is replaced in one step when it exists.
  virtual Status rename_replace(std::string_view from, std::string_view to) = 0;
  // renameat2(RENAME_NOREPLACE): kExists when `to` exists, both names then
  // untouched. Where the file system refuses the flag, a file is moved by
  // linkat and unlinkat instead.
  virtual Status rename_no_replace(std::string_view from, std::string_view to) = 0;
  // unlinkat of a name (a link itself, never its target; not a folder).
  virtual Status remove_file(std::string_view name) = 0;
  // fsync of the folder: the names renamed or removed in it reach the disk.
  virtual Status sync() = 0;
};

// Opens the folder `path` leads to (O_RDONLY | O_DIRECTORY; links on the way
// are followed, as they are for any file opened inside it by path): kNotFound
// when it does not exist, kOther (ENOTDIR) when it is not a folder.
Result<std::unique_ptr<OpenFolder>> open_real_folder(const std::filesystem::path& path);

}  // namespace tovren::platform
