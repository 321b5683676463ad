// Construction and text forms of XlsxError. The debug form redacts every text
// that may come from the file.
#include "parser/common/xlsx_error.h"

#include <array>
#include <charconv>

namespace tovren {
namespace {

// Builds the workbook readers' error values and renders them as text. The factory functions fill
// in the one detail member that matches the detail kind, and the debug form switches on the same
// kind to pick what to print. Its helpers append to one output string; part names are compared
// with this table, and those not in it go through the redaction helper, as does the raw text of a
// header cell. The display form is shorter and leaves part names and details out.
constexpr std::array<std::string_view, 9> kKnownPartNames = {
    "_rels/.rels",          "xl/styles.xml",        "xl/workbook.xml",
    "docProps/app.xml",     "docProps/core.xml",    "[Content_Types].xml",
    "xl/sharedStrings.xml", "xl/worksheets/sheet1.xml", "xl/_rels/workbook.xml.rels"};

// The largest 64-bit value has 20 digits, so the conversion always fits the buffer and its error
// code can be ignored.
void append_number(std::string& out, std::uint64_t n) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  (void)ec;
  out.append(digits, end);
}

// Quotes and backslashes get a backslash, and control bytes become a hex escape, so the text stays
// on one line. Bytes from 0x80 up pass through unchanged, which keeps UTF-8 sequences whole.
void append_quoted(std::string& out, std::string_view text) {
  out.push_back('"');
  for (char c : text) {
    // The unsigned form matters where char is signed: there a byte such as 0xC3 would be negative
    // and pass the control-byte test below.
    auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (u < 0x20 || u == 0x7f) {
      out.append("\\u{");
      constexpr char kHex[] = "0123456789abcdef";
      if (u >= 0x10) out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xf]);
      out.push_back('}');
    } else {
      out.push_back(c);
    }
  }
  out.push_back('"');
}

// The length is in bytes, not characters. The marker is printed in quotes like ordinary text, so
// the field keeps its shape.
void append_redacted(std::string& out, std::size_t length) {
  std::string r = "<redacted len=";
  append_number(r, length);
  r.push_back('>');
  append_quoted(out, r);
}

void append_location(std::string& out, const XlsxLocation& l) {
  switch (l.kind) {
    case XlsxLocation::Kind::None:
      out.append("None");
      return;
    case XlsxLocation::Kind::Part: {
      out.append("Part(");
      bool known = false;
      // The match is exact, including case. "xl/worksheets/sheet2.xml" is not in the table and
      // prints as a redacted text of length 24.
      for (auto name : kKnownPartNames) known = known || name == l.part;
      if (known) {
        append_quoted(out, l.part);
      } else {
        append_redacted(out, l.part.size());
      }
      out.push_back(')');
      return;
    }
    case XlsxLocation::Kind::Row:
      out.append("Row(");
      append_number(out, l.row);
      out.push_back(')');
      return;
    case XlsxLocation::Kind::Cell:
      out.append("Cell(CellRef { row: ");
      append_number(out, l.cell.row);
      out.append(", column: ");
      append_number(out, l.cell.column);
      out.append(" })");
      return;
  }
}

// Titles are printed as they stand because they are the program's own constants. A new issue
// member that holds file text must go through append_redacted instead.
void append_issue(std::string& out, const HeaderIssue& i) {
  switch (i.kind) {
    case HeaderIssue::Kind::Missing:
      out.append("Missing { recognition_text: ");
      append_quoted(out, i.recognition_text);
      out.append(" }");
      return;
    case HeaderIssue::Kind::Unexpected:
      out.append("Unexpected { column: ");
      append_number(out, i.column);
      out.append(", raw_text: ");
      // Only the size of the cell text is used, so its content never reaches the output.
      append_redacted(out, i.raw_text.size());
      out.append(" }");
      return;
    case HeaderIssue::Kind::Duplicate: {
      out.append("Duplicate { recognition_text: ");
      append_quoted(out, i.recognition_text);
      out.append(", columns: [");
      for (std::size_t k = 0; k < i.columns.size(); ++k) {
        if (k) out.append(", ");
        append_number(out, i.columns[k]);
      }
      out.append("] }");
      return;
    }
    case HeaderIssue::Kind::OutOfOrder:
      out.append("OutOfOrder { column: ");
      append_number(out, i.column);
      out.append(", expected: ");
      append_quoted(out, i.expected);
      out.append(", found: ");
      append_quoted(out, i.found);
      out.append(" }");
      return;
  }
}

}  // namespace

// The reason is kept as a view, so every copy of the error points at the same characters and they
// must outlive all of them.
XlsxError XlsxError::with_reason(FindingCode code, std::string_view reason, XlsxLocation at) {
  XlsxError e;
  e.code = code;
  e.location = std::move(at);
  e.detail.kind = XlsxDetail::Kind::Reason;
  e.detail.reason = reason;
  return e;
}

XlsxError XlsxError::limit_reached(std::uint64_t limit, LimitKind kind, XlsxLocation at) {
  XlsxError e;
  e.code = FindingCode::ResourceLimitExceeded;
  e.location = std::move(at);
  e.detail.kind = XlsxDetail::Kind::Limit;
  e.detail.limit = {limit, kind};
  return e;
}

// The location is the header row as a whole; the columns concerned are found only in the issues.
XlsxError XlsxError::header_mismatch(std::uint32_t header_row, std::vector<HeaderIssue> issues) {
  XlsxError e;
  e.code = FindingCode::HeaderMismatch;
  e.location = XlsxLocation::at_row(header_row);
  e.detail.kind = XlsxDetail::Kind::Header;
  e.detail.header = std::move(issues);
  return e;
}

// A row location of 3 adds " at row 3". A part location adds nothing, so a part name taken from
// the file does not reach the user's text.
std::string xlsx_error_display(const XlsxError& error) {
  std::string out(finding_code_name(error.code));
  if (error.location.kind == XlsxLocation::Kind::Row) {
    out.append(" at row ");
    append_number(out, error.location.row);
  } else if (error.location.kind == XlsxLocation::Kind::Cell) {
    out.append(" at ");
    out.append(cell_ref_a1(error.location.cell));
  }
  return out;
}

std::string xlsx_error_debug(const XlsxError& error) {
  std::string out = "XlsxError { code: ";
  out.append(finding_code_debug_name(error.code));
  out.append(", location: ");
  append_location(out, error.location);
  out.append(", detail: ");
  switch (error.detail.kind) {
    case XlsxDetail::Kind::Reason:
      out.append("Reason(");
      append_quoted(out, error.detail.reason);
      out.push_back(')');
      break;
    case XlsxDetail::Kind::Limit:
      out.append("Limit { limit: ");
      append_number(out, error.detail.limit.limit);
      out.append(", kind: ");
      out.append(limit_kind_debug_name(error.detail.limit.kind));
      out.append(" }");
      break;
    case XlsxDetail::Kind::Header:
      out.append("Header([");
      for (std::size_t k = 0; k < error.detail.header.size(); ++k) {
        if (k) out.append(", ");
        append_issue(out, error.detail.header[k]);
      }
      out.append("])");
      break;
  }
  out.append(" }");
  return out;
}

}  // namespace tovren
