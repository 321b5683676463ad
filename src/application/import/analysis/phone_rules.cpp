// Two (select, update) passes, each statement prepared once; one unit of work
// per phone value. A row whose stored state, reason and key already are
// those of its evaluation (the row sink stores the evaluation of the same
// rules) is left as it is: its update would write the values it holds.
#include "application/import/analysis/phone_rules.h"

#include <string_view>

namespace tovren::analysis {
namespace {

// Both passes run through the same loop in run_pass, so the two statements of a pass must agree on
// column and parameter positions.
struct PhonePass {
  // Columns 0 and 1 identify the row, 2 is the raw phone text, and 3 to 5 are the stored state,
  // reason and key.
  std::string_view select;
  // Parameters 1 and 2 take the select's first two columns; 3 to 5 take the new state, reason and
  // key. None of the columns that order the select is written, so an update cannot move a row
  // within the running walk.
  std::string_view update;
};

// The CASE picks the raw text by phone_column: 2 reads raw_z, for example. A value outside 0 to 3
// yields NULL, which run_pass rejects as a scratch failure.
constexpr PhonePass kTransactionPhones = {
    "SELECT p.source_row,p.phone_column,CASE p.phone_column WHEN 0 THEN t.raw_o WHEN 1 THEN t.raw_p WHEN 2 THEN "
    "t.raw_z WHEN 3 THEN t.raw_ae END,p.state,p.reason,p.normalized_key FROM transaction_phones p JOIN "
    "transactions t USING(source_row) ORDER BY p.source_row,p.phone_column",
    "UPDATE transaction_phones SET state=?3,reason=?4,normalized_key=?5 WHERE source_row=?1 AND phone_column=?2"};
constexpr PhonePass kCardPhones = {
    "SELECT card_ordinal,property_ordinal,raw_value,state,reason,normalized_key FROM card_phone_entries ORDER BY "
    "card_ordinal,property_ordinal",
    "UPDATE card_phone_entries SET state=?3,reason=?4,normalized_key=?5 WHERE card_ordinal=?1 AND "
    "property_ordinal=?2"};

// Whether the selected row's state, reason and key (columns 3 to 5) already
// are the evaluation's.
bool holds(const sqlite::Statement& select, const domain::PhoneEvaluation& evaluation,
           const std::optional<domain::NormalizedPhoneKey>& key) {
  // A NULL or otherwise non-integer state or reason counts as not held, so such a row gets its
  // update.
  if (select.column_type(3) != sqlite::ColumnType::Integer || select.column_type(4) != sqlite::ColumnType::Integer ||
      select.column_int64(3) != static_cast<std::int64_t>(evaluation.state) ||
      select.column_int64(4) != static_cast<std::int64_t>(evaluation.reason)) {
    return false;
  }
  // No key is stored as NULL; an empty text in its place would not match and would be rewritten.
  if (!key) return select.column_type(5) == sqlite::ColumnType::Null;
  return select.column_type(5) == sqlite::ColumnType::Text && select.column_text(5) == key->text();
}

AnalysisResult<void> run_pass(sqlite::Connection& scratch, const PhonePass& pass, const domain::RuleSet& rules,
                              AnalysisContext& context) {
  auto select = scratch.prepare(pass.select);
  auto update = scratch.prepare(pass.update);
  if (!select || !update) return std::unexpected(AnalysisError::scratch());
  while (true) {
    auto step = select->step();
    if (!step) return std::unexpected(AnalysisError::scratch());
    // The only successful way out; an empty table gets here on the first step.
    if (*step == sqlite::StepResult::Done) return {};
    // 1.
    if (analysis_tick(context)) return std::unexpected(AnalysisError::cancelled());
    // 2.
    if (select->column_type(0) != sqlite::ColumnType::Integer ||
        select->column_type(1) != sqlite::ColumnType::Integer || select->column_type(2) != sqlite::ColumnType::Text) {
      return std::unexpected(AnalysisError::scratch());
    }
    const std::int64_t first_key = select->column_int64(0);
    const std::int64_t second_key = select->column_int64(1);
    // 3, 4.
    const domain::PhoneEvaluation evaluation = rules.evaluate_phone(select->column_text(2));
    // The key compared and written is the projection by matching_key, not the evaluation's own
    // key. It stays empty when the evaluation has none.
    std::optional<domain::NormalizedPhoneKey> stored;
    if (evaluation.key) stored = rules.matching_key(*evaluation.key);
    if (holds(*select, evaluation, stored)) continue;
    // 5.
    const bool bound = update->bind_int64(1, first_key) && update->bind_int64(2, second_key) &&
                       update->bind_int64(3, static_cast<std::int64_t>(evaluation.state)) &&
                       update->bind_int64(4, static_cast<std::int64_t>(evaluation.reason)) &&
                       (stored ? update->bind_text(5, stored->text()) : update->bind_null(5));
    if (!bound) return std::unexpected(AnalysisError::scratch());
    auto done = update->step();
    // The reset readies the one prepared update for the next row's bindings; SQLite refuses to
    // bind to a statement that has been stepped and not reset.
    if (!done || *done != sqlite::StepResult::Done || !update->reset())
      return std::unexpected(AnalysisError::scratch());
  }
}

}  // namespace

AnalysisResult<void> classify_phone_rules(sqlite::Connection& scratch, const domain::RuleSet& rules,
                                          AnalysisContext& context, bool statement_phones_current) {
  if (!statement_phones_current) {
    // A failure or cancellation here returns before the card pass starts.
    if (auto done = run_pass(scratch, kTransactionPhones, rules, context); !done) return done;
  }
  return run_pass(scratch, kCardPhones, rules, context);
}

}  // namespace tovren::analysis
