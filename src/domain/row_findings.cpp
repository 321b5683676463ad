// Derivation of a blocked row's findings: the collision first, then the
// blocking findings of the interpretation in its order, and a
// "BLOCKING_FINDINGS" entry when nothing explains the block.
#include "domain/row_findings.h"

#include <utility>

namespace tovren::domain {
namespace {

RowFinding blocking(std::string code, std::uint32_t row, std::optional<std::uint32_t> column) {
  RowFinding finding;
  finding.code = std::move(code);
  finding.row = row;
  finding.column = column;
  return finding;
}

}  // namespace

std::vector<RowFinding> record_findings_for_row(
    std::uint32_t row, std::int64_t outcome, std::span<const InterpretedFinding> interpretation) {
  std::vector<RowFinding> findings;
  if (outcome == kStagedOutcomeCollision) {
    findings.push_back(
        blocking(std::string(finding_code_name(FindingCode::TransactionIdCollision)), row, 1u));
  }
  for (const InterpretedFinding& finding : interpretation) {
    if (!finding_code_has_severity(finding.code)) continue;
    const FindingSeverity severity = finding_severity(finding.code);
    if (severity != FindingSeverity::FileBlocking && severity != FindingSeverity::RecordBlocking)
      continue;
    std::optional<std::uint32_t> column;
    if (finding.field_index) column = *finding.field_index + 1u;
    findings.push_back(blocking(std::string(finding_code_name(finding.code)), row, column));
  }
  if (findings.empty()) {
    RowFinding unexplained = blocking("BLOCKING_FINDINGS", row, std::nullopt);
    unexplained.reason = "invalid_classification";
    findings.push_back(std::move(unexplained));
  }
  return findings;
}

}  // namespace tovren::domain
