// The review history reads.
#include "infrastructure/committed/instant_sale_history.h"

#include "base/decimal_text.h"
#include "domain/instant_sale_review.h"
#include "infrastructure/committed/operational_state.h"

namespace tovren::committed {
namespace instant_sale_history {

using domain::ViewError;
using sqlite::ColumnType;
using sqlite::StepResult;

std::unexpected<ViewError> fail(std::string_view code) { return std::unexpected(domain::view_error(code)); }
std::unexpected<ViewError> unavailable_read() { return fail("PERSISTENCE_UNAVAILABLE"); }

// Column 0 of the one row of `sql` with its integers bound in order.
std::expected<std::int64_t, ViewError> integer(sqlite::Connection& connection, std::string_view sql,
                                               std::initializer_list<std::int64_t> values) {
  // Values fill the parameters in list order, so {7, 3} binds 7 to ?1 and 3 to ?2. An empty list
  // binds nothing, as the revision read needs.
  auto s = connection.prepare_cached(sql);
  if (!s) return unavailable_read();
  int index = 1;
  for (const std::int64_t value : values) {
    if (!s->bind_int64(index++, value)) return unavailable_read();
  }
  auto step = s->step();
  // A missing row is a failure here, not a zero. The EXISTS and count queries give one row
  // whatever the tables hold, so this matters mainly for workspace_state, whose singleton row has
  // to exist.
  if (!step || *step != StepResult::Row || s->column_type(0) != ColumnType::Integer) return unavailable_read();
  return s->column_int64(0);
}

}  // namespace instant_sale_history

// The first failing test answers, so a request with both account 0 and limit 0 is
// ACCOUNT_SCOPE_REQUIRED. No database is touched, so the result depends on the request alone.
std::expected<void, domain::ViewError> check_history_request(const HistoryRequest& request) {
  using namespace instant_sale_history;
  if (request.account_id < 1 || request.account_id > domain::kMaxReviewIdentifier) {
    return fail("ACCOUNT_SCOPE_REQUIRED");
  }
  if (request.transaction_id < 1 || request.transaction_id > domain::kMaxReviewIdentifier) {
    return fail("INVALID_FILTER");
  }
  // The offset has no upper bound: one past the last event is valid and gives an empty page. A
  // pinned revision is tested only for its sign here; whether it is current needs the database.
  if (request.limit < 1 || request.limit > kMaxHistoryPageLimit || request.offset < 0 ||
      (request.revision && *request.revision < 0)) {
    return fail("INVALID_PAGE");
  }
  return {};
}

std::expected<HistoryPage, domain::ViewError> read_history_page(sqlite::Connection& connection,
                                                        const HistoryRequest& request) {
  using namespace instant_sale_history;
  if (auto checked = check_history_request(request); !checked) return std::unexpected(checked.error());
  // 3, 4.
  auto account = integer(connection, "SELECT EXISTS(SELECT 1 FROM account WHERE account_id=?1)", {request.account_id});
  if (!account) return std::unexpected(account.error());
  if (*account == 0) return fail("ACCOUNT_SCOPE_REQUIRED");
  auto in_account = integer(connection,
                            "SELECT EXISTS(SELECT 1 FROM active_business_transaction WHERE transaction_id=?1 AND "
                            "account_id=?2)",
                            {request.transaction_id, request.account_id});
  if (!in_account) return std::unexpected(in_account.error());
  if (*in_account == 0) return fail("INSTANT_SALE_HISTORY_UNKNOWN");
  // 5.
  auto revision = integer(connection, "SELECT preview_revision FROM workspace_state WHERE singleton=1", {});
  if (!revision) return std::unexpected(revision.error());
  // An absent revision skips the comparison, and the page then reports whatever revision it was
  // read at.
  if (request.revision && *request.revision != *revision) return fail("VIEW_STALE");
  // 6.
  auto latest = read_latest_review_event(connection, request.transaction_id);
  if (!latest) return unavailable_read();
  // 7.
  auto total = integer(connection,
                       "SELECT count(*) FROM instant_sale_review_event INDEXED BY ix_review_event_txn WHERE "
                       "transaction_id=?1",
                       {request.transaction_id});
  if (!total) return std::unexpected(total.error());
  if (*total < 0) return unavailable_read();
  // 8.
  HistoryPage page;
  page.transaction_id = request.transaction_id;
  {
    const std::string sql = "SELECT " + std::string(kReviewEventColumns) +
                            " FROM instant_sale_review_event INDEXED BY ix_review_event_txn WHERE transaction_id=?1 "
                            "ORDER BY event_id ASC LIMIT ?2 OFFSET ?3";
    auto s = connection.prepare_cached(sql);
    if (!s || !s->bind_int64(1, request.transaction_id) || !s->bind_int64(2, request.limit) ||
        !s->bind_int64(3, request.offset)) {
      return unavailable_read();
    }
    while (true) {
      auto step = s->step();
      if (!step) return unavailable_read();
      if (*step != StepResult::Row) break;
      auto event = decode_review_event(*s);
      // One unreadable row fails the whole page, so a caller is not handed a history with a silent
      // gap.
      if (!event) return unavailable_read();
      page.events.push_back(std::move(*event));
    }
  }
  // 9.
  page.review_state = review_state_of(*latest);
  page.revision = integer_text(*revision);
  const auto returned = static_cast<std::int64_t>(page.events.size());
  // With 250 events, offset 100 and 100 returned, 100 <= 150 and 200 < 250 give next offset 200;
  // offset 200 with 50 returned gives 250 < 250, so none. The first test also keeps a huge offset
  // from overflowing the addition, because && stops before it.
  if (request.offset <= *total - returned && request.offset + returned < *total) {
    page.next_offset = request.offset + returned;
  }
  return page;
}

}  // namespace tovren::committed
