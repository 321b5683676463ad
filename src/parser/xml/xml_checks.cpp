// Character references, predefined entities and attribute-value
// normalisation (see xml_checks.h). The normalised value is never longer than
// the raw one, so callers reserve the raw length once.
#include "parser/xml/xml_checks.h"

#include "parser/xml/xml_chars.h"

namespace tovren::xml {

// Resolves references and normalises attribute values. normalize_attribute_value_into walks the
// raw value once and passes the text between "&" and ";" to resolve_reference, which tries a
// character reference when it starts with "#" and a predefined entity otherwise. Refusals travel
// up as static reason texts, with nullptr meaning success.
std::optional<std::uint32_t> char_ref_value(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  if (text[0] == 'x') {
    if (text.size() == 1) return std::nullopt;
    for (char ch : text.substr(1)) {
      std::uint32_t digit;
      if (ch >= '0' && ch <= '9') {
        digit = static_cast<std::uint32_t>(ch - '0');
      } else if (ch >= 'a' && ch <= 'f') {
        digit = static_cast<std::uint32_t>(ch - 'a' + 10);
      } else if (ch >= 'A' && ch <= 'F') {
        digit = static_cast<std::uint32_t>(ch - 'A' + 10);
      } else {
        return std::nullopt;
      }
      // Tested before the shift: from 0x10000000 on, another digit would push bits out of the
      // 32-bit value, and a huge reference could wrap round to a valid character.
      if (value >= 0x10000000u) return std::nullopt;
      value = (value << 4) | digit;
    }
  } else {
    for (char ch : text) {
      if (ch < '0' || ch > '9') return std::nullopt;
      const auto digit = static_cast<std::uint32_t>(ch - '0');
      // Rearranged so that the test itself can't overflow: 429496729 may take a final 5, reaching
      // 4294967295, but not a 6.
      if (value > (0xFFFFFFFFu - digit) / 10u) return std::nullopt;
      value = value * 10u + digit;
    }
  }
  if (!is_xml_char(value)) return std::nullopt;
  return value;
}

std::optional<char> predefined_entity(std::string_view name) {
  if (name == "lt") return '<';
  if (name == "gt") return '>';
  if (name == "amp") return '&';
  if (name == "quot") return '"';
  if (name == "apos") return '\'';
  return std::nullopt;
}

const char* resolve_reference(std::string_view name, std::uint32_t& out) {
  if (name.empty()) return "undefined_entity";
  if (name[0] == '#') {
    auto v = char_ref_value(name.substr(1));
    if (!v) return "invalid_char_ref";
    out = *v;
    return nullptr;
  }
  auto e = predefined_entity(name);
  if (!e) return "undefined_entity";
  out = static_cast<unsigned char>(*e);
  return nullptr;
}

const char* normalize_attribute_value_into(std::string_view raw, char* out, std::size_t& written) {
  written = 0;
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (b == '&') {
      const auto semi = raw.find(';', i + 1);
      if (semi == std::string_view::npos) return "malformed_xml";
      std::uint32_t c = 0;
      if (const char* reason = resolve_reference(raw.substr(i + 1, semi - i - 1), c)) return reason;
      // A resolved character is written as it is and not looked at again: "&#10;" stays a line
      // feed, though a literal one becomes a space, and "&amp;lt;" gives "&lt;". Output can't
      // outgrow the input, since even "&#x10000;" spends 9 bytes on 4.
      written += encode_utf8(c, out + written);
      i = semi + 1;
      continue;
    }
    if (b == 0x9 || b == 0xA) {
      out[written++] = ' ';
      ++i;
      continue;
    }
    if (b == 0xD) {
      out[written++] = ' ';
      ++i;
      // The LF of a CR LF pair is swallowed here, or it would add a second space on the next
      // round.
      if (i < raw.size() && raw[i] == '\n') ++i;
      continue;
    }
    if (b < 0x80) {
      if (b < 0x20) return "invalid_xml_char";
      out[written++] = static_cast<char>(b);
      ++i;
      continue;
    }
    auto d = decode_utf8(raw.substr(i));
    // The event reader hands over valid UTF-8 only; a stray byte here is
    // refused the same way as a bad character.
    if (!d) return "invalid_utf8";
    if (!is_xml_char(d->code_point)) return "invalid_xml_char";
    for (std::size_t k = 0; k < d->length; ++k) out[written++] = raw[i + k];
    i += d->length;
  }
  return nullptr;
}

}  // namespace tovren::xml
