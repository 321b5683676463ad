// The current-account choice: placeholder bodies.
#include "commands/account_choice.h"

#include "app/not_available.h"

namespace tovren::commands {

void account_choose_current(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
