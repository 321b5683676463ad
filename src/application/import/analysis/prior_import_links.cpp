// The links to the earlier import of a contact file (not built yet).
#include "application/import/analysis/prior_import_links.h"

namespace tovren::analysis {

std::expected<void, PriorImportLinkFailure> link_cards_to_prior_import(sqlite::Connection&, database::ReadSnapshot&,
                                                                       std::int64_t, const std::function<bool()>&) {
  return {};
}

}  // namespace tovren::analysis
