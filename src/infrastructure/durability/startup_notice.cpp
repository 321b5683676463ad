// The notice list's one-per-code insertion.
#include "infrastructure/durability/startup_notice.h"

#include <algorithm>

namespace tovren::durability {

// Compares whole entries in a linear scan, so one code can stand twice when its levels differ.
void push_notice_once(NoticeList& notices, std::string_view code, std::uint8_t level) {
  const StartupNotice entry{code, level};
  if (std::find(notices.begin(), notices.end(), entry) == notices.end()) notices.push_back(entry);
}

}  // namespace tovren::durability
