// The latest review, the operational facts and the phone reference member.
#include "infrastructure/committed/operational_state.h"

#include <nlohmann/json.hpp>

#include "domain/operational_classification.h"

namespace tovren::committed {
namespace {

using sqlite::ColumnType;
using sqlite::StepResult;

// Collapses every failure of read_transaction_operational_state into one error value: the caller
// gets the same answer for an id with no active transaction as for a failed statement, and the
// underlying DatabaseFailure is dropped on the way.
ContactChangeError persistence_unavailable() {
  return ContactChangeError{"PERSISTENCE_UNAVAILABLE", std::string(kWorkspaceQueryMessage), std::nullopt};
}

// The view borrows the string inside `text`, so that optional must outlive every use of the
// result; a temporary would leave it dangling. An absent text stays absent and does not become an
// empty one, which the classification could read differently.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string_view(*text);
}

}  // namespace

// "Latest" means the highest event_id; decided_at is returned but never compared. INDEXED BY makes
// SQLite refuse to prepare the statement if it cannot use that index, so a schema without
// ix_review_event_txn gives an Sqlite failure, not a slow scan.
DatabaseResult<std::optional<LatestReviewEvent>> read_latest_review_event(sqlite::Connection& connection,
                                                                          std::int64_t transaction_id) {
  auto s = connection.prepare_cached(
      "SELECT event_id,kind,decided_at FROM instant_sale_review_event\n         INDEXED BY ix_review_event_txn WHERE "
      "transaction_id=?1 ORDER BY event_id DESC LIMIT 1");
  if (!s) return std::unexpected(DatabaseFailure::sqlite(s.error()));
  if (auto bound = s->bind_int64(1, transaction_id); !bound) return std::unexpected(DatabaseFailure::sqlite(bound.error()));
  auto step = s->step();
  if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
  if (*step == StepResult::Done) return std::optional<LatestReviewEvent>();
  // The types are checked before any value is read because SQLite's column accessors convert
  // silently: a NULL id would read as 0 and a NULL text as empty.
  if (s->column_type(0) != ColumnType::Integer || s->column_type(1) != ColumnType::Text ||
      s->column_type(2) != ColumnType::Text) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::Conversion));
  }
  LatestReviewEvent event;
  event.event_id = s->column_int64(0);
  const std::string_view kind = s->column_text(1);
  // Both ends are inclusive: 1 and 2^53 - 1 pass, 0 and 2^53 fail. The failure carries 0 here and
  // 1 for an unknown kind, matching the places of those columns in the SELECT.
  if (event.event_id < 1 || event.event_id > kMaxReviewEventId) {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::Conversion, 0));
  }
  if (kind == "Approved") {
    event.kind = domain::ReviewState::Approved;
  } else if (kind == "Revoked") {
    event.kind = domain::ReviewState::Revoked;
  } else {
    return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::Conversion, 1));
  }
  event.decided_at = std::string(s->column_text(2));
  return std::optional<LatestReviewEvent>(std::move(event));
}

ContactChangeResult<OperationalFacts> read_transaction_operational_state(sqlite::Connection& connection,
                                                                         std::int64_t transaction_id,
                                                                         const OperationalMatchState& before,
                                                                         const OperationalMatchState& after) {
  if (transaction_id <= 0) return std::unexpected(persistence_unavailable());
  std::string direction;
  {
    // The inner scope ends this statement before the review is read, which is why the direction is
    // copied into a string declared outside it.
    auto s = connection.prepare_cached("SELECT direction FROM active_business_transaction WHERE transaction_id=?1");
    if (!s || !s->bind_int64(1, transaction_id)) return std::unexpected(persistence_unavailable());
    auto step = s->step();
    if (!step || *step == StepResult::Done || s->column_type(0) != ColumnType::Text) {
      return std::unexpected(persistence_unavailable());
    }
    direction = std::string(s->column_text(0));
  }
  auto latest = read_latest_review_event(connection, transaction_id);
  if (!latest) return std::unexpected(persistence_unavailable());
  // The direction and review are read once and used for both states, so a difference between the
  // two classifications can come only from `before` and `after`.
  const domain::ReviewState review = review_state_of(*latest);
  const auto classify = [&](const OperationalMatchState& state) {
    return domain::classify_operational_state(view_of(state.status), view_of(state.conflict_state),
                                              view_of(state.reason), state.current, direction, review);
  };
  const auto a = classify(before);
  if (!a) return std::unexpected(persistence_unavailable());
  const auto b = classify(after);
  if (!b) return std::unexpected(persistence_unavailable());
  using domain::OperationalClassification;
  // The values follow the field order of OperationalFacts: approval, before, after. A revoked
  // review and no review both give false for the first.
  return OperationalFacts{review == domain::ReviewState::Approved, *a == OperationalClassification::CompletedInstantSale,
                          *b == OperationalClassification::CompletedInstantSale};
}

// Assigns the member, so a "phone_ref" already in `object` is replaced. Any kind other than App is
// written as "Imported".
void write_phone_ref_json(json::Json& object, const PhoneRef& ref) {
  json::Json member = json::Json::object();
  member["kind"] = ref.kind == PhoneRef::Kind::App ? "App" : "Imported";
  member["id"] = ref.id;
  object["phone_ref"] = std::move(member);
}

}  // namespace tovren::committed
