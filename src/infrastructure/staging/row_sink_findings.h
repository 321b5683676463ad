// The findings writer of a statement staging pass: after the row sink's last
// commit it stores the Warning and Info findings handed in at file level and
// those of every staged row, as the interpretation of the rows' stored raw
// texts gives them. Blocking findings are never stored; they show as row
// outcomes.
//
// Runs on the attempt's import host thread, on the ScratchDb's connection.
// Rows already written stay when it fails.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "domain/interpretation/row_interpretation.h"
#include "domain/rule_set.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::staging {

inline constexpr std::uint8_t kFindingsDone = 255;
inline constexpr std::uint8_t kFindingsCancelled = 3;
inline constexpr std::uint8_t kFindingsStorageFailure = 5;

// The findings of every row the row sink staged, as the writer would get
// them by interpreting the row's stored texts again (out-of-range flag
// clear), kept compactly in staging order so that the writer need not read
// and interpret the rows a second time. Usable only while the rows came in
// ascending row order, which is the order the writer walks the table in.
class KeptRowFindings {
 public:
  // Records one staged row; `row` is the reader's row as the sink staged it.
  void keep(const domain::interpretation::StatementRow& row, const domain::interpretation::RowResult& result,
            const domain::RuleSet& rules);
  bool usable() const { return ordered_; }

  struct Finding {
    domain::FindingCode code;
    std::uint8_t field = 0;                  // column number 1-37, 0 for none
    std::uint32_t amounts = kNoAmounts;      // index of the expected amount in amounts_
  };
  struct Row {
    std::uint32_t row_number;
    std::uint32_t end;  // one past the row's last finding
    bool empty;
  };
  static constexpr std::uint32_t kNoAmounts = 0xFFFFFFFFu;

  std::span<const Row> rows() const { return rows_; }
  std::span<const Finding> findings() const { return findings_; }
  const std::string& amount(std::uint32_t index) const { return amounts_[index]; }

 private:
  void keep_findings(const domain::interpretation::RowInterpretation& interpretation);
  std::vector<Row> rows_;
  std::vector<Finding> findings_;
  std::vector<std::string> amounts_;  // expected, actual of each finding with amounts
  bool ordered_ = true;
};

// What the writer does with the indexes of `findings` and its insert
// trigger, which it sets aside while it writes: create them again when it
// ends (the schema complete again), or leave them to the statement analysis
// that follows, which writes more findings with them set aside and creates
// them again when it ends, so that each index is built once.
enum class FindingIndexes : std::uint8_t { Rebuild, LeaveToAnalysis };

// 255 done, 3 cancelled, 5 storage failure. With `kept` (usable) the rows'
// findings come from it instead of a second read of the staged rows; every
// check, insert and commit comes in the same order either way.
std::uint8_t write_statement_findings(ScratchDb& db,
                                      std::span<const domain::interpretation::RowFinding> file_findings,
                                      const std::function<bool()>& cancelled, const domain::RuleSet& rules,
                                      const KeptRowFindings* kept = nullptr,
                                      FindingIndexes indexes = FindingIndexes::Rebuild);

}  // namespace tovren::staging
