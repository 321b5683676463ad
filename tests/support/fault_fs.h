// A FileSystem test double that passes every call to another FileSystem (the
// real one by default) and fails chosen calls on cue: the n-th fsync, a
// rename, every write after a byte budget (ENOSPC), short writes. It records
// every call in order, so tests can check what was flushed and in which order.
//
// The double must outlive the files it opened. Safe to use from several
// threads.
#pragma once

#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace tovren::testing {

enum class FsOp {
  kCreateNewFile,
  kWrite,       // WritableFile::write_some
  kSyncFile,    // WritableFile::sync and FileSystem::sync_file
  kCloseFile,   // WritableFile::close
  kReadFile,
  kSyncDirectory,
  kRenameReplace,
  kRenameNoReplace,
  kRemoveFile,
  kCreateDirectory,
  kRemoveDirectory,
  kRemoveTree,
  kLockFile,
  // The calls of a folder this double opened that make or name files in it
  // (the folder's renames, removals and status reads pass unjournalled).
  kCreateUnnamedFile,
  kLinkFile,     // path: the new name
  kExchange,     // path: the name here; other: the name in the other folder
  kCreateFolder,
};

class FaultFileSystem final : public platform::FileSystem {
 public:
  template <typename T>
  using Result = platform::Result<T>;
  using Status = platform::Status;

  struct Call {
    FsOp op;
    std::filesystem::path path;
    std::filesystem::path other;  // the target of a rename
    bool failed = false;          // failed by a fault of this double
  };

  explicit FaultFileSystem(platform::FileSystem& inner = platform::real_file_system());

  // The n-th call of `op` from now on (n >= 1) fails with `error_number`
  // without reaching the inner file system. Later calls pass.
  void fail_nth(FsOp op, int n, int error_number = EIO);
  // Every call of `op` from now on fails with `error_number`.
  void fail_always(FsOp op, int error_number = EIO);
  // Each write takes at most `max_bytes` bytes (a short write).
  void limit_write_size(std::size_t max_bytes);
  // Writes pass until `total_bytes` bytes were written through this double in
  // all; the write that reaches the budget is short, the ones after it fail
  // with `error_number`.
  void fail_writes_after(std::size_t total_bytes, int error_number = ENOSPC);
  // Removes every fault and limit (the journal stays).
  void clear_faults();

  int calls(FsOp op) const;
  std::vector<Call> journal() const;

  Result<std::unique_ptr<platform::WritableFile>> create_new_file(const std::filesystem::path& path) override;
  Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path, std::size_t max_bytes) override;
  Status sync_file(const std::filesystem::path& path) override;
  Status sync_directory(const std::filesystem::path& folder) override;
  Status rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
  Status remove_file(const std::filesystem::path& path) override;
  Status create_directory(const std::filesystem::path& path) override;
  Status remove_directory(const std::filesystem::path& path) override;
  Status remove_tree(const std::filesystem::path& path) override;
  Result<platform::FileLock> lock_file(const std::filesystem::path& path) override;
  // The inner file system's folder: its renames, removals and status reads
  // pass without faults or journal entries; the calls that make or name
  // files in it (kCreateUnnamedFile, kLinkFile, kExchange, kCreateFolder)
  // fail on cue and are journalled. With a hook set (below), a rename, link
  // or exchange in it first calls the hook; the folders it creates are
  // opened the same way.
  Result<std::unique_ptr<platform::OpenFolder>> open_folder(const std::filesystem::path& path) override;

  // Called with the folder's path and both names right before every rename
  // in a folder this double opened, as another process acting at that very
  // moment would (for example by putting its own file under `from`); before
  // a link with an empty `from` and the new name as `to`, before an
  // exchange with the name here as `from` and the other folder's as `to`.
  using FolderRenameHook =
      std::function<void(const std::filesystem::path& folder, std::string_view from, std::string_view to)>;
  void before_folder_rename(FolderRenameHook hook);

  // Used by the files this double opens.
  std::optional<platform::PlatformError> enter(FsOp op, const std::filesystem::path& path,
                                               const std::filesystem::path& other = {});
  // How many of `wanted` bytes the next write may take, or an error.
  platform::Result<std::size_t> admit_write(const std::filesystem::path& path, std::size_t wanted);
  void count_written(std::size_t bytes);

 private:
  struct Rule {
    FsOp op;
    int let_through;  // calls to pass before the failing one
    int error_number;
    bool repeat;
  };

  platform::FileSystem& inner_;
  mutable std::mutex mutex_;
  std::vector<Rule> rules_;
  std::vector<Call> journal_;
  std::optional<std::size_t> write_size_limit_;
  std::optional<std::size_t> write_budget_;
  int write_budget_error_ = ENOSPC;
  std::size_t written_ = 0;
  FolderRenameHook folder_rename_hook_;
};

}  // namespace tovren::testing
