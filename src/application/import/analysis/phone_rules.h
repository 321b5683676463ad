// The phone-rule step: every staged phone value (the phone columns of the
// statement rows and the TEL values of the contact cards) is evaluated with
// the running rule set's phone rules, and its state, reason and normalized
// key are written next to it in the scratch database. A statement file has
// no card phones and a contact file no transaction phones; both passes run,
// but for a statement whose load stored the evaluation of these very rules
// (`statement_phones_current`): the row sink evaluated each phone with them
// and stored its key projected as this step would, so the pass over its
// phones would read every phone and change none.
//
// Contract: runs on the attempt's import host thread over the scratch
// connection; writes no findings. Rows updated before a failure stay updated.
#pragma once

#include "application/import/analysis/analysis_context.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"

namespace tovren::analysis {

AnalysisResult<void> classify_phone_rules(sqlite::Connection& scratch, const domain::RuleSet& rules,
                                          AnalysisContext& context, bool statement_phones_current = false);

}  // namespace tovren::analysis
