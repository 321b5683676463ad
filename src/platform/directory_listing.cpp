// Folder listing through a descriptor opened without following a link; the
// type of every entry is that of the name itself.
#include "platform/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/posix_detail.h"

namespace tovren::platform {
namespace {

// Reads one folder into a vector of names and types in a single pass over readdir. The type comes
// from d_type where the file system fills it in; for DT_UNKNOWN the kOther chosen here is
// provisional and list_directory replaces it after an fstatat. An error ends the loop but is
// returned only after closedir, so the stream is closed either way.
FileType type_of_dirent(unsigned char d_type) {
  switch (d_type) {
    case DT_REG: return FileType::kRegular;
    case DT_DIR: return FileType::kDirectory;
    case DT_LNK: return FileType::kSymlink;
    default: return FileType::kOther;
  }
}

}  // namespace

Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& folder) {
  auto fd = detail::open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return std::unexpected(fd.error());
  DIR* dir = ::fdopendir(fd->get());
  if (dir == nullptr) return std::unexpected(detail::last_error());
  // closedir will close this descriptor, so the guard must let go of it or the same number would
  // be closed twice.
  const int dir_fd = fd->release();  // now owned by `dir`

  std::vector<DirectoryEntry> entries;
  PlatformError failure{};
  bool failed = false;
  for (;;) {
    // readdir returns null both at the end and on error and leaves errno alone at the end, so a
    // stale value would fail a complete listing.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) {
        failure = detail::last_error();
        failed = true;
      }
      break;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    FileType type = type_of_dirent(entry->d_type);
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        failure = detail::last_error();
        failed = true;
        break;
      }
      type = detail::status_from_stat(st).type;
    }
    entries.push_back(DirectoryEntry{entry->d_name, type});
  }
  ::closedir(dir);
  if (failed) return std::unexpected(failure);
  return entries;
}

}  // namespace tovren::platform
