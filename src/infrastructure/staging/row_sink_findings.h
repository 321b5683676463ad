// The findings writer of a statement staging pass: after the row sink's last
// commit it stores the Warning and Info findings handed in at file level and
// those of every staged row, re-interpreting the rows from their stored raw
// texts (no interpretation is kept between the passes). Blocking findings are
// never stored; they show as row outcomes.
//
// Runs on the attempt's import host thread, on the ScratchDb's connection; its
// inserts are not batched. Rows already written stay when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "domain/interpretation/row_interpretation.h"
#include "domain/rule_set.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::staging {

inline constexpr std::uint8_t kFindingsDone = 255;
inline constexpr std::uint8_t kFindingsCancelled = 3;
inline constexpr std::uint8_t kFindingsStorageFailure = 5;

// 255 done, 3 cancelled, 5 storage failure.
std::uint8_t write_statement_findings(ScratchDb& db,
                                      std::span<const domain::interpretation::RowFinding> file_findings,
                                      const std::function<bool()>& cancelled, const domain::RuleSet& rules);

}  // namespace tovren::staging
