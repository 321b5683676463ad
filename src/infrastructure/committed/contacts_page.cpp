// The contacts page: the ids of one page (active contacts through the
// contact search plan, removed ones by name prefix), then one summary per
// contact.
#include "infrastructure/committed/contact_views.h"

#include "infrastructure/committed/column_reads.h"
#include "infrastructure/committed/contact_search.h"
#include "infrastructure/committed/contact_state.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace {

constexpr std::string_view kRemovedTable = "contact_effective_state";
constexpr std::string_view kRemovedCondition =
    "removed=1 AND (?1 IS NULL OR substr(CAST(display_name AS BLOB),1,length(?1))=?1)";

const std::string& phone_count_sql() {
  static const std::string sql = "SELECT " + retained_phone_count_expression("?1");
  return sql;
}

// `sql` through the connection's statement cache (each page reads every
// summary with the same few statements), with `params` bound.
std::expected<sqlite::Statement, domain::ViewError> prepare_cached_bound(sqlite::Connection& connection,
                                                                        const std::string& sql,
                                                                        const SqlParams& params) {
  auto statement = connection.prepare_cached(sql);
  if (!statement || !bind_sql_params(*statement, params)) return unavailable();
  return std::move(*statement);
}
// The contact's effective phones (contact_effective_phone of one contact): its
// retained phones when the contact itself is effective, probed for that one
// contact rather than through the view's list of every effective contact.
constexpr std::string_view kPartition =
    "WITH partition AS (SELECT p.*,CASE WHEN state='Valid' AND (SELECT count(*) FROM phone_key_holder h WHERE "
    "h.normalized_key=p.normalized_key)>=2 THEN 1 ELSE 0 END AS shared FROM contact_retained_phone p WHERE "
    "contact_id=?1 AND EXISTS(SELECT 1 FROM contact_effective e WHERE e.contact_id=?1)) ";
constexpr std::string_view kPartitionCounts =
    "SELECT coalesce(sum(shared=0),0),coalesce(sum(shared=1),0),count(DISTINCT CASE WHEN shared=1 THEN "
    "normalized_key END) FROM partition";
constexpr std::string_view kPartitionSample =
    "SELECT entry_kind,entry_id,raw_value,state,reason,normalized_key FROM partition WHERE shared=?2 ORDER BY "
    "state<>'Valid',CASE WHEN state='Valid' THEN normalized_key END COLLATE BINARY,CASE WHEN state<>'Valid' THEN "
    "ordinal END,CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,entry_id LIMIT 1";

// The ids of a page statement's column 0, in order.
std::expected<std::vector<std::int64_t>, domain::ViewError> read_page_ids(sqlite::Connection& connection,
                                                                          const std::string& sql,
                                                                          const SqlParams& params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  std::vector<std::int64_t> ids;
  while (true) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    auto id = detail::integer_column(*statement, 0);
    if (!id) return unavailable();
    ids.push_back(*id);
  }
  return ids;
}

struct PageIds {
  std::vector<std::int64_t> ids;
  std::int64_t count = 0;
};

std::expected<PageIds, domain::ViewError> removed_contact_ids(sqlite::Connection& connection,
                                                              const domain::ContactFilterDefinition& filter,
                                                              const domain::PageDefinition& page) {
  SqlParams params;
  const std::optional<std::string>& prefix = filter.query ? filter.query : filter.name_prefix;
  if (prefix) {
    params.push_back(sql_blob({reinterpret_cast<const std::uint8_t*>(prefix->data()), prefix->size()}));
  } else {
    params.emplace_back(std::monostate{});
  }
  const std::string condition =
      std::string(kRemovedCondition) +
      phone_flag_condition(filter.phone_flag,
                           phone_flag_expression(std::string(kRemovedTable) + ".contact_id", kNormalizedRawValue));
  auto count = run_count_query(connection, "SELECT count(*) FROM contact_effective_state WHERE " + condition,
                               clone_sql_params(params));
  if (!count) return std::unexpected(count.error());
  if (auto window = page_window(params, page); !window) return std::unexpected(window.error());
  auto ids = read_page_ids(connection,
                           "SELECT contact_id FROM contact_effective_state WHERE " + condition +
                               " ORDER BY display_name COLLATE BINARY,contact_id LIMIT ?2 OFFSET ?3",
                           params);
  if (!ids) return std::unexpected(ids.error());
  return PageIds{std::move(*ids), *count};
}

std::expected<PageIds, domain::ViewError> active_contact_ids(sqlite::Connection& connection,
                                                             const domain::ContactFilterDefinition& filter,
                                                             const domain::PageDefinition& page,
                                                             const Sha256Digest& fingerprint, bool matching_current) {
  ContactSearchPlan plan = contact_search(filter, fingerprint);
  if (auto checked = check_plan_matching(plan, filter, matching_current); !checked) {
    return std::unexpected(checked.error());
  }
  auto count = run_count_query(connection, plan.count_sql, clone_sql_params(plan.params));
  if (!count) return std::unexpected(count.error());
  const std::string statement = search_page_statement(plan);
  if (auto window = page_window(plan.params, page); !window) return std::unexpected(window.error());
  auto ids = read_page_ids(connection, statement, plan.params);
  if (!ids) return std::unexpected(ids.error());
  return PageIds{std::move(*ids), *count};
}

