// Transaction preview pages of a statement import attempt: placeholder bodies.
#include "commands/import_txn_preview.h"

#include "app/not_available.h"

namespace tovren::commands {

void import_txn_accounts_page(app::CommandRequest request) { app::answer_not_available(request); }
void import_txn_confirmation(app::CommandRequest request) { app::answer_not_available(request); }
void import_txn_group_page(app::CommandRequest request) { app::answer_not_available(request); }
void import_txn_records_page(app::CommandRequest request) { app::answer_not_available(request); }
void import_txn_side_by_side_page(app::CommandRequest request) { app::answer_not_available(request); }
void import_txn_summary(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
