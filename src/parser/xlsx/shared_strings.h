// The shared-strings table of a workbook and its reader. All items live in
// one UTF-8 pool with one list of end offsets, so a table of n items costs
// two growing buffers, not n strings; both are charged to the read's budget
// as they grow.
//
// Invariants: the number of items is ends.size(); ends never decreases; its
// last value is pool.size(); item i is pool[ends[i-1] (0 for i = 0),
// ends[i]), always a whole UTF-8 text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xml/element_text.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::xlsx {

struct SharedStringTable {
  std::vector<char> pool;
  std::vector<std::uint64_t> ends;
  std::uint64_t pool_charged_bytes = 0;
  std::uint64_t ends_charged_bytes = 0;

  std::size_t size() const { return ends.size(); }
  // The text of item i, or none when the table has no such item.
  std::optional<std::string_view> item(std::uint64_t i) const {
    if (i >= ends.size()) return std::nullopt;
    const std::uint64_t begin = i == 0 ? 0 : ends[i - 1];
    return std::string_view(pool.data() + begin, ends[i] - begin);
  }
};

inline constexpr std::uint64_t kMaxSharedStrings = 4'294'967'296;  // 2^32: refused at this count

// Appends `item` as the last item and gives its own charge back (its bytes
// are copied). Refusals (2^32 items held, growth over the budget) are
// RESOURCE_LIMIT_EXCEEDED, Limit {budget limit, MemoryBudget} at `at`; the
// item's charge is given back and the table keeps the items it had.
XlsxResult<void> push_shared_string(SharedStringTable& table, xml::ElementText item, const XlsxLocation& at,
                                    MemoryBudget& budget);
// The same for an item whose text lies elsewhere and whose charge is
// `charged_bytes`, given back as the item's own would be.
XlsxResult<void> push_shared_string(SharedStringTable& table, std::string_view text, std::uint64_t charged_bytes,
                                    const XlsxLocation& at, MemoryBudget& budget);

// Gives both buffer charges back and empties the table.
void release_shared_strings(SharedStringTable& table, MemoryBudget& budget);

// Reads the events of an open shared-strings part (`sst` root in the main
// namespace, `si` items, `extLst` skipped) to its end. The XML reader is
// released on every outcome; on failure the table's charges are given back.
XlsxResult<SharedStringTable> read_shared_strings(xml::XmlPartReader& reader, MemoryBudget& budget,
                                                  std::uint64_t value_limit = 32'767);

}  // namespace tovren::xlsx
