// The built-in rule set "v2-reviewed" and the component versions of both
// rule versions the program knows.
#include "domain/rule_set.h"

namespace tovren::domain {
namespace {

constexpr RuleComponentVersions kCurrentVersions{"parser-v1",
                                                 "money-v1-scale2",
                                                 "timestamp-v1-local-minute",
                                                 "validation-v1",
                                                 "duplicate-v1-global-raw-a",
                                                 "phone-v2",
                                                 "field-selection-v1-o-only",
                                                 "matching-v1",
                                                 "display-v1",
                                                 "export-v1"};

// The earlier rule version differs only in its phone rules.
constexpr RuleComponentVersions kEarlierVersions = [] {
  RuleComponentVersions versions = kCurrentVersions;
  versions.phone = "phone-v1";
  return versions;
}();

class BuiltInRuleSet final : public RuleSet {
 public:
  std::string_view rule_version() const override { return kCurrentRuleVersion; }

  // A digest of the built-in manifest and Unicode table, both fixed in the
  // program: computed once (it hashes the whole table), then answered.
  Sha256Digest matching_fingerprint() const override {
    static const Sha256Digest fingerprint = compute_matching_fingerprint(current_matching_manifest());
    return fingerprint;
  }

  PhoneEvaluation evaluate_phone(std::string_view raw) const override {
    return evaluate_phone_number(raw);
  }

  std::optional<std::size_t> matching_field(TransactionType type) const override {
    if (type == TransactionType::PayToMerchant) return kMatchingColumnO;
    return std::nullopt;
  }

  NormalizedPhoneKey matching_key(const NormalizedPhoneKey& key) const override { return key; }

  const RuleComponentVersions& component_versions() const override { return kCurrentVersions; }
};

}  // namespace

const RuleComponentVersions& current_component_versions() { return kCurrentVersions; }
const RuleComponentVersions& earlier_component_versions() { return kEarlierVersions; }

const RuleSet& built_in_rule_set() {
  static const BuiltInRuleSet rule_set;
  return rule_set;
}

std::shared_ptr<const RuleSet> shared_built_in_rule_set() {
  return std::shared_ptr<const RuleSet>(std::shared_ptr<const RuleSet>(), &built_in_rule_set());
}

}  // namespace tovren::domain
