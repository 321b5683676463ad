// The source as the workbook reader sees it (positioned reads, over a real
// file and over a scripted one) and the reader-failure record a failed stage
// keeps: locations, limits with their names, and the capped header issues
// that never carry file text.
#include <gtest/gtest.h>

#include <fstream>

#include "infrastructure/source/source_failure.h"
#include "infrastructure/source/source_zip_input.h"
#include "parser/xlsx/statement_titles.h"
#include "scripted_source.h"
#include "temp_dir.h"

namespace tovren::source {
namespace {

using testing::interrupted;
using testing::ScriptedSource;

// Compares the source layer's results with fixed expectations. The first test runs the same
// positioned reads over a real file and over ScriptedSource, then makes the scripted one fail to
// see which error kind comes through. The other tests build reader errors, turn them into a
// SourceFailure with to_source_failure and check its fields; the title test hands that record on
// to first_header_place. Nothing is shared between tests, but within the first one the scripted
// source keeps its queued error for the step that follows.
std::string read_at(zip::RandomAccessInput& input, std::uint64_t offset, std::size_t length) {
  std::string out(length, '\0');
  auto got = input.read_at(offset, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
  EXPECT_TRUE(got.has_value());
  // Trimming to the returned count makes a short read visible: asking for 5 bytes at offset 7 of a
  // 10-byte file leaves 3. After a failed read the result is empty, since EXPECT_TRUE does not
  // stop the helper.
  out.resize(got.value_or(0));
  return out;
}

TEST(SourceZipInput, PositionedReadsLeaveTheSequentialPositionAlone) {
  tovren::testing::TempDir dir;
  std::ofstream(dir / "s.xlsx", std::ios::binary) << "0123456789";
  auto real = open_source_file(dir / "s.xlsx");
  ASSERT_TRUE(real.has_value());
  ScriptedSource scripted("0123456789");
  for (SourceFile* file : {real->get(), static_cast<SourceFile*>(&scripted)}) {
    std::array<std::uint8_t, 2> first{};
    // Moves the sequential position to 2, so the byte read in sequence afterwards is '2' only if
    // the positioned reads left that position alone.
    ASSERT_EQ(file->read(first).value(), 2u);
    SourceZipInput input(*file);
    EXPECT_EQ(input.size().value(), 10u);
    EXPECT_EQ(read_at(input, 7, 5), "789");
    EXPECT_EQ(read_at(input, 0, 3), "012");
    // Offset 12 lies past the 10 bytes, which is a successful read of nothing and not an error;
    // the helper would report a failure.
    EXPECT_EQ(read_at(input, 12, 3), "");
    // A file over the real descriptor keeps its sequential position; the
    // scripted one rewinds, as every reader does before it reads.
    if (file == real->get()) {
      std::array<std::uint8_t, 1> next{};
      ASSERT_EQ(file->read(next).value(), 1u);
      EXPECT_EQ(next[0], '2');
    }
  }
  // An interrupted read reaches the archive layer as Interrupted, which it
  // repeats.
  scripted.errors.push_back(interrupted());
  SourceZipInput input(scripted);
  std::array<std::uint8_t, 4> out{};
  auto failed = input.read_at(0, out);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ReadErrorKind::Interrupted);
}

TEST(SourceFailureRecord, FromWorkbookErrors) {
  struct Case {
    const char* name;
    XlsxError error;
    std::uint32_t location_kind, first, second;
    SourceFailure::Detail detail;
    std::string_view text;  // the reason or the limit's name
  };
  const std::vector<Case> cases = {
      {"archive-wide", XlsxError::malformed("no_eocd", XlsxLocation::none()), SourceFailure::kPackage, 0, 0,
       SourceFailure::Detail::Reason, "no_eocd"},
      {"part", XlsxError::malformed("malformed_xml", XlsxLocation::at_part("xl/secret-name.xml")), SourceFailure::kPart, 0,
       0, SourceFailure::Detail::Reason, "malformed_xml"},
      {"row", XlsxError::with_reason(FindingCode::LayoutMismatch, "missing_header_row", XlsxLocation::at_row(2)),
       SourceFailure::kRow, 2, 0, SourceFailure::Detail::Reason, "missing_header_row"},
      {"cell", XlsxError::malformed("shared_string_index", XlsxLocation::at_cell(CellRef{7, 3})), SourceFailure::kCell,
       7, 3, SourceFailure::Detail::Reason, "shared_string_index"},
      {"limit", XlsxError::limit_reached(268'435'456, LimitKind::InputBytes, XlsxLocation::none()),
       SourceFailure::kPackage, 0, 0, SourceFailure::Detail::Limit, "input_bytes"},
  };
  for (const Case& c : cases) {
    const SourceFailure out = to_source_failure(c.error);
    EXPECT_EQ(out.code, c.error.code) << c.name;
    EXPECT_EQ(out.location_kind, c.location_kind) << c.name;
    EXPECT_EQ(out.first, c.first) << c.name;
    EXPECT_EQ(out.second, c.second) << c.name;
    EXPECT_EQ(out.detail, c.detail) << c.name;
    // The detail decides which field holds the text: the limit's name for Limit, the reason
    // otherwise.
    EXPECT_EQ(out.detail == SourceFailure::Detail::Limit ? out.limit_name : out.reason, c.text) << c.name;
  }
  // Relies on the limit case staying last in the table, as the loop does not compare the number
  // itself.
  EXPECT_EQ(to_source_failure(cases.back().error).limit, 268'435'456u);
}

TEST(SourceFailureRecord, HeaderIssuesAreCappedAndCarryNoCellText) {
  std::vector<HeaderIssue> issues;
  issues.push_back(HeaderIssue::unexpected(40, "text from the file"));
  // Two caps are exceeded at once: this issue alone has 70 columns, and 1 unexpected, 1 duplicate
  // and 68 missing issues also make 70.
  std::vector<std::uint32_t> many(70);
  for (std::uint32_t i = 0; i < 70; ++i) many[i] = i + 1;
  issues.push_back(HeaderIssue::duplicate("title", many));
  for (int i = 0; i < 68; ++i) issues.push_back(HeaderIssue::missing("title"));
  const SourceFailure out = to_source_failure(XlsxError::header_mismatch(2, issues));
  EXPECT_EQ(out.code, FindingCode::HeaderMismatch);
  EXPECT_EQ(out.detail, SourceFailure::Detail::Header);
  // The count is the full one, so a reader of the record can tell that 6 issues were dropped: 70
  // counted, 64 kept.
  EXPECT_EQ(out.issue_count, 70u);
  ASSERT_EQ(out.issues.size(), 64u);
  EXPECT_EQ(out.issues[0].column, 40u);
  EXPECT_TRUE(out.issues[0].raw_text.empty());
  EXPECT_EQ(out.issues[1].columns.size(), 64u);
  EXPECT_EQ(out.location_kind, SourceFailure::kRow);
  EXPECT_EQ(out.first, 2u);
}

TEST(SourceFailureRecord, TheFirstHeaderIssueNamesItsColumnAndTheTitleExpectedThere) {
  // Titles are indexed from 0 but columns are counted from 1, so index 6 belongs in column 7.
  const std::string_view currency = xlsx::kStatementTitles[6];  // G
  const std::string_view before = xlsx::kStatementTitles[7];    // H
  struct Case {
    const char* name;
    HeaderIssue issue;
    std::uint32_t column;
    std::string_view expected;
  };
  // For the duplicate, column 7 is the title's own place, so 8 is reported, together with the
  // title that belongs there. Column 40 has no title of its own and leaves the expected text
  // empty.
  const std::vector<Case> cases = {
      {"a missing title stands at its own column", HeaderIssue::missing(currency), 7, currency},
      {"an unexpected heading", HeaderIssue::unexpected(8, "from the file"), 8, before},
      {"an unexpected heading beyond the statement", HeaderIssue::unexpected(40, "x"), 40, {}},
      {"a title repeated away from its place", HeaderIssue::duplicate(currency, {7, 8}), 8, before},
      {"a title out of order", HeaderIssue::out_of_order(7, currency, before), 7, currency},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto place = first_header_place(to_source_failure(XlsxError::header_mismatch(2, {c.issue})));
    ASSERT_TRUE(place.has_value());
    EXPECT_EQ(place->column, c.column);
    EXPECT_EQ(place->expected, c.expected);
  }
  // A refusal carries no header issues, so the answer is empty rather than a made-up column.
  EXPECT_FALSE(first_header_place(to_source_failure(FindingCode::UnsupportedFile, "kind_mismatch")).has_value());
}

TEST(SourceFailureRecord, FromContactReaderErrorsAndRefusals) {
  const SourceFailure card =
      to_source_failure(vcf::VcfError::with_reason(FindingCode::UnsupportedFile, "unsupported_version",
                                                   vcf::VcfLocation::at_card(3, 17)));
  EXPECT_EQ(card.location_kind, SourceFailure::kCard);
  EXPECT_EQ(card.first, 3u);
  EXPECT_EQ(card.second, 17u);
  EXPECT_EQ(card.reason, "unsupported_version");
  const SourceFailure line =
      to_source_failure(vcf::VcfError::with_limit(393'216, vcf::VcfLimitKind::PhysicalLineBytes, vcf::VcfLocation::at_line(9)));
  EXPECT_EQ(line.location_kind, SourceFailure::kLine);
  EXPECT_EQ(line.first, 9u);
  EXPECT_EQ(line.detail, SourceFailure::Detail::Limit);
  EXPECT_EQ(line.limit_name, "physical_line_bytes");
  // This overload takes just a code and a reason. With no place to point at, the kind is kNone,
  // which differs from the kPackage of an archive-wide workbook error.
  const SourceFailure refusal = to_source_failure(FindingCode::UnsupportedFile, "kind_mismatch");
  EXPECT_EQ(refusal.location_kind, SourceFailure::kNone);
  EXPECT_EQ(refusal.reason, "kind_mismatch");
}

}  // namespace
}  // namespace tovren::source
