// Physical and logical lines: line ends, limits, UTF-8, the three kinds of
// joins and the order in which a failing line is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/vcf/lines.h"

namespace tovren::vcf {
namespace {

// Each test feeds text through a PhysicalLineReader and a LogicalLineAssembler and compares the
// joined lines, their start lines, the join counters and the error that ended the loop. Most tests
// use collect(), which reads from memory; the source error test has its own loop because it needs
// a source that fails. Lines delivered before an error stay in the result, so a test can tell
// whether the preceding line was handed over first. Both loops release the assembler and the
// reader before the budget is checked, so zero use means that every charge came back.
struct Collected {
  std::vector<std::pair<std::string, std::uint32_t>> lines;
  std::optional<VcfError> error;
  std::uint32_t folded = 0, qp = 0, backslash = 0;
  std::uint64_t used_after = 0;
};

// Runs until the first error or the end of the input and cleans up the same way in both cases. A
// test that passes a limit replaces only that one; the other keeps its VcfLimits value.
Collected collect(std::string_view text, std::uint64_t input_limit = VcfLimits::kInputBytes,
                  std::uint64_t line_limit = VcfLimits::kPhysicalLineBytes) {
  MemoryBudget budget(VcfLimits::kMemoryBudget);
  MemoryByteSource source(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  Collected out;
  auto reader = PhysicalLineReader::create(source, budget, input_limit, line_limit);
  EXPECT_TRUE(reader.has_value());
  LogicalLineAssembler assembler;
  for (;;) {
    auto next = assembler.next_logical_line(*reader, budget);
    if (!next) {
      out.error = next.error();
      break;
    }
    // A result that holds no line is the end of the input, unlike the failure tested above.
    if (!*next) break;
    // Copied, so the recorded lines do not depend on storage that is released below.
    out.lines.emplace_back(std::string((*next)->text), (*next)->start_line);
  }
  out.folded = assembler.folded_lines();
  out.qp = assembler.qp_soft_breaks();
  out.backslash = assembler.backslash_continuations();
  assembler.release(budget);
  reader->release(budget);
  out.used_after = budget.used;
  EXPECT_FALSE(budget.poisoned);
  return out;
}

using Lines = std::vector<std::pair<std::string, std::uint32_t>>;

TEST(VcfLines, LineEndsReadTheSameLines) {
  const Lines expected{{"A:1", 1}, {"B:2", 2}, {"", 3}, {"C:3", 4}};
  for (std::string_view text : {"A:1\nB:2\n\nC:3\n", "A:1\r\nB:2\r\n\r\nC:3\r\n",
                                "A:1\r\nB:2\n\r\nC:3", "A:1\nB:2\n\nC:3"}) {
    Collected c = collect(text);
    EXPECT_FALSE(c.error) << text;
    EXPECT_EQ(c.lines, expected) << text;
    EXPECT_EQ(c.used_after, 0u);
  }
  EXPECT_TRUE(collect("").lines.empty());
}

// The five bytes of the name and colon plus 65,530 fillers make 65,535, so the CR is byte 65,536.
// If the pair were not recognised across the two reads, the CR would look bare or B:2 would get a
// wrong line number.
TEST(VcfLines, CrLfSplitAcrossReads) {
  // The CR is the last byte of the first 64 KiB read, the LF the first of the next.
  std::string text = "NOTE:" + std::string(65536 - 5 - 1, 'x') + "\r\nB:2\r\n";
  Collected c = collect(text);
  ASSERT_FALSE(c.error);
  ASSERT_EQ(c.lines.size(), 2u);
  EXPECT_EQ(c.lines[1], (std::pair<std::string, std::uint32_t>{"B:2", 2}));
}

// A CR is accepted only directly before an LF. The cases put it inside a line, at the end of the
// input after text, and alone on the last line; the error names the line that holds it.
TEST(VcfLines, BareCarriageReturn) {
  struct Case {
    std::string_view text;
    std::uint32_t line;
  } cases[] = {{"A\rB\n", 1}, {"A:1\nB:2\r", 2}, {"A:1\n\r", 2}};
  for (const Case& k : cases) {
    Collected c = collect(k.text);
    ASSERT_TRUE(c.error) << k.text;
    EXPECT_EQ(c.error->reason, "bare_carriage_return");
    EXPECT_EQ(c.error->code, FindingCode::MalformedFile);
    EXPECT_EQ(c.error->location, VcfLocation::at_line(k.line));
  }
}

// The limit is inclusive and does not count the line end: 393,216 bytes plus LF pass, one more
// byte fails.
TEST(VcfLines, PhysicalLineLimit) {
  const std::string ok(393'216, 'a');
  Collected c = collect(ok + "\n");
  EXPECT_FALSE(c.error);
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].first.size(), 393'216u);

  c = collect("A:1\n" + ok + "a\n");
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->code, FindingCode::ResourceLimitExceeded);
  EXPECT_EQ(c.error->limit, 393'216u);
  EXPECT_EQ(c.error->limit_kind, VcfLimitKind::PhysicalLineBytes);
  EXPECT_EQ(c.error->location, VcfLocation::at_line(2));
  EXPECT_EQ(c.lines.size(), 1u);  // the line before is handed over first
}

// The second line has no leading blank, so it cannot continue A:1. That line is therefore complete
// and comes out before the error. The later samples also cover a code point above U+10FFFF and a
// sequence cut short.
TEST(VcfLines, InvalidUtf8IsReportedAfterTheLineBefore) {
  Collected c = collect("A:1\nB:\xFF\n");
  ASSERT_EQ(c.lines.size(), 1u);
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->code, FindingCode::UnsupportedEncoding);
  EXPECT_EQ(c.error->reason, "invalid_utf8");
  EXPECT_EQ(c.error->location, VcfLocation::at_line(2));
  // Overlong forms and surrogates are not UTF-8 either.
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82"})
    EXPECT_TRUE(collect(std::string("X:") + std::string(bad)).error) << bad;
  // The counterpart: well-formed two-byte and four-byte sequences are accepted.
  EXPECT_FALSE(collect("FN:\xD8\xA3\xD8\xAD\xD9\x85\xD8\xAF \xF0\x9F\x98\x80").error);
}

TEST(VcfLines, FailingContinuationIsReportedAtOnce) {
  // A fold line that fails would have continued the line: no line is handed over.
  Collected c = collect("NOTE:abc\n \xFF\n");
  EXPECT_TRUE(c.lines.empty());
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->location, VcfLocation::at_line(2));
  // The same after a backslash that asks for continuation.
  c = collect("NOTE:abc\\\n\xFF\n");
  EXPECT_TRUE(c.lines.empty());
  EXPECT_TRUE(c.error);
}

// A fold drops only the line break and keeps the blank or tab; a soft break also drops the '=', a
// continuation the backslash. Soft breaks need a quoted-printable property, and in such a property
// a trailing backslash joins nothing. A joined line keeps the number of its first physical line.
TEST(VcfLines, Joins) {
  struct Case {
    std::string_view text;
    Lines lines;
    // Joins are counted, not joined lines: two fold lines after one property give 2.
    std::uint32_t folded, qp, backslash;
  } cases[] = {
      {"NOTE:abc\n def\n", {{"NOTE:abc def", 1}}, 1, 0, 0},
      {"NOTE:abc\r\n\tdef\r\n ghi\r\nX:1\r\n", {{"NOTE:abc\tdef ghi", 1}, {"X:1", 4}}, 2, 0, 0},
      {"NOTE;ENCODING=QUOTED-PRINTABLE:a=\nb\n", {{"NOTE;ENCODING=QUOTED-PRINTABLE:ab", 1}}, 0, 1, 0},
      {"NOTE;quoted-printable:a=\n=41=\n\nX:1\n",
       {{"NOTE;quoted-printable:a=41", 1}, {"X:1", 4}}, 0, 2, 0},
      {"NOTE:a=\nb\n", {{"NOTE:a=", 1}, {"b", 2}}, 0, 0, 0},
      {"NOTE:a\\\nb\n", {{"NOTE:ab", 1}}, 0, 0, 1},
      {"NOTE;ENCODING=QUOTED-PRINTABLE:a\\\nb\n",
       {{"NOTE;ENCODING=QUOTED-PRINTABLE:a\\", 1}, {"b", 2}}, 0, 0, 0},
      {"NOTE=\nb\n", {{"NOTE=", 1}, {"b", 2}}, 0, 0, 0},
      // The name is found in a folded line; a soft break then applies.
      {"NOTE;ENCODING=QUOTED-PRINTABLE;\n X=1:a=\nb\n",
       {{"NOTE;ENCODING=QUOTED-PRINTABLE; X=1:ab", 1}}, 1, 1, 0},
      // Only the encoding of the property itself counts, not one in its value.
      {"NOTE:ENCODING=QUOTED-PRINTABLE=\nb\n",
       {{"NOTE:ENCODING=QUOTED-PRINTABLE=", 1}, {"b", 2}}, 0, 0, 0},
  };
  for (const Case& k : cases) {
    Collected c = collect(k.text);
    EXPECT_FALSE(c.error) << k.text;
    EXPECT_EQ(c.lines, k.lines) << k.text;
    EXPECT_EQ(c.folded, k.folded) << k.text;
    EXPECT_EQ(c.qp, k.qp) << k.text;
    EXPECT_EQ(c.backslash, k.backslash) << k.text;
    EXPECT_EQ(c.used_after, 0u);
  }
}

// Both physical lines fit, but 200,005 and 200,001 bytes join to 400,006. This error names the
// line where the logical line starts.
TEST(VcfLines, LogicalLineLimit) {
  const std::string half(200'000, 'a');
  Collected c = collect("NOTE:" + half + "\n " + half + "\n");
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->limit_kind, VcfLimitKind::LogicalLineBytes);
  EXPECT_EQ(c.error->limit, 393'216u);
  EXPECT_EQ(c.error->location, VcfLocation::at_line(1));
  // Exactly at the limit after a join that removes the backslash.
  const std::string first = "NOTE:" + std::string(196'608 - 5, 'a') + "\\";
  // 196,608 bytes remain of the first line once its backslash is gone, and twice that is exactly
  // 393,216. Counting the backslash would make it fail.
  c = collect(first + "\n" + std::string(196'608, 'b') + "\n");
  EXPECT_FALSE(c.error);
  ASSERT_EQ(c.lines.size(), 1u);
  EXPECT_EQ(c.lines[0].first.size(), 393'216u);
}

TEST(VcfLines, InputLimit) {
  const std::string text = "A:1\nB:2345\n";  // 11 bytes
  Collected c = collect(text, 11);
  EXPECT_FALSE(c.error);
  EXPECT_EQ(c.lines.size(), 2u);
  c = collect(text, 10);
  ASSERT_TRUE(c.error);
  EXPECT_EQ(c.error->limit_kind, VcfLimitKind::InputBytes);
  EXPECT_EQ(c.error->limit, 10u);
  EXPECT_EQ(c.error->location, VcfLocation::at_line(2));
  EXPECT_EQ(c.lines.size(), 1u);
}

// Reports the given number of interruptions, then serves one line, then returns the stored error
// on each later read. The buffer passed in needs room for the four bytes of that line.
class FailingSource final : public VcfByteSource {
 public:
  explicit FailingSource(SourceReadError error, int interruptions = 0)
      : error_(std::move(error)), interruptions_(interruptions) {}
  std::expected<std::size_t, SourceReadError> read(std::span<std::uint8_t> out) override {
    if (interruptions_-- > 0) return std::unexpected(SourceReadError{SourceReadError::Kind::Interrupted, {}});
    if (!served_) {
      served_ = true;
      const std::string_view text = "A:1\n";
      std::copy(text.begin(), text.end(), out.begin());
      return text.size();
    }
    return std::unexpected(error_);
  }

 private:
  SourceReadError error_;
  int interruptions_;
  bool served_ = false;
};

// Interrupted reads are retried and a broken pipe counts as the end of the input, so the first run
// gives A:1 and no error. Other failures end the read with an error.
TEST(VcfLines, SourceErrors) {
  MemoryBudget budget(VcfLimits::kMemoryBudget);
  // The runs share one budget, so the check at the end covers all of them.
  auto run = [&](FailingSource& source) {
    auto reader = PhysicalLineReader::create(source, budget);
    LogicalLineAssembler assembler;
    std::vector<std::string> lines;
    std::optional<VcfError> error;
    for (;;) {
      auto next = assembler.next_logical_line(*reader, budget);
      if (!next) {
        error = next.error();
        break;
      }
      if (!*next) break;
      lines.emplace_back((*next)->text);
    }
    assembler.release(budget);
    reader->release(budget);
    return std::pair(lines, error);
  };
  FailingSource broken(SourceReadError{SourceReadError::Kind::BrokenPipe, {}}, 3);
  auto [lines, error] = run(broken);
  EXPECT_EQ(lines, std::vector<std::string>{"A:1"});
  EXPECT_FALSE(error);

  FailingSource other(SourceReadError{SourceReadError::Kind::Other, {}});
  std::tie(lines, error) = run(other);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->reason, "read_failed");
  EXPECT_EQ(error->location, VcfLocation::none());

  const VcfError carried = VcfError::with_reason(FindingCode::UnsupportedFile, "x", VcfLocation::at_line(9));
  FailingSource carrying(SourceReadError{SourceReadError::Kind::Other, carried});
  std::tie(lines, error) = run(carrying);
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, carried);
  EXPECT_EQ(budget.used, 0u);
}

}  // namespace
}  // namespace tovren::vcf
