// The type test of the fixed freshness query, rewritten for a rule set. The
// workspace's cached match results are checked by one query written for the
// rule set in which only "Pay to merchant" has a matching field; for another
// rule set its two canonical type tests become membership tests of the types
// that rule set matches. Pure text work; never fails.
#pragma once

#include <string>
#include <string_view>

#include "domain/rule_set.h"

namespace tovren::domain {

// The two canonical type tests, exactly as the query texts write them.
inline constexpr std::string_view kMatchableTypeTest = "transaction_type = 'Pay to merchant'";
inline constexpr std::string_view kUnmatchableTypeTest = "transaction_type <> 'Pay to merchant'";

// `sql` with every canonical type test replaced by the test of the types that
// `rules` gives a matching field (in type-code order): unchanged when that is
// "Pay to merchant" alone; "(0)" and "NOT (0)" when no type is matched; else
// "(transaction_type IN ('…',…))" and "NOT (transaction_type IN (…))".
std::string matching_type_predicate(std::string_view sql, const RuleSet& rules);

}  // namespace tovren::domain
