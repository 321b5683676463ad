// Instant-sale review and frequent-number notice commands.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void frequent_notice_candidates(app::CommandRequest request);
void frequent_notice_ignore(app::CommandRequest request);
void instant_sale_approve(app::CommandRequest request);
void instant_sale_bulk_confirm(app::CommandRequest request);
void instant_sale_bulk_summary(app::CommandRequest request);
void instant_sale_history(app::CommandRequest request);
void instant_sale_operational_counts(app::CommandRequest request);
void instant_sale_revoke(app::CommandRequest request);

}  // namespace tovren::commands
