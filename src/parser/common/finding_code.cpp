// The CamelCase form of a finding code's name, for diagnostic text.
#include "parser/common/finding_code.h"

namespace tovren {

std::string finding_code_debug_name(FindingCode code) {
  std::string out;
  bool upper = true;
  for (char c : finding_code_name(code)) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out.push_back(upper ? c : static_cast<char>(c - 'A' + 'a'));
    upper = false;
  }
  return out;
}

}  // namespace tovren
