#include "infrastructure/workspace_files/rowid_range.h"

namespace tovren::r5 {
namespace {

// Wide enough for a rowid times a count.
__extension__ typedef __int128 Wide;

}  // namespace

std::vector<RowidRange> split_rowids(std::int64_t highest, std::size_t count) {
  if (count < 2 || highest < 1 || static_cast<std::uint64_t>(highest) < count) return {RowidRange{}};
  const auto parts = static_cast<std::int64_t>(count);
  std::vector<RowidRange> ranges;
  ranges.reserve(count);
  std::int64_t first = INT64_MIN;
  for (std::int64_t part = 1; part < parts; ++part) {
    // highest * part / parts, at least one above the range before (highest is
    // at least parts).
    const auto last = static_cast<std::int64_t>(static_cast<Wide>(highest) * part / parts);
    ranges.push_back({first, last});
    first = last + 1;
  }
  ranges.push_back({first, INT64_MAX});
  return ranges;
}

}  // namespace tovren::r5
