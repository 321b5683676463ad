// The failure of a source reader as the import pipeline records it with a
// failed stage: the finding code, where in the source it points and a detail
// (a fixed reason text, a limit with its snake_case name, or the first 64
// issues of a rejected header row). It never carries file content: a part
// location keeps no name and an Unexpected header issue keeps only its
// column.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/common/finding_code.h"
#include "parser/common/header_issue.h"
#include "parser/common/xlsx_error.h"
#include "parser/vcf/vcf_error.h"

namespace tovren::source {

inline constexpr std::size_t kMaxCarriedHeaderIssues = 64;

struct SourceFailure {
  enum class Detail : std::uint8_t { Reason, Limit, Header };
  // Location kinds.
  static constexpr std::uint32_t kNone = 0, kPackage = 1, kPart = 2, kRow = 3, kCell = 4, kLine = 5, kCard = 6;

  FindingCode code = FindingCode::MalformedFile;
  Detail detail = Detail::Reason;
  std::string_view reason;      // Reason: static text
  std::string_view limit_name;  // Limit
  std::uint64_t limit = 0;      // Limit
  std::vector<HeaderIssue> issues;  // Header: at most 64
  std::uint32_t issue_count = 0;    // Header: all issues, saturated
  std::uint32_t location_kind = kNone;
  std::uint32_t first = 0;   // row (3, 4), line (5), card ordinal (6)
  std::uint32_t second = 0;  // column (4), the card's BEGIN:VCARD line (6)
  friend bool operator==(const SourceFailure&, const SourceFailure&) = default;
};

// Where the first issue of a rejected header row stands: its column (0 when
// the issue has none) and the title the statement has there (empty when the
// column lies beyond the statement's). A missing title stands at its own
// column; a repeated one at its first repetition away from that column.
struct HeaderPlace {
  std::uint32_t column = 0;
  std::string_view expected;  // one of the program's canonical titles
  friend bool operator==(const HeaderPlace&, const HeaderPlace&) = default;
};

// The place of the first header issue; none unless the failure carries one.
std::optional<HeaderPlace> first_header_place(const SourceFailure& failure);

// A failure before the reader layers (the content classification): a reason
// with its code and no location.
SourceFailure to_source_failure(FindingCode code, std::string_view reason);
SourceFailure to_source_failure(const XlsxError& error);
SourceFailure to_source_failure(const vcf::VcfError& error);

}  // namespace tovren::source
