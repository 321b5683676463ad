// Growth of a budgeted buffer: a std::vector paired with its own `charged_bytes`
// counter, which after every successful growth equals capacity × the buffer's
// nominal element size (the size each buffer is charged per element, fixed by
// its owner; not necessarily sizeof(T)). The capacity increase is charged before
// anything is allocated; capacity grows to exactly what is asked for (callers
// that accumulate ask budgeted_growth_request first).
//
// Contract of reserve_budgeted(budget, buffer, charged_bytes, additional, element_size):
// - length + additional, or that × element_size, overflowing: refused, nothing
//   charged, buffer unchanged.
// - Fits the current capacity: succeeds, charges nothing (even when the budget
//   is exhausted or poisoned).
// - Pre-charge refused: budget, buffer and charged_bytes unchanged.
// - Allocation failure: capacity and contents unchanged, the pre-charge is
//   returned, refused.
// - Settle to the obtained capacity refused: the buffer is freed and emptied
//   and its whole charge returned.
// Clearing a buffer keeps its capacity and its charge; the owner returns the
// charge with release_budget_charge when it drops the buffer.
#pragma once

#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "parser/common/memory_budget.h"

namespace tovren {

template <class T, class A>
BudgetResult reserve_budgeted(MemoryBudget& budget, std::vector<T, A>& buffer,
                              std::uint64_t& charged_bytes, std::uint64_t additional,
                              std::uint64_t element_size) {
  std::uint64_t required = 0;
  std::uint64_t required_bytes = 0;
  if (__builtin_add_overflow(static_cast<std::uint64_t>(buffer.size()), additional, &required) ||
      __builtin_mul_overflow(required, element_size, &required_bytes) ||
      required > buffer.max_size()) {
    return std::unexpected(BudgetRefusal{budget.limit});
  }
  if (required <= buffer.capacity()) return {};
  if (required_bytes > charged_bytes) {
    if (auto r = charge_budget(budget, required_bytes - charged_bytes); !r) return r;
    charged_bytes = required_bytes;
  }
  bool allocated = true;
  try {
    buffer.reserve(static_cast<std::size_t>(required));
  } catch (const std::bad_alloc&) {
    allocated = false;
  } catch (const std::length_error&) {
    allocated = false;
  }
  std::uint64_t obtained = static_cast<std::uint64_t>(buffer.capacity()) * element_size;
  auto settled = settle_budget_charge(budget, charged_bytes, obtained);
  if (!settled) {
    std::vector<T, A>().swap(buffer);
    return settled;
  }
  if (!allocated) return std::unexpected(BudgetRefusal{budget.limit});
  return {};
}

// The one-element growth used by record tables: grows by one only when full.
template <class T, class A>
BudgetResult reserve_one_when_full(MemoryBudget& budget, std::vector<T, A>& buffer,
                                   std::uint64_t& charged_bytes, std::uint64_t element_size) {
  if (buffer.size() < buffer.capacity()) return {};
  return reserve_budgeted(budget, buffer, charged_bytes, 1, element_size);
}

}  // namespace tovren
