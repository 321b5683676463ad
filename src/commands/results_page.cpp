// The committed results page: argument checks, the reads of one snapshot,
// the rows within their budget, and the reply.
#include "commands/results_page.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "application/committed/results_query.h"
#include "commands/view_frame.h"

namespace tovren::commands {
namespace results_page_impl {
namespace {

using domain::ViewError;
using json::Json;

// Turns one filter and one page request into the reply object of a results page. run_results_page
// makes the checks that need no database and passes the typed values to read_results_page through
// the reader's callback. There the query streams rows into a sink, which writes each as JSON at
// once, measures it against a RowBudget and keeps it with its account fields. The counts per
// account are then built from the kept rows, so an account is listed only when a row of it is on
// the page. Failures travel as ViewError by early return, and the reply is put together only after
// the reads have succeeded.
Json nullable(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// A kept row: its written form and what its account count needs.
struct KeptRow {
  // Moved into the reply's rows at the end, after the account counts have read the other fields.
  Json written;
  std::int64_t account_id = 0;
  std::string account;
  std::optional<std::string> label;
  domain::AccountRole role = domain::AccountRole::Legacy;
};

}  // namespace
}  // namespace results_page_impl

void write_save_contact(json::Json& object, const committed::SaveContactEligibility& eligibility) {
  json::Json member = json::Json::object();
  member["eligible"] = eligibility.eligible;
  member["reason"] = std::string(committed::save_contact_reason_name(eligibility.reason));
  object["save_contact"] = std::move(member);
}

void write_review_state(json::Json& object, std::string_view key, domain::ReviewState state) {
  object[std::string(key)] = std::string(domain::review_state_name(state));
}

void write_operational_classification(json::Json& object, domain::OperationalClassification classification) {
  object["operational_classification"] = std::string(domain::operational_classification_name(classification));
}

json::Json result_row_json(const committed::CommittedResultRow& row) {
  using results_page_impl::nullable;
  json::Json out = json::Json::object();
  if (row.source_name) out["source_name"] = *row.source_name;
  if (row.source_party_data) out["source_party_data"] = *row.source_party_data;
  if (row.source_party_details) out["source_party_details"] = *row.source_party_details;
  if (row.source_phone) out["source_phone"] = *row.source_phone;
  write_save_contact(out, row.save_contact);
  out["transaction_id"] = row.transaction_id;
  out["account_id"] = row.account_id;
  out["account"] = row.account;
  out["role"] = std::string(domain::account_role_name(row.role));
  out["label"] = nullable(row.label);
  out["transaction_number"] = row.transaction_number;
  out["timestamp"] = row.timestamp;
  out["transaction_type"] = row.transaction_type;
  out["direction"] = row.direction;
  out["amount"] = row.amount;
  out["current"] = row.current;
  out["status"] = nullable(row.status);
  out["conflict_state"] = nullable(row.conflict_state);
  out["attributed_contact"] = nullable(row.attributed_contact);
  out["phone_key"] = nullable(row.phone_key);
  // The test is on the optional and not on the number, so a count of 0 is written as 0 and only an
  // unset count becomes null.
  out["additional_holder_count"] =
      row.additional_holder_count ? json::Json(*row.additional_holder_count) : json::Json(nullptr);
  write_review_state(out, "review_state", row.review_state);
  write_operational_classification(out, row.operational_classification);
  out["review_decided_at"] = nullable(row.review_decided_at);
  return out;
}

std::expected<json::Json, domain::ViewError> read_results_page(committed::CommittedQueries& queries,
                                                         const domain::CommittedFilter& filter,
                                                         const domain::PageDefinition& page) {
  using results_page_impl::KeptRow;
  // The revision is compared before the filter is prepared, so a page from an older revision
  // answers VIEW_STALE even when preparing its filter would fail as well.
  auto revision = queries.workspace_state();
  if (!revision) return std::unexpected(revision.error());
  if (page.revision && *page.revision != *revision) return std::unexpected(domain::view_error("VIEW_STALE"));

  auto prepared = committed_services::prepare_results_query(queries, filter);
  if (!prepared) return std::unexpected(prepared.error());
  // run_results_page has made this check already; here it also covers a caller that enters with a
  // page of its own.
  if (auto checked = page.check(); !checked) return std::unexpected(checked.error());
  // The reply carries the revision that the preparation reports, so the page is held against that
  // one too and not just against the value read first.
  if (page.revision && *page.revision != prepared->revision) return std::unexpected(domain::view_error("VIEW_STALE"));

  std::vector<KeptRow> kept;
  RowBudget budget;
  // The sink has three answers: Continue, Stop to end the page without an error, or an error. It
  // captures the locals by reference and must not be used after this function returns.
  const committed::ResultRowSink collect_result_row =
      [&](committed::CommittedResultRow&& row, std::int64_t, std::int64_t) -> std::expected<committed::RowFlow, domain::ViewError> {
    KeptRow keep;
    std::size_t length = 0;
    // Building the JSON allocates and so can throw; an exception from either step becomes an error
    // value here instead of unwinding through the query that calls the sink.
    try {
      keep.written = result_row_json(row);
      // This is the length of the row's own text. The account counts and the rest of the reply are
      // not in it, which is why the finished reply is checked again before it is returned.
      length = json::dump(keep.written).size();
    } catch (...) {
      return std::unexpected(domain::persistence_unavailable());
    }
    auto admitted = budget.admit(length);
    if (!admitted) return std::unexpected(admitted.error());
    // The row that does not fit is dropped, and next_offset is worked from the rows kept: at
    // offset 100 with 37 rows kept before the stop, next_offset_json receives 100 and 37.
    if (*admitted == RowBudget::Admit::Stop) return committed::RowFlow::Stop;
    // The texts are moved out of the row only now, because result_row_json has read them above.
    keep.account_id = row.account_id;
    keep.account = std::move(row.account);
    keep.label = std::move(row.label);
    keep.role = row.role;
    kept.push_back(std::move(keep));
    return committed::RowFlow::Continue;
  };
  if (auto streamed = queries.results_page(prepared->filter, static_cast<std::int64_t>(page.offset),
                                           static_cast<std::int64_t>(page.limit), collect_result_row,
                                           prepared->total);
      !streamed) {
    return std::unexpected(streamed.error());
  }

  json::Json account_counts = json::Json::array();
  // Accounts are listed in the order they first appear: rows of accounts 7, 3, 7 give an entry for
  // 7 and then one for 3.
  std::vector<std::int64_t> seen;
  for (const KeptRow& row : kept) {
    if (std::find(seen.begin(), seen.end(), row.account_id) != seen.end()) continue;
    seen.push_back(row.account_id);
    // A filter of this one account has counted its rows already.
    const bool only_account = filter.accounts && filter.accounts->size() == 1 && filter.accounts->front() == row.account_id;
    auto count = only_account ? std::expected<std::uint64_t, domain::ViewError>(prepared->total)
                              : queries.account_results_count(prepared->filter, row.account_id);
    if (!count) return std::unexpected(count.error());
    json::Json entry = json::Json::object();
    entry["account_id"] = row.account_id;
    entry["account"] = row.account;
    entry["label"] = results_page_impl::nullable(row.label);
    entry["role"] = std::string(domain::account_role_name(row.role));
    entry["count"] = *count;
    account_counts.push_back(std::move(entry));
  }

  json::Json rows = json::Json::array();
  for (KeptRow& row : kept) rows.push_back(std::move(row.written));
  // A filter without an account list counts as 0 accounts, so cross_account is true for none and
  // for two or more, and false for exactly one.
  const std::size_t accounts = filter.accounts ? filter.accounts->size() : 0;
  json::Json reply = json::Json::object();
  reply["rows"] = std::move(rows);
  reply["count"] = prepared->total;
  reply["account_counts"] = std::move(account_counts);
  reply["cross_account"] = accounts != 1;
  reply["has_stale"] = prepared->stale;
  // As text, a large revision stays exact for a reader that holds JSON numbers as doubles, where
  // whole numbers above 2^53 can be rounded.
  reply["revision"] = std::to_string(prepared->revision);
  reply["next_offset"] = next_offset_json(page.offset, kept.size(), prepared->total);
  // Written only when a number search looked past the statement the filter
  // named, so the page can say that it shows every statement.
  if (prepared->every_statement) reply["every_statement"] = true;
  if (auto fits = check_reply_json(reply); !fits) return std::unexpected(fits.error());
  return reply;
}

std::expected<json::Json, domain::ViewError> run_results_page(const committed_services::CommittedReader& reader,
                                                        const app::SessionTicket& ticket, const json::Json& filter,
                                                        const json::Json& page) {
  auto parsed = domain::parse_account_scoped_filter(filter);
  if (!parsed) return std::unexpected(domain::view_error(parsed.error().code_text()));
  auto window = domain::PageDefinition::parse(page);
  if (!window) return std::unexpected(window.error());
  if (auto checked = window->check(); !checked) return std::unexpected(checked.error());
  // The limits are judged after the page, so a request with a filter over its limits and a bad
  // page gets the page's error.
  if (!domain::FilterDefinition::validate(*parsed)) return std::unexpected(domain::view_error("INVALID_FILTER"));

  const domain::CommittedFilter& typed = *parsed;
  const domain::PageDefinition& checked_page = *window;
  return committed_services::read_committed_query<json::Json>(reader, ticket, [&](committed::CommittedQueries& queries) {
    return read_results_page(queries, typed, checked_page);
  });
}

}  // namespace tovren::commands
