// The activity log commands: activity_page (one cursor page of the merged
// feed for a filter), activity_export_detail (one recorded export, with its
// filter when asked) and activity_instant_sale_batch_members_page (an
// offset page of one bulk approval's members). Each body fetches the
// session and the activity reader, then checks its arguments, reads through
// the reader and writes its reply (at most 4 MiB of JSON) in one task of
// the view command frame (commands/view_frame.h); nothing is written.
// Each body takes the whole request and answers it exactly once.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void activity_export_detail(app::CommandRequest request);
void activity_instant_sale_batch_members_page(app::CommandRequest request);
void activity_page(app::CommandRequest request);

}  // namespace tovren::commands
