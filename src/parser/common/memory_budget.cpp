// Charge, release and settle on a MemoryBudget, and the amortised growth request.
#include "parser/common/memory_budget.h"

#include <algorithm>

namespace tovren {

// Keeps `used`, `peak` and `poisoned` consistent for the buffers that share one budget. A buffer
// pairs the budget with its own `charged_bytes` counter: settling moves both by the same
// difference, and releasing returns the counter's amount and zeroes it. The growth request only
// computes a count from the current room and charges nothing itself.
BudgetResult charge_budget(MemoryBudget& budget, std::uint64_t n) {
  std::uint64_t sum = 0;
  if (budget.poisoned || __builtin_add_overflow(budget.used, n, &sum) || sum > budget.limit) {
    return std::unexpected(BudgetRefusal{budget.limit});
  }
  budget.used = sum;
  budget.peak = std::max(budget.peak, budget.used);
  return {};
}

void release_budget_bytes(MemoryBudget& budget, std::uint64_t n) {
  if (budget.used >= n) {
    budget.used -= n;
  } else {
    budget.poisoned = true;
  }
}

void release_budget_charge(MemoryBudget& budget, std::uint64_t& charged_bytes) {
  release_budget_bytes(budget, charged_bytes);
  charged_bytes = 0;
}

BudgetResult settle_budget_charge(MemoryBudget& budget, std::uint64_t& charged_bytes,
                                  std::uint64_t new_amount) {
  // Only the difference moves: from 100 charged bytes, a new amount of 160 charges 60 and a new
  // amount of 40 returns 60.
  if (new_amount > charged_bytes) {
    auto charged = charge_budget(budget, new_amount - charged_bytes);
    if (!charged) {
      // After this the buffer counts as uncharged, so `used` no longer covers memory it may still
      // hold.
      release_budget_charge(budget, charged_bytes);
      return charged;
    }
    charged_bytes = new_amount;
    return {};
  }
  release_budget_bytes(budget, charged_bytes - new_amount);
  charged_bytes = new_amount;
  return {};
}

std::uint64_t budgeted_growth_request(const MemoryBudget& budget, std::uint64_t length,
                                      std::uint64_t needed, std::uint64_t element_size,
                                      std::uint64_t charged_bytes,
                                      std::optional<std::uint64_t> cap) {
  std::uint64_t required = 0;
  std::uint64_t required_bytes = 0;
  if (element_size == 0 || __builtin_add_overflow(length, needed, &required) ||
      __builtin_mul_overflow(required, element_size, &required_bytes)) {
    return needed;  // the reserve that follows refuses the overflow
  }
  // Bytes already charged for this buffer are not counted a second time.
  std::uint64_t uncharged = required_bytes > charged_bytes ? required_bytes - charged_bytes : 0;
  std::uint64_t room = budget.used >= budget.limit ? 0 : budget.limit - budget.used;
  if (room <= uncharged) return needed;
  std::uint64_t headroom = room - uncharged;
  std::uint64_t reserve = std::min<std::uint64_t>(headroom / 4, 4096);
  std::uint64_t slack = (headroom - reserve) / element_size;
  std::uint64_t doubled = length > UINT64_MAX / 2 ? UINT64_MAX : 2 * length;
  if (cap) doubled = std::min(doubled, *cap);
  std::uint64_t extra = doubled > required ? doubled - required : 0;
  // With length 100, needed 1, 8-byte elements, 800 bytes charged and 800 used of a limit of 900,
  // headroom is 92, reserve 23 and slack 8, so the answer is 9; with ample room it is 100.
  return needed + std::min(slack, extra);
}

}  // namespace tovren
