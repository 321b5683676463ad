// The open folder on Linux system calls relative to its descriptor.
#include "platform/open_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_detail.h"

namespace tovren::platform {
namespace {

using detail::UniqueFd;

// The name as a C string, when it is one component.
Result<std::string> component(std::string_view name) {
  // The NUL test matters because the system calls take c_str(): "a\0b" would reach the kernel as
  // "a", a different name from the one asked for.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(PlatformError{PlatformErrorKind::kOther, EINVAL});
  return std::string(name);
}

// Holds the folder's descriptor and passes it to the *at calls, so names resolve in that folder
// even after its path changes. Names go through component first, which also gives the terminated
// copy that a string_view does not promise. Failures are read from errno straight after the
// failing call.
class PosixOpenFolder final : public OpenFolder {
 public:
  explicit PosixOpenFolder(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<FileStatus> status() override { return detail::fstat_status(fd_.get()); }

  Result<FileStatus> status_of(std::string_view name) override {
    auto n = component(name);
    if (!n) return std::unexpected(n.error());
    struct stat st {};
    if (::fstatat(fd_.get(), n->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(detail::last_error());
    return detail::status_from_stat(st);
  }

  Status rename_replace(std::string_view from, std::string_view to) override {
    auto a = component(from);
    if (!a) return std::unexpected(a.error());
    auto b = component(to);
    if (!b) return std::unexpected(b.error());
    if (::renameat(fd_.get(), a->c_str(), fd_.get(), b->c_str()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  Status rename_no_replace(std::string_view from, std::string_view to) override {
    auto a = component(from);
    if (!a) return std::unexpected(a.error());
    auto b = component(to);
    if (!b) return std::unexpected(b.error());
    if (::renameat2(fd_.get(), a->c_str(), fd_.get(), b->c_str(), RENAME_NOREPLACE) == 0) return {};
    // Kept because the fstatat below may overwrite errno, and this refusal is still the error to
    // report when the fallback does not apply.
    const int error_number = errno;
    if (error_number != EINVAL && error_number != ENOSYS && error_number != ENOTSUP)
      return std::unexpected(error_from_errno(error_number));
    // The file system may refuse the flag: a file (never a folder, which
    // cannot be linked) takes a second name, then loses its first.
    struct stat st {};
    // A folder, or a source that cannot be examined, gets the error of renameat2 and not that of
    // fstatat.
    if (::fstatat(fd_.get(), a->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      return std::unexpected(error_from_errno(error_number));
    // linkat fails with EEXIST when the target exists, which keeps the no-replace rule without the
    // flag. With flags 0 a symbolic link is linked itself, not its target. Until the unlinkat
    // below, the file has both names.
    if (::linkat(fd_.get(), a->c_str(), fd_.get(), b->c_str(), 0) != 0) return std::unexpected(detail::last_error());
    if (::unlinkat(fd_.get(), a->c_str(), 0) != 0) {
      // Taken before the undoing unlinkat, which may set errno itself.
      const PlatformError error = detail::last_error();
      ::unlinkat(fd_.get(), b->c_str(), 0);  // undo: the file keeps only its old name
      return std::unexpected(error);
    }
    return {};
  }

  Status remove_file(std::string_view name) override {
    auto n = component(name);
    if (!n) return std::unexpected(n.error());
    if (::unlinkat(fd_.get(), n->c_str(), 0) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  Status sync() override {
    if (::fsync(fd_.get()) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  Result<std::unique_ptr<WritableFile>> create_unnamed_file() override {
    int fd = -1;
    do {
      // O_TMPFILE takes a folder as its path, and "." relative to the descriptor is this folder.
      // O_EXCL is left out because it would forbid naming the file later with linkat.
      fd = ::openat(fd_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(detail::last_error());
    UniqueFd owned(fd);
    // The mode given to openat is reduced by the umask; fchmod is not, so the file has exactly
    // 0600 whatever the umask.
    if (::fchmod(owned.get(), 0600) != 0) return std::unexpected(detail::last_error());
    return detail::make_writable_file(std::move(owned));
  }

  Status link_file(WritableFile& file, std::string_view name) override {
    auto n = component(name);
    if (!n) return std::unexpected(n.error());
    // Borrowed from `file`, which goes on owning it; the link adds a name and leaves the
    // descriptor open.
    const int source = file.descriptor();
    if (source < 0) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
    // The empty path with AT_EMPTY_PATH stands for the descriptor's own file. A taken name gives
    // EEXIST, which is returned below and does not lead to the second way.
    if (::linkat(source, "", fd_.get(), n->c_str(), AT_EMPTY_PATH) == 0) return {};
    // Without CAP_DAC_READ_SEARCH a kernel refuses AT_EMPTY_PATH (ENOENT,
    // or EPERM); the descriptor's entry under /proc names the same file.
    if (errno != ENOENT && errno != EPERM) return std::unexpected(detail::last_error());
    return link_descriptor_through_proc(source, fd_.get(), name);
  }

  Status exchange(std::string_view name, OpenFolder& other, std::string_view other_name) override {
    auto a = component(name);
    if (!a) return std::unexpected(a.error());
    auto b = component(other_name);
    if (!b) return std::unexpected(b.error());
    // Negative values must not reach renameat2: AT_FDCWD is one of them and would resolve the name
    // in the working directory.
    if (other.descriptor() < 0) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EBADF});
    if (::renameat2(fd_.get(), a->c_str(), other.descriptor(), b->c_str(), RENAME_EXCHANGE) != 0)
      return std::unexpected(detail::last_error());
    return {};
  }

  Result<std::unique_ptr<OpenFolder>> create_folder(std::string_view name) override {
    auto n = component(name);
    if (!n) return std::unexpected(n.error());
    // The umask can only take bits away from 0700, so the folder is never open to group or others,
    // even before the fchmod below restores any owner bits it lost.
    if (::mkdirat(fd_.get(), n->c_str(), 0700) != 0) return std::unexpected(detail::last_error());
    // The error comes in by value, so last_error() has read errno before unlinkat can change it.
    // AT_REMOVEDIR removes an empty folder only.
    const auto undo = [&](PlatformError error) -> Result<std::unique_ptr<OpenFolder>> {
      ::unlinkat(fd_.get(), n->c_str(), AT_REMOVEDIR);
      return std::unexpected(error);
    };
    int fd = -1;
    do {
      fd = ::openat(fd_.get(), n->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return undo(detail::last_error());
    UniqueFd owned(fd);
    struct stat st {};
    // Type and owner are read from the descriptor, not the name, because another process may have
    // replaced the name between mkdirat and openat.
    if (::fstat(owned.get(), &st) != 0) return undo(detail::last_error());
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
      return undo(PlatformError{PlatformErrorKind::kAccessDenied, EPERM});
    if (::fchmod(owned.get(), 0700) != 0) return undo(detail::last_error());
    return std::make_unique<PosixOpenFolder>(std::move(owned));
  }

  Status remove_folder(std::string_view name) override {
    auto n = component(name);
    if (!n) return std::unexpected(n.error());
    if (::unlinkat(fd_.get(), n->c_str(), AT_REMOVEDIR) != 0) return std::unexpected(detail::last_error());
    return {};
  }

  // Lent, not handed over: fd_ still owns the descriptor, so the caller must not close it.
  int descriptor() const override { return fd_.get(); }

 private:
  UniqueFd fd_;
};

}  // namespace

Status link_descriptor_through_proc(int file_descriptor, int folder_descriptor, std::string_view name) {
  auto n = component(name);
  if (!n) return std::unexpected(n.error());
  const std::string own_entry = "/proc/self/fd/" + std::to_string(file_descriptor);
  // AT_SYMLINK_FOLLOW is essential: an entry such as /proc/self/fd/7 is itself a link, and without
  // the flag linkat would try to link that entry instead of the file behind it. AT_FDCWD has no
  // effect, as the path is absolute.
  if (::linkat(AT_FDCWD, own_entry.c_str(), folder_descriptor, n->c_str(), AT_SYMLINK_FOLLOW) != 0)
    return std::unexpected(detail::last_error());
  return {};
}

Result<std::unique_ptr<OpenFolder>> open_real_folder(const std::filesystem::path& path) {
  // Opened with O_RDONLY and not O_PATH, because fsync in sync() fails with EBADF on an O_PATH
  // descriptor.
  auto fd = detail::open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<PosixOpenFolder>(std::move(*fd));
}

}  // namespace tovren::platform
