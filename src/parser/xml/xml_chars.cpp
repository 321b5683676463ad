// Character-level tests of the XML layer (see xml_chars.h).
#include "parser/xml/xml_chars.h"

#include <array>

namespace tovren::xml {

// Decodes, encodes and classifies characters for the XML layer. decode_utf8 is the one strict
// decoder: the text scan, the white space walk and the name tests all call it for what their ASCII
// shortcuts don't settle, so they agree on what is well-formed. encode_utf8 is its inverse and
// checks nothing, so its callers must pass a valid code point.
std::optional<DecodedChar> decode_utf8(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  const auto b0 = static_cast<unsigned char>(bytes[0]);
  if (b0 < 0x80) return DecodedChar{b0, 1};
  std::size_t len;
  std::uint32_t c;
  std::uint32_t min;
  // Leads C0 and C1 could only start overlong forms of ASCII, and leads above F4 only values
  // beyond U+10FFFF, so both fall through to the refusal.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1Fu;
    min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0Fu;
    min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07u;
    min = 0x10000;
  } else {
    return std::nullopt;
  }
  if (bytes.size() < len) return std::nullopt;
  for (std::size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if ((b & 0xC0u) != 0x80u) return std::nullopt;
    // Each continuation byte adds 6 bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    c = (c << 6) | (b & 0x3Fu);
  }
  // The lead test can't catch these: E0 80 AF decodes to 0x2F, below the minimum 0x800, ED A0 80
  // to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return DecodedChar{c, len};
}

TextScan scan_xml_text(std::string_view bytes) {
  bool bad_char = false;
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  while (i < n) {
    // ASCII fast path, eight bytes at a time when none has the top bit set
    // and none is a control character.
    while (i + 8 <= n) {
      std::uint64_t w = 0;
      for (int k = 0; k < 8; ++k) w |= static_cast<std::uint64_t>(p[i + static_cast<std::size_t>(k)]) << (8 * k);
      const std::uint64_t high = w & 0x8080808080808080ull;
      // A byte below 0x20 has bits 5 and 6 clear.
      const std::uint64_t low = (~w & 0x6060606060606060ull);
      // Bit 5 survives only where bits 5 and 6 of the byte are both clear: 0x0A gives 0x60 & 0x30
      // & 0x20 = 0x20, while 'A' (0x41) gives 0x20 & 0x10 = 0. The shift never carries a bit into
      // a neighbouring byte.
      const std::uint64_t control = (low & (low >> 1) & 0x2020202020202020ull);
      // Tab, LF and CR also stop the fast path; the code below accepts them one byte at a time,
      // then the fast path is tried again.
      if (high != 0 || control != 0) break;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = p[i];
    if (b < 0x80) {
      // The scan goes on after a bad character, since malformed UTF-8 further along must still
      // win.
      if (b < 0x20 && b != 0x9 && b != 0xA && b != 0xD) bad_char = true;
      ++i;
      continue;
    }
    auto d = decode_utf8(bytes.substr(i));
    if (!d) return TextScan::InvalidUtf8;
    if (!is_xml_char(d->code_point)) bad_char = true;
    i += d->length;
  }
  return bad_char ? TextScan::InvalidChar : TextScan::Ok;
}

bool is_xml_whitespace_only(std::string_view text) {
  std::size_t pos = 0;
  return !skip_xml_whitespace(text, pos);
}

bool skip_xml_whitespace(std::string_view text, std::size_t& pos) {
  while (pos < text.size()) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b == 0x20 || b == 0x9 || b == 0xA || b == 0xD) {
      ++pos;
      continue;
    }
    // Any other character ends the walk; step over the whole of it.
    auto d = decode_utf8(text.substr(pos));
    // A malformed byte counts as one character, so pos moves forward even on invalid input.
    pos += d ? d->length : 1;
    return true;
  }
  return false;
}

namespace {

bool is_name_start(std::uint32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool is_name_char(std::uint32_t c) {
  if (is_name_start(c)) return true;
  if (c < 0x80) return c == '-' || c == '.' || (c >= '0' && c <= '9');
  return c == 0xB7 || (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool is_ncname(std::string_view name) {
  if (name.empty()) return false;
  // Names of ASCII letters, digits, "_", "-" and "." are decided here; any
  // other byte takes the whole name through the character walk below.
  {
    std::size_t k = 0;
    if (kAsciiNameBytes[static_cast<unsigned char>(name[0])] == 1) {
      k = 1;
      while (k < name.size() && kAsciiNameBytes[static_cast<unsigned char>(name[k])] != 0) ++k;
    }
    // Falling short here is not yet a refusal: a name with a non-ASCII letter stops early too, and
    // the walk below decides. For "a:b" the walk then refuses the colon.
    if (k == name.size()) return true;
  }
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    auto d = decode_utf8(name.substr(i));
    if (!d) return false;
    if (first ? !is_name_start(d->code_point) : !is_name_char(d->code_point)) return false;
    first = false;
    i += d->length;
  }
  return true;
}

bool is_qname(std::string_view name) {
  const auto colon = name.find(':');
  if (colon == std::string_view::npos) return is_ncname(name);
  // A second colon lands in the local part, where is_ncname refuses it; an empty side, as in ":a"
  // or "a:", fails as an empty name.
  return is_ncname(name.substr(0, colon)) && is_ncname(name.substr(colon + 1));
}

std::size_t encode_utf8(std::uint32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void append_utf8(std::string& out, std::uint32_t c) {
  char buf[4];
  // The arguments are evaluated before append runs, so buf is filled by the time it is copied.
  out.append(buf, encode_utf8(c, buf));
}

}  // namespace tovren::xml
