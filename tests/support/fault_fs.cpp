// The fault-injecting FileSystem double.
#include "fault_fs.h"

#include <algorithm>
#include <utility>

namespace tovren::testing {
namespace {

using platform::PlatformError;
using platform::WritableFile;

// Wraps a file opened by the double so that its writes, syncs and closes pass through the double's
// rules and journal before they reach the inner file. It holds a reference to the double and owns
// the inner file. Destroying it without close() journals no kCloseFile.
class FaultWritableFile final : public WritableFile {
 public:
  FaultWritableFile(FaultFileSystem& fs, std::filesystem::path path, std::unique_ptr<WritableFile> inner)
      : fs_(fs), path_(std::move(path)), inner_(std::move(inner)) {}

  platform::Result<std::size_t> write_some(std::span<const std::uint8_t> bytes) override {
    auto allowed = fs_.admit_write(path_, bytes.size());
    if (!allowed) return std::unexpected(allowed.error());
    // first() needs a count no larger than the span; admit_write keeps to that because it starts
    // from the wanted size and only lowers it.
    auto written = inner_->write_some(bytes.first(*allowed));
    // Counts what the inner file really took, which may be less than was admitted, so the write
    // budget is charged only for bytes written.
    if (written) fs_.count_written(*written);
    return written;
  }

  platform::Status sync() override {
    if (auto fault = fs_.enter(FsOp::kSyncFile, path_)) return std::unexpected(*fault);
    return inner_->sync();
  }

  platform::Result<platform::FileStatus> status() override { return inner_->status(); }

  platform::Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return inner_->read_at(offset, out);
  }

  platform::Status close() override {
    // Unlike the other operations, an injected close fault still closes the inner file; returning
    // early here would leave the descriptor open until the wrapper is destroyed.
    if (auto fault = fs_.enter(FsOp::kCloseFile, path_)) {
      (void)inner_->close();  // the descriptor is gone either way, as with close(2)
      return std::unexpected(*fault);
    }
    return inner_->close();
  }

 private:
  FaultFileSystem& fs_;
  std::filesystem::path path_;
  std::unique_ptr<WritableFile> inner_;
};

// Wraps an open folder to run the hook before names change and to inject faults into the calls
// that make or name files. The hook is this folder's own copy, called without the double's mutex
// held, so it may itself use the double.
class HookedFolder final : public platform::OpenFolder {
 public:
  HookedFolder(FaultFileSystem& fs, std::filesystem::path path, std::unique_ptr<platform::OpenFolder> inner,
               FaultFileSystem::FolderRenameHook hook)
      : fs_(fs), path_(std::move(path)), inner_(std::move(inner)), hook_(std::move(hook)) {}

  platform::Result<platform::FileStatus> status() override { return inner_->status(); }
  platform::Result<platform::FileStatus> status_of(std::string_view name) override { return inner_->status_of(name); }
  platform::Status rename_replace(std::string_view from, std::string_view to) override {
    if (hook_) hook_(path_, from, to);
    return inner_->rename_replace(from, to);
  }
  platform::Status rename_no_replace(std::string_view from, std::string_view to) override {
    if (hook_) hook_(path_, from, to);
    return inner_->rename_no_replace(from, to);
  }
  platform::Status remove_file(std::string_view name) override { return inner_->remove_file(name); }
  platform::Status sync() override { return inner_->sync(); }

  platform::Result<std::unique_ptr<platform::WritableFile>> create_unnamed_file() override {
    if (auto fault = fs_.enter(FsOp::kCreateUnnamedFile, path_)) return std::unexpected(*fault);
    // The inner file is handed out unwrapped, so its writes, syncs and close meet no rules, budget
    // or journal. It also means link_file gets back a file of the inner kind.
    return inner_->create_unnamed_file();
  }
  platform::Status link_file(platform::WritableFile& file, std::string_view name) override {
    // The hook runs before the fault check, so it sees links that are then made to fail. The empty
    // first argument stands for the missing old name.
    if (hook_) hook_(path_, {}, name);
    if (auto fault = fs_.enter(FsOp::kLinkFile, path_ / std::string(name))) return std::unexpected(*fault);
    return inner_->link_file(file, name);
  }
  platform::Status exchange(std::string_view name, platform::OpenFolder& other, std::string_view other_name) override {
    if (hook_) hook_(path_, name, other_name);
    // The journal entry has the full path on this side but only the bare name on the other.
    if (auto fault = fs_.enter(FsOp::kExchange, path_ / std::string(name), std::string(other_name)))
      return std::unexpected(*fault);
    // The other folder's own descriptor, whichever wrapper it comes in.
    return inner_->exchange(name, other, other_name);
  }
  platform::Result<std::unique_ptr<platform::OpenFolder>> create_folder(std::string_view name) override {
    if (auto fault = fs_.enter(FsOp::kCreateFolder, path_ / std::string(name))) return std::unexpected(*fault);
    auto folder = inner_->create_folder(name);
    if (!folder) return folder;
    // The new folder takes over this folder's hook, not one set on the double since, and extends
    // the path, so hooks and journal entries below it show the nested location.
    return std::make_unique<HookedFolder>(fs_, path_ / std::string(name), std::move(*folder), hook_);
  }
  platform::Status remove_folder(std::string_view name) override { return inner_->remove_folder(name); }
  int descriptor() const override { return inner_->descriptor(); }

