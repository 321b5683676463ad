// What the file system says about one name or one open file: its type, its
// identity (device, inode), its link count, its owner and permission bits, and
// the owner-only rule (owned by the effective user, no group or other bits).
// Every query here reads the name itself and never follows a final link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/platform_error.h"

namespace tovren::platform {

// The longest file name the kernel takes (NAME_MAX), and the bound a whole
// path stays below (PATH_MAX, which counts its terminating NUL), in bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::size_t kMaxPathBytes = 4096;

enum class FileType { kRegular, kDirectory, kSymlink, kOther };

// Which file an open descriptor or a name denotes; two names or descriptors
// denote the same file exactly when their identities are equal.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

struct FileStatus {
  FileType type = FileType::kOther;
  FileIdentity identity;
  std::uint64_t link_count = 0;
  std::uint64_t size = 0;
  std::uint32_t owner_uid = 0;
  std::uint32_t permissions = 0;  // the low 12 mode bits (07777)
};

// lstat: the status of the name itself; a symbolic link is reported as kSymlink
// and not followed. kNotFound when the name does not exist.
Result<FileStatus> status_no_follow(const std::filesystem::path& path);

// stat: the status of what the name leads to, a link followed.
Result<FileStatus> status_following(const std::filesystem::path& path);

// True when the file is owned by the effective user and has no group or other
// permission bits. A symbolic link is never owner-only.
bool is_owner_only(const FileStatus& status);

// True when the file is owned by the effective user, whatever its permission
// bits. A symbolic link never is.
bool is_owned_by_effective_user(const FileStatus& status);

// Sets mode 0700 on a directory or 0600 on any other file, opened without
// following a link (kIsLink for a link), whatever the umask was when it was
// made. For files other programs create in our folders (for example the
// database files).
Status make_owner_only(const std::filesystem::path& path);

// Sets the low 12 mode bits of a file (not a link: kIsLink) to `permissions`,
// opened without following a link. For files whose mode must be other than
// owner-only, such as a program's executable.
Status set_file_permissions(const std::filesystem::path& path, std::uint32_t permissions);

// The absolute path with every link, "." and ".." resolved (realpath). The
// file must exist. Paths compare byte for byte.
Result<std::filesystem::path> canonical_path(const std::filesystem::path& path);

}  // namespace tovren::platform
