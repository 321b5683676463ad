// The file-name time text, cut from the one timestamp text.
#include "infrastructure/durability/file_name_timestamp.h"

#include "base/timestamp.h"
#include "platform/clock.h"

namespace tovren::durability {

std::optional<std::string> file_name_timestamp() {
  auto now = platform::now_with_local_offset();
  if (!now) return std::nullopt;
  std::string text = format_timestamp_with_offset(now->unix_ms, now->offset_minutes);
  text.resize(19);
  return text;
}

}  // namespace tovren::durability
