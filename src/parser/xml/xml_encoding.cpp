// Encoding detection, declaration grammar and the declared-against-detected
// test (see xml_encoding.h).
#include "parser/xml/xml_encoding.h"

#include <string>

#include "parser/xml/xml_chars.h"

namespace tovren::xml {

// Settles how a part is encoded in three steps. detect_xml_encoding guesses from the first bytes,
// parse_xml_declaration checks the declaration's grammar and extracts the encoding name, and
// check_declared_encoding compares that name with the guess. The declaration is parsed as
// single-byte text, so a UTF-16 part must be converted before the second step.
Checked<DetectedEncoding> detect_xml_encoding(std::span<const std::uint8_t> h) {
  const std::size_t n = h.size();
  auto starts = [&](std::initializer_list<std::uint8_t> sig) {
    if (n < sig.size()) return false;
    std::size_t i = 0;
    for (auto b : sig)
      if (h[i++] != b) return false;
    return true;
  };
  // These must come first: FF FE 00 00 also begins with the UTF-16 mark FF FE and would otherwise
  // be taken for little-endian UTF-16.
  if (starts({0x00, 0x00, 0xFE, 0xFF}) || starts({0xFF, 0xFE, 0x00, 0x00}) ||
      starts({0x00, 0x00, 0x00, 0x3C}) || starts({0x3C, 0x00, 0x00, 0x00}) ||
      starts({0x4C, 0x6F, 0xA7, 0x94})) {
    return {std::nullopt, "unsupported_encoding"};
  }
  // The flag stays false although a mark was found, as it is consulted for UTF-16 alone; the 3
  // bytes are still skipped.
  if (starts({0xEF, 0xBB, 0xBF})) return {DetectedEncoding{XmlEncoding::Utf8, false, 3}, nullptr};
  if (starts({0xFE, 0xFF})) return {DetectedEncoding{XmlEncoding::Utf16Be, true, 2}, nullptr};
  if (starts({0xFF, 0xFE})) return {DetectedEncoding{XmlEncoding::Utf16Le, true, 2}, nullptr};
  if (starts({0x00, 0x3C, 0x00, 0x3F})) return {DetectedEncoding{XmlEncoding::Utf16Be, false, 0}, nullptr};
  if (starts({0x3C, 0x00, 0x3F, 0x00})) return {DetectedEncoding{XmlEncoding::Utf16Le, false, 0}, nullptr};
  // Anything unrecognised, a head too short for a signature included, counts as UTF-8.
  return {DetectedEncoding{XmlEncoding::Utf8, false, 0}, nullptr};
}

namespace {

// A cursor over the declaration text.
struct Cursor {
  std::string_view text;
  std::size_t pos = 0;

  bool at_space() const { return pos < text.size() && is_xml_space(static_cast<unsigned char>(text[pos])); }
  // Skips white space; gives how many characters were skipped.
  std::size_t spaces() {
    std::size_t start = pos;
    while (at_space()) ++pos;
    return pos - start;
  }
  bool literal(std::string_view word) {
    // pos never passes the end of the text, which substr requires, and a failed match leaves it
    // unmoved, so a caller can try another word.
    if (text.substr(pos, word.size()) != word) return false;
    pos += word.size();
    return true;
  }
  bool eq() {
    spaces();
    if (!literal("=")) return false;
    spaces();
    return true;
  }
  std::optional<std::string_view> quoted() {
    if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
    const char mark = text[pos];
    // The value ends at the same kind of quote that opened it, so the other kind may occur inside.
    const auto end = text.find(mark, pos + 1);
    if (end == std::string_view::npos) return std::nullopt;
    auto value = text.substr(pos + 1, end - pos - 1);
    pos = end + 1;
    return value;
  }
};

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool valid_version(std::string_view v) {
  // At least one digit must follow "1.": "1.0" and "1.10" pass, "1." and "2.0" don't.
  if (v.size() < 3 || v.substr(0, 2) != "1.") return false;
  for (char c : v.substr(2))
    if (!is_ascii_digit(c)) return false;
  return true;
}

bool valid_encoding_name(std::string_view v) {
  if (v.empty() || !is_ascii_letter(v[0])) return false;
  for (char c : v.substr(1))
    if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

}  // namespace

Checked<std::optional<std::string_view>> parse_xml_declaration(std::string_view text) {
  const Checked<std::optional<std::string_view>> bad{std::nullopt, "malformed_xml"};
  Cursor c{text};
  if (!c.literal("<?xml")) return bad;
  if (c.spaces() == 0 || !c.literal("version") || !c.eq()) return bad;
  auto version = c.quoted();
  if (!version || !valid_version(*version)) return bad;

  std::optional<std::string_view> encoding;
  // Each optional part needs white space before it; remember where that space
  // started so that a missing part leaves it for the closing "?>".
  std::size_t before = c.pos;
  if (c.spaces() > 0 && c.literal("encoding")) {
    if (!c.eq()) return bad;
    auto name = c.quoted();
    if (!name || !valid_encoding_name(*name)) return bad;
    encoding = *name;
  } else {
    // Going back also matters for the next part: in <?xml version="1.0" standalone="yes"?> the
    // space at 19 is consumed while looking for "encoding", and without the reset "standalone"
    // would seem to lack its space.
    c.pos = before;
  }
  before = c.pos;
  if (c.spaces() > 0 && c.literal("standalone")) {
    if (!c.eq()) return bad;
    auto value = c.quoted();
    if (!value || (*value != "yes" && *value != "no")) return bad;
  } else {
    c.pos = before;
  }
  c.spaces();
  // Parts in the wrong order fail here: an "encoding" after "standalone" is left over where "?>"
  // must stand. Trailing text is refused as well.
  if (!c.literal("?>") || c.pos != text.size()) return bad;
  // The outer optional is filled even when no encoding was declared, which tells that success
  // apart from a refusal. The name is a view into text and lives no longer than it.
  return {std::optional<std::optional<std::string_view>>(encoding), nullptr};
}

const char* check_declared_encoding(std::optional<std::string_view> declared, XmlEncoding detected,
                                    bool byte_order_mark) {
  if (!declared) {
    // Without a declared name, UTF-16 is accepted only with a byte-order mark; recognising it from
    // "<?" isn't enough.
    if (detected != XmlEncoding::Utf8 && !byte_order_mark) return "encoding_mismatch";
    return nullptr;
  }
  std::string name(*declared);
  // Names compare without regard to ASCII case, so "UTF-8" and "utf-8" are equal.
  for (char& ch : name)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  const bool is8 = name == "utf-8";
  const bool is16 = name == "utf-16";
  const bool le = name == "utf-16le";
  const bool be = name == "utf-16be";
  if (!is8 && !is16 && !le && !be) return "unsupported_encoding";
  switch (detected) {
    case XmlEncoding::Utf8:
      return is8 ? nullptr : "encoding_mismatch";
    case XmlEncoding::Utf16Le:
      // Plain "utf-16" fits either byte order, while a name that states an order must match the
      // detected one.
      return (is16 || le) ? nullptr : "encoding_mismatch";
    case XmlEncoding::Utf16Be:
      return (is16 || be) ? nullptr : "encoding_mismatch";
  }
  return "encoding_mismatch";
}

}  // namespace tovren::xml
