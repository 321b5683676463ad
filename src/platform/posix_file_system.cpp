// The real FileSystem on Linux system calls. Every open of a given path uses
// O_NOFOLLOW and O_CLOEXEC; new files are 0600 and new folders 0700, set with
// fchmod after creation so that the umask cannot widen or narrow them.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/posix_detail.h"

namespace tovren::platform {
namespace {

using detail::UniqueFd;

// Folders nested deeper than this are not removed (the walk keeps one
// descriptor open per level).
constexpr int kMaxTreeDepth = 256;

// Owns one open descriptor. Once close() has run, fd_ is invalid, and writing, reading, syncing
// and asking for the status answer EBADF without a system call.
class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(UniqueFd fd) : fd_(std::move(fd)) {}

  // Makes one write at the descriptor's own position and may take fewer bytes than offered: if
  // 1000 of 4096 are taken, the answer is 1000 and the caller must offer the other 3096.
  Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    if (!fd_.valid()) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
    if (bytes.empty()) return std::size_t{0};
    const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0) return std::unexpected(detail::last_error());
    return static_cast<std::size_t>(n);
  }

  // pread carries its own offset, so a read does not move the position where write_some goes on.
  // The count may be short, and is 0 at or past the end of the file.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (!fd_.valid()) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
    if (out.empty()) return std::size_t{0};
    for (;;) {
      const ssize_t n = ::pread(fd_.get(), out.data(), out.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(detail::last_error());
    }
  }

  Status sync() override {
    if (!fd_.valid()) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
    if (::fsync(fd_.get()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  Result<FileStatus> status() override {
    if (!fd_.valid()) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
    return detail::fstat_status(fd_.get());
  }

  // Reports the error of close, which the destructor of UniqueFd drops; a caller that needs to
  // know about it must call this before destruction. A second call finds no descriptor and
  // succeeds.
  Status close() override {
    if (!fd_.valid()) return {};
    const int error_number = fd_.reset();
    if (error_number != 0) return std::unexpected(error_from_errno(error_number));
    return {};
  }

  // Lends the descriptor, which stays owned by this object; -1 after close().
  int descriptor() const override { return fd_.get(); }

 private:
  UniqueFd fd_;
};

// Removes everything inside the folder but not the folder itself, which is left to the caller.
// dir_fd stays open and owned by the caller. The first failure ends the walk, and entries removed
// before it stay removed. The outermost call has depth 0, so a folder 256 levels below it is still
// emptied and one at 257 answers ELOOP.
Status empty_directory(int dir_fd, int depth) {
  if (depth > kMaxTreeDepth) return std::unexpected(PlatformError{PlatformErrorKind::kOther, ELOOP});
  // fdopendir takes over the descriptor it is given and closedir closes it. The listing therefore
  // gets a duplicate, and dir_fd remains usable for the fstatat, openat and unlinkat calls below.
  const int listing_fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (listing_fd < 0) return std::unexpected(detail::last_error());
  DIR* dir = ::fdopendir(listing_fd);
  if (dir == nullptr) {
    // Saved first because close may change errno. A failed fdopendir has not taken the descriptor,
    // so it is closed here.
    const PlatformError error = detail::last_error();
    ::close(listing_fd);
    return std::unexpected(error);
  }
  // All names are collected before anything is removed, so that removals cannot disturb a listing
  // in progress.
  std::vector<std::string> names;
  for (;;) {
    // readdir answers null both at the end and on an error; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  // Kept before closedir, which may overwrite errno.
  const int read_error = errno;
  ::closedir(dir);
  if (read_error != 0) return std::unexpected(error_from_errno(read_error));

  for (const std::string& name : names) {
    struct stat st {};
    // A symbolic link is examined as itself. A link to a folder therefore goes to the plain
    // unlinkat below, and its target is left untouched.
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that has vanished since the listing counts as removed, as it does for ENOENT from
      // both unlinkat calls.
      if (errno == ENOENT) continue;
      return std::unexpected(detail::last_error());
    }
    if (S_ISDIR(st.st_mode)) {
      // If the entry was replaced by a link or a file after fstatat, O_NOFOLLOW and O_DIRECTORY
      // make the open fail instead of leading the walk elsewhere.
      const int child = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) return std::unexpected(detail::last_error());
      UniqueFd child_fd(child);
      // The contents go first, since AT_REMOVEDIR removes only an empty folder.
      if (auto emptied = empty_directory(child_fd.get(), depth + 1); !emptied) return emptied;
      child_fd.reset();
      if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        return std::unexpected(detail::last_error());
      }
    } else if (::unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) {
      return std::unexpected(detail::last_error());
    }
  }
  return {};
}

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<WritableFile>> create_new_file(const std::filesystem::path& path) override {
    // O_EXCL refuses a name that already exists, so the unlink after a failed fchmod concerns a
    // file this call created.
    auto fd = detail::open_retrying(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (!fd) return std::unexpected(fd.error());
    if (::fchmod(fd->get(), 0600) != 0) {
      // Taken before the cleanup, whose own calls may change errno.
      const PlatformError error = detail::last_error();
      fd->reset();
      ::unlink(path.c_str());
      return std::unexpected(error);
    }
    return std::make_unique<PosixWritableFile>(std::move(*fd));
  }

  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path,
                                              std::size_t max_bytes) override {
    auto file = ReadOnlyFile::open(path);
    if (!file) return std::unexpected(file.error());
    return file->read_all(max_bytes);
  }

  Status sync_file(const std::filesystem::path& path) override {
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer. A read-only
    // descriptor is enough, because fsync flushes the file's data whichever descriptor wrote it.
    auto fd = detail::open_retrying(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    if (::fsync(fd->get()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  // Syncing a file does not ensure that its folder entry has reached the disk. Call this on the
  // folder after creating, renaming or removing an entry that must survive a crash.
  Status sync_directory(const std::filesystem::path& folder) override {
    auto fd = detail::open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd) return std::unexpected(fd.error());
    if (::fsync(fd->get()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  // An existing target is replaced in one step, so its name never goes missing. Both paths must be
  // on the same file system; otherwise rename fails with EXDEV.
  Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // The kernel checks for the target and renames in one step; a separate existence check would
    // leave a gap between the two.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Kept because the status query below may change errno, and this first error is still the
    // answer when no fallback applies.
    const int error_number = errno;
    // Only errors that can mean the flag or the call is unsupported go on to the fallback. EEXIST,
    // for a taken target name, is returned at once.
    if (error_number != EINVAL && error_number != ENOSYS && error_number != ENOTSUP) {
      return std::unexpected(error_from_errno(error_number));
    }
    // The file system may refuse the flag. A folder cannot be hard-linked, so
    // only a file takes the fallback; anything else keeps the first answer.
    auto source = status_no_follow(from);
    if (!source || source->type == FileType::kDirectory) {
      return std::unexpected(error_from_errno(error_number));
    }
    return rename_no_replace_by_link(from, to);
  }

  Status remove_file(const std::filesystem::path& path) override {
    if (::unlink(path.c_str()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  Status create_directory(const std::filesystem::path& path) override {
    // An existing path fails here with EEXIST, before its permission bits could be changed.
    if (::mkdir(path.c_str(), 0700) != 0) return std::unexpected(detail::last_error());
    return detail::chmod_no_follow(path.c_str(), 0700, 0700);
  }

  Status remove_directory(const std::filesystem::path& path) override {
    if (::rmdir(path.c_str()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  // Anything but a folder is simply unlinked. A folder is emptied through its descriptor and then
  // removed by its path; a failure on the way leaves it partly emptied.
  Status remove_tree(const std::filesystem::path& path) override {
    auto status = status_no_follow(path);
    if (!status) return std::unexpected(status.error());
    if (status->type != FileType::kDirectory) return remove_file(path);
    auto fd = detail::open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (!fd) return std::unexpected(fd.error());
    if (auto emptied = empty_directory(fd->get(), 0); !emptied) return emptied;
    fd->reset();
    return remove_directory(path);
  }

  Result<FileLock> lock_file(const std::filesystem::path& path) override { return lock_file_once(path); }
};

}  // namespace

std::unique_ptr<WritableFile> detail::make_writable_file(UniqueFd fd) {
  return std::make_unique<PosixWritableFile>(std::move(fd));
}

// The static is initialized once even when several threads make the first call together.
FileSystem& real_file_system() {
  // Never destroyed: a thread that is still ending while the process exits
  // may still call it.
  static PosixFileSystem* instance = new PosixFileSystem;
  return *instance;
}

// link fails with EEXIST when `to` exists, which is what keeps the target from being replaced.
// Between the two calls the file has both names.
Status rename_no_replace_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(detail::last_error());
  if (::unlink(from.c_str()) != 0) {
    const PlatformError error = detail::last_error();
    ::unlink(to.c_str());  // undo: the file keeps only its old name
    return std::unexpected(error);
  }
  return {};
}

}  // namespace tovren::platform
