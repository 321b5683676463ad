// Maps the domain's phone evaluation to the numbers stored with a card.
#include "parser/vcf/rule_set_phones.h"

#include "domain/phone_rules.h"

namespace tovren::vcf {

PhoneEvaluation RuleSetPhoneEvaluator::evaluate(std::string_view phone_utf8) const {
  const domain::PhoneEvaluation e = domain::evaluate_phone_number(phone_utf8);
  PhoneEvaluation out;
  out.state = static_cast<std::uint8_t>(e.state);
  out.reason = static_cast<std::uint8_t>(e.reason);
  if (e.key) out.normalized_key = e.key->to_string();
  return out;
}

}  // namespace tovren::vcf
