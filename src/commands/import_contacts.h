// Contact-import commands: cards, phones, properties, shared keys, restoration choice, confirm.
// Each body takes the whole request and answers it exactly once. Bodies whose
// work belongs to a subsystem not built yet answer NOT_AVAILABLE.
#pragma once

#include "app/command_request.h"

namespace tovren::commands {

void import_contacts_card(app::CommandRequest request);
void import_contacts_card_phones(app::CommandRequest request);
void import_contacts_card_properties(app::CommandRequest request);
void import_contacts_cards(app::CommandRequest request);
void import_contacts_cf20(app::CommandRequest request);
void import_contacts_choose_restoration(app::CommandRequest request);
void import_contacts_confirm(app::CommandRequest request);
void import_contacts_key_holders(app::CommandRequest request);
void import_contacts_mat20(app::CommandRequest request);
void import_contacts_restoration_options(app::CommandRequest request);
void import_contacts_search(app::CommandRequest request);
void import_contacts_shared_keys(app::CommandRequest request);
void import_contacts_summary(app::CommandRequest request);

}  // namespace tovren::commands
