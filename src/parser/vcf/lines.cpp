// Physical lines from the source's bytes and logical lines from physical
// lines. Invariants: the read buffer is allocated once; a line's bytes are
// copied once into the line buffer and once into the caller's buffer; every
// failure names the physical line it concerns.
#include "parser/vcf/lines.h"

#include <algorithm>
#include <limits>

#include "parser/vcf/parameters.h"
#include "parser/vcf/text.h"

namespace tovren::vcf {

std::expected<PhysicalLineReader, VcfError> PhysicalLineReader::create(
    VcfByteSource& source, MemoryBudget& budget, std::uint64_t input_limit,
    std::uint64_t line_limit) {
  PhysicalLineReader reader(source, input_limit, line_limit);
  if (!budget_reserve(budget, reader.buffer_, reader.buffer_charged_, VcfLimits::kReadBufferBytes) ||
      !reader.line_.reserve_more(budget, line_limit)) {
    reader.release(budget);
    return std::unexpected(VcfError::memory(budget, VcfLocation::none()));
  }
  // The capacity is already reserved and charged, so this resize does not allocate outside the
  // budget.
  reader.buffer_.resize(VcfLimits::kReadBufferBytes, 0);
  return reader;
}

void PhysicalLineReader::release(MemoryBudget& budget) {
  // Swapping with an empty vector frees the storage, which clear() would not do.
  std::vector<std::uint8_t>().swap(buffer_);
  budget_release(budget, buffer_charged_);
  line_.release(budget);
  pos_ = fill_ = 0;
}

// When the byte over the limit would open a new line, the spilled byte stands in as that line's
// first byte. next_logical_line needs it to tell whether the failed line continues the one before.
VcfError PhysicalLineReader::input_limit_error(std::uint32_t line) {
  if (!first_byte_ && spill_byte_) first_byte_ = spill_byte_;
  return VcfError::with_limit(input_limit_, VcfLimitKind::InputBytes, VcfLocation::at_line(line));
}

std::expected<std::size_t, VcfError> PhysicalLineReader::refill_read_buffer(std::uint32_t line) {
  // An earlier refill handed out the bytes within the limit, so the error waits until they are
  // used up.
  if (over_limit_) return std::unexpected(input_limit_error(line));
  if (at_end_) return 0;
  // Asks for one byte beyond the limit, to tell a file of exactly the limit from a longer one.
  // With a limit of 10 and 8 bytes read, room is 3: two more bytes are accepted, while a third
  // makes total_read_ 11. The largest limit skips the extra byte because adding 1 would wrap to 0.
  const std::uint64_t room = input_limit_ == std::numeric_limits<std::uint64_t>::max()
                                 ? input_limit_ - total_read_
                                 : input_limit_ + 1 - total_read_;
  const std::size_t want =
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), room));
  for (;;) {
    auto got = source_->read(std::span<std::uint8_t>(buffer_.data(), want));
    if (!got) {
      const SourceReadError& err = got.error();
      // An interrupted read is tried again, while a broken pipe counts as the end of the input,
      // like a read of 0 bytes.
      if (err.kind == SourceReadError::Kind::Interrupted) continue;
      if (err.kind == SourceReadError::Kind::BrokenPipe) break;
      if (err.carried) return std::unexpected(*err.carried);
      return std::unexpected(
          VcfError::with_reason(FindingCode::MalformedFile, "read_failed", VcfLocation::none()));
    }
    std::size_t k = std::min(*got, want);
    if (k == 0) break;
    total_read_ += k;
    if (total_read_ > input_limit_) {
      over_limit_ = true;
      spill_byte_ = buffer_[k - 1];
      k -= 1;
      if (k == 0) return std::unexpected(input_limit_error(line));
    }
    pos_ = 0;
    fill_ = k;
    return k;
  }
  at_end_ = true;
  pos_ = fill_ = 0;
  return 0;
}

void PhysicalLineReader::note_first_byte() {
  // The first byte sticks, so a line spread over several refills keeps its own. An empty line
  // gives its line-end byte.
  if (!first_byte_ && pos_ < fill_) first_byte_ = buffer_[pos_];
}

