// A folder held open by its descriptor, for work on names inside it that
// must all concern that one folder whatever becomes of the path that led to
// it (the folder renamed, another put in its place): the status of a name,
// renames from one name to another, the removal of a name and the flush of
// the folder, each relative to the descriptor (fstatat, renameat2, unlinkat,
// fsync). Used to publish a file that was written through its own
// descriptor without ever trusting a name: the file is made unnamed in the
// folder (O_TMPFILE), written, flushed and verified through its descriptor,
// and then given its name from that descriptor (linkat), or exchanged with
// an existing file from a folder of the program's own (renameat2 with
// RENAME_EXCHANGE).
//
// Names are single components: not empty, no "/", not "." or ".." (kOther,
// EINVAL otherwise). No call follows a link found at a name. One thread at a
// time uses an open folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/file_status.h"
#include "platform/files.h"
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

  // A new file in this folder without a name (O_TMPFILE, mode 0600), open
  // for writing and read_at: no other process can reach it by a name, and it
  // vanishes with its last descriptor (also when the process is killed)
  // unless link_file names it. Fails where the file system has no unnamed
  // files (EOPNOTSUPP) or the folder takes no new files (/proc: EPERM).
  virtual Result<std::unique_ptr<WritableFile>> create_unnamed_file() = 0;
  // Names `file` (made by create_unnamed_file of this folder) `name` here:
  // linkat of its descriptor, never of a path, so the name denotes exactly
  // that file. kExists when the name is taken; nothing is ever replaced.
  virtual Status link_file(WritableFile& file, std::string_view name) = 0;
  // Exchanges, in one step, what `name` denotes here with what `other_name`
  // denotes in `other` (renameat2 with RENAME_EXCHANGE); both must exist and
  // lie on one file system. Fails (EINVAL) where the file system cannot.
  virtual Status exchange(std::string_view name, OpenFolder& other, std::string_view other_name) = 0;
  // Creates the folder `name` here (mkdirat; kExists when the name is
  // taken) and opens it without following a link: a real folder owned by the
  // effective user, its mode set to 0700. The folder is removed again when
  // it cannot be opened or proven so.
  virtual Result<std::unique_ptr<OpenFolder>> create_folder(std::string_view name) = 0;
  // unlinkat(AT_REMOVEDIR) of an empty folder.
  virtual Status remove_folder(std::string_view name) = 0;
  // The folder's descriptor, for the calls of this layer that take two
  // folders; -1 for a folder without one.
  virtual int descriptor() const = 0;
};

// link_file's second way, for a kernel that refuses linkat(AT_EMPTY_PATH) to
// a process without CAP_DAC_READ_SEARCH: the descriptor's own entry under
// /proc/self/fd, which only this process's descriptor table resolves.
// Exposed so that it can be tested where the first way is allowed.
Status link_descriptor_through_proc(int file_descriptor, int folder_descriptor, std::string_view name);

// Opens the folder `path` leads to (O_RDONLY | O_DIRECTORY; links on the way
// are followed, as they are for any file opened inside it by path): kNotFound
// when it does not exist, kOther (ENOTDIR) when it is not a folder.
Result<std::unique_ptr<OpenFolder>> open_real_folder(const std::filesystem::path& path);

}  // namespace tovren::platform
