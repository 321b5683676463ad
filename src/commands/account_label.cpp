// Account labels: placeholder bodies.
#include "commands/account_label.h"

#include "app/not_available.h"

namespace tovren::commands {

void account_label_set(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
