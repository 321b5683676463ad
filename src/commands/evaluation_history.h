// The committed view commands over the re-evaluation history: the history
// page (history_reevaluations_page) with its trigger filter, and one
// evaluation's detail (history_reevaluation_detail) by its reference. Both
// reach their bodies through the whole-argument dispatcher
// (commands/view_request.h), which lists the reply's keys in ascending byte
// order; the size caps are measured here on the records' compact text in
// declaration order (the byte count is the same).
//
// Runs on the blocking pool inside the view command frame; nothing is
// written.
#pragma once

#include <expected>
#include <optional>

#include "application/committed/committed_views.h"
#include "base/json.h"
#include "commands/view_frame.h"
#include "domain/view_error.h"
#include "infrastructure/committed/evaluation_history.h"

namespace tovren::commands {

// The longest filter or reference, in bytes of its compact JSON text.
inline constexpr std::size_t kMaxEvaluationArgumentBytes = 4'096;

// An object with the one optional key trigger, or an array of exactly one
// element; the trigger null (no filter), a trigger name, or a one-key object
// {name: null}. Everything else is INVALID_FILTER.
std::expected<std::optional<committed::TriggerKind>, domain::ViewError> parse_trigger_filter(const json::Json& value);

// {"kind", "id"} (either order, nothing else) or [kind, id]; the kind
// "Legacy" or "ContactCorrection" (or a one-key object {kind: null}), the
// id a JSON integer in 1 to 2^53 - 1. Everything else is INVALID_FILTER.
std::expected<committed::EvaluationRef, domain::ViewError> parse_evaluation_ref(const json::Json& value);

// The ten keys of a history row, in order.
json::Json reevaluation_row_json(const committed::ReevaluationHistoryRow& row);
// The 26 keys of a detail, in order.
json::Json reevaluation_detail_json(const committed::ReevaluationDetail& detail);

// In order: the filter, the page, the port's page, the rows within the row
// budget: {rows, count, revision, next_offset}.
ViewReply run_reevaluations_page(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                 const json::Json& filter, const json::Json& page);

// In order: the reference, the port's detail, the reply size
// (RESPONSE_TOO_LARGE above kMaxViewReplyBytes).
ViewReply run_reevaluation_detail(const committed_services::CommittedViews& views, const app::SessionTicket& ticket,
                                  const json::Json& reference);

}  // namespace tovren::commands
