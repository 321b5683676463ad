// The value checks of the XML event reader that the tokenizer leaves open:
// character-reference values, attribute-value normalisation and the
// predefined entities. Pure functions; a refusal is given as the static
// snake_case reason text (code MALFORMED_FILE), which the caller turns into
// an error at its own location.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tovren::xml {

// The text between "&#" and ";": decimal digits, or a lower-case "x" and at
// least one hexadecimal digit; leading zeros allowed; the value must fit 32
// bits and be an XML Char. Gives none for anything else.
std::optional<std::uint32_t> char_ref_value(std::string_view reference_text);

// lt, gt, amp, quot, apos (exact bytes) give their character.
std::optional<char> predefined_entity(std::string_view name);

// Resolves the name between "&" and ";" of a reference: empty or unknown
// names give "undefined_entity", a bad character reference
// "invalid_char_ref". On success `out` holds the code point.
const char* resolve_reference(std::string_view name, std::uint32_t& out);

// Normalises a raw attribute value (valid UTF-8, as written between the
// quotes): references resolved, TAB/LF/CR each a space, CR LF one space, a
// literal character outside the XML Char production refused. Writes at most
// raw.size() bytes to `out` and sets `written`. Gives nullptr on success, else
// the reason ("malformed_xml", "undefined_entity", "invalid_char_ref",
// "invalid_xml_char"); `out` then holds a partial value.
const char* normalize_attribute_value_into(std::string_view raw, char* out, std::size_t& written);

}  // namespace tovren::xml
