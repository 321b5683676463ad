// The JSON writers of the preview replies: compact, keys in the order the
// replies list them, absent optional values as null (raw_truncated and a
// finding's reason are left out when empty). The queries measure exactly
// this text against their caps, and the commands reply with it.
#pragma once

#include <optional>
#include <string>

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"
#include "base/json.h"

namespace tovren::import_preview {

json::Json ack_state_json(const AckState& acks);
json::Json new_record_json(const NewRecord& record);
json::Json txn_counts_json(const TxnCounts& counts);
json::Json account_check_json(const domain::AccountPolicy& policy);
json::Json preview_summary_json(const PreviewSummary& summary);
json::Json txn_confirmation_json(const TxnConfirmation& confirmation);
json::Json side_by_side_page_json(const SideBySidePage& page);
json::Json staged_record_json(const StagedRecord& record);
json::Json records_page_json(const RecordsPage& page);
json::Json txn_summary_json(const TxnSummary& summary);
json::Json findings_summary_json(const FindingsSummary& summary);
json::Json finding_row_json(const FindingRow& row);
json::Json findings_page_json(const FindingsPage& page);
json::Json staged_account_row_json(const StagedAccountRow& row);
json::Json staged_accounts_page_json(const StagedAccountsPage& page);

// The compact text of a value; none when the writer fails.
std::optional<std::string> write_json(const json::Json& value);

// The length of a value's text; INTERNAL_ERROR when the writer fails.
PreviewResult<std::size_t> json_length(const json::Json& value);
// The reply cap: INTERNAL_ERROR when the writer fails, RESPONSE_TOO_LARGE
// when the text is longer than `cap` (exactly `cap` bytes pass).
PreviewResult<void> guard_reply(const json::Json& value, std::size_t cap);

}  // namespace tovren::import_preview