 private:
  FaultFileSystem& fs_;
  std::filesystem::path path_;
  std::unique_ptr<platform::OpenFolder> inner_;
  FaultFileSystem::FolderRenameHook hook_;
};

}  // namespace

FaultFileSystem::FaultFileSystem(platform::FileSystem& inner) : inner_(inner) {}

// Opening a folder is neither journalled nor open to faults.
platform::Result<std::unique_ptr<platform::OpenFolder>> FaultFileSystem::open_folder(const std::filesystem::path& path) {
  auto folder = inner_.open_folder(path);
  if (!folder) return folder;
  FolderRenameHook hook;
  {
    std::lock_guard lock(mutex_);
    // Copied under the lock when the folder is opened: a later before_folder_rename affects only
    // folders opened after it.
    hook = folder_rename_hook_;
  }
  return std::make_unique<HookedFolder>(*this, path, std::move(*folder), std::move(hook));
}

void FaultFileSystem::before_folder_rename(FolderRenameHook hook) {
  std::lock_guard lock(mutex_);
  folder_rename_hook_ = std::move(hook);
}

void FaultFileSystem::fail_nth(FsOp op, int n, int error_number) {
  std::lock_guard lock(mutex_);
  // Stores how many calls to let pass: n = 3 gives 2, so the third call fails. An n below 1 is
  // treated as 1.
  rules_.push_back(Rule{op, std::max(n, 1) - 1, error_number, false});
}

void FaultFileSystem::fail_always(FsOp op, int error_number) {
  std::lock_guard lock(mutex_);
  rules_.push_back(Rule{op, 0, error_number, true});
}

void FaultFileSystem::limit_write_size(std::size_t max_bytes) {
  std::lock_guard lock(mutex_);
  write_size_limit_ = max_bytes;
}

void FaultFileSystem::fail_writes_after(std::size_t total_bytes, int error_number) {
  std::lock_guard lock(mutex_);
  // The budget is an absolute mark on the running count, starting from what was already written:
  // with 100 bytes written and total_bytes = 50, the mark is 150.
  write_budget_ = written_ + total_bytes;
  write_budget_error_ = error_number;
}

// The running byte count and the folder hook stay too. Keeping the count is harmless, since a new
// budget is set relative to it.
void FaultFileSystem::clear_faults() {
  std::lock_guard lock(mutex_);
  rules_.clear();
  write_size_limit_.reset();
  write_budget_.reset();
}

int FaultFileSystem::calls(FsOp op) const {
  std::lock_guard lock(mutex_);
  // Calls failed by a fault count as well, because they are journalled like the others.
  return static_cast<int>(std::count_if(journal_.begin(), journal_.end(), [op](const Call& c) { return c.op == op; }));
}

std::vector<FaultFileSystem::Call> FaultFileSystem::journal() const {
  std::lock_guard lock(mutex_);
  return journal_;
}

// The gate for journalled operations: a returned error means the caller must not go on to the
// inner call. Rules match on the operation alone; the paths are only recorded.
std::optional<PlatformError> FaultFileSystem::enter(FsOp op, const std::filesystem::path& path,
                                                    const std::filesystem::path& other) {
  std::lock_guard lock(mutex_);
  // Every rule of `op` counts the call; the first one due fires.
  std::optional<PlatformError> fault;
  for (auto it = rules_.begin(); it != rules_.end();) {
    // Rules count down even when another has fired. With one rule for the first call and one for
    // the second, call 1 fires the first and takes the other from 1 to 0, so call 2 fails as well.
    // A rule that is due while another fires stays due for the next call.
    if (it->op == op && it->let_through > 0) {
      --it->let_through;
    } else if (it->op == op && !fault) {
      fault = platform::error_from_errno(it->error_number);
      if (!it->repeat) {
        it = rules_.erase(it);
        // erase already returned the next rule; advancing again would skip it.
        continue;
      }
    }
    ++it;
  }
  journal_.push_back(Call{op, path, other, fault.has_value()});
  return fault;
}

