// The JSON forms of the import family's error body. As a command's failure
// value the members are written in ascending byte order of their names
// (cause, code, detail, finding, folder, message, reason, step; inside
// finding: column, count, location, row, severity). Inside an attempt's
// status reply they are
// written in the record's own order (code, message, cause, step, reason,
// finding, detail, folder; inside finding: severity, location, row, column,
// count). Absent cause, step and reason are omitted; a finding's absent row
// or column is null. `detail` and `folder` name a folder of the program's own
// that the import could not use, as the secure commands' refusal names it
// (unprotected_folder_error), and are written only then.
#pragma once

#include "base/json.h"
#include "domain/outcome_codes.h"

namespace tovren::commands {

enum class ImportErrorLayout { FailureValue, StatusReply };

json::Json import_error_json(const domain::ImportError& error, ImportErrorLayout layout);

}  // namespace tovren::commands
