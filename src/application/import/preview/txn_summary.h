// The transaction preview summary: the staged rows (outcome 0-4) counted by
// classification, type, direction, currency, matching status and conflict
// state, the uninterpreted type and currency texts (at most 64 of at most
// 1,024 bytes each, the rest counted as other), the statement's phone states,
// the number of accounts and the sums of the new records across accounts.
// Computed once per attempt under the attempt record's lock and kept in the
// host context (a failure keeps nothing).
//
// Threads: the attempt's import host thread.
#pragma once

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"

namespace tovren::import_preview {

// The job body after the base preamble.
PreviewResult<TxnSummary> query_txn_summary(HostContext& context);

// PREVIEW_UNAVAILABLE: the error of a column that could not be read as its
// type (its cause is dropped).
domain::ImportError preview_unavailable_from_column();

inline constexpr std::size_t kLabelTallyTexts = 64;
inline constexpr std::size_t kLabelTallyTextBytes = 1'024;

}  // namespace tovren::import_preview
