/*
 * Decides by the effective user id who a test's child runs as: a root parent prepares files for an
 * unprivileged user and the child gives up root through become(), while for anyone else the ids
 * and owners stay as they are.
 */
#include "child_user.h"

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace tovren::testing {
namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

void give_to(const std::filesystem::path& path, const ChildUser& user) {
  if (::lchown(path.c_str(), user.uid, user.gid) != 0) {
    throw std::runtime_error("lchown failed: " + path.string());
  }
}

}  // namespace

ChildUser unprivileged_child_user() {
  if (::geteuid() == 0) return ChildUser{kNobody, kNogroup};
  return ChildUser{::geteuid(), ::getegid()};
}

bool another_user_possible() { return ::geteuid() == 0; }

void give_tree_to(const std::filesystem::path& path, const ChildUser& user) {
  if (::geteuid() != 0) return;
  give_to(path, user);
  std::error_code error;
  // symlink_status does not follow a link, so a link to a folder ends here; the iterator below
  // does not enter linked folders either.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path, error))) return;
  for (auto it = std::filesystem::recursive_directory_iterator(path); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    give_to(it->path(), user);
  }
}

void let_child_pass(const std::filesystem::path& folder) {
  struct stat st {};
  // A folder of mode 0700 becomes 0711; the other mode bits are kept.
  if (::stat(folder.c_str(), &st) != 0 || ::chmod(folder.c_str(), (st.st_mode & 07777) | 0111) != 0) {
    throw std::runtime_error("chmod failed: " + folder.string());
  }
}

bool become(const ChildUser& user) {
  if (::geteuid() == user.uid && ::getegid() == user.gid) return true;
  // The user goes last: after setuid the process may no longer change its groups.
  if (::setgroups(0, nullptr) != 0) return false;
  if (::setgid(user.gid) != 0) return false;
  return ::setuid(user.uid) == 0;
}

}  // namespace tovren::testing
