// XML text forms (see xml_text.h). One pass per text: the bytes are
// validated, counted and escaped together; runs of bytes that need nothing
// are copied in one piece.
#include "infrastructure/xlsx_export/xlsx_writer/xml_text.h"

#include <array>
#include <charconv>
#include <cstring>

#include "parser/xml/xml_chars.h"

namespace tovren::xlsx_export {

using namespace std::string_view_literals;

namespace {

enum class Mode : std::uint8_t { Content, Attribute };

// 0: copy as it is; 1: needs an escape; 2: a control XML refuses;
// 3: the lead byte of a longer UTF-8 sequence (or an invalid byte).
constexpr std::array<std::uint8_t, 256> byte_classes(Mode mode) {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[static_cast<std::size_t>(c)] = 2;
  for (int c = 0x80; c < 0x100; ++c) t[static_cast<std::size_t>(c)] = 3;
  t['\t'] = mode == Mode::Attribute ? 1 : 0;
  t['\n'] = mode == Mode::Attribute ? 1 : 0;
  t['\r'] = 1;
  t['&'] = t['<'] = t['>'] = 1;
  if (mode == Mode::Attribute) t['"'] = 1;
  return t;
}

constexpr auto kContentClasses = byte_classes(Mode::Content);
constexpr auto kAttributeClasses = byte_classes(Mode::Attribute);

std::string hex4(std::uint32_t c) {
  char buf[8];
  auto end = std::to_chars(buf, buf + sizeof buf, c, 16).ptr;
  std::string digits(buf, end);
  for (char& ch : digits) {
    if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
  }
  while (digits.size() < 4) digits.insert(digits.begin(), '0');
  return digits;
}

std::string count_text(std::size_t n) {
  char buf[24];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, n).ptr);
}

std::unexpected<WriteError> refuse_char(std::uint32_t c, std::size_t position) {
  return write_error(WriteError::Kind::InvalidText,
                     "the text holds U+" + hex4(c) + " at character " + count_text(position) +
                         ", which XML cannot carry");
}

std::unexpected<WriteError> refuse_utf8(std::size_t byte) {
  return write_error(WriteError::Kind::InvalidText, "the text is not valid UTF-8 at byte " + count_text(byte + 1));
}

std::string_view escape_of(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\t': return "&#9;";
    case '\n': return "&#10;";
    case '\r': return "&#13;";
    default: return {};
  }
}

// Appends the escaped form of `text`; counts its UTF-16 units into `units`
// and its characters before it into `chars` (for messages).
// Whether none of the eight bytes needs a look in element content: all
// ASCII, none a control, none of "&", "<", ">".
bool plain_content_word(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHighs) != 0; };
  if ((w & kHighs) != 0) return false;
  if (((w - 0x20 * kOnes) & ~w & kHighs) != 0) return false;  // a byte below 0x20
  return !has_zero(w ^ ('&' * kOnes)) && !has_zero(w ^ ('<' * kOnes)) && !has_zero(w ^ ('>' * kOnes));
}

WriteStatus escape_into(std::string& out, std::string_view text, Mode mode, std::size_t& units, std::size_t& chars) {
  const bool content = mode == Mode::Content;
  const auto& classes = content ? kContentClasses : kAttributeClasses;
  std::size_t plain_start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    if (content) {
      // Eight plain bytes at a time, the common case of Latin text and digits.
      while (i + 8 <= text.size()) {
        std::uint64_t w;
        std::memcpy(&w, text.data() + i, 8);
        if (!plain_content_word(w)) break;
        i += 8;
        units += 8;
        chars += 8;
      }
      if (i >= text.size()) break;
    }
    const auto b = static_cast<unsigned char>(text[i]);
    const std::uint8_t cls = classes[b];
    if (cls == 0) {
      ++i;
      ++units;
      ++chars;
      continue;
    }
    if (cls == 3) {
      // Two-byte characters (U+0080 to U+07FF: Arabic among them) are all
      // XML characters; they need no more than a well-formed pair.
      if (b >= 0xC2 && b <= 0xDF && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
        i += 2;
        ++units;
        ++chars;
        continue;
      }
      auto d = xml::decode_utf8(text.substr(i));
      if (!d) return refuse_utf8(i);
      if (!xml::is_xml_char(d->code_point)) return refuse_char(d->code_point, chars + 1);
      i += d->length;
      units += d->code_point > 0xFFFF ? 2u : 1u;
      ++chars;
      continue;
    }
    if (cls == 2) return refuse_char(b, chars + 1);
    out.append(text.substr(plain_start, i - plain_start));
    out.append(escape_of(text[i]));
    ++i;
    ++units;
    ++chars;
    plain_start = i;
  }
  out.append(text.substr(plain_start));
  return {};
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Whether `text` holds "_x", four hexadecimal digits and "_" at `at`.
bool escape_lookalike_at(std::string_view text, std::size_t at) {
  if (at + 7 > text.size()) return false;
  return text[at] == '_' && text[at + 1] == 'x' && is_hex(text[at + 2]) && is_hex(text[at + 3]) &&
         is_hex(text[at + 4]) && is_hex(text[at + 5]) && text[at + 6] == '_';
}

