// The byte stream a contact read consumes, front to back. The reader never
// seeks; the file handle behind a source is owned by the caller and stays
// open after the read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "parser/vcf/vcf_error.h"

namespace tovren::vcf {

struct SourceReadError {
  enum class Kind : std::uint8_t { Interrupted, BrokenPipe, Other };
  Kind kind = Kind::Other;
  // A reader error passed up through the source unchanged.
  std::optional<VcfError> carried;
};

class VcfByteSource {
 public:
  virtual ~VcfByteSource() = default;
  // Reads up to out.size() bytes into out; 0 is the end of the data.
  virtual std::expected<std::size_t, SourceReadError> read(std::span<std::uint8_t> out) = 0;
};

// A source over bytes held by the caller, who keeps them alive for the read.
class MemoryByteSource final : public VcfByteSource {
 public:
  explicit MemoryByteSource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::expected<std::size_t, SourceReadError> read(std::span<std::uint8_t> out) override;

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

}  // namespace tovren::vcf
