// Owned texts charged to the read's MemoryBudget at their exact length before
// they are copied, and the slot growth of the package layer's record tables.
// The charge travels with the text: whoever drops it gives it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/common/xlsx_budget.h"

namespace tovren::xlsx {

struct ChargedText {
  std::string text;
  std::uint64_t charged_bytes = 0;
};

// Charges value.size() first (refusal: Limit {budget limit, MemoryBudget} at
// `at`), then copies.
inline XlsxResult<ChargedText> charged_copy(MemoryBudget& budget, std::string_view value, const XlsxLocation& at) {
  if (auto r = charge_budget(budget, value.size(), at); !r) return std::unexpected(r.error());
  return ChargedText{std::string(value), value.size()};
}

inline void release_charged_text(MemoryBudget& budget, ChargedText& t) {
  release_budget_charge(budget, t.charged_bytes);
  std::string().swap(t.text);
}

// Grows a full record table by max(16, capacity) slots, lowered to the
// budget's headroom divided by the slot size and at least one; the new
// capacity is charged before the table grows.
template <class T>
XlsxResult<void> grow_record_table(MemoryBudget& budget, std::vector<T>& table, std::uint64_t& charged,
                                   std::uint64_t slot_size, const XlsxLocation& at) {
  if (table.size() < table.capacity()) return {};
  std::uint64_t add = std::max<std::uint64_t>(16, table.capacity());
  add = std::min<std::uint64_t>(add, budget.remaining() / slot_size);
  if (add == 0) add = 1;
  return reserve_budgeted(budget, table, charged, add, slot_size, at);
}

}  // namespace tovren::xlsx
