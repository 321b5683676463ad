// The value view of a statement row for the possible-duplicate search: what
// two rows must share to be the same payment written in other texts. The
// date-time counts by its parsed minute when it parsed, the nine money
// columns by their parsed minor units when they parsed, every other column
// (but the transaction number) by its text. A staged row's view is read from
// its raw and interpreted columns; a committed occurrence's view is derived
// from its raw texts the way staging interprets a row.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "application/import/analysis/analysis_context.h"
#include "base/sqlite_statement.h"
#include "infrastructure/committed/committed_transactions.h"
#include "infrastructure/staging/scratch_database.h"

namespace tovren::analysis {

// A money column: its raw text and its parsed minor-unit text (absent when
// the text did not parse, or was empty).
struct DuplicateMoney {
  std::string raw;
  std::optional<std::string> minor;
};

// Members in comparison order.
struct DuplicateValueRecord {
  std::optional<std::int64_t> sort_key;  // timestamp_sort_key
  std::string time_text;                 // raw_b
  // raw_e/amount, raw_f/total, raw_h/balance before, raw_i/balance after,
  // raw_j to raw_m/commissions, raw_ac/fee.
  std::array<DuplicateMoney, 9> money;
  std::string raw_c;
  std::string raw_d;
  std::string raw_g;
  std::array<std::string, 15> raw_n_to_ab;
  std::array<std::string, 8> raw_ad_to_ak;
};

// Builds the record from a result row whose raw_b sits at column `base`:
// raw_b to raw_ak at base+0..35, interpreted_timestamp at base+36 (not
// read), timestamp_sort_key at base+37 (integer or NULL), the nine
// minor-unit columns at base+38..46 (text or NULL). Another type is Scratch.
AnalysisResult<DuplicateValueRecord> read_duplicate_value_record(const sqlite::Statement& row, int base);

// Member by member: a parsed value on both sides compares by value alone, an
// unparsed one on both sides by its text, a parsed one against an unparsed
// one differs; the plain texts compare exactly.
bool duplicate_values_equal(const DuplicateValueRecord& a, const DuplicateValueRecord& b);

// Whether a committed occurrence has the staged record's values: its raw_b
// parsed in the statement form or the year-first form must give the staged
// sort key (an unparsed one: no staged sort key and the same text); each
// money text accepted by the money rule must give the staged minor units (an
// empty or refused one: no staged minor units and the same text); the plain
// texts must be equal.
bool committed_values_equal(const committed::CandidateOccurrence& occurrence, const DuplicateValueRecord& staged);

// The record of one staged row; any failure, a missing row included, is
// Scratch.
AnalysisResult<DuplicateValueRecord> read_staged_value_record(staging::ScratchDb& db, std::uint32_t source_row);

}  // namespace tovren::analysis
