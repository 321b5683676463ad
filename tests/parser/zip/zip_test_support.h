// Small doubles shared by the ZIP tests: an input that fails or comes up short
// from a given offset, and an input that reports a huge virtual zero-filled gap.
#pragma once

#include <algorithm>
#include <cstring>
#include <optional>

#include "archive_writer.h"
#include "parser/zip/zip_input.h"

namespace tovren::testing {

// Reads fail (with `error`) or end early for every offset at or past `from`.
class FaultInput final : public zip::RandomAccessInput {
 public:
  FaultInput(const Bytes& bytes, std::uint64_t from, std::optional<ReadError> error)
      : bytes_(bytes), from_(from), error_(std::move(error)) {}
  std::expected<std::uint64_t, ReadError> size() override { return bytes_.size(); }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    if (offset + out.size() > from_) {
      if (error_) return std::unexpected(*error_);
      if (offset >= from_) return std::size_t{0};
      out = out.first(static_cast<std::size_t>(from_ - offset));
    }
    return zip::MemoryInput(bytes_).read_at(offset, out);
  }

 private:
  const Bytes& bytes_;
  std::uint64_t from_;
  std::optional<ReadError> error_;
};

// `bytes` with `gap` zero bytes inserted at `at` (never materialised).
class GapInput final : public zip::RandomAccessInput {
 public:
  GapInput(const Bytes& bytes, std::uint64_t at, std::uint64_t gap) : bytes_(bytes), at_(at), gap_(gap) {}
  std::expected<std::uint64_t, ReadError> size() override { return bytes_.size() + gap_; }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    std::size_t done = 0;
    while (done < out.size()) {
      std::uint64_t o = offset + done;
      if (o >= bytes_.size() + gap_) break;
      if (o < at_) {
        out[done++] = bytes_[o];
      } else if (o < at_ + gap_) {
        out[done++] = 0;
      } else {
        out[done++] = bytes_[o - gap_];
      }
    }
    return done;
  }

 private:
  const Bytes& bytes_;
  std::uint64_t at_;
  std::uint64_t gap_;
};

inline WriterEntry entry(std::string name, std::string content, std::uint16_t method = 8) {
  WriterEntry e;
  e.name = std::move(name);
  e.content = bytes_of(content);
  e.method = method;
  return e;
}

}  // namespace tovren::testing
