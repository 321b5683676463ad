// The program's phone rules as the contact reader's PhoneEvaluator: each TEL
// value goes through the domain's evaluate_phone_number unchanged.
#pragma once

#include "parser/vcf/card_reader.h"

namespace tovren::vcf {

class RuleSetPhoneEvaluator final : public PhoneEvaluator {
 public:
  PhoneEvaluation evaluate(std::string_view phone_utf8) const override;
};

}  // namespace tovren::vcf
