// A reference to one phone entry of a contact: a phone of an imported card
// or one added in the application, with its id within its kind. The kind's
// value is the entry kind code that digests and matching evidence carry
// (0 imported, 2 app); requests write the app kind as 1 and are mapped.
#pragma once

#include <cstdint>

namespace tovren::domain {

struct PhoneRef {
  enum class Kind : std::uint8_t { Imported = 0, App = 2 };
  Kind kind = Kind::Imported;
  std::int64_t id = 0;
  bool operator==(const PhoneRef&) const = default;
};

}  // namespace tovren::domain
