// The shared reads behind a committed transaction's operational
// classification and a few small records that several readers and writers
// use alike: the latest instant-sale review of a transaction, the
// operational facts of a transaction before and after a contact change, and
// the JSON form of a contact phone reference. (An account's role is read in
// account_overview.h.)
//
// Contract: the readers run cached statements on the given connection (a
// read snapshot, or a write transaction's connection) and write nothing.
// Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/sqlite_connection.h"
#include "domain/committed_vocabulary.h"
#include "infrastructure/committed/contact_change_records.h"
#include "infrastructure/committed/key_matching_state.h"

namespace tovren::committed {

inline constexpr std::int64_t kMaxReviewEventId = 9'007'199'254'740'991;  // 2^53 - 1

// The latest instant-sale review event of a transaction.
struct LatestReviewEvent {
  std::int64_t event_id = 0;                           // 1 .. 2^53 - 1
  domain::ReviewState kind = domain::ReviewState::Approved;  // Approved or Revoked
  std::string decided_at;
  bool operator==(const LatestReviewEvent&) const = default;
};

// None when the transaction has no review event. A NULL or wrongly typed
// column, an event id out of range or a kind other than "Approved" and
// "Revoked" is a Conversion failure; a failed statement (busy included) an
// Sqlite failure. Readers answer every failure as PERSISTENCE_UNAVAILABLE.
DatabaseResult<std::optional<LatestReviewEvent>> read_latest_review_event(sqlite::Connection& connection,
                                                                          std::int64_t transaction_id);

// The review state the latest event gives: NoReview without one.
inline domain::ReviewState review_state_of(const std::optional<LatestReviewEvent>& latest) {
  return latest ? latest->kind : domain::ReviewState::NoReview;
}

// A match state as the operational classification reads it.
struct OperationalMatchState {
  std::optional<std::string> status;
  std::optional<std::string> conflict_state;
  std::optional<std::string> reason;
  bool current = true;
};

struct OperationalFacts {
  bool review_approved = false;
  bool before_completed_sale = false;
  bool after_completed_sale = false;
};

// The transaction (an id above 0) with its direction and latest review, and
// both states classified: whether the review is an approval and whether each
// state is a CompletedInstantSale. PERSISTENCE_UNAVAILABLE (workspace-query
// message) on any failure: no active transaction, an unreadable direction,
// review or state.
ContactChangeResult<OperationalFacts> read_transaction_operational_state(sqlite::Connection& connection,
                                                                         std::int64_t transaction_id,
                                                                         const OperationalMatchState& before,
                                                                         const OperationalMatchState& after);

// Adds the member "phone_ref" = {"kind": "Imported" or "App", "id": the id}
// to `object` (a JSON object).
void write_phone_ref_json(json::Json& object, const PhoneRef& ref);

}  // namespace tovren::committed
