// The classification of a contact file (not built yet).
#include "application/import/analysis/contacts_classification.h"

namespace tovren::analysis {

std::expected<void, ContactsFailure> run_contacts_classify(sqlite::Connection&, database::ReadSnapshot&,
                                                           const ContactsContext&) {
  return {};
}

}  // namespace tovren::analysis
