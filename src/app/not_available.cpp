// The placeholder answer of a command not built yet.
#include "app/not_available.h"

#include <nlohmann/json.hpp>

namespace tovren::app {

void answer_not_available(CommandRequest& request) {
  json::Json body = json::Json::object();
  body["code"] = std::string(kNotAvailableCode);
  body["message"] = std::string(kNotAvailableMessage);
  request.responder.reject(body);
}

}  // namespace tovren::app
