// The two DUP-15 digests of a staged statement row, which the possible-
// duplicate search and the commit compare: the raw digest over the raw texts
// of columns B to AK, and the value digest over their interpreted values.
// Column A (the transaction identifier) takes part in neither. Pure.
#pragma once

#include <cstdint>
#include <vector>

#include "base/sha256.h"
#include "domain/interpretation/statement_row.h"

namespace tovren::domain::staging {

inline constexpr std::string_view kDup15RawLabel = "tovren.dup15.raw.v1";
inline constexpr std::string_view kDup15ValueLabel = "tovren.dup15.value.v1";

Sha256Digest dup15_raw_hash(const interpretation::StatementRow& row,
                            std::vector<std::uint8_t>* transcript = nullptr);
// Column B as a parsed time, the money columns as parsed minor units; an
// empty cell is absent, a cell that does not parse keeps its raw text.
Sha256Digest dup15_value_hash(const interpretation::StatementRow& row,
                              std::vector<std::uint8_t>* transcript = nullptr);

}  // namespace tovren::domain::staging
