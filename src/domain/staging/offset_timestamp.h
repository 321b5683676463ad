// The validity rule of the 29-character local time text with milliseconds
// and offset ("YYYY-MM-DDThh:mm:ss.mmm+hh:mm") that the seal, the
// acknowledgements and the matching evidence store and read back.
#pragma once

#include <string_view>

namespace tovren::domain::staging {

// True exactly for 29 bytes of that form: year 0001-9999, a real calendar
// day, hour <= 23, minute and second <= 59, any milliseconds, an offset sign
// "+" or "-", offset hours <= 14 with minutes <= 59, and 00 minutes with 14
// hours. Pure; looks at no more than 29 bytes.
bool is_offset_timestamp(std::string_view text);

}  // namespace tovren::domain::staging
