// The contacts page: the ids of one page (active contacts through the
// contact search plan, removed ones by name prefix), then the page's
// summaries, two statements each: the contact's state, phone count and flag,
// then its phones' partitions.
#include "infrastructure/committed/contact_views.h"

#include <algorithm>

#include "infrastructure/committed/column_reads.h"
#include "infrastructure/committed/contact_search.h"
#include "infrastructure/committed/contact_state.h"
#include "infrastructure/committed/sql_params.h"

namespace tovren::committed {
namespace {

// This names the outer table itself, so removed_contact_ids can pass a qualified contact_id to the
// phone flag expression. A bare contact_id inside a subquery would bind to an inner table's column
// of the same name. It has to stay the table named in both FROM clauses there, which give it no
// alias.
constexpr std::string_view kRemovedTable = "contact_effective_state";
// Both sides of the comparison are blobs, so substr and length count bytes and the match is exact,
// case included. SQLite never finds a text equal to a blob, so ?1 must be bound as a blob or as
// NULL; NULL accepts every removed contact. With the two bytes "Jo" as ?1, the first two bytes of
// the name are compared: "Jonas" matches, "jonas" does not.
constexpr std::string_view kRemovedCondition =
    "removed=1 AND (?1 IS NULL OR substr(CAST(display_name AS BLOB),1,length(?1))=?1)";

// One row for the contact ?1: its effective state, its retained phones'
// count and its phone flag.
const std::string& summary_sql() {
  // build_contact_summary reads this row by position: the phone count is column 5 and the flag
  // column 6, so a column added in front of them moves both. The text is put together once, on the
  // first call.
  static const std::string sql = "SELECT contact_id,display_name,origin,removed,introduced_import_id," +
                                 retained_phone_count_expression("?1") + "," +
                                 phone_flag_expression("?1", kNormalizedRawValue) +
                                 " FROM contact_effective_state WHERE contact_id=?1";
  return sql;
}

// The effective phones of the contact ?1 (contact_effective_phone of one
// contact: its retained phones when the contact itself is effective, probed
// for that one contact rather than through the view's list of every
// effective contact), each marked shared (1) when it is Valid and its key
// has two holders or more, else ordinary (0); ordered by partition and then
// in sample order, so that each partition's first row is its sample.
constexpr std::string_view kPartitionSql =
    "SELECT CASE WHEN state='Valid' AND (SELECT count(*) FROM phone_key_holder h WHERE "
    "h.normalized_key=p.normalized_key)>=2 THEN 1 ELSE 0 END AS shared,entry_kind,entry_id,raw_value,state,reason,"
    "normalized_key FROM contact_retained_phone p WHERE contact_id=?1 AND EXISTS(SELECT 1 FROM contact_effective e "
    "WHERE e.contact_id=?1) ORDER BY shared,state<>'Valid',CASE WHEN state='Valid' THEN normalized_key END COLLATE "
    "BINARY,CASE WHEN state<>'Valid' THEN ordinal END,CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,entry_id";

// The ids of a page statement's column 0, in order.
std::expected<std::vector<std::int64_t>, domain::ViewError> read_page_ids(sqlite::Connection& connection,
                                                                          const std::string& sql,
                                                                          const SqlParams& params) {
  auto statement = prepare_bound(connection, sql, params);
  if (!statement) return std::unexpected(statement.error());
  // A statement that yields no row gives an empty list, which is a valid page. An error in
  // mid-read gives up the ids read so far.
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

// The count covers the whole filtered set and the ids only one window of it: with 120 matches and
// a page of 50, there are up to 50 ids beside a count of 120.
struct PageIds {
  std::vector<std::int64_t> ids;
  std::int64_t count = 0;
};

std::expected<PageIds, domain::ViewError> removed_contact_ids(sqlite::Connection& connection,
                                                              const domain::ContactFilterDefinition& filter,
                                                              const domain::PageDefinition& page) {
  SqlParams params;
  // The search text wins over the name prefix when both are set. For removed contacts it does not
  // go through the contact search; it too is taken as a plain prefix of the display name.
  const std::optional<std::string>& prefix = filter.query ? filter.query : filter.name_prefix;
  if (prefix) {
    params.push_back(sql_blob({reinterpret_cast<const std::uint8_t*>(prefix->data()), prefix->size()}));
  } else {
    // NULL is pushed rather than nothing, because ?1 must be taken for the window's values to land
    // at ?2 and ?3.
    params.emplace_back(std::monostate{});
  }
  // The count and the id statement share this text, so the total describes the same set of
  // contacts that the pages cut up.
  const std::string condition =
      std::string(kRemovedCondition) +
      phone_flag_condition(filter.phone_flag,
                           phone_flag_expression(std::string(kRemovedTable) + ".contact_id", kNormalizedRawValue));
  // The count runs before page_window extends the parameters, since its statement knows no
  // placeholder beyond ?1. It gets a copy because the id statement needs the originals.
  auto count = run_count_query(connection, "SELECT count(*) FROM contact_effective_state WHERE " + condition,
                               clone_sql_params(params));
  if (!count) return std::unexpected(count.error());
  // Only the values that page_window appends are used here; the id statement spells out LIMIT ?2
  // OFFSET ?3 itself, which is right only while exactly one parameter stands before them.
  if (auto window = page_window(params, page); !window) return std::unexpected(window.error());
  // Contacts of the same name are ordered by id, so that each keeps its place and none is repeated
  // or lost between two pages.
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
  // The check comes before the first statement, so a filter that needs a current matching state is
  // refused with the check's own error and without a query.
  if (auto checked = check_plan_matching(plan, filter, matching_current); !checked) {
    return std::unexpected(checked.error());
  }
  auto count = run_count_query(connection, plan.count_sql, clone_sql_params(plan.params));
  if (!count) return std::unexpected(count.error());
  // The text is built while the plan holds the search parameters alone; page_window adds the
  // window's values to them on the next line.
  const std::string statement = search_page_ids_statement(plan);
  if (auto window = page_window(plan.params, page); !window) return std::unexpected(window.error());
  auto ids = read_page_ids(connection, statement, plan.params);
  if (!ids) return std::unexpected(ids.error());
  return PageIds{std::move(*ids), *count};
}

// The partitions of the contact's phones into ordinary and shared ones
// (kPartitionSql): the count of each, the number of distinct keys among the
// shared ones, and the first phone of each in sample order.
std::expected<void, domain::ViewError> read_partitions(sqlite::Connection& connection, ContactSummary& summary) {
  auto statement = prepare_bound(connection, std::string(kPartitionSql), {summary.contact_id});
  if (!statement) return std::unexpected(statement.error());
  // Indexed by the shared column: counts[0] is ordinary, counts[1] shared. The check on each row
  // keeps any other value from becoming an index.
  std::int64_t counts[2] = {0, 0};
  // Holds each shared key once, as one contact may carry the same number twice. Three shared
  // phones with the keys A, A and B give a shared phone count of 3 and a shared key count of 2.
  std::vector<std::string> shared_keys;
  while (true) {
    auto step = statement->step();
    if (!step) return unavailable();
    if (*step != sqlite::StepResult::Row) break;
    std::int64_t shared = 0;
    std::string kind;
    std::int64_t entry_id = 0;
    PhoneSample sample;
    detail::RowReader read(*statement);
    read.integer(0, shared);
    read.text(1, kind);
    read.integer(2, entry_id);
    read.text(3, sample.raw);
    read.text(4, sample.state);
    read.text(5, sample.reason);
    read.optional_text(6, sample.key);
    if (read.failure() || (shared != 0 && shared != 1)) return unavailable();
    ++counts[shared];
    if (shared == 1 && sample.key &&
        std::find(shared_keys.begin(), shared_keys.end(), *sample.key) == shared_keys.end()) {
      shared_keys.push_back(*sample.key);
    }
    std::optional<PhoneSample>& first = shared == 1 ? summary.shared_phone : summary.ordinary_phone;
    // The statement sorts each partition in sample order, so the first row seen is the sample and
    // later ones are only counted. Changing the ORDER BY changes which phone is shown.
    if (first) continue;
    auto entry = parse_phone_entry_kind(kind, entry_id);
    if (!entry) return unavailable();
    sample.entry = *entry;
    // The caller reaches this function only with a current matching state, so the sample can be
    // marked current outright.
    sample.current = true;
    first = std::move(sample);
  }
  summary.ordinary_phone_count = counts[0];
  summary.shared_phone_count = counts[1];
  summary.shared_key_count = static_cast<std::int64_t>(shared_keys.size());
  return {};
}

}  // namespace

// The optional counts tell zero from unknown. A removed contact gets zeros, an active one under an
// outdated matching state gets no counts and no samples, and only an active one under a current
// state has its phones partitioned.
std::expected<ContactSummary, domain::ViewError> build_contact_summary(sqlite::Connection& connection,
                                                                      std::int64_t contact_id, bool matching_current) {
  ContactSummary summary;
  {
    auto statement = prepare_bound(connection, summary_sql(), {contact_id});
    if (!statement) return std::unexpected(statement.error());
    auto step = statement->step();
    // A missing state row is reported like a failed read, not as NOT_FOUND: read_contacts_page
    // passes ids that it has just selected on the same connection.
    if (!step || *step != sqlite::StepResult::Row) return unavailable();
    std::int64_t removed = 0;
    detail::RowReader read(*statement);
    read.integer(0, summary.contact_id);
    read.text(1, summary.display_name);
    read.text(2, summary.origin);
    read.integer(3, removed);
    read.optional_integer(4, summary.introduced_import_id);
    read.text(6, summary.phone_flag);
    if (read.failure()) return unavailable();
    auto count = read_count_column(*statement, 5);
    if (!count) return unavailable();
    summary.phone_count = *count;
    summary.removed = removed != 0;
  }
  summary.phones_current = matching_current;
  // A removed contact has no effective phones, so the zeros hold whatever the matching state and
  // need no query. Its phone_count still counts the retained phones and may be 3 beside zeros
  // here.
  if (summary.removed) {
    summary.shared_key_count = 0;
    summary.ordinary_phone_count = 0;
    summary.shared_phone_count = 0;
    return summary;
  }
  if (!matching_current) return summary;
  if (auto read = read_partitions(connection, summary); !read) return std::unexpected(read.error());
  return summary;
}

std::expected<ContactsPage, domain::ViewError> read_contacts_page(sqlite::Connection& connection,
                                                                  const domain::ContactFilterDefinition& filter,
                                                                  const domain::PageDefinition& page,
                                                                  const Sha256Digest& fingerprint,
                                                                  bool matching_current, std::int64_t preview_revision) {
  // Only the active list depends on the matching state. The removed list gets neither the flag nor
  // the fingerprint, so it can be read while matching is out of date.
  auto ids = filter.removed ? removed_contact_ids(connection, filter, page)
                            : active_contact_ids(connection, filter, page, fingerprint, matching_current);
  if (!ids) return std::unexpected(ids.error());
  ContactsPage result;
  result.rows.reserve(ids->ids.size());
  for (const std::int64_t id : ids->ids) {
    auto summary = build_contact_summary(connection, id, matching_current);
    // One contact that cannot be summarized fails the whole page; a shorter list would no longer
    // agree with the count and the window.
    if (!summary) return unavailable();
    result.rows.push_back(std::move(*summary));
  }
  if (ids->count < 0) return unavailable();
  result.count = ids->count;
  result.revision = preview_revision;
  return result;
}

}  // namespace tovren::committed
