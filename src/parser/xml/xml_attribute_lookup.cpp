// Attribute lookup and boolean values (see xml_attribute_lookup.h).
#include "parser/xml/xml_attribute_lookup.h"

namespace tovren::xml {

// Searches a start tag's attributes in order and reads an optional value as a boolean; the result
// of find_attribute fits parse_xml_boolean directly, so a missing attribute reads as false.
std::optional<std::string_view> find_attribute(const XmlEvent& tag, std::string_view name) {
  XmlAttributeIterator it = tag.attributes;
  while (auto a = it.next()) {
    if (!a->namespace_name && a->local_name == name) return a->value;
  }
  return std::nullopt;
}

XlsxResult<bool> parse_xml_boolean(std::optional<std::string_view> value, XlsxLocation at) {
  // Matching is exact, so "TRUE" or " 1" fails.
  if (!value || *value == "0" || *value == "false") return false;
  if (*value == "1" || *value == "true") return true;
  return std::unexpected(XlsxError::malformed("bad_boolean", std::move(at)));
}

}  // namespace tovren::xml
