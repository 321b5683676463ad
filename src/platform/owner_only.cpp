// Owner-only folders and files: the judgement, the repair and the walk.
#include "platform/owner_only.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "platform/access.h"
#include "platform/directory_listing.h"
#include "platform/file_status.h"
#include "platform/posix_detail.h"

namespace tovren::platform {
namespace {

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

// The name /proc gives the open descriptor `fd` of this process.
std::string proc_name_of(int fd) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, fd);
  (void)ec;  // an int always fits
  return "/proc/self/fd/" + std::string(digits, end);
}

// Sets `mode` on the file the O_PATH descriptor `fd` denotes. Through its
// entry under /proc (chmod follows that entry to the file itself); where
// /proc is not mounted, a folder is opened again without following a link
// and changed through that descriptor once it is proven the same folder. A
// file is not opened again: closing a second descriptor of a database would
// drop the record locks SQLite holds on it in this process.
Status change_mode(int fd, const std::filesystem::path& path, const struct stat& judged, mode_t mode) {
  if (::chmod(proc_name_of(fd).c_str(), mode) == 0) return {};
  if (errno != ENOENT || !S_ISDIR(judged.st_mode)) return std::unexpected(detail::last_error());
  auto folder = detail::open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (!folder) return std::unexpected(folder.error());
  struct stat again {};
  if (::fstat(folder->get(), &again) != 0) return std::unexpected(detail::last_error());
  if (again.st_dev != judged.st_dev || again.st_ino != judged.st_ino) {
    return std::unexpected(PlatformError{PlatformErrorKind::kNotFound, ENOENT});  // replaced meanwhile
  }
  if (::fchmod(folder->get(), mode) != 0) return std::unexpected(detail::last_error());
  return {};
}

Result<OwnerOnlyVerdict> keep_owner_only(const std::filesystem::path& path, bool folder,
                                         Result<bool> (*writable_into)(const std::filesystem::path&) = nullptr) {
  auto fd = detail::open_retrying(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (!fd) return std::unexpected(fd.error());
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(detail::last_error());
  // O_PATH with O_NOFOLLOW opens a link itself.
  if (S_ISLNK(st.st_mode)) return OwnerOnlyVerdict::kLink;
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return OwnerOnlyVerdict::kNotOfItsKind;
  if (st.st_uid != ::geteuid()) return OwnerOnlyVerdict::kOwnedByAnotherUser;
  if (writable_into) {
    auto writable = writable_into(path);
    if (!writable) return std::unexpected(writable.error());
    if (!*writable) return OwnerOnlyVerdict::kNotWritable;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return OwnerOnlyVerdict::kWritableByOthers;
  const mode_t wanted = folder ? kFolderMode : kFileMode;
  if ((st.st_mode & 07777) == wanted) return OwnerOnlyVerdict::kOwnerOnly;
  if (auto changed = change_mode(fd->get(), path, st, wanted); !changed) return std::unexpected(changed.error());
  return OwnerOnlyVerdict::kMadeOwnerOnly;
}

// What `folder` holds, each folder judged before it is entered.
Result<std::optional<OwnerOnlyRefusal>> walk_contents(const std::filesystem::path& folder) {
  auto entries = list_directory(folder);
  if (!entries) {
    if (entries.error().kind == PlatformErrorKind::kNotFound) return std::nullopt;  // gone meanwhile
    return std::unexpected(entries.error());
  }
  for (const DirectoryEntry& entry : *entries) {
    const std::filesystem::path path = folder / entry.name;
    if (entry.type == FileType::kDirectory) {
      auto verdict = keep_folder_owner_only(path);
      if (!verdict) {
        if (verdict.error().kind == PlatformErrorKind::kNotFound) continue;
        return std::unexpected(verdict.error());
      }
      if (*verdict == OwnerOnlyVerdict::kNotOfItsKind || *verdict == OwnerOnlyVerdict::kLink) {
        continue;  // replaced meanwhile
      }
      if (!is_usable(*verdict)) return OwnerOnlyRefusal{path, *verdict};
      auto below = walk_contents(path);
      if (!below || *below) return below;
    } else if (entry.type == FileType::kRegular) {
      auto file = keep_file_owner_only(path);
      if (!file) {
        if (file.error().kind == PlatformErrorKind::kNotFound) continue;
        return std::unexpected(file.error());
      }
      if (*file == OwnerOnlyVerdict::kWritableByOthers || *file == OwnerOnlyVerdict::kOwnedByAnotherUser) {
        return OwnerOnlyRefusal{folder, *file};
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<OwnerOnlyVerdict> keep_folder_owner_only(const std::filesystem::path& folder) {
  return keep_owner_only(folder, true);
}

Result<OwnerOnlyVerdict> keep_file_owner_only(const std::filesystem::path& file) { return keep_owner_only(file, false); }

Result<OwnerOnlyVerdict> keep_product_folder_usable(const std::filesystem::path& folder) {
  return keep_owner_only(folder, true, &can_write_into);
}

Result<std::optional<OwnerOnlyRefusal>> keep_tree_owner_only(const std::filesystem::path& root) {
  auto status = status_no_follow(root);
  if (!status) {
    if (status.error().kind == PlatformErrorKind::kNotFound) return std::nullopt;
    return std::unexpected(status.error());
  }
  if (status->type != FileType::kDirectory) return std::nullopt;
  return walk_contents(root);
}

Result<bool> can_write_into(const std::filesystem::path& folder) {
  return may_access(folder, kNeedWrite | kNeedSearch);
}

}  // namespace tovren::platform
