// The view error's messages and its JSON body.
#include "domain/view_error.h"

#include <nlohmann/json.hpp>

namespace tovren::domain {

json::Json ViewError::serialize(const ViewError& error) {
  json::Json body = json::Json::object();
  body["code"] = error.code;
  body["message"] = error.message;
  return body;
}

ViewError view_error(std::string_view code) {
  // Codes are not checked against a list: an unknown one is kept as given and gets the general
  // message.
  const std::string_view message = code == "ACCOUNT_SCOPE_REQUIRED" ? kAccountScopeRequiredMessage
                                                                    : kViewQueryFailedMessage;
  return ViewError{std::string(code), std::string(message)};
}

// Goes through view_error, so the message choice stays in one place.
ViewError persistence_unavailable() { return view_error("PERSISTENCE_UNAVAILABLE"); }

}  // namespace tovren::domain
