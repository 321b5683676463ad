// The rule set: the named versions of the rules that produced every stored
// classification and match, and the operations that apply them. RuleSet is
// the interface the rest of the system holds (tests may substitute one);
// built_in_rule_set() is the program's only rule set, "v2-reviewed". It has
// no state and may be used from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "base/sha256.h"
#include "domain/matching_manifest.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "domain/transaction_type.h"

namespace tovren::domain {

// The ten component versions, in the order of the workspace's rule_set
// columns (parser_version ... export_version).
struct RuleComponentVersions {
  std::string_view parser;
  std::string_view money;
  std::string_view timestamp;
  std::string_view validation;
  std::string_view duplicate;
  std::string_view phone;
  std::string_view field_selection;
  std::string_view matching;
  std::string_view display;
  std::string_view export_;
  bool operator==(const RuleComponentVersions&) const = default;
};

inline constexpr std::string_view kCurrentRuleVersion = "v2-reviewed";
inline constexpr std::string_view kEarlierRuleVersion = "v1-reviewed";

// Component versions of "v2-reviewed" and of "v1-reviewed" (they differ only
// in the phone version: "phone-v2" and "phone-v1").
const RuleComponentVersions& current_component_versions();
const RuleComponentVersions& earlier_component_versions();

// The zero-based raw statement column matched against contacts for
// "Pay to merchant": column O.
inline constexpr std::size_t kMatchingColumnO = 14;

class RuleSet {
 public:
  virtual ~RuleSet() = default;
  virtual std::string_view rule_version() const = 0;
  // Computed on every call (hashes the manifest and the Unicode table); a
  // caller that needs it for many rows keeps the 32 bytes.
  virtual Sha256Digest matching_fingerprint() const = 0;
  virtual PhoneEvaluation evaluate_phone(std::string_view raw) const = 0;
  // The raw column whose value is matched, or none for types without one.
  virtual std::optional<std::size_t> matching_field(TransactionType type) const = 0;
  // Matching compares complete normalized keys for exact equality.
  virtual NormalizedPhoneKey matching_key(const NormalizedPhoneKey& key) const = 0;
  virtual const RuleComponentVersions& component_versions() const = 0;
};

// The built-in "v2-reviewed" rule set; lives for the whole process.
const RuleSet& built_in_rule_set();
// The same as a shared handle, for holders that keep a rule set by
// reference count (read snapshots, ports); it owns nothing.
std::shared_ptr<const RuleSet> shared_built_in_rule_set();

}  // namespace tovren::domain
