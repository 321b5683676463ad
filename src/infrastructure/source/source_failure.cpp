// Copying a reader failure into the source-agnostic record.
#include "infrastructure/source/source_failure.h"

#include <algorithm>
#include <limits>

#include "parser/xlsx/statement_titles.h"

namespace tovren::source {

// Flattens failures of the workbook and contact readers into one record. Each overload starts from
// a default SourceFailure and fills only the fields that its detail and location call for, so the
// others keep their defaults. first_header_place later works on such a record alone, turning the
// first kept header issue into a column and a title by looking up the statement's title table in
// either direction.
SourceFailure to_source_failure(FindingCode code, std::string_view reason) {
  SourceFailure out;
  out.code = code;
  out.reason = reason;
  return out;
}

SourceFailure to_source_failure(const XlsxError& error) {
  SourceFailure out;
  out.code = error.code;
  switch (error.location.kind) {
    // A workbook failure without a location points at the package, whereas a vCard failure without
    // one keeps kNone.
    case XlsxLocation::Kind::None: out.location_kind = SourceFailure::kPackage; break;
    case XlsxLocation::Kind::Part: out.location_kind = SourceFailure::kPart; break;
    case XlsxLocation::Kind::Row:
      out.location_kind = SourceFailure::kRow;
      out.first = error.location.row;
      break;
    case XlsxLocation::Kind::Cell:
      out.location_kind = SourceFailure::kCell;
      out.first = error.location.cell.row;
      out.second = error.location.cell.column;
      break;
  }
  switch (error.detail.kind) {
    case XlsxDetail::Kind::Reason: out.reason = error.detail.reason; break;
    case XlsxDetail::Kind::Limit:
      out.detail = SourceFailure::Detail::Limit;
      out.limit_name = limit_kind_name(error.detail.limit.kind);
      out.limit = error.detail.limit.limit;
      break;
    case XlsxDetail::Kind::Header: {
      out.detail = SourceFailure::Detail::Header;
      const auto& all = error.detail.header;
      // Counted before the list is cut, and capped rather than wrapped: 100 issues give a count of
      // 100 and 64 kept entries.
      out.issue_count = static_cast<std::uint32_t>(
          std::min<std::size_t>(all.size(), std::numeric_limits<std::uint32_t>::max()));
      const std::size_t kept = std::min(all.size(), kMaxCarriedHeaderIssues);
      out.issues = std::vector<HeaderIssue>(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
      for (HeaderIssue& issue : out.issues) {
        // Drops the raw text from each kept issue, whatever its kind; its column list gets the
        // same cap as the issue list.
        issue.raw_text.clear();
        if (issue.columns.size() > kMaxCarriedHeaderIssues) issue.columns.resize(kMaxCarriedHeaderIssues);
      }
      break;
    }
  }
  return out;
}

namespace {

// Columns count from 1, so column 1 reads index 0. Column 0 and columns past the table give an
// empty title.
std::string_view title_at(std::uint32_t column) {
  return column >= 1 && column <= xlsx::kStatementTitles.size() ? xlsx::kStatementTitles[column - 1]
                                                                 : std::string_view();
}

// The reverse of title_at, by exact comparison. 0 can mean "not found" because columns start at 1.
std::uint32_t column_of(std::string_view title) {
  const auto found = std::find(xlsx::kStatementTitles.begin(), xlsx::kStatementTitles.end(), title);
  if (found == xlsx::kStatementTitles.end()) return 0;
  return static_cast<std::uint32_t>(found - xlsx::kStatementTitles.begin()) + 1;
}

}  // namespace

std::optional<HeaderPlace> first_header_place(const SourceFailure& failure) {
  if (failure.detail != SourceFailure::Detail::Header || failure.issues.empty()) return std::nullopt;
  const HeaderIssue& issue = failure.issues.front();
  HeaderPlace place;
  switch (issue.kind) {
    case HeaderIssue::Kind::Missing:
      place.column = column_of(issue.recognition_text);
      place.expected = issue.recognition_text;
      break;
    case HeaderIssue::Kind::Unexpected:
      place.column = issue.column;
      place.expected = title_at(issue.column);
      break;
    case HeaderIssue::Kind::Duplicate: {
      const std::uint32_t own = column_of(issue.recognition_text);
      // If the title of column 3 stands in columns 3 and 7, own is 3 and the place is column 7
      // with the title expected there. When no other column is listed, own is used.
      const auto other = std::find_if(issue.columns.begin(), issue.columns.end(),
                                      [own](std::uint32_t column) { return column != own; });
      place.column = other != issue.columns.end() ? *other : own;
      place.expected = title_at(place.column);
      break;
    }
    case HeaderIssue::Kind::OutOfOrder:
      place.column = issue.column;
      place.expected = issue.expected;
      break;
  }
  return place;
}

SourceFailure to_source_failure(const vcf::VcfError& error) {
  SourceFailure out;
  out.code = error.code;
  if (error.is_limit()) {
    out.detail = SourceFailure::Detail::Limit;
    out.limit_name = vcf::vcf_limit_name(error.limit_kind);
    out.limit = error.limit;
  } else {
    // Limit failures leave the reason empty, since the limit's name and value describe them.
    out.reason = error.reason;
  }
  switch (error.location.kind) {
    case vcf::VcfLocation::Kind::None: break;
    case vcf::VcfLocation::Kind::Line:
      out.location_kind = SourceFailure::kLine;
      out.first = error.location.line;
      break;
    case vcf::VcfLocation::Kind::Card:
      out.location_kind = SourceFailure::kCard;
      out.first = error.location.ordinal;
      out.second = error.location.line;
      break;
  }
  return out;
}

}  // namespace tovren::source
