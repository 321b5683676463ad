// The workbook reader's form of the budget operations: a refusal becomes
// XlsxError {RESOURCE_LIMIT_EXCEEDED, the caller's location, Limit {budget
// limit, MemoryBudget}}. The location is consumed whether the call succeeds or not.
#pragma once

#include "parser/common/budgeted_growth.h"
#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"

namespace tovren {

inline XlsxError budget_error(const BudgetRefusal& refusal, XlsxLocation at) {
  return XlsxError::limit_reached(refusal.limit, LimitKind::MemoryBudget, std::move(at));
}

inline XlsxResult<void> to_xlsx(BudgetResult result, XlsxLocation at) {
  if (!result) return std::unexpected(budget_error(result.error(), std::move(at)));
  return {};
}

inline XlsxResult<void> charge_budget(MemoryBudget& budget, std::uint64_t n, XlsxLocation at) {
  return to_xlsx(charge_budget(budget, n), std::move(at));
}

inline XlsxResult<void> settle_budget_charge(MemoryBudget& budget, std::uint64_t& charged_bytes,
                                             std::uint64_t new_amount, XlsxLocation at) {
  return to_xlsx(settle_budget_charge(budget, charged_bytes, new_amount), std::move(at));
}

template <class T, class A>
XlsxResult<void> reserve_budgeted(MemoryBudget& budget, std::vector<T, A>& buffer,
                                  std::uint64_t& charged_bytes, std::uint64_t additional,
                                  std::uint64_t element_size, XlsxLocation at) {
  return to_xlsx(reserve_budgeted(budget, buffer, charged_bytes, additional, element_size),
                 std::move(at));
}

}  // namespace tovren
