// The commands' form of the shared import reply records.
#include "commands/import_reply_records.h"

#include <nlohmann/json.hpp>

namespace tovren::commands {

json::Json import_error_to_json(const domain::ImportError& error) {
  return import_error_json(error, ImportErrorLayout::FailureValue);
}

}  // namespace tovren::commands
