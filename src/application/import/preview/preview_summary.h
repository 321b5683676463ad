// The first screen of a statement preview and the confirmation view: the
// header counts of the sealed scratch database with the acknowledgement
// state, and, for the confirmation, the sums of the new records by account
// and the account check the analysis left.
//
// Both take the attempt record's lock themselves (the caller must not hold
// it) and give it back before the acknowledgement state is read, which takes
// it again. Threads: the attempt's import host thread.
#pragma once

#include <string_view>

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"

namespace tovren::import_preview {

// The required codes of the sealed preview in code order, the codes
// acknowledged so far, and whether every required code is acknowledged.
// Takes the record's lock: the staged-data checks and the seal checks, then
// PREVIEW_UNAVAILABLE for an unusable scratch connection or a failed read.
PreviewResult<AckState> read_required_acks(HostContext& context);

// The summary of the header row with `preview_handle` copied in.
// INTERNAL_ERROR (poisoned lock or writer), the state codes, NOT_SEALED,
// PREVIEW_UNAVAILABLE, the acknowledgement reader's errors,
// RESPONSE_TOO_LARGE (over 262,144 bytes of JSON).
PreviewResult<PreviewSummary> query_preview_summary(HostContext& context, std::string_view preview_handle);

// The confirmation view; the codes of query_preview_summary, and NOT_SEALED
// while the context holds no account check.
PreviewResult<TxnConfirmation> query_txn_confirmation(HostContext& context);

}  // namespace tovren::import_preview
