// Durable writes, renames, folder flushes and folder creation over the
// FileSystem port. Order of every write: create the temporary file (it must
// not exist), write every byte, fsync, close, fsync again, rename over the
// target, fsync the target's folder (and the source's when it differs).
#include "infrastructure/durability/durable_file.h"

#include <array>
#include <string>

#include "base/hex.h"
#include "platform/durable_files.h"
#include "platform/file_status.h"
#include "platform/random.h"

namespace tovren::durability {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";

std::unexpected<R5Error> io_failed() { return std::unexpected(R5Error::R5DurableIoFailed); }

bool has_name_and_folder(const std::filesystem::path& path) {
  return path.has_filename() && !path.parent_path().empty();
}

}  // namespace

bool is_durable_temporary_name(std::string_view name) noexcept {
  constexpr std::size_t kHexDigits = 16;
  if (name.size() <= kTemporaryInfix.size() + kHexDigits) return false;
  const std::size_t infix = name.size() - kHexDigits - kTemporaryInfix.size();
  if (name.substr(infix, kTemporaryInfix.size()) != kTemporaryInfix) return false;
  for (const char c : name.substr(infix + kTemporaryInfix.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::expected<void, R5Error> flush_directory(platform::FileSystem& fs,
                                             const std::filesystem::path& folder,
                                             NoticeList& notices) {
  auto flushed = fs.sync_directory(folder);
  if (flushed) return {};
  if (flushed.error().kind == platform::PlatformErrorKind::kAccessDenied) {
    push_notice_once(notices, kParentFlushAccessDenied, kNoticeSkippedFlush);
    return {};
  }
  return io_failed();
}

std::expected<void, R5Error> rename_durably(platform::FileSystem& fs,
                                            const std::filesystem::path& source,
                                            const std::filesystem::path& target,
                                            NoticeList& notices) {
  // Both folders are needed for the flushes; refuse before moving anything.
  if (!has_name_and_folder(source) || !has_name_and_folder(target)) return io_failed();
  if (!fs.sync_file(source)) return io_failed();
  if (!fs.rename_replace(source, target)) return io_failed();
  const std::filesystem::path target_folder = target.parent_path();
  const std::filesystem::path source_folder = source.parent_path();
  if (auto flushed = flush_directory(fs, target_folder, notices); !flushed) return flushed;
  // path equality compares component by component
  if (source_folder != target_folder) return flush_directory(fs, source_folder, notices);
  return {};
}

std::expected<void, R5Error> write_file_durably(platform::FileSystem& fs,
                                                const std::filesystem::path& target,
                                                std::span<const std::uint8_t> bytes,
                                                NoticeList& notices) {
  std::array<std::uint8_t, 8> suffix{};
  if (!platform::fill_random(suffix)) return std::unexpected(R5Error::R5RandomFailed);
  if (!has_name_and_folder(target)) return io_failed();
  std::string temporary_name = target.filename().string();
  temporary_name += kTemporaryInfix;
  temporary_name += hex_lower(suffix);
  const std::filesystem::path temporary = target.parent_path() / temporary_name;

  // Creates, writes, flushes and closes; removes the file again on failure.
  if (!platform::write_new_file_durably(fs, temporary, bytes)) return io_failed();
  auto renamed = rename_durably(fs, temporary, target, notices);
  if (!renamed) (void)fs.remove_file(temporary);  // gone already when the rename itself passed
  return renamed;
}

std::expected<void, R5Error> create_dir_durably(platform::FileSystem& fs,
                                                const std::filesystem::path& path,
                                                NoticeList& notices) {
  if (!path.has_filename() || path.parent_path().empty()) return io_failed();
  if (auto created = fs.create_directory(path);
      !created && created.error().kind != platform::PlatformErrorKind::kExists) {
    return io_failed();
  }
  auto status = platform::status_no_follow(path);
  if (!status || status->type != platform::FileType::kDirectory) return io_failed();
  return flush_directory(fs, path.parent_path(), notices);
}

}  // namespace tovren::durability