// The line is gathered in line_ because a refill overwrites buffer_, and it reaches `out` after
// passing every check. line_count_ moves last, so a failed line is not counted.
std::expected<std::optional<std::uint32_t>, VcfError> PhysicalLineReader::next_physical_line(
    MemoryBudget& budget, BudgetedText& out) {
  constexpr std::uint32_t kMaxLine = std::numeric_limits<std::uint32_t>::max();
  if (line_count_ == kMaxLine)
    return std::unexpected(
        VcfError::with_limit(input_limit_, VcfLimitKind::InputBytes, VcfLocation::at_line(kMaxLine)));
  const std::uint32_t n = line_count_ + 1;
  const VcfLocation here = VcfLocation::at_line(n);
  out.text().clear();
  line_.text().clear();
  first_byte_.reset();
  auto bare_cr = [&] {
    return std::unexpected(
        VcfError::with_reason(FindingCode::MalformedFile, "bare_carriage_return", here));
  };

  for (;;) {
    if (pos_ == fill_) {
      auto k = refill_read_buffer(n);
      if (!k) return std::unexpected(k.error());
      if (*k == 0) {
        // Nothing gathered means the input ended right after a line end, so "a" plus LF gives one
        // line and no empty second one.
        if (line_.text().empty()) return std::optional<std::uint32_t>{};
        break;  // the last line has no line end
      }
    }
    note_first_byte();
    std::size_t j = pos_;
    while (j < fill_ && buffer_[j] != 0x0A && buffer_[j] != 0x0D) ++j;
    const std::size_t take = j - pos_;
    // The line end is not counted, so a line of exactly line_limit_ bytes passes.
    if (line_.text().size() + take > line_limit_)
      return std::unexpected(
          VcfError::with_limit(line_limit_, VcfLimitKind::PhysicalLineBytes, here));
    if (!line_.append(budget, std::string_view(reinterpret_cast<const char*>(buffer_.data() + pos_), take)))
      return std::unexpected(VcfError::memory(budget, here));
    pos_ = j;
    if (j == fill_) continue;
    const std::uint8_t end = buffer_[pos_++];
    if (end == 0x0A) break;
    // A CR must be followed by LF, also across a refill.
    if (pos_ == fill_) {
      auto k = refill_read_buffer(n);
      if (!k) return std::unexpected(k.error());
      if (*k == 0) return bare_cr();
    }
    if (buffer_[pos_] != 0x0A) return bare_cr();
    ++pos_;
    break;
  }

  // Checked on the whole line, since a refill may split a multi-byte character.
  if (!is_utf8(line_.view())) {
    line_.text().clear();
    return std::unexpected(
        VcfError::with_reason(FindingCode::UnsupportedEncoding, "invalid_utf8", here));
  }
  if (!out.append(budget, line_.view())) return std::unexpected(VcfError::memory(budget, here));
  line_.text().clear();
  line_count_ = n;
  return std::optional<std::uint32_t>{n};
}

// ---------------------------------------------------------------------------

void LogicalLineAssembler::release(MemoryBudget& budget) {
  logical_.release(budget);
  physical_.release(budget);
}

// Callers pass drop_last as 1 just after a line ending in '=' or '\', so the subtraction cannot go
// below 0. The limit applies to the length after the drop and is tested before the text changes.
std::expected<void, VcfError> LogicalLineAssembler::append(MemoryBudget& budget,
                                                           std::string_view bytes,
                                                           std::size_t drop_last,
                                                           std::uint32_t start_line) {
  std::string& text = logical_.text();
  const std::uint64_t kept = text.size() - drop_last;
  const std::uint64_t needed = kept + bytes.size();
  const VcfLocation here = VcfLocation::at_line(start_line);
  if (needed > limit_)
    return std::unexpected(VcfError::with_limit(limit_, VcfLimitKind::LogicalLineBytes, here));
  text.resize(static_cast<std::size_t>(kept));
  if (needed > text.capacity()) {
    // Doubling keeps many short joins from reallocating each time. With capacity 100, 90 bytes
    // kept and 20 to add, needed is 110 and the target 200, or less if limit_ is lower.
    const std::uint64_t doubled = std::min<std::uint64_t>(limit_, 2 * static_cast<std::uint64_t>(text.capacity()));
    const std::uint64_t target = std::max(needed, doubled);
    if (!logical_.reserve_more(budget, target - kept))
      return std::unexpected(VcfError::memory(budget, here));
  }
  logical_.text().append(bytes);
  return {};
}

// The search starts at the newly added bytes, but the head is taken from the start of the text
// because a fold may split it. "TEL;HOME" followed by " ;QUOTED-PRINTABLE:1" sets is_qp_ once the
// second line is joined.
std::expected<void, VcfError> LogicalLineAssembler::detect_name(MemoryBudget& budget,
                                                                std::size_t from,
                                                                std::uint32_t start_line) {
  const std::string_view text = logical_.view();
  const std::size_t colon = text.find(':', from);
  if (colon == std::string_view::npos) return {};
  const TextSplit head = split_at_first_semicolon(text.substr(0, colon));
  auto qp = declares_quoted_printable(head.after, budget, start_line);
  if (!qp) return std::unexpected(qp.error());
  is_qp_ = *qp;
  name_found_ = true;
  return {};
}

