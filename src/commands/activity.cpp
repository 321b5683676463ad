// Activity log commands: placeholder bodies.
#include "commands/activity.h"

#include "app/not_available.h"

namespace tovren::commands {

void activity_export_detail(app::CommandRequest request) { app::answer_not_available(request); }
void activity_instant_sale_batch_members_page(app::CommandRequest request) { app::answer_not_available(request); }
void activity_page(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
