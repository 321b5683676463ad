// The platform file behind a SourceFile: a read-only descriptor and a
// position kept here.
#include "infrastructure/source/source_file.h"

#include <algorithm>
#include <array>

#include "platform/files.h"

namespace tovren::source {
namespace {

// Provides the platform-backed source and, in the base class, fallback versions of size and
// read_at built from seek_to_start and read alone. The platform class keeps its own position and
// passes it to each positioned read, so its size and read_at leave that position untouched; the
// fallbacks move it. Platform errors all become kind Other with their error number.
SourceIoError to_source_error(const platform::PlatformError& error) {
  return SourceIoError{SourceIoError::Kind::Other, error.error_number};
}

class PlatformSourceFile final : public SourceFile {
 public:
  explicit PlatformSourceFile(platform::ReadOnlyFile file) : file_(std::move(file)) {}

  std::expected<std::uint64_t, SourceIoError> seek_to_start() override {
    position_ = 0;
    return position_;
  }

  std::expected<std::size_t, SourceIoError> read(std::span<std::uint8_t> out) override {
    auto got = file_.read_at(position_, out);
    if (!got) return std::unexpected(to_source_error(got.error()));
    // Advances by what was delivered, so a short read continues where it stopped and a failed one
    // can be repeated from the same place.
    position_ += *got;
    return *got;
  }

  std::expected<std::uint64_t, SourceIoError> size() override {
    auto status = file_.status();
    if (!status) return std::unexpected(to_source_error(status.error()));
    return status->size;
  }

  std::expected<std::size_t, SourceIoError> read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    auto got = file_.read_at(offset, out);
    if (!got) return std::unexpected(to_source_error(got.error()));
    return *got;
  }

 private:
  platform::ReadOnlyFile file_;
  std::uint64_t position_ = 0;
};

}  // namespace

// Counts by reading to the end, so the cost grows with the source and the position must be reset
// before the content is read again.
std::expected<std::uint64_t, SourceIoError> SourceFile::size() {
  if (auto at = seek_to_start(); !at) return std::unexpected(at.error());
  std::array<std::uint8_t, 65'536> buffer{};
  std::uint64_t total = 0;
  for (;;) {
    auto got = read(buffer);
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return total;
    total += *got;
  }
}

std::expected<std::size_t, SourceIoError> SourceFile::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  if (auto at = seek_to_start(); !at) return std::unexpected(at.error());
  std::array<std::uint8_t, 65'536> skip{};
  std::uint64_t passed = 0;
  while (passed < offset) {
    // Skips by reading and discarding. With full reads, offset 100,000 takes 65,536 bytes and then
    // 34,464; an end before the offset gives 0.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(skip.size(), offset - passed));
    auto got = read(std::span<std::uint8_t>(skip.data(), want));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) return 0;
    passed += *got;
  }
  // Collects short reads until out is full, so a smaller count means the source ended.
  std::size_t filled = 0;
  while (filled < out.size()) {
    auto got = read(out.subspan(filled));
    if (!got) return std::unexpected(got.error());
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

std::expected<std::unique_ptr<SourceFile>, SourceIoError> open_source_file(
    const std::filesystem::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(to_source_error(file.error()));
  auto status = file->status();
  if (!status) return std::unexpected(to_source_error(status.error()));
  // Tests the opened file rather than the path, so the file checked is the one that will be read.
  if (status->type != platform::FileType::kRegular)
    return std::unexpected(SourceIoError{SourceIoError::Kind::Other, 0});
  return std::make_unique<PlatformSourceFile>(std::move(*file));
}

}  // namespace tovren::source
