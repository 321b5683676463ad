// Contact-import commands that read a sealed contact preview: the card
// detail, the card list by classification and the name search, a card's
// phones and properties, the holders of a key, the shared keys, and the
// conflict and transition summaries. Each body takes the whole request and
// answers it exactly once: the reply object, an ImportError body, the
// gateway's body when the session's services are missing, or the shell's
// argument text when an argument is missing or of another kind.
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
