// Fuzz target of the committed-transaction filter: the input is the JSON
// text of a `filter` argument, parsed strictly as the shell parses command
// arguments, then read by both filter readers. Besides never crashing:
//   - a typed filter always passes validation;
//   - the object form and the array form (the thirteen members in their
//     order, absent ones written as null or as an empty list) are the same
//     filter: each accepted filter is written in the other form and must
//     read back equal;
//   - the account-scoped reader accepts exactly the filters the plain
//     reader accepts with one account (an empty account list counting as
//     absent), and refuses the others with ACCOUNT_SCOPE_REQUIRED unless the
//     plain reader refuses them too.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "domain/committed_filter.h"

namespace {

using namespace tovren;
using namespace tovren::domain;
using json::Json;

constexpr std::array<std::string_view, 13> kOrder = {
    "section",    "accounts", "statuses", "conflict_states",    "review_states",    "types",
    "directions", "from",     "to",       "introducing_import", "statement_import", "search",
    "sort"};

bool is_list_member(std::string_view name) {
  return name == "statuses" || name == "conflict_states" || name == "review_states" || name == "types" ||
         name == "directions";
}

Json array_form(const Json& object) {
  Json array = Json::array();
  for (std::string_view name : kOrder) {
    const auto it = object.find(std::string(name));
    if (it != object.end()) {
      array.push_back(*it);
    } else {
      array.push_back(is_list_member(name) ? Json::array() : Json(nullptr));
    }
  }
  return array;
}

Json object_form(const Json& array) {
  Json object = Json::object();
  for (std::size_t i = 0; i < kOrder.size(); ++i) object[std::string(kOrder[i])] = array[i];
  return object;
}

void expect_same(const CommittedFilter& filter, const Json& other_form) {
  if (json::dump(other_form).size() > kMaxFilterJsonBytes) return;  // the size rule may differ
  const auto other = FilterDefinition::parse(other_form);
  if (!other || !(*other == filter)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse_strict(text, json::ParseLimits{2 * kMaxFilterJsonBytes});
  if (!value) return 0;

  const auto filter = FilterDefinition::parse(*value);
  if (filter) {
    if (!FilterDefinition::validate(*filter)) std::abort();
    if (value->is_object()) expect_same(*filter, array_form(*value));
    if (value->is_array()) expect_same(*filter, object_form(*value));
  } else if (filter.error().code != FilterError::Code::InvalidFilter) {
    std::abort();
  }

  const auto scoped = parse_account_scoped_filter(*value);
  const auto accounts = value->is_object() ? value->find("accounts") : value->end();
  const bool empty_accounts = value->is_object() && accounts != value->end() && accounts->is_array() &&
                              accounts->empty();
  if (empty_accounts) {
    Json without = *value;
    without.erase("accounts");
    const auto plain = FilterDefinition::parse(without);
    if (plain) {
      if (scoped || scoped.error().code != FilterError::Code::AccountScopeRequired) std::abort();
    } else if (scoped || scoped.error().code != FilterError::Code::InvalidFilter) {
      std::abort();
    }
  } else if (!filter) {
    if (scoped || scoped.error().code != FilterError::Code::InvalidFilter) std::abort();
  } else if (filter->accounts && filter->accounts->size() == 1) {
    if (!scoped || !(*scoped == *filter)) std::abort();
  } else if (scoped || scoped.error().code != FilterError::Code::AccountScopeRequired) {
    std::abort();
  }
  return 0;
}
