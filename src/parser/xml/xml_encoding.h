// Encoding rules of an XML part: detection from the first bytes, the grammar
// of the leading XML declaration, and the test of a declared encoding name
// against the detected encoding. Only UTF-8 and UTF-16 (either byte order)
// are read. Pure functions; a refusal is a static reason text: the reason
// "unsupported_encoding" goes with code UNSUPPORTED_ENCODING, every other
// with MALFORMED_FILE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tovren::xml {

enum class XmlEncoding : std::uint8_t { Utf8, Utf16Le, Utf16Be };

struct DetectedEncoding {
  XmlEncoding encoding = XmlEncoding::Utf8;
  // A UTF-16 encoding recognised from a byte-order mark (not from "<?").
  bool byte_order_mark = false;
  // Leading bytes dropped before decoding: 0, 2 or 3.
  std::uint8_t skip = 0;
};

// Result of a check: either a value or the reason of the refusal.
template <typename T>
struct Checked {
  std::optional<T> value;
  const char* reason = nullptr;
};

// `head` holds 1 to 4 bytes. Refuses the UTF-32 marks and forms of "<" and
// the EBCDIC form of "<?xm" ("unsupported_encoding").
Checked<DetectedEncoding> detect_xml_encoding(std::span<const std::uint8_t> head);

// `text` is the whole declaration from "<?xml" to "?>". Gives the declared
// encoding name (an empty optional inside `value` when none is declared), or
// "malformed_xml".
Checked<std::optional<std::string_view>> parse_xml_declaration(std::string_view text);

// nullptr when the declared name (or its absence) fits the detected encoding;
// else "encoding_mismatch" or "unsupported_encoding".
const char* check_declared_encoding(std::optional<std::string_view> declared, XmlEncoding detected,
                                    bool byte_order_mark);

}  // namespace tovren::xml
