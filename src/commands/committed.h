// Committed view commands over results, transactions and contacts, and the
// import void with its preview. Each body takes the whole request and
// answers it exactly once, through the view command frame
// (commands/view_frame.h).
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void committed_contact_detail(app::CommandRequest request);
void committed_contact_properties_page(app::CommandRequest request);
void committed_contacts_page(app::CommandRequest request);
void committed_results_page(app::CommandRequest request);
void committed_status_counts(app::CommandRequest request);
void committed_transaction_detail(app::CommandRequest request);
void committed_transaction_occurrences_page(app::CommandRequest request);
void import_void(app::CommandRequest request);
void import_void_preview(app::CommandRequest request);
void statement_financial_summary(app::CommandRequest request);

}  // namespace tovren::commands
