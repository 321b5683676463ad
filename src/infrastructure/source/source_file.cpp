// The platform file behind a SourceFile: a read-only descriptor and a
// position kept here.
#include "infrastructure/source/source_file.h"

#include "platform/files.h"

namespace tovren::source {
namespace {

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
    position_ += *got;
    return *got;
  }

 private:
  platform::ReadOnlyFile file_;
  std::uint64_t position_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<SourceFile>, SourceIoError> open_source_file(
    const std::filesystem::path& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(to_source_error(file.error()));
  auto status = file->status();
  if (!status) return std::unexpected(to_source_error(status.error()));
  if (status->type != platform::FileType::kRegular)
    return std::unexpected(SourceIoError{SourceIoError::Kind::Other, 0});
  return std::make_unique<PlatformSourceFile>(std::move(*file));
}

}  // namespace tovren::source
