// SQL of the scratch database tables that hold the staged cards of a
// contact file: `contact_cards`, `card_properties` and `card_phone_entries`,
// STRICT, with their checks and cascading foreign keys. These statements are
// the contact part of the scratch schema and run in this order, after no
// other table they depend on.
#pragma once

#include <string_view>

namespace tovren::staging {

extern const std::string_view kScratchContactTablesSql;

}  // namespace tovren::staging
