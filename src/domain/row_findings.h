// The record-blocking findings of one staged statement row, as the preview
// shows them. Blocking findings are never stored: they are derived again from
// the row's own interpretation, which is deterministic for a staged row, so
// the same row always lists the same findings in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/finding_codes.h"

namespace tovren::domain {

// The staged outcome of a row whose transaction identifier collides.
inline constexpr std::int64_t kStagedOutcomeCollision = 3;

// One finding of the row's interpretation: its code and, when it concerns one
// cell, the zero-based field index of that cell.
struct InterpretedFinding {
  FindingCode code = FindingCode::MalformedTransaction;
  std::optional<std::uint32_t> field_index;
};

struct RowFinding {
  std::string code;                     // a finding code name, or "BLOCKING_FINDINGS"
  std::optional<std::uint32_t> row;     // always present: the source row number
  std::optional<std::uint32_t> column;  // 1-based field ordinal, absent for the whole row
  std::string severity = "RecordBlocking";
  std::string location = "row";
  std::uint64_t count = 1;
  std::optional<std::string> reason;  // "invalid_classification" on "BLOCKING_FINDINGS"
  bool operator==(const RowFinding&) const = default;
};

// Lists why a blocked row is blocked. `interpretation` holds the findings of
// re-interpreting the row from its raw column texts, in their order (the
// caller runs the row interpretation). Never fails; reads nothing else.
std::vector<RowFinding> record_findings_for_row(std::uint32_t row, std::int64_t outcome,
                                                std::span<const InterpretedFinding> interpretation);

}  // namespace tovren::domain
