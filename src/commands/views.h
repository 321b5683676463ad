// Committed view commands over accounts and history.
// Each body takes the whole request and answers it exactly once.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void account_activation_periods_page(app::CommandRequest request);
void accounts_catalog_page(app::CommandRequest request);
void accounts_chain_page(app::CommandRequest request);
void accounts_page(app::CommandRequest request);
void current_account(app::CommandRequest request);
void history_import_detail(app::CommandRequest request);
void history_import_findings_page(app::CommandRequest request);
void history_import_occurrences_page(app::CommandRequest request);
void history_imports_page(app::CommandRequest request);
void history_reevaluation_detail(app::CommandRequest request);
void history_reevaluations_page(app::CommandRequest request);

}  // namespace tovren::commands
