// The JSON form of a workbook reader error for the inspect subcommands: code,
// reason or limit or header issues, and location.
#include "xlsx_error_json.h"

#include <nlohmann/json.hpp>
#include <string>

#include "parser/common/cell_ref.h"
#include "parser/common/finding_code.h"
#include "parser/common/reader_limits.h"

namespace tovren::inspect {

using json::Json;

namespace {

// The result has no kind tag, unlike vcf_location_json, so a consumer tells the cases apart by
// their keys: "part" alone, "row" alone, or "row" with "column" and "cell". Null means no
// location.
Json location_json(const XlsxLocation& at) {
  switch (at.kind) {
    case XlsxLocation::Kind::None:
      return nullptr;
    case XlsxLocation::Kind::Part:
      return Json{{"part", at.part}};
    case XlsxLocation::Kind::Row:
      return Json{{"row", at.row}};
    case XlsxLocation::Kind::Cell:
      // The cell is given twice, as separate row and column numbers and as one reference text
      // built from the same pair.
      return Json{{"row", at.cell.row}, {"column", at.cell.column}, {"cell", cell_ref_a1(at.cell)}};
  }
  return nullptr;
}

// Each kind fills only its own fields, so "kind" must be read first: a missing title has no
// column, and a duplicate has "columns", a list, where the others use a single "column".
Json issue_json(const HeaderIssue& i) {
  switch (i.kind) {
    case HeaderIssue::Kind::Missing:
      return Json{{"kind", "missing"}, {"title", std::string(i.recognition_text)}};
    case HeaderIssue::Kind::Unexpected:
      return Json{{"kind", "unexpected"}, {"column", i.column}, {"raw_text", i.raw_text}};
    case HeaderIssue::Kind::Duplicate:
      return Json{{"kind", "duplicate"}, {"title", std::string(i.recognition_text)}, {"columns", i.columns}};
    case HeaderIssue::Kind::OutOfOrder:
      return Json{{"kind", "out_of_order"},
                  {"column", i.column},
                  {"expected", std::string(i.expected)},
                  {"found", std::string(i.found)}};
  }
  return nullptr;
}

}  // namespace

// The detail kind selects which one of "reason", "limit" and "header_issues" is written.
Json xlsx_error_json(const XlsxError& e, bool cancelled) {
  Json out = Json::object();
  out["code"] = std::string(finding_code_name(e.code));
  switch (e.detail.kind) {
    case XlsxDetail::Kind::Reason:
      out["reason"] = std::string(e.detail.reason);
      break;
    case XlsxDetail::Kind::Limit:
      // The outer "limit" is an object whose inner "limit" is the number, as in
      // {"limit":{"limit":500,"kind":"..."}}.
      out["limit"] = Json{{"limit", e.detail.limit.limit}, {"kind", std::string(limit_kind_name(e.detail.limit.kind))}};
      break;
    case XlsxDetail::Kind::Header: {
      Json issues = Json::array();
      for (const auto& i : e.detail.header) issues.push_back(issue_json(i));
      out["header_issues"] = std::move(issues);
      break;
    }
  }
  out["location"] = location_json(e.location);
  // The key is written only when true, so its absence means not cancelled.
  if (cancelled) out["cancelled"] = true;
  return out;
}

}  // namespace tovren::inspect
