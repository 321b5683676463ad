// Committed view commands over accounts and history: placeholder bodies.
#include "commands/views.h"

#include "app/not_available.h"

namespace tovren::commands {

void account_activation_periods_page(app::CommandRequest request) { app::answer_not_available(request); }
void accounts_catalog_page(app::CommandRequest request) { app::answer_not_available(request); }
void accounts_chain_page(app::CommandRequest request) { app::answer_not_available(request); }
void accounts_page(app::CommandRequest request) { app::answer_not_available(request); }
void current_account(app::CommandRequest request) { app::answer_not_available(request); }
void history_import_detail(app::CommandRequest request) { app::answer_not_available(request); }
void history_import_findings_page(app::CommandRequest request) { app::answer_not_available(request); }
void history_import_occurrences_page(app::CommandRequest request) { app::answer_not_available(request); }
void history_imports_page(app::CommandRequest request) { app::answer_not_available(request); }
void history_reevaluation_detail(app::CommandRequest request) { app::answer_not_available(request); }
void history_reevaluations_page(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