// The first phone of the contact's ordinary (0) or shared (1) phones in
// sample order; none without one.
std::expected<std::optional<PhoneSample>, domain::ViewError> read_phone_sample(sqlite::Connection& connection,
                                                                               std::int64_t contact_id,
                                                                               std::int64_t shared) {
  static const std::string sql = std::string(kPartition) + std::string(kPartitionSample);
  auto statement = prepare_cached_bound(connection, sql, {contact_id, shared});
  if (!statement) return std::unexpected(statement.error());
  auto step = statement->step();
  if (!step) return unavailable();
  if (*step != sqlite::StepResult::Row) return std::optional<PhoneSample>();
  std::string kind;
  std::int64_t entry_id = 0;
  PhoneSample sample;
  detail::RowReader read(*statement);
  read.text(0, kind);
  read.integer(1, entry_id);
  read.text(2, sample.raw);
  read.text(3, sample.state);
  read.text(4, sample.reason);
  read.optional_text(5, sample.key);
  if (read.failure()) return unavailable();
  auto entry = parse_phone_entry_kind(kind, entry_id);
  if (!entry) return unavailable();
  sample.entry = *entry;
  sample.current = true;
  return std::optional<PhoneSample>(std::move(sample));
}

}  // namespace

std::expected<ContactSummary, domain::ViewError> build_contact_summary(sqlite::Connection& connection,
                                                                      std::int64_t contact_id, bool matching_current) {
  auto state = read_contact_effective_state(connection, contact_id);
  if (!state) return unavailable();
  ContactSummary summary;
  summary.contact_id = contact_id;
  summary.display_name = std::move(state->display_name);
  summary.origin = std::move(state->origin);
  summary.removed = state->removed;
  summary.introduced_import_id = state->introduced_import_id;
  summary.phones_current = matching_current;
  {
    auto phones = prepare_cached_bound(connection, phone_count_sql(), {contact_id});
    if (!phones) return std::unexpected(phones.error());
    auto step = phones->step();
    if (!step || *step != sqlite::StepResult::Row) return unavailable();
    auto count = read_count_column(*phones, 0);
    if (!count) return unavailable();
    summary.phone_count = *count;
  }
  auto flag = contact_phone_flag(connection, contact_id);
  if (!flag) return std::unexpected(flag.error());
  summary.phone_flag = std::move(*flag);
  if (summary.removed) {
    summary.shared_key_count = 0;
    summary.ordinary_phone_count = 0;
    summary.shared_phone_count = 0;
    return summary;
  }
  if (!matching_current) return summary;
  static const std::string counts_sql = std::string(kPartition) + std::string(kPartitionCounts);
  auto counts = prepare_cached_bound(connection, counts_sql, {contact_id});
  if (!counts) return std::unexpected(counts.error());
  auto step = counts->step();
  if (!step || *step != sqlite::StepResult::Row) return unavailable();
  auto ordinary = read_count_column(*counts, 0);
  auto shared = read_count_column(*counts, 1);
  auto keys = read_count_column(*counts, 2);
  if (!ordinary || !shared || !keys) return unavailable();
  summary.ordinary_phone_count = *ordinary;
  summary.shared_phone_count = *shared;
  summary.shared_key_count = *keys;
  auto ordinary_sample = read_phone_sample(connection, contact_id, 0);
  if (!ordinary_sample) return std::unexpected(ordinary_sample.error());
  summary.ordinary_phone = std::move(*ordinary_sample);
  auto shared_sample = read_phone_sample(connection, contact_id, 1);
  if (!shared_sample) return std::unexpected(shared_sample.error());
  summary.shared_phone = std::move(*shared_sample);
  return summary;
}

std::expected<ContactsPage, domain::ViewError> read_contacts_page(sqlite::Connection& connection,
                                                                  const domain::ContactFilterDefinition& filter,
                                                                  const domain::PageDefinition& page,
                                                                  const Sha256Digest& fingerprint,
                                                                  bool matching_current, std::int64_t preview_revision) {
  auto ids = filter.removed ? removed_contact_ids(connection, filter, page)
                            : active_contact_ids(connection, filter, page, fingerprint, matching_current);
  if (!ids) return std::unexpected(ids.error());
  ContactsPage result;
  result.rows.reserve(ids->ids.size());
  for (const std::int64_t id : ids->ids) {
    auto summary = build_contact_summary(connection, id, matching_current);
    if (!summary) return unavailable();
    result.rows.push_back(std::move(*summary));
  }
  if (ids->count < 0) return unavailable();
  result.count = ids->count;
  result.revision = preview_revision;
  return result;
}

}  // namespace tovren::committed
