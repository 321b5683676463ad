// The health status command.
#include "app/health_status.h"

#include "app/not_available.h"

namespace tovren::app {

void get_health_status(CommandRequest request) { answer_not_available(request); }

}  // namespace tovren::app
