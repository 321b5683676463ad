// The rewrite of the canonical type tests for the types a rule set matches.
#include "domain/matching_type_predicate.h"

#include <gtest/gtest.h>

#include <set>

namespace tovren::domain {
namespace {

// The built-in rules with another set of types that have a matching field.
class TypesMatched final : public RuleSet {
 public:
  // The set alone decides which types count as matched. The other answers come from the built-in
  // rules, except matching_key, which returns its argument.
  explicit TypesMatched(std::set<TransactionType> types) : types_(std::move(types)) {}
  std::string_view rule_version() const override { return base().rule_version(); }
  Sha256Digest matching_fingerprint() const override { return base().matching_fingerprint(); }
  PhoneEvaluation evaluate_phone(std::string_view raw) const override { return base().evaluate_phone(raw); }
  // Gives column O for a type in the set and no value otherwise. This is how a test tells the
  // predicate which types to list.
  std::optional<std::size_t> matching_field(TransactionType type) const override {
    return types_.contains(type) ? std::optional<std::size_t>(kMatchingColumnO) : std::nullopt;
  }
  NormalizedPhoneKey matching_key(const NormalizedPhoneKey& key) const override { return key; }
  const RuleComponentVersions& component_versions() const override { return base().component_versions(); }

 private:
  // Fetches the built-in rules on each call, so the class keeps no reference of its own.
  static const RuleSet& base() { return built_in_rule_set(); }
  std::set<TransactionType> types_;
};

// Holds the positive and the negative test between plain words, two positive tests with nothing
// between them, and a negative one at the very end. A rewrite that needs a separator, or that
// stops after its first hit, fails on it.
constexpr std::string_view kText =
    "a transaction_type = 'Pay to merchant' b transaction_type <> 'Pay to merchant' c "
    "transaction_type = 'Pay to merchant'transaction_type = 'Pay to merchant' d transaction_type <> 'Pay to merchant'";

TEST(MatchingTypePredicate, RewritesEveryCanonicalTest) {
  using T = TransactionType;
  struct Case {
    std::set<T> types;
    std::string expected;
  };
  // Rebuilds the layout of kText around the replacements, including the two adjacent positive
  // tests. It must be kept in step with kText.
  const auto rewritten = [](std::string_view positive, std::string_view negative) {
    return "a " + std::string(positive) + " b " + std::string(negative) + " c " + std::string(positive) +
           std::string(positive) + " d " + std::string(negative);
  };
  // With only Pay to merchant matched the text stays as it was. Otherwise a list replaces each
  // test, and its names keep one fixed order however the set was written. With no types the
  // positive test becomes (0), true for no row, and the negative one NOT (0), true for every row.
  const Case cases[] = {
      {{T::PayToMerchant}, std::string(kText)},
      {{T::PayToMerchant, T::Administration},
       rewritten("(transaction_type IN ('Pay to merchant','Administration'))",
                 "NOT (transaction_type IN ('Pay to merchant','Administration'))")},
      {{T::Administration},
       rewritten("(transaction_type IN ('Administration'))", "NOT (transaction_type IN ('Administration'))")},
      {{T::PayToMerchantForBusiness, T::Administration, T::PayToMerchant},
       rewritten("(transaction_type IN ('Pay to merchant','Administration','Pay to Merchant for business'))",
                 "NOT (transaction_type IN ('Pay to merchant','Administration','Pay to Merchant for business'))")},
      {{}, rewritten("(0)", "NOT (0)")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matching_type_predicate(kText, TypesMatched(c.types)), c.expected) << c.types.size();
  }
  EXPECT_EQ(matching_type_predicate(kText, built_in_rule_set()), kText);
  // Without the spaces around the equals sign this is not the canonical form, so it stays
  // unchanged even when no type is matched.
  EXPECT_EQ(matching_type_predicate("transaction_type='Pay to merchant'", TypesMatched({})),
            "transaction_type='Pay to merchant'");
}

}  // namespace
}  // namespace tovren::domain
