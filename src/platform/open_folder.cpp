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
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos)
    return std::unexpected(PlatformError{PlatformErrorKind::kOther, EINVAL});
  return std::string(name);
}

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
    const int error_number = errno;
    if (error_number != EINVAL && error_number != ENOSYS && error_number != ENOTSUP)
      return std::unexpected(error_from_errno(error_number));
    // The file system may refuse the flag: a file (never a folder, which
    // cannot be linked) takes a second name, then loses its first.
    struct stat st {};
    if (::fstatat(fd_.get(), a->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(st.st_mode))
      return std::unexpected(error_from_errno(error_number));
    if (::linkat(fd_.get(), a->c_str(), fd_.get(), b->c_str(), 0) != 0) return std::unexpected(detail::last_error());
    if (::unlinkat(fd_.get(), a->c_str(), 0) != 0) {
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

 private:
  UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<OpenFolder>> open_real_folder(const std::filesystem::path& path) {
  auto fd = detail::open_retrying(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (!fd) return std::unexpected(fd.error());
  return std::make_unique<PosixOpenFolder>(std::move(*fd));
}

}  // namespace tovren::platform
