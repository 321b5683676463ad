// Contact-import commands that read a sealed contact preview (cards, search, phones,
// properties, key holders, shared keys, conflict and transition summaries): placeholder bodies.
#include "commands/import_contacts.h"

#include "app/not_available.h"

namespace tovren::commands {

void import_contacts_card(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_card_phones(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_card_properties(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_cards(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_cf20(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_key_holders(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_mat20(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_search(app::CommandRequest request) { app::answer_not_available(request); }
void import_contacts_shared_keys(app::CommandRequest request) { app::answer_not_available(request); }

}  // namespace tovren::commands
