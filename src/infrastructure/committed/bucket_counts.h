// The counts of a results filter read from account_view_count, the derived
// count of each account's active transactions per bucket (type, direction,
// match status and conflict state, whether the match is one an approval
// completes as an instant sale, the latest review kind, freshness, chain
// break), instead of from the transactions themselves: a filter that selects
// only by what a bucket holds (accounts, types, directions, section,
// statuses, conflict states, review states; in the base scope form any
// search that form ignores) gives exactly the counts of its results
// statements, summed over a few rows per account whatever the account holds.
//
// A bucket's conditions mirror those of results_conditions.h one for one: the
// display status, the completed instant sale (current, credit, approved, a
// match an approval completes) and the section; a transaction without a match
// result has the empty status and conflict state, which no list names.
//
// Contract: runs on the snapshot's connection and thread; reads only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/committed_filter.h"
#include "infrastructure/committed/results_conditions.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {

// The WHERE text over account_view_count and its values (numbered from ?1),
// or none when the filter selects by anything a bucket does not hold in that
// form (the date bounds, an import, a search the form applies).
struct BucketSelection {
  std::string where;
  SqlParams parameters;
};
// `current` is the expression of a bucket's freshness in the snapshot
// ("is_current", or "0" when the matching state is not current).
std::optional<BucketSelection> bucket_selection(const domain::CommittedFilter& filter, ConditionsForm form,
                                                std::string_view current);

// 1 for the buckets of completed instant sales.
std::string bucket_completed_sql(std::string_view current);

// The display status of a bucket.
inline constexpr std::string_view kBucketDisplayStatusSql =
    "CASE WHEN match_status='Conflict' AND conflict_state='Resolved' THEN 'Matched' ELSE match_status END";

}  // namespace tovren::committed
