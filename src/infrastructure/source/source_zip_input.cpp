// Positioned reads of the source for the archive layer.
#include "infrastructure/source/source_zip_input.h"

namespace tovren::source {
namespace {

// Forwards size and positioned reads to the borrowed source file and hands results back unchanged;
// only errors are translated, through one mapping that both calls share. Interrupted and
// BrokenPipe keep their meaning, and the error number is dropped.
ReadError read_error_of(const SourceIoError& error) {
  switch (error.kind) {
    case SourceIoError::Kind::Interrupted: return ReadError::plain(ReadErrorKind::Interrupted);
    case SourceIoError::Kind::BrokenPipe: return ReadError::plain(ReadErrorKind::BrokenPipe);
    case SourceIoError::Kind::Other: break;
  }
  return ReadError::plain(ReadErrorKind::Other);
}

}  // namespace

std::expected<std::uint64_t, ReadError> SourceZipInput::size() {
  auto size = file_.size();
  if (!size) return std::unexpected(read_error_of(size.error()));
  return *size;
}

ReadResult SourceZipInput::read_at(std::uint64_t offset, std::span<std::uint8_t> out) {
  // The count may be smaller than out.size(), and 0 means the offset is at or past the end.
  auto got = file_.read_at(offset, out);
  if (!got) return std::unexpected(read_error_of(got.error()));
  return *got;
}

}  // namespace tovren::source
