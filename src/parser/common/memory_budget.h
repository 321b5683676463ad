// The byte budget of one read (a workbook or a contact file) and the charge
// operations on it. Memory whose size follows the input is charged here before
// it is allocated, so `used` always covers what the live budgeted buffers hold.
//
// Contract:
// - One budget per read, owned by the read's entry and handed by mutable
//   reference to every reader operation; single thread, nothing is locked.
// - A refused charge changes nothing and does not poison the budget.
// - Returning more than `used` sets `poisoned` (never cleared) and leaves
//   `used` unchanged; a poisoned budget refuses every later charge.
// - Refusals are `BudgetRefusal` values; each reader turns one into its own
//   error at its own location (RESOURCE_LIMIT_EXCEEDED, Limit {limit,
//   MemoryBudget}): see xlsx_budget.h for the workbook reader's form.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

namespace tovren {

struct MemoryBudget {
  static constexpr std::uint64_t kWorkbookReadLimit = 536'870'912;  // 0x20000000
  static constexpr std::uint64_t kContactReadLimit = 268'435'456;   // 0x10000000

  std::uint64_t limit = kWorkbookReadLimit;
  std::uint64_t used = 0;   // bytes charged now
  std::uint64_t peak = 0;   // highest value `used` has reached
  bool poisoned = false;

  explicit MemoryBudget(std::uint64_t limit_value) : limit(limit_value) {}
  std::uint64_t remaining() const { return used >= limit ? 0 : limit - used; }
};

// A charge the budget refused; carries the budget's limit for the error.
struct BudgetRefusal {
  std::uint64_t limit = 0;
  friend bool operator==(const BudgetRefusal&, const BudgetRefusal&) = default;
};

using BudgetResult = std::expected<void, BudgetRefusal>;

// Refused when used + n overflows, exceeds `limit`, or the budget is poisoned
// (the budget is then unchanged). Otherwise used += n and peak follows.
BudgetResult charge_budget(MemoryBudget& budget, std::uint64_t n);

// Returns n bytes charged directly with charge_budget; never fails (a return
// larger than `used` poisons the budget).
void release_budget_bytes(MemoryBudget& budget, std::uint64_t n);

// Returns one buffer's whole charge and sets `charged_bytes` to 0. Never fails.
void release_budget_charge(MemoryBudget& budget, std::uint64_t& charged_bytes);

// Moves one buffer's tracked charge to `new_amount`: an increase is charged (on
// refusal the buffer's whole previous charge is returned, `charged_bytes`
// becomes 0 and the refusal is the result); a decrease is returned.
BudgetResult settle_budget_charge(MemoryBudget& budget, std::uint64_t& charged_bytes,
                                  std::uint64_t new_amount);

// The amortised number of elements an accumulating buffer asks reserve for when
// `length + needed` exceeds its capacity: up to doubling (lowered to `cap`
// elements when given), never taking more than the headroom less a reserve of
// min(headroom / 4, 4096) bytes. With no headroom the answer is `needed`.
std::uint64_t budgeted_growth_request(const MemoryBudget& budget, std::uint64_t length,
                                      std::uint64_t needed, std::uint64_t element_size,
                                      std::uint64_t charged_bytes,
                                      std::optional<std::uint64_t> cap = std::nullopt);

}  // namespace tovren
