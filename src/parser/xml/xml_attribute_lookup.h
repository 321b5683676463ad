// Attribute lookup and boolean values of a start tag's collected attributes.
// Views are valid until the reader's next event.
#pragma once

#include <optional>
#include <string_view>

#include "parser/common/xlsx_error.h"
#include "parser/xml/xml_event.h"

namespace tovren::xml {

// The value of the first attribute without a namespace whose local name is
// `name` (byte for byte); a prefixed attribute never matches.
std::optional<std::string_view> find_attribute(const XmlEvent& tag, std::string_view name);

// absent, "0", "false" give false; "1", "true" give true; anything else
// (the empty value included) fails MALFORMED_FILE "bad_boolean" at `at`.
XlsxResult<bool> parse_xml_boolean(std::optional<std::string_view> value, XlsxLocation at);

}  // namespace tovren::xml
