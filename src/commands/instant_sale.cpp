// Instant-sale review and frequent-number notice commands: placeholder bodies.
#include "commands/instant_sale.h"

#include "app/not_available.h"

namespace tovren::commands {

void frequent_notice_candidates(app::CommandRequest request) { app::answer_not_available(request); }
void frequent_notice_ignore(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_approve(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_bulk_confirm(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_bulk_summary(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_history(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_operational_counts(app::CommandRequest request) { app::answer_not_available(request); }
void instant_sale_revoke(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
