// The status counts: argument checks, the reads of one snapshot, the reply.
#include "commands/status_counts.h"

#include <nlohmann/json.hpp>

#include "domain/page_definition.h"
#include "domain/revision_pin.h"

namespace tovren::commands {

// The revision is read first and the counting pass runs last, so an outdated pin, an unusable
// filter or a stale match state answers before any counting is done.
std::expected<StatusCountsReply, domain::ViewError> read_status_counts(committed::CommittedQueries& queries,
                                                                      const domain::CommittedFilter& filter,
                                                                      std::optional<std::int64_t> pinned_revision) {
  auto revision = queries.workspace_state();
  if (!revision) return std::unexpected(revision.error());
  // A call without a pin accepts whatever revision is current, and the reply names it. With a pin
  // of 5 and a workspace at 6, the answer is VIEW_STALE.
  if (pinned_revision && *pinned_revision != *revision) return std::unexpected(domain::view_error("VIEW_STALE"));
  if (auto checked = queries.check_results_filter(filter); !checked) return std::unexpected(checked.error());
  // Counted over the same transactions as the results page of this filter.
  domain::CommittedFilter counted = filter;
  // Changes the copy only; the caller's filter stays as passed. The stale check and the counting
  // pass below must both take this adjusted copy, or they would judge different selections.
  domain::set_aside_statement_for_number_search(counted);
  auto stale = queries.has_stale_results(counted);
  if (!stale) return std::unexpected(stale.error());
  if (*stale) return std::unexpected(domain::view_error("MATCH_STATE_NOT_CURRENT"));

  StatusCountsReply reply;
  reply.revision = std::to_string(*revision);
  // A single pass yields all four results, so the sections and the status buckets cannot drift
  // apart.
  auto counts = queries.status_counts_pass(counted);
  if (!counts) return std::unexpected(counts.error());
  reply.counts = counts->counts;
  reply.matching = counts->matching;
  reply.outgoing = counts->outgoing;
  reply.instant_sale = counts->instant_sale;
  return reply;
}

std::expected<StatusCountsReply, domain::ViewError> run_status_counts(
    const committed_services::CommittedReader& reader, const app::SessionTicket& ticket, const json::Json& filter,
    const json::Json& pin) {
  auto parsed = domain::parse_account_scoped_filter(filter);
  if (!parsed) return std::unexpected(domain::view_error(parsed.error().code_text()));
  auto pinned = domain::RevisionPinDefinition::parse(pin);
  if (!pinned) return std::unexpected(pinned.error());
  // The pin's revision is read as a page's revision is.
  json::Json page = json::Json::object();
  // Offset 0 and limit 1 merely complete the page object for the parser; nothing later reads them.
  // A pin without a revision is passed as null.
  page["offset"] = 0;
  page["limit"] = 1;
  page["revision"] = pinned->revision ? json::Json(*pinned->revision) : json::Json(nullptr);
  auto checked_page = domain::PageDefinition::parse(page);
  if (!checked_page) return std::unexpected(checked_page.error());
  // Comes after the pin checks, so when the pin and the filter's limits are both bad, the pin's
  // error answers.
  if (!domain::FilterDefinition::validate(*parsed)) return std::unexpected(domain::view_error("INVALID_FILTER"));

  const domain::CommittedFilter& typed = *parsed;
  const std::optional<std::int64_t> revision = checked_page->revision;
  // The lambda borrows typed and revision, which are locals of this function, so it must not be
  // kept beyond this call.
  return committed_services::read_committed_query<StatusCountsReply>(
      reader, ticket, [&](committed::CommittedQueries& queries) { return read_status_counts(queries, typed, revision); });
}

// Writes both the overall counts and the matching section, so a key changed here changes in both
// places.
json::Json status_counts_json(const committed::StatusBucketCounts& counts) {
  json::Json out = json::Json::object();
  out["all"] = counts.all;
  out["matched"] = counts.matched;
  out["unmatched"] = counts.unmatched;
  out["conflict"] = counts.conflict;
  out["unresolved"] = counts.unresolved;
  out["needs_review"] = counts.needs_review;
  out["resolved"] = counts.resolved;
  out["not_matchable"] = counts.not_matchable;
  out["not_applicable"] = counts.not_applicable;
  return out;
}

// In sections, matching is an object of buckets, while outgoing and instant_sale are plain
// numbers.
json::Json status_counts_reply_json(const StatusCountsReply& reply) {
  json::Json sections = json::Json::object();
  sections["matching"] = status_counts_json(reply.matching);
  sections["outgoing"] = reply.outgoing;
  sections["instant_sale"] = reply.instant_sale;
  json::Json out = json::Json::object();
  out["revision"] = reply.revision;
  out["counts"] = status_counts_json(reply.counts);
  out["sections"] = std::move(sections);
  return out;
}

}  // namespace tovren::commands
