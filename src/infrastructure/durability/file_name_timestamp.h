// The local time text used in file names and creation times: the first 19
// characters of the timestamp text, "YYYY-MM-DDThh:mm:ss" (no milliseconds,
// no offset).
#pragma once

#include <optional>
#include <string>

namespace tovren::durability {

// nullopt when the clock cannot be read (callers answer their INTERNAL).
std::optional<std::string> file_name_timestamp();

}  // namespace tovren::durability
