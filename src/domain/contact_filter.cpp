// The contact filter's checks.
#include "domain/contact_filter.h"

#include <nlohmann/json.hpp>

#include "domain/utf8.h"

namespace tovren::domain {
namespace {

// Reads the contacts screen's filter object into a ContactFilterDefinition, refusing it at the
// first broken rule. parse handles the removed flag and the clash of the two texts first, then
// walks the keys, and last checks the one combination that needs the finished values. Every
// refusal is built here, so they all carry the same code.
std::unexpected<ViewError> invalid_contact_filter() { return std::unexpected(view_error("INVALID_FILTER")); }

// A string or null of at most 128 characters; false for anything else.
bool read_filter_text(const json::Json& value, std::optional<std::string>& out) {
  // Null leaves the output empty, which means no condition on that text.
  if (value.is_null()) return true;
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  if (code_point_count(text) > kMaxContactFilterTextChars) return false;
  out = text;
  return true;
}

}  // namespace

// Starts from the defaults, so an empty object asks for the active contacts without conditions.
std::expected<ContactFilterDefinition, ViewError> ContactFilterDefinition::parse(const json::Json& value) {
  if (json::dump(value).size() > kMaxContactFilterBytes) return invalid_contact_filter();
  if (!value.is_object()) return invalid_contact_filter();
  ContactFilterDefinition filter;
  if (auto removed = value.find("removed"); removed != value.end()) {
    if (!removed->is_boolean()) return invalid_contact_filter();
    filter.removed = removed->get<bool>();
  }
  if (value.contains("query") && value.contains("name_prefix")) return invalid_contact_filter();
  for (auto it = value.begin(); it != value.end(); ++it) {
    const std::string& key = it.key();
    const json::Json& member = it.value();
    // Already read above; without this skip the key would reach the final else and be refused as
    // unknown.
    if (key == "removed") continue;
    if (key == "query") {
      if (!read_filter_text(member, filter.query)) return invalid_contact_filter();
    } else if (key == "name_prefix") {
      if (!read_filter_text(member, filter.name_prefix)) return invalid_contact_filter();
    } else if (key == "shared_key_only") {
      if (!member.is_boolean()) return invalid_contact_filter();
      filter.shared_key_only = member.get<bool>();
    } else if (key == "phone_flag") {
      if (member.is_null()) continue;
      if (!member.is_string()) return invalid_contact_filter();
      const auto& flag = member.get_ref<const std::string&>();
      if (flag == "invalid") {
        filter.phone_flag = PhoneFlagFilter::Invalid;
      } else if (flag == "service_code") {
        filter.phone_flag = PhoneFlagFilter::ServiceCode;
      } else if (flag == "any") {
        filter.phone_flag = PhoneFlagFilter::Any;
      } else {
        return invalid_contact_filter();
      }
    } else {
      return invalid_contact_filter();
    }
  }
  // Tested after the loop because shared_key_only is known only then. Both keys may be present as
  // long as one of them is false.
  if (filter.removed && filter.shared_key_only) return invalid_contact_filter();
  return filter;
}

}  // namespace tovren::domain
