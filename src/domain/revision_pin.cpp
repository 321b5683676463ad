// Reading the revision pin.
#include "domain/revision_pin.h"

#include <nlohmann/json.hpp>

#include "domain/canonical_integer.h"

namespace tovren::domain {
namespace {

// Reads the pin in two stages: parse checks the JSON structure and keeps the text, and
// pinned_revision later reads that text as a number. A pin of "abc" therefore passes parse and is
// refused only by pinned_revision.
std::unexpected<ViewError> pin_refused() { return std::unexpected(view_error("INVALID_PAGE")); }

// null gives no revision, a text gives the text, any other kind is refused.
std::expected<RevisionPinDefinition, ViewError> pin_from_element(const json::Json& element) {
  if (element.is_null()) return RevisionPinDefinition{};
  const auto text = json::as_string(element);
  if (!text) return pin_refused();
  return RevisionPinDefinition{std::string(*text)};
}

}  // namespace

std::expected<RevisionPinDefinition, ViewError> RevisionPinDefinition::parse(const json::Json& value) {
  if (value.is_object()) {
    RevisionPinDefinition pin;
    bool seen = false;
    for (const auto& item : value.items()) {
      if (item.key() != "revision" || seen) return pin_refused();
      seen = true;
      auto read = pin_from_element(item.value());
      if (!read) return read;
      pin = std::move(*read);
    }
    // An empty object never enters the loop and returns the default pin, the same result as an
    // explicit null.
    return pin;
  }
  if (value.is_array()) {
    if (value.size() != 1) return pin_refused();
    return pin_from_element(value[0]);
  }
  return pin_refused();
}

std::expected<std::optional<std::int64_t>, ViewError> RevisionPinDefinition::pinned_revision() const {
  // No pin is a success holding an empty optional, which callers must tell apart from the error
  // returned below.
  if (!revision) return std::optional<std::int64_t>();
  const auto value = parse_canonical_i64(*revision);
  if (!value) return pin_refused();
  return value;
}

}  // namespace tovren::domain
