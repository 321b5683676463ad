// The rewrite of the canonical type tests: the negative form first, then the
// positive one, each scanned left to right for non-overlapping occurrences.
#include "domain/matching_type_predicate.h"

#include <array>
#include <vector>

#include "domain/transaction_type.h"

namespace tovren::domain {
namespace {

// Rewrites the two fixed type tests in a query text for the types a rule set matches.
// matching_type_predicate collects those types, returns the text as it is when PayToMerchant is
// the only one, and otherwise builds one set expression that replace_all puts in place of both
// tests. replace_all does not scan inserted text again, and its `from` must not be empty, or the
// scan would not advance.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (true) {
    const std::size_t found = text.find(from, at);
    if (found == std::string_view::npos) break;
    out.append(text.substr(at, found - at));
    out.append(to);
    at = found + from.size();
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace

std::string matching_type_predicate(std::string_view sql, const RuleSet& rules) {
  // This order fixes the order of the labels in the IN list.
  constexpr std::array<TransactionType, 3> kTypes = {TransactionType::PayToMerchant, TransactionType::Administration,
                                                     TransactionType::PayToMerchantForBusiness};
  std::vector<TransactionType> matched;
  for (const TransactionType type : kTypes) {
    if (rules.matching_field(type)) matched.push_back(type);
  }
  if (matched.size() == 1 && matched.front() == TransactionType::PayToMerchant) return std::string(sql);

  std::string set;
  if (matched.empty()) {
    // An IN list needs at least one member in standard SQL, so a constant stands for the empty
    // set.
    set = "0";
  } else {
    set = "transaction_type IN (";
    for (std::size_t i = 0; i < matched.size(); ++i) {
      if (i > 0) set += ',';
      set += '\'';
      set += transaction_type_label(matched[i]);
      set += '\'';
    }
    set += ')';
  }
  // The inserted text contains neither canonical test, so the second pass cannot alter what the
  // first one wrote.
  const std::string negated = replace_all(sql, kUnmatchableTypeTest, "NOT (" + set + ")");
  return replace_all(negated, kMatchableTypeTest, "(" + set + ")");
}

}  // namespace tovren::domain
