// Update command bodies started by the gateway, and the start-up update check: placeholder bodies.
#include "commands/update.h"

#include "app/not_available.h"

#include <cstdio>

namespace tovren::commands {

void update_check(app::CommandRequest request) { app::answer_not_available(request); }
void update_download(app::CommandRequest request) { app::answer_not_available(request); }

void run_startup_update_check(const std::shared_ptr<app::Application>&) {
  std::fputs("Tovren: automatic update check unavailable.\n", stderr);
}

}  // namespace tovren::commands
