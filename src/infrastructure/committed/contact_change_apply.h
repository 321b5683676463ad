// The application of a confirmed contact change: the body of its write
// transaction. It plans the request again on the live workspace, proves that
// the plan is the previewed one, writes the whole change as one batch of
// append-only contact history (scope, new contacts and application phones,
// restored evaluations, one event per member), re-evaluates matching when the
// change can affect it, checks the result before and after sealing the batch,
// moves the preview revision from R to R + 1 and answers the outcome. A
// request that already has its batch answers the recorded outcome and writes
// nothing; a plan without change answers NoChange and writes nothing.
//
// Contract: runs inside the caller's open write transaction on the caller's
// thread (the "contact-change" thread), under the caller's lease; every
// failure is an error and the caller rolls the whole transaction back. The
// progress block is shared with the status and cancel commands: every unit of
// work raises `done` and then reads `phase`; a Cancelling phase fails the
// change with CONTACT_CHANGE_CANCELLED, and the move of `phase` from Running
// to Publishing (one compare-and-exchange) is the last step, after which a
// cancel no longer stops the change.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/contact_change_outcome.h"
#include "infrastructure/committed/contact_change_plan.h"
#include "platform/clock.h"

namespace tovren::committed {

// A previewed request as the contact-change service keeps it: the request,
// its preview record (with its handle), the per-account impact rows and the
// two digests of its plan.
struct StoredPreview {
  ChangeRequest request;
  ContactChangePreview preview;
  std::vector<AccountTransition> impact_rows;
  Sha256Digest request_digest{};
  Sha256Digest manifest_digest{};
  bool operator==(const StoredPreview&) const = default;
};

// The kept form of a plan (the handle left empty).
StoredPreview stored_preview_of(const ChangeRequest& request, const ContactChangePlan& plan);

// The request digest and manifest digest, the affected contact, transaction
// and linked contact counts, the eight impact counts, no_change and
// shared_key_warning of `plan` must equal the preview's; else STALE_PREVIEW.
ContactChangeResult<> check_preview_unchanged(const StoredPreview& preview, const ContactChangePlan& plan);

// `fold`, when set, is called every so many units of the re-evaluation so
// that the write's change log does not grow with the change. `prepared`,
// when given, is the plan of the preview's request made on the very state the
// write begins from (the caller proves it, and that it equals the preview):
// it is taken as the write's own plan instead of planning again.
using ContactChangeClock = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;

ContactChangeResult<ContactChangeOutcome> apply_contact_change(sqlite::Connection& connection,
                                                               const StoredPreview& preview,
                                                               const domain::RuleSet& rules,
                                                               ChangeProgress& progress,
                                                               const ContactChangeClock& clock,
                                                               const std::function<void()>& fold = {},
                                                               const ContactChangePlan* prepared = nullptr);

}  // namespace tovren::committed
