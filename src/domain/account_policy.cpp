// The texts of the account-policy vocabulary.
#include "domain/account_policy.h"

#include <array>

namespace tovren::domain {
namespace {

constexpr std::array<std::string_view, 4> kCheckKinds = {"NoAccountRows", "Same", "Establish", "Replace"};
constexpr std::array<std::string_view, 4> kActivationKinds = {"MigrationBaseline", "LegacyChoice", "FirstImport",
                                                              "Replacement"};
constexpr std::array<std::string_view, 3> kRoles = {"Current", "Previous", "Legacy"};

template <typename E, std::size_t N>
std::optional<E> from_name(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t i = 0; i < N; ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace

std::string_view account_check_kind_name(AccountCheckKind kind) { return kCheckKinds[static_cast<std::size_t>(kind)]; }

std::string_view activation_kind_name(ActivationKind kind) { return kActivationKinds[static_cast<std::size_t>(kind)]; }

std::optional<ActivationKind> activation_kind_from_name(std::string_view text) {
  return from_name<ActivationKind>(kActivationKinds, text);
}

std::string_view account_role_name(AccountRole role) { return kRoles[static_cast<std::size_t>(role)]; }

std::optional<AccountRole> account_role_from_name(std::string_view text) {
  return from_name<AccountRole>(kRoles, text);
}

}  // namespace tovren::domain
