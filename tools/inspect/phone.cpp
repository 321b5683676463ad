// tovren-inspect phone [--phone-v1] TEXT...: the phone-rule evaluation of
// each text, one JSON object per text: the text, the rule version, the state,
// the reason, the normalized key when there is one, and the rule that
// decided. Without the option the current rules ("phone-v2") apply.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "domain/phone_rules.h"
#include "inspect.h"

namespace tovren::inspect {
namespace {

int inspect_phone(std::span<const std::string_view> args) {
  bool earlier = false;
  if (!args.empty() && args.front() == "--phone-v1") {
    earlier = true;
    args = args.subspan(1);
  }
  if (args.empty()) {
    std::fputs("usage: tovren-inspect phone [--phone-v1] TEXT...\n", stderr);
    return 2;
  }
  for (const std::string_view text : args) {
    const domain::PhoneEvaluation evaluation =
        earlier ? domain::eligible_n9_key(text) : domain::evaluate_phone_number(text);
    json::Json out = json::Json::object();
    out["text"] = std::string(text);
    out["version"] = earlier ? "phone-v1" : "phone-v2";
    out["state"] = std::string(domain::phone_state_name(evaluation.state));
    out["reason"] = std::string(domain::phone_reason_name(evaluation.reason));
    if (evaluation.key) out["key"] = evaluation.key->to_string();
    out["rule"] = std::string(domain::phone_reason_rule(evaluation.reason));
    std::printf("%s\n", json::dump(out).c_str());
  }
  return 0;
}

}  // namespace

TOVREN_INSPECT_COMMAND("phone", "[--phone-v1] TEXT...", inspect_phone);

}  // namespace tovren::inspect
