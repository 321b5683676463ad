// The two line layers of the contact reader. PhysicalLineReader splits the
// source's bytes at line ends (LF or CRLF) through one 64 KiB read buffer and
// enforces the input, line-length, line-end and UTF-8 rules. The
// LogicalLineAssembler joins continuation lines (folding, quoted-printable
// soft breaks, backslash continuations) and counts each kind of join.
//
// Both hold budgeted buffers: the owner calls release() with the read's
// budget when the read ends, on success and on failure. One thread only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/vcf/byte_source.h"
#include "parser/vcf/vcf_budget.h"
#include "parser/vcf/vcf_error.h"

namespace tovren::vcf {

class PhysicalLineReader {
 public:
  // `source` must outlive the reader. Charges the read buffer and the line
  // buffer now; a refusal is the memory error at line 1.
  static std::expected<PhysicalLineReader, VcfError> create(
      VcfByteSource& source, MemoryBudget& budget,
      std::uint64_t input_limit = VcfLimits::kInputBytes,
      std::uint64_t line_limit = VcfLimits::kPhysicalLineBytes);

  PhysicalLineReader(PhysicalLineReader&&) noexcept = default;
  PhysicalLineReader(const PhysicalLineReader&) = delete;
  PhysicalLineReader& operator=(const PhysicalLineReader&) = delete;

  // Appends the next physical line (without its line end) to `out`, which is
  // cleared first and grows under the budget. Gives the line's number, nullopt
  // at the end of the input, or the error that ends the read.
  std::expected<std::optional<std::uint32_t>, VcfError> next_physical_line(
      MemoryBudget& budget, BudgetedText& out);

  // The first byte of the line last being read, kept also when it failed.
  std::optional<std::uint8_t> first_byte() const { return first_byte_; }
  std::uint32_t line_count() const { return line_count_; }
  std::uint64_t total_read() const { return total_read_; }

  void release(MemoryBudget& budget);

 private:
  PhysicalLineReader(VcfByteSource& source, std::uint64_t input_limit, std::uint64_t line_limit)
      : source_(&source), input_limit_(input_limit), line_limit_(line_limit) {}

  // Refills the read buffer; the number of bytes now available, 0 at the end.
  std::expected<std::size_t, VcfError> refill_read_buffer(std::uint32_t line);
  VcfError input_limit_error(std::uint32_t line);
  void note_first_byte();

  VcfByteSource* source_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t buffer_charged_ = 0;
  std::size_t pos_ = 0;
  std::size_t fill_ = 0;
  BudgetedText line_;
  std::uint64_t input_limit_;
  std::uint64_t line_limit_;
  std::uint64_t total_read_ = 0;
  std::uint32_t line_count_ = 0;
  std::optional<std::uint8_t> first_byte_;
  std::optional<std::uint8_t> spill_byte_;
  bool over_limit_ = false;
  bool at_end_ = false;
};

struct LogicalLine {
  std::string_view text;  // valid until the next call
  std::uint32_t start_line = 0;
};

class LogicalLineAssembler {
 public:
  explicit LogicalLineAssembler(std::uint64_t line_limit = VcfLimits::kLogicalLineBytes)
      : limit_(line_limit) {}
  LogicalLineAssembler(const LogicalLineAssembler&) = delete;
  LogicalLineAssembler& operator=(const LogicalLineAssembler&) = delete;

  // The next logical line, nullopt once the input is exhausted, or the error
  // that ends the read. A physical line's failure is reported after the
  // logical line before it, unless that line would have continued it.
  std::expected<std::optional<LogicalLine>, VcfError> next_logical_line(
      PhysicalLineReader& reader, MemoryBudget& budget);

  std::uint32_t folded_lines() const { return folded_lines_; }
  std::uint32_t qp_soft_breaks() const { return qp_soft_breaks_; }
  std::uint32_t backslash_continuations() const { return backslash_continuations_; }

  void release(MemoryBudget& budget);

 private:
  // Appends `bytes` to the logical line after dropping `drop_last` trailing
  // bytes (1 for the joins that remove '=' or '\').
  std::expected<void, VcfError> append(MemoryBudget& budget, std::string_view bytes,
                                       std::size_t drop_last, std::uint32_t start_line);
  // Looks for the name's end (':') from `from`; when found, decides whether
  // the property declares QUOTED-PRINTABLE.
  std::expected<void, VcfError> detect_name(MemoryBudget& budget, std::size_t from,
                                            std::uint32_t start_line);
  std::expected<void, VcfError> count_join(std::uint32_t& counter, std::uint32_t start_line);

  std::uint64_t limit_;
  BudgetedText logical_;
  BudgetedText physical_;
  bool pending_ = false;
  std::uint32_t pending_number_ = 0;
  std::optional<VcfError> deferred_;
  bool name_found_ = false;
  bool is_qp_ = false;
  std::uint32_t folded_lines_ = 0;
  std::uint32_t qp_soft_breaks_ = 0;
  std::uint32_t backslash_continuations_ = 0;
};

}  // namespace tovren::vcf