std::expected<void, VcfError> LogicalLineAssembler::count_join(std::uint32_t& counter,
                                                               std::uint32_t start_line) {
  // The counters run over the whole read, and at the top value the read ends with an error instead
  // of wrapping to 0.
  if (counter == std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(VcfError::with_limit(limit_, VcfLimitKind::LogicalLineBytes,
                                                VcfLocation::at_line(start_line)));
  ++counter;
  return {};
}

// A logical line is known to be complete once the next physical line has been looked at, so the
// loop reads one ahead. What it read too far waits for the next call: a line in physical_ with
// pending_ set, or an error in deferred_.
std::expected<std::optional<LogicalLine>, VcfError> LogicalLineAssembler::next_logical_line(
    PhysicalLineReader& reader, MemoryBudget& budget) {
  using Result = std::expected<std::optional<LogicalLine>, VcfError>;
  if (deferred_) {
    VcfError error = *deferred_;
    deferred_.reset();
    return std::unexpected(error);
  }
  std::uint32_t start = 0;
  if (pending_) {
    pending_ = false;
    start = pending_number_;
  } else {
    auto first = reader.next_physical_line(budget, physical_);
    if (!first) return std::unexpected(first.error());
    if (!*first) return Result(std::nullopt);
    start = **first;
  }

  logical_.text().clear();
  name_found_ = false;
  is_qp_ = false;
  if (auto ok = append(budget, physical_.view(), 0, start); !ok) return std::unexpected(ok.error());
  bool ends_eq = false, ends_bs = false;
  // Looks at the physical line last joined, not at the whole text. An empty line therefore clears
  // both flags and ends a run of soft breaks.
  auto note_end = [&](std::string_view line) {
    ends_eq = !line.empty() && line.back() == '=';
    ends_bs = !line.empty() && line.back() == '\\';
  };
  note_end(physical_.view());
  if (auto ok = detect_name(budget, 0, start); !ok) return std::unexpected(ok.error());
  auto current = [&] { return Result(LogicalLine{logical_.view(), start}); };

  for (;;) {
    auto next = reader.next_physical_line(budget, physical_);
    if (!next) {
      const std::optional<std::uint8_t> first_byte = reader.first_byte();
      // Without a first byte nothing tells whether the line would have been a continuation, so the
      // error goes out at once and the gathered text is not returned.
      if (!first_byte) return std::unexpected(next.error());
      // These tests must match the joins below, or a logical line whose continuation failed would
      // be handed out as complete.
      const bool would_continue =
          *first_byte == ' ' || *first_byte == '\t' ||
          (name_found_ && ((is_qp_ && ends_eq) || (!is_qp_ && ends_bs)));
      if (would_continue) return std::unexpected(next.error());
      deferred_ = next.error();
      return current();
    }
    if (!*next) return current();
    const std::string_view line = physical_.view();
    // The leading blank stays in the joined text. This test comes first, so a '=' or '\' ending
    // the line before a fold is kept too.
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      const std::size_t from = logical_.view().size();
      if (auto ok = count_join(folded_lines_, start); !ok) return std::unexpected(ok.error());
      if (auto ok = append(budget, line, 0, start); !ok) return std::unexpected(ok.error());
      note_end(line);
      if (!name_found_)
        if (auto ok = detect_name(budget, from, start); !ok) return std::unexpected(ok.error());
      continue;
    }
    // "NOTE;QUOTED-PRINTABLE:ab=" followed by "cd" becomes "NOTE;QUOTED-PRINTABLE:abcd". A
    // trailing '\' joins in the same way when the property is not quoted-printable.
    if (name_found_ && ((is_qp_ && ends_eq) || (!is_qp_ && ends_bs))) {
      std::uint32_t& counter = is_qp_ ? qp_soft_breaks_ : backslash_continuations_;
      if (auto ok = count_join(counter, start); !ok) return std::unexpected(ok.error());
      if (auto ok = append(budget, line, 1, start); !ok) return std::unexpected(ok.error());
      note_end(line);
      continue;
    }
    pending_ = true;
    pending_number_ = **next;
    return current();
  }
}

}  // namespace tovren::vcf