platform::Result<std::size_t> FaultFileSystem::admit_write(const std::filesystem::path& path, std::size_t wanted) {
  // Called before taking the lock, because enter locks the same non-recursive mutex.
  if (auto fault = enter(FsOp::kWrite, path)) return std::unexpected(*fault);
  std::lock_guard lock(mutex_);
  std::size_t allowed = wanted;
  if (write_size_limit_) allowed = std::min(allowed, *write_size_limit_);
  if (write_budget_) {
    // Guards the unsigned subtraction from wrapping once the count has reached or passed the mark.
    // With a mark of 10 and 8 written, a write of 5 is cut to 2; the next one finds 0 left and
    // fails.
    const std::size_t left = *write_budget_ > written_ ? *write_budget_ - written_ : 0;
    // An empty write still passes on a spent budget, as it needs no room.
    if (left == 0 && wanted > 0) {
      journal_.back().failed = true;
      return std::unexpected(platform::error_from_errno(write_budget_error_));
    }
    allowed = std::min(allowed, left);
  }
  return allowed;
}

void FaultFileSystem::count_written(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  written_ += bytes;
}

platform::Result<std::unique_ptr<WritableFile>> FaultFileSystem::create_new_file(const std::filesystem::path& path) {
  // The fault comes before the inner call, so a failed creation leaves no file behind.
  if (auto fault = enter(FsOp::kCreateNewFile, path)) return std::unexpected(*fault);
  auto file = inner_.create_new_file(path);
  if (!file) return std::unexpected(file.error());
  return std::make_unique<FaultWritableFile>(*this, path, std::move(*file));
}

platform::Result<std::vector<std::uint8_t>> FaultFileSystem::read_file(const std::filesystem::path& path,
                                                                       std::size_t max_bytes) {
  if (auto fault = enter(FsOp::kReadFile, path)) return std::unexpected(*fault);
  return inner_.read_file(path, max_bytes);
}

platform::Status FaultFileSystem::sync_file(const std::filesystem::path& path) {
  // Shares its operation with the sync of an open file, so one rule counts both: with
  // fail_nth(kSyncFile, 2), a file's sync() followed by this call fails here.
  if (auto fault = enter(FsOp::kSyncFile, path)) return std::unexpected(*fault);
  return inner_.sync_file(path);
}

platform::Status FaultFileSystem::sync_directory(const std::filesystem::path& folder) {
  if (auto fault = enter(FsOp::kSyncDirectory, folder)) return std::unexpected(*fault);
  return inner_.sync_directory(folder);
}

platform::Status FaultFileSystem::rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto fault = enter(FsOp::kRenameReplace, from, to)) return std::unexpected(*fault);
  return inner_.rename_replace(from, to);
}

platform::Status FaultFileSystem::rename_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
  if (auto fault = enter(FsOp::kRenameNoReplace, from, to)) return std::unexpected(*fault);
  return inner_.rename_no_replace(from, to);
}

platform::Status FaultFileSystem::remove_file(const std::filesystem::path& path) {
  if (auto fault = enter(FsOp::kRemoveFile, path)) return std::unexpected(*fault);
  return inner_.remove_file(path);
}

platform::Status FaultFileSystem::create_directory(const std::filesystem::path& path) {
  if (auto fault = enter(FsOp::kCreateDirectory, path)) return std::unexpected(*fault);
  return inner_.create_directory(path);
}

platform::Status FaultFileSystem::remove_directory(const std::filesystem::path& path) {
  if (auto fault = enter(FsOp::kRemoveDirectory, path)) return std::unexpected(*fault);
  return inner_.remove_directory(path);
}

platform::Status FaultFileSystem::remove_tree(const std::filesystem::path& path) {
  // One call and one journal entry for the whole tree; the files removed inside it do not appear
  // as kRemoveFile.
  if (auto fault = enter(FsOp::kRemoveTree, path)) return std::unexpected(*fault);
  return inner_.remove_tree(path);
}

platform::Result<platform::FileLock> FaultFileSystem::lock_file(const std::filesystem::path& path) {
  if (auto fault = enter(FsOp::kLockFile, path)) return std::unexpected(*fault);
  // The inner lock is returned as it is, so the journal shows its taking but not its release.
  return inner_.lock_file(path);
}

}  // namespace tovren::testing
