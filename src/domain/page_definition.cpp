// Reading the page argument. Every value is inspected by its JSON type
// before it is read, so no JSON error escapes.
#include "domain/page_definition.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>

#include "domain/canonical_integer.h"

namespace tovren::domain {
namespace {

// Turns the JSON page argument into a checked PageDefinition in three stages: parse locates the
// members in either accepted shape, converts each one, and lets check apply the limits. Every
// refusal made in parse itself is this INVALID_PAGE; VIEW_STALE can come only from check.
std::unexpected<ViewError> invalid_page() { return std::unexpected(view_error("INVALID_PAGE")); }

}  // namespace

std::expected<PageDefinition, ViewError> PageDefinition::parse(const json::Json& value) {
  // These point into `value` and copy nothing; null means the member was absent.
  const json::Json* offset = nullptr;
  const json::Json* limit = nullptr;
  const json::Json* revision = nullptr;
  if (value.is_object()) {
    for (const auto& item : value.items()) {
      const std::string& key = item.key();
      const json::Json& member = item.value();
      if (key == "offset") {
        offset = &member;
      } else if (key == "limit") {
        limit = &member;
      } else if (key == "revision") {
        revision = &member;
      } else {
        // An unknown key is refused, so a misspelt "revision" cannot pass as a missing one.
        return invalid_page();
      }
    }
    if (offset == nullptr || limit == nullptr) return invalid_page();
  } else if (value.is_array() && value.size() == 3) {
    offset = &value[0];
    limit = &value[1];
    revision = &value[2];
  } else {
    return invalid_page();
  }

  PageDefinition page;
  const auto offset_value = json::as_unsigned(*offset);
  const auto limit_value = json::as_unsigned(*limit);
  // The range is tested before the cast to 32 bits: 4294967297 would otherwise narrow to 1 and
  // pass check.
  if (!offset_value || !limit_value || *limit_value > std::numeric_limits<std::uint32_t>::max()) {
    return invalid_page();
  }
  page.offset = *offset_value;
  page.limit = static_cast<std::uint32_t>(*limit_value);
  // The array form always sets the pointer, so there only a JSON null can mean no revision.
  if (revision != nullptr && !revision->is_null()) {
    const auto text = json::as_string(*revision);
    if (!text) return invalid_page();
    page.revision = parse_signed_nonnegative_i64(*text);
    if (!page.revision) return invalid_page();
  }
  if (auto checked = page.check(); !checked) return std::unexpected(checked.error());
  return page;
}

std::expected<void, ViewError> PageDefinition::check() const {
  if (limit < 1 || limit > kMaxPageLimit || offset > kMaxPageOffset) return invalid_page();
  // Tested after the limits: offset 200 without a revision is VIEW_STALE, but offset 10,000,001
  // without one is INVALID_PAGE.
  if (offset > 0 && !revision) return std::unexpected(view_error("VIEW_STALE"));
  return {};
}

}  // namespace tovren::domain
