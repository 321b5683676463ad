// Copying a reader failure into the source-agnostic record.
#include "infrastructure/source/source_failure.h"

#include <algorithm>
#include <limits>

namespace tovren::source {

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
      out.issue_count = static_cast<std::uint32_t>(
          std::min<std::size_t>(all.size(), std::numeric_limits<std::uint32_t>::max()));
      const std::size_t kept = std::min(all.size(), kMaxCarriedHeaderIssues);
      out.issues.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept));
      for (HeaderIssue& issue : out.issues) {
        issue.raw_text.clear();
        if (issue.columns.size() > kMaxCarriedHeaderIssues) issue.columns.resize(kMaxCarriedHeaderIssues);
      }
      break;
    }
  }
  return out;
}

SourceFailure to_source_failure(const vcf::VcfError& error) {
  SourceFailure out;
  out.code = error.code;
  if (error.is_limit()) {
    out.detail = SourceFailure::Detail::Limit;
    out.limit_name = vcf::vcf_limit_name(error.limit_kind);
    out.limit = error.limit;
  } else {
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
