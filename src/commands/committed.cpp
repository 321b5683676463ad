// Committed view commands over results, transactions and contacts, and the import void: placeholder bodies.
#include "commands/committed.h"

#include "app/not_available.h"

namespace tovren::commands {

void committed_contact_detail(app::CommandRequest request) { app::answer_not_available(request); }
void committed_contact_properties_page(app::CommandRequest request) { app::answer_not_available(request); }
void committed_contacts_page(app::CommandRequest request) { app::answer_not_available(request); }
void committed_results_page(app::CommandRequest request) { app::answer_not_available(request); }
void committed_status_counts(app::CommandRequest request) { app::answer_not_available(request); }
void committed_transaction_detail(app::CommandRequest request) { app::answer_not_available(request); }
void committed_transaction_occurrences_page(app::CommandRequest request) { app::answer_not_available(request); }
void import_void(app::CommandRequest request) { app::answer_not_available(request); }
void import_void_preview(app::CommandRequest request) { app::answer_not_available(request); }
void statement_financial_summary(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
