// Ranges of rowids, for reading one large table in parts on several
// connections at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tovren::r5 {

// The rows whose rowid lies in [first, last]; the whole table by default.
struct RowidRange {
  std::int64_t first = INT64_MIN;
  std::int64_t last = INT64_MAX;
  friend bool operator==(const RowidRange&, const RowidRange&) = default;
};

// `count` ranges that together hold every rowid once, in order, the rowids
// 1 to `highest` shared about evenly (the first range also holds every rowid
// below 1, the last every rowid above `highest`). One whole range for a
// count below 2 or a `highest` below the count.
std::vector<RowidRange> split_rowids(std::int64_t highest, std::size_t count);

}  // namespace tovren::r5
