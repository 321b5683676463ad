// One reading of the offset timestamp text serves the whole program: the rule
// is the strict parser of the timestamp module.
#include "domain/staging/offset_timestamp.h"

#include "base/timestamp.h"

namespace tovren::domain::staging {

bool is_offset_timestamp(std::string_view text) {
  return parse_timestamp_with_offset(text).has_value();
}

}  // namespace tovren::domain::staging
