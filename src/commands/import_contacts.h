// Contact-import commands: the reads of a sealed contact preview: cards, search, phones, properties, key holders, shared keys, conflict and transition summaries.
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
void import_contacts_key_holders(app::CommandRequest request);
void import_contacts_mat20(app::CommandRequest request);
void import_contacts_search(app::CommandRequest request);
void import_contacts_shared_keys(app::CommandRequest request);

}  // namespace tovren::commands
