// An exclusive lock on a lock file, held for the life of a FileLock guard.
//
// The lock is flock(LOCK_EX | LOCK_NB) on a descriptor of its own (O_CLOEXEC),
// so it excludes a second opener in this process as well as in another one,
// and it never waits: a lock held elsewhere answers kBusy. After locking, the
// acquirer checks that the name still denotes the locked file (device and
// inode) and starts over when it does not, so a holder may remove the name
// while it holds the lock (delete-on-close) without two processes ever both
// believing they hold it.
#pragma once

#include <filesystem>
#include <utility>

#include "platform/file_status.h"
#include "platform/platform_error.h"

namespace tovren::platform {

class FileLock {
 public:
  FileLock() = default;  // holds nothing
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();  // releases

  bool held() const { return fd_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  const FileIdentity& identity() const { return identity_; }

  // Releases the lock and closes the descriptor; the file stays.
  void release();

  // Delete-on-close: removes the lock file's name while the lock is still
  // held, then releases. The name is removed only while it still denotes the
  // locked file; when it already names another file (or none) it is left
  // alone. The lock is released in every case.
  Status remove_and_release();

 private:
  friend Result<FileLock> lock_file_once(const std::filesystem::path& path);
  FileLock(int fd, std::filesystem::path path, FileIdentity identity)
      : fd_(fd), path_(std::move(path)), identity_(identity) {}

  int fd_ = -1;
  std::filesystem::path path_;
  FileIdentity identity_;
};

// One non-waiting attempt to lock `path`, creating it (mode 0600) when
// missing. A final link is refused (kIsLink). kBusy when another descriptor
// holds the lock. The real implementation behind FileSystem::lock_file.
Result<FileLock> lock_file_once(const std::filesystem::path& path);

}  // namespace tovren::platform
