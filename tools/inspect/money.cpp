// tovren-inspect money TEXT...: the money parse of each text, one JSON object
// per text: the text and its minor units as a decimal digit string, or the
// text and the refusal message. Exits 1 when any text was refused.
#include "domain/money.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "inspect.h"

namespace tovren::inspect {
namespace {

int inspect_money(std::span<const std::string_view> args) {
  if (args.empty()) {
    std::fputs("usage: tovren-inspect money TEXT...\n", stderr);
    return 2;
  }
  int status = 0;
  for (const std::string_view text : args) {
    json::Json out = json::Json::object();
    out["text"] = std::string(text);
    const auto value = domain::parse_money(text);
    if (value) {
      out["minor"] = value->minor.digits();
    } else {
      out["error"] = std::string(domain::money_error_message(value.error()));
      status = 1;
    }
    std::printf("%s\n", json::dump(out).c_str());
  }
  return status;
}

}  // namespace

TOVREN_INSPECT_COMMAND("money", "TEXT...", inspect_money);

}  // namespace tovren::inspect
