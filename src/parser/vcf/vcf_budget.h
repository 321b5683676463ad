// The contact reader's use of the read's memory budget: every buffer whose
// size follows the input is charged before it is allocated, settled to the
// capacity actually obtained and released explicitly. These helpers keep the
// invariant charged == capacity * sizeof(element) after every successful
// growth; a refused charge changes neither the budget nor the buffer.
#pragma once

#include <cstdint>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "parser/common/finding_code.h"
#include "parser/common/memory_budget.h"

namespace tovren::vcf {

using ::tovren::FindingCode;
using ::tovren::MemoryBudget;

// Charges n bytes; false (budget unchanged) when used + n overflows, exceeds
// the limit, or the budget is poisoned.
inline bool budget_charge(MemoryBudget& budget, std::uint64_t n) {
  return charge_budget(budget, n).has_value();
}

// Returns a buffer's whole charge; a release larger than `used` poisons the
// budget instead of going below zero. `charged` becomes 0.
inline void budget_release(MemoryBudget& budget, std::uint64_t& charged) {
  release_budget_charge(budget, charged);
}

// Sets a buffer's charge to n. A refused increase returns the whole charge
// (charged becomes 0) and answers false.
inline bool budget_settle(MemoryBudget& budget, std::uint64_t& charged, std::uint64_t n) {
  return settle_budget_charge(budget, charged, n).has_value();
}

// Makes room for `additional` more elements of a std::string or std::vector
// (the element size is sizeof of its value type). Charges the difference first,
// allocates exactly length + additional elements, then settles the charge to
// the capacity obtained. False on overflow or a refused charge (nothing
// changed), or when the final settle is refused (the buffer is then emptied
// and its charge returned).
template <class Buffer>
bool budget_reserve(MemoryBudget& budget, Buffer& buf, std::uint64_t& charged,
                    std::uint64_t additional) {
  constexpr std::uint64_t elem = sizeof(typename Buffer::value_type);
  const std::uint64_t length = buf.size();
  if (additional > std::numeric_limits<std::uint64_t>::max() - length) return false;
  const std::uint64_t required = length + additional;
  if (required > std::numeric_limits<std::uint64_t>::max() / elem) return false;
  if (required <= buf.capacity()) return true;
  if (required > buf.max_size()) return false;
  const std::uint64_t target = std::max(charged, required * elem);
  if (target > charged) {
    if (!budget_charge(budget, target - charged)) return false;
    charged = target;
  }
  try {
    buf.reserve(static_cast<std::size_t>(required));
  } catch (...) {
    // Allocation failed: the capacity is unchanged, give the pre-charge back.
    (void)budget_settle(budget, charged, static_cast<std::uint64_t>(buf.capacity()) * elem);
    return false;
  }
  if (!budget_settle(budget, charged, static_cast<std::uint64_t>(buf.capacity()) * elem)) {
    Buffer().swap(buf);
    return false;
  }
  return true;
}

// A byte text with its own charge. Copy is deleted: the charge belongs to one
// owner; moving hands the charge over.
class BudgetedText {
 public:
  BudgetedText() = default;
  BudgetedText(const BudgetedText&) = delete;
  BudgetedText& operator=(const BudgetedText&) = delete;
  BudgetedText(BudgetedText&& other) noexcept
      : text_(std::move(other.text_)), charged_(other.charged_) {
    other.text_.clear();
    other.charged_ = 0;
  }
  BudgetedText& operator=(BudgetedText&& other) noexcept {
    if (this != &other) {
      text_ = std::move(other.text_);
      charged_ = other.charged_;
      other.text_.clear();
      other.charged_ = 0;
    }
    return *this;
  }

  // Appends after reserving exactly the missing room; false when refused.
  bool append(MemoryBudget& budget, std::string_view bytes) {
    if (!budget_reserve(budget, text_, charged_, bytes.size())) return false;
    text_.append(bytes);
    return true;
  }
  bool reserve_more(MemoryBudget& budget, std::uint64_t additional) {
    return budget_reserve(budget, text_, charged_, additional);
  }
  // Returns the charge and frees the storage.
  void release(MemoryBudget& budget) {
    std::string().swap(text_);
    budget_release(budget, charged_);
  }

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }
  std::string_view view() const { return text_; }
  std::uint64_t charged() const { return charged_; }

 private:
  std::string text_;
  std::uint64_t charged_ = 0;
};

}  // namespace tovren::vcf
