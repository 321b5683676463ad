// The two member orders of the import error body.
#include "commands/import_error_body.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "commands/security_paths.h"

namespace tovren::commands {
namespace {

// Keeps the member present as null when the number is absent.
json::Json optional_number(const std::optional<std::uint32_t>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

// Both layouts write the same five members and differ in order alone: FailureValue is
// alphabetical, the other begins with the severity. A new field has to be added to both branches.
json::Json finding_json(const domain::ImportErrorFinding& finding, ImportErrorLayout layout) {
  json::Json out = json::Json::object();
  if (layout == ImportErrorLayout::FailureValue) {
    out["column"] = optional_number(finding.column);
    out["count"] = finding.count;
    out["location"] = finding.location;
    out["row"] = optional_number(finding.row);
    out["severity"] = finding.severity;
  } else {
    out["severity"] = finding.severity;
    out["location"] = finding.location;
    out["row"] = optional_number(finding.row);
    out["column"] = optional_number(finding.column);
    out["count"] = finding.count;
  }
  return out;
}

}  // namespace

// Absent optional members are left out, not written as null. In the FailureValue layout an error
// with a cause and a step gives cause, code, message, step; the other layout gives code, message,
// cause, step.
json::Json import_error_json(const domain::ImportError& error, ImportErrorLayout layout) {
  // The folder refused, named with why as the secure commands name it.
  std::optional<app::SecurityCommandError> refused;
  // Worked out once before the branches, because `detail` and `folder` stand apart in the
  // alphabetical layout.
  if (error.refused_folder) refused = unprotected_folder_error(*error.refused_folder);
  json::Json out = json::Json::object();
  if (layout == ImportErrorLayout::FailureValue) {
    if (error.cause) out["cause"] = *error.cause;
    out["code"] = error.code;
    // Once a folder was refused, `detail` and `folder` both appear, with an empty string for a
    // value that is not there.
    if (refused) out["detail"] = refused->detail.value_or("");
    if (error.finding) out["finding"] = finding_json(*error.finding, layout);
    if (refused) out["folder"] = refused->folder.value_or("");
    out["message"] = error.message;
    if (error.reason) out["reason"] = *error.reason;
    if (error.step) out["step"] = *error.step;
  } else {
    out["code"] = error.code;
    out["message"] = error.message;
    if (error.cause) out["cause"] = *error.cause;
    if (error.step) out["step"] = *error.step;
    if (error.reason) out["reason"] = *error.reason;
    if (error.finding) out["finding"] = finding_json(*error.finding, layout);
    if (refused) {
      out["detail"] = refused->detail.value_or("");
      out["folder"] = refused->folder.value_or("");
    }
  }
  return out;
}

}  // namespace tovren::commands
