// The bucket selection of a results filter.
#include "infrastructure/committed/bucket_counts.h"

#include "domain/transaction_type.h"

namespace tovren::committed {
namespace {

using domain::ResultsSection;
using Form = domain::SearchTarget::Form;

// Written into the SQL as literals, so the section conditions take no parameter number; the
// direction list in bucket_selection binds its labels instead.
constexpr std::string_view kCreditOnly = "direction='دائن'";
constexpr std::string_view kDebitOnly = "direction='مدين'";

// Appends " AND column IN (...)" and pushes each value as it writes its placeholder, so text and
// parameters stay in step. Two types on empty parameters give " AND transaction_type IN (?1,?2)".
void add_list(std::string& where, SqlParams& params, std::string_view column, std::vector<SqlValue> values) {
  // An empty list means no restriction. Without this return the text would be "IN ()", which
  // SQLite accepts and which matches no row.
  if (values.empty()) return;
  where += " AND ";
  where += column;
  where += " IN (";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) where += ',';
    where += push_param(params, std::move(values[i]));
  }
  where += ')';
}

}  // namespace

// The outer parentheses let bucket_selection put NOT before the whole condition. With `current` as
// "0" it begins "(0=1", so no bucket counts as completed.
std::string bucket_completed_sql(std::string_view current) {
  return "(" + std::string(current) + "=1 AND " + std::string(kCreditOnly) +
         " AND review_kind='Approved' AND sale_ready=1)";
}

std::optional<BucketSelection> bucket_selection(const domain::CommittedFilter& filter, ConditionsForm form,
                                                std::string_view current) {
  if (filter.from || filter.to || filter.introducing_import || filter.statement_import) return std::nullopt;
  if (filter.search) {
    // The base scope form leaves these two searches out.
    const bool ignored =
        form == ConditionsForm::BaseScope && (filter.search->form == Form::PhoneKey || filter.search->form == Form::ContactPrefix);
    if (!ignored) return std::nullopt;
  }
  BucketSelection out;
  // A condition that is true for every row, so that each later one can start with AND and a filter
  // without conditions still gives valid SQL.
  out.where = "1=1";
  if (filter.accounts) {
    std::vector<SqlValue> ids;
    ids.reserve(filter.accounts->size());
    for (const std::int64_t id : *filter.accounts) ids.emplace_back(id);
    add_list(out.where, out.parameters, "account_id", std::move(ids));
  }
  add_list(out.where, out.parameters, "transaction_type", sql_texts(filter.types, domain::transaction_type_label));
  add_list(out.where, out.parameters, "direction", sql_texts(filter.directions, domain::direction_label));
  // At this point Matching and InstantSale both reduce to credit; only the switch below separates
  // them.
  if (filter.section) {
    out.where += " AND ";
    out.where += *filter.section == ResultsSection::Outgoing ? kDebitOnly : kCreditOnly;
  }
  // The base scope form leaves out review states, statuses, conflict states and the completed-sale
  // split.
  if (form == ConditionsForm::BaseScope) return out;
  if (filter.section) {
    switch (*filter.section) {
      case ResultsSection::Matching:
        out.where += " AND " + std::string(kCreditOnly) + " AND NOT " + bucket_completed_sql(current);
        break;
      case ResultsSection::Outgoing:
        out.where += " AND " + std::string(kDebitOnly);
        break;
      case ResultsSection::InstantSale:
        out.where += " AND " + bucket_completed_sql(current);
        break;
    }
  }
  add_list(out.where, out.parameters, "review_kind", sql_texts(filter.review_states, domain::review_state_name));
  // Compares the displayed status: a Conflict bucket whose conflict is Resolved is found under
  // Matched, not under Conflict.
  add_list(out.where, out.parameters, "(" + std::string(kBucketDisplayStatusSql) + ")",
           sql_texts(filter.statuses, domain::match_status_name));
  add_list(out.where, out.parameters, "conflict_state", sql_texts(filter.conflict_states, domain::conflict_state_name));
  return out;
}

}  // namespace tovren::committed
