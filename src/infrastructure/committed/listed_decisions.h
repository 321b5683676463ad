// Which shared-key decisions the views that list decisions show (the
// resolutions ledger, a key's decision history, the activity log): the
// decisions the active views keep (their key has no match result, or one of
// an active transaction), and on every key the decision in force, the one
// its pointer row names. A void that hides every transaction of a decided
// key leaves that decision in force: the decision writer acts on it and the
// key review shows it, so every view that lists decisions shows it too;
// only the decisions it replaced stay hidden with the key's transactions.
#pragma once

// An SQL condition, true when the decision whose id is the SQL expression
// DECISION_ID is listed.
#define TOVREN_LISTED_DECISION_SQL(DECISION_ID)                                            \
  "(" DECISION_ID " IN (SELECT listed_a.decision_id FROM active_resolution_decision listed_a) OR " \
  DECISION_ID " IN (SELECT listed_c.decision_id FROM resolution_current listed_c))"
