// The activity log commands: activity_page (one cursor page of the merged
// feed for a filter), activity_export_detail (one recorded export, with its
// filter when asked) and activity_instant_sale_batch_members_page (an
// offset page of one bulk approval's members). Each body fetches the
// session and the activity reader, then checks its arguments, reads through
// the reader and writes its reply (at most 4 MiB of JSON) in one task of
// the view command frame (commands/view_frame.h); nothing is written.
// Each body takes the whole request and answers it exactly once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/command_request.h"
#include "commands/view_frame.h"
#include "domain/activity_filter.h"
#include "infrastructure/committed/activity_feed.h"

namespace tovren::commands {

// The reply of one feed page from the reader's rows (asked for limit + 1):
// {"rows", "next_cursor", "rename_export_recording_started_at"}. Each row is
// measured alone and placed while at most `limit` are placed and the rows'
// budget (2 plus each row's length plus 1) stays within kMaxViewRowsBytes;
// a row left over gives the cursor after the last placed row, and a first
// row too large alone is RESPONSE_TOO_LARGE.
ViewReply write_activity_page(const std::vector<committed::ActivityRow>& rows, std::size_t limit,
                              const domain::ActivityFilter& filter, const std::optional<std::string>& recording_start);

void activity_export_detail(app::CommandRequest request);
void activity_instant_sale_batch_members_page(app::CommandRequest request);
void activity_page(app::CommandRequest request);

}  // namespace tovren::commands
