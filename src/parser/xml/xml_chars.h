// Character-level tests of the XML layer: strict UTF-8 decoding, the XML Char
// production, XML white space (space, tab, LF, CR only) and the Name
// production of XML 1.0 with namespaces. Pure functions over bytes; nothing
// here allocates or fails with an error value of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tovren::xml {

// 1: an ASCII name character that may also start a name; 2: one that may
// not; 0: any other byte (ASCII or the start of a longer character).
inline constexpr std::array<std::uint8_t, 256> kAsciiNameBytes = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<std::size_t>(c)] = 1;
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<std::size_t>(c)] = 1;
  t['_'] = 1;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = 2;
  t['-'] = 2;
  t['.'] = 2;
  return t;
}();

// Printable ASCII other than the quotes, "<" and "&": an attribute value
// byte that needs no further check.
inline constexpr std::array<bool, 256> kPlainValueBytes = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c <= 0x7E; ++c) t[static_cast<std::size_t>(c)] = true;
  t['"'] = t['\''] = t['<'] = t['&'] = false;
  return t;
}();


// One decoded character: its code point and the number of bytes it took.
struct DecodedChar {
  std::uint32_t code_point = 0;
  std::size_t length = 0;
};

// Decodes the character at the start of `bytes` (which must not be empty).
// Refuses overlong forms, surrogates, values above U+10FFFF and truncated or
// malformed sequences.
std::optional<DecodedChar> decode_utf8(std::string_view bytes);

// U+0009, U+000A, U+000D, U+0020..U+D7FF, U+E000..U+FFFD, U+10000..U+10FFFF.
constexpr bool is_xml_char(std::uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

constexpr bool is_xml_space(std::uint32_t c) { return c == 0x20 || c == 0x9 || c == 0xA || c == 0xD; }

enum class TextScan : std::uint8_t { Ok, InvalidUtf8, InvalidChar };

// One pass over a text: InvalidUtf8 as soon as the bytes are not well-formed
// UTF-8 anywhere (that reason wins over a bad character), else InvalidChar
// when some character is outside the XML Char production, else Ok.
TextScan scan_xml_text(std::string_view bytes);

// True when every character is XML white space; the empty text gives true.
bool is_xml_whitespace_only(std::string_view text);

// Moves `pos` over XML white space. Gives true when another character was met
// (pos then stands just after that character), false when the text ended
// (pos at the end).
bool skip_xml_whitespace(std::string_view text, std::size_t& pos);

// The Name production of XML 1.0 (fifth edition) without colons (an NCName),
// over valid UTF-8.
bool is_ncname(std::string_view name);

// A qualified name: an NCName, or two NCNames joined by one colon.
bool is_qname(std::string_view name);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void append_utf8(std::string& out, std::uint32_t c);

// Bytes of the UTF-8 form of a code point (1 to 4).
constexpr std::size_t utf8_length(std::uint32_t c) {
  return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
}

// Bytes of the UTF-8 character that starts with `lead` (valid UTF-8).
constexpr std::size_t utf8_length_of_lead(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Writes the UTF-8 form into `out` (at least 4 bytes) and gives its length.
std::size_t encode_utf8(std::uint32_t c, char* out);

}  // namespace tovren::xml
