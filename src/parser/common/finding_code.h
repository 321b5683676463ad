// The readers' view of the finding codes: the one vocabulary of the domain,
// named here in the reader namespace, and the CamelCase form used in
// diagnostic text.
#pragma once

#include <string>

#include "domain/finding_codes.h"

namespace tovren {

using domain::FindingCode;
using domain::finding_code_from_name;
using domain::finding_code_name;
using domain::kFindingCodeCount;

// The CamelCase variant name used in diagnostic text ("MalformedFile").
std::string finding_code_debug_name(FindingCode code);

}  // namespace tovren
