// Transaction preview pages of a statement import attempt.
// Each body takes the whole request and answers it exactly once; the work is
// one job on the attempt's host thread that reads the sealed scratch
// database.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_txn_accounts_page(app::CommandRequest request);
void import_txn_confirmation(app::CommandRequest request);
void import_txn_group_page(app::CommandRequest request);
void import_txn_records_page(app::CommandRequest request);
void import_txn_side_by_side_page(app::CommandRequest request);
void import_txn_summary(app::CommandRequest request);

}  // namespace tovren::commands
