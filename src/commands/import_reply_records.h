// The records the import commands share in their replies, for the command
// bodies: the acknowledgement state with its reader (run inside a host job),
// the contact card counts, the restoration result and the handle maker live
// with the preview queries; the error body's JSON form is the import error
// body's. This header only gathers them under the commands' names.
#pragma once

#include "application/import/preview/import_reply_records.h"
#include "commands/import_error_body.h"

namespace tovren::commands {

using import_preview::AckState;
using import_preview::ContactsCounts;
using import_preview::new_random_handle;
using import_preview::read_ack_state;
using import_preview::RestorationPolicy;
using import_preview::RestorationResult;
using import_preview::serialize_acks_field;
using import_preview::serialize_counts_field;

// The ImportError body a command fails with: members in ascending order of
// their names, absent optional members left out.
json::Json import_error_to_json(const domain::ImportError& error);

}  // namespace tovren::commands