bool is_edge_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

WriteStatus append_run(std::string& out, std::string_view run, std::size_t& units, std::size_t& chars) {
  const bool preserve = !run.empty() && (is_edge_space(run.front()) || is_edge_space(run.back()));
  out.append(preserve ? "<t xml:space=\"preserve\">"sv : "<t>"sv);
  if (auto r = escape_into(out, run, Mode::Content, units, chars); !r) return r;
  out.append("</t>"sv);
  return {};
}

WriteStatus append_escaped(std::string& out, std::string_view text, Mode mode) {
  const std::size_t mark = out.size();
  std::size_t units = 0;
  std::size_t chars = 0;
  if (auto r = escape_into(out, text, mode, units, chars); !r) {
    out.resize(mark);
    return r;
  }
  return {};
}

}  // namespace

WriteStatus append_xml_text(std::string& out, std::string_view text) { return append_escaped(out, text, Mode::Content); }

WriteStatus append_xml_attribute(std::string& out, std::string_view text) {
  return append_escaped(out, text, Mode::Attribute);
}

WriteStatus append_inline_string(std::string& out, std::string_view text) {
  const std::size_t mark = out.size();
  std::size_t units = 0;
  std::size_t chars = 0;
  auto fail = [&](WriteError e) -> WriteStatus {
    out.resize(mark);
    return std::unexpected(std::move(e));
  };
  // Cut just after the underscore of every escape lookalike.
  std::size_t cut = text.find("_x");
  while (cut != std::string_view::npos && !escape_lookalike_at(text, cut)) cut = text.find("_x", cut + 1);
  if (cut == std::string_view::npos) {
    // One run, the common case, in as few pieces as possible.
    const bool preserve = !text.empty() && (is_edge_space(text.front()) || is_edge_space(text.back()));
    out.append(preserve ? "<is><t xml:space=\"preserve\">"sv : "<is><t>"sv);
    if (auto r = escape_into(out, text, Mode::Content, units, chars); !r) return fail(std::move(r.error()));
    out.append("</t></is>"sv);
  } else {
    out.append("<is>"sv);
    std::size_t start = 0;
    while (cut != std::string_view::npos) {
      out.append("<r>"sv);
      if (auto r = append_run(out, text.substr(start, cut + 1 - start), units, chars); !r) {
        return fail(std::move(r.error()));
      }
      out.append("</r>"sv);
      start = cut + 1;
      cut = text.find("_x", start);
      while (cut != std::string_view::npos && !escape_lookalike_at(text, cut)) cut = text.find("_x", cut + 1);
    }
    out.append("<r>"sv);
    if (auto r = append_run(out, text.substr(start), units, chars); !r) return fail(std::move(r.error()));
    out.append("</r></is>"sv);
  }
  if (units > kMaxCellTextUnits) {
    return fail(WriteError{WriteError::Kind::InvalidText,
                           "the text holds " + count_text(units) + " UTF-16 units; a cell holds at most 32767"});
  }
  return {};
}

}  // namespace tovren::xlsx_export
