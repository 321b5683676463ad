// The one failure value of every workbook reader layer (ZIP, XML, package,
// worksheet, header): a finding code, where in the workbook it points, and a
// detail that is a fixed snake_case reason, a limit, or the header issues.
// Reasons are static texts of the program's vocabulary, never file content.
// Copying an XlsxError copies everything (the part name is owned).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "parser/common/cell_ref.h"
#include "parser/common/finding_code.h"
#include "parser/common/header_issue.h"
#include "parser/common/reader_limits.h"

namespace tovren {

// Where an XlsxError points: nothing (archive-wide problems), a part (an owned
// copy of the ZIP entry or package part name), a row, or a cell.
struct XlsxLocation {
  enum class Kind : std::uint8_t { None, Part, Row, Cell };
  Kind kind = Kind::None;
  std::string part;    // Part only
  std::uint32_t row = 0;  // Row only
  CellRef cell;        // Cell only

  static XlsxLocation none() { return {}; }
  static XlsxLocation at_part(std::string_view name) {
    XlsxLocation l;
    l.kind = Kind::Part;
    l.part.assign(name);
    return l;
  }
  static XlsxLocation at_row(std::uint32_t n) {
    XlsxLocation l;
    l.kind = Kind::Row;
    l.row = n;
    return l;
  }
  static XlsxLocation at_cell(CellRef c) {
    XlsxLocation l;
    l.kind = Kind::Cell;
    l.cell = c;
    return l;
  }
  friend bool operator==(const XlsxLocation&, const XlsxLocation&) = default;
};

struct XlsxLimit {
  std::uint64_t limit = 0;
  LimitKind kind = LimitKind::MemoryBudget;
  friend bool operator==(const XlsxLimit&, const XlsxLimit&) = default;
};

struct XlsxDetail {
  enum class Kind : std::uint8_t { Reason, Limit, Header };
  Kind kind = Kind::Reason;
  std::string_view reason;           // Reason: static snake_case text
  XlsxLimit limit;                   // Limit
  std::vector<HeaderIssue> header;   // Header
  friend bool operator==(const XlsxDetail&, const XlsxDetail&) = default;
};

struct XlsxError {
  FindingCode code = FindingCode::MalformedFile;
  XlsxLocation location;
  XlsxDetail detail;

  // `reason` must be static text (a string literal of the vocabulary).
  static XlsxError with_reason(FindingCode code, std::string_view reason, XlsxLocation at);
  static XlsxError malformed(std::string_view reason, XlsxLocation at) {
    return with_reason(FindingCode::MalformedFile, reason, std::move(at));
  }
  static XlsxError unsupported(std::string_view reason, XlsxLocation at) {
    return with_reason(FindingCode::UnsupportedFile, reason, std::move(at));
  }
  // RESOURCE_LIMIT_EXCEEDED with Limit {limit, kind}.
  static XlsxError limit_reached(std::uint64_t limit, LimitKind kind, XlsxLocation at);
  static XlsxError header_mismatch(std::uint32_t header_row, std::vector<HeaderIssue> issues);

  bool is_reason(std::string_view r) const { return detail.kind == XlsxDetail::Kind::Reason && detail.reason == r; }
  bool is_limit(std::uint64_t limit, LimitKind kind) const {
    return detail.kind == XlsxDetail::Kind::Limit && detail.limit == XlsxLimit{limit, kind};
  }
  friend bool operator==(const XlsxError&, const XlsxError&) = default;
};

template <class T>
using XlsxResult = std::expected<T, XlsxError>;

// User-facing text: the code's upper-case name, then " at row N" for a row or
// " at C7" for a cell; nothing for the other locations.
std::string xlsx_error_display(const XlsxError& error);

// Diagnostic text in structure form, e.g.
//   XlsxError { code: MalformedFile, location: Part("xl/workbook.xml"), detail: Reason("malformed_xml") }
// Part names outside the nine standard workbook part names, and the raw text of
// Unexpected header issues, print as "<redacted len=N>": never file content.
std::string xlsx_error_debug(const XlsxError& error);

}  // namespace tovren
