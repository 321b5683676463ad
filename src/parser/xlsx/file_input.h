// Adapts a platform random-access file (platform::RandomAccessFile, or any
// type with the same size() and read_at() members) to the archive layer's
// RandomAccessInput. Header-only, so that the parser library itself never
// links the platform layer: the callers that open files (the import host,
// tools, tests) instantiate it.
//
// Contract: the file is borrowed and must outlive the adapter. A failed read
// is a read error that carries nothing (the archive layer reports it as
// "input_io"); an interrupted read is repeated by the file itself.
#pragma once

#include <cstdint>
#include <span>

#include "parser/zip/zip_input.h"

namespace tovren::xlsx {

template <class File>
class FileRandomAccessInput final : public zip::RandomAccessInput {
 public:
  explicit FileRandomAccessInput(File& file) : file_(file) {}

  std::expected<std::uint64_t, ReadError> size() override {
    auto s = file_.size();
    if (!s) return std::unexpected(ReadError::plain(ReadErrorKind::Other));
    return *s;
  }

  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    auto n = file_.read_at(offset, out);
    if (!n) return std::unexpected(ReadError::plain(ReadErrorKind::Other));
    return *n;
  }

 private:
  File& file_;
};

}  // namespace tovren::xlsx
