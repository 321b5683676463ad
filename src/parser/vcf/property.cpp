// Parsing and decoding of one property line. Every copy is charged to the
// read's budget; the working reserve of twice the line's length is held
// while the line is parsed and returned on every path.
#include "parser/vcf/property.h"

#include <string>

#include "parser/vcf/parameters.h"
#include "parser/vcf/qp.h"
#include "parser/vcf/text.h"

namespace tovren::vcf {
namespace {

// Turns one logical line into a property whose texts are charged to the budget, or into a
// malformed-line defect. The line is cut at its first ':' and its parts are copied; the charset
// and encoding parameters then decide whether the value is kept as written, decoded from
// QUOTED-PRINTABLE or left undecoded. An N value that has a decoded text is also cut into five
// components, taken from the raw text. Decoding problems are collected as defects while parsing
// goes on, but a refused charge or an overlong value ends it with an error. Two scope guards give
// charges back on the way out.
enum class CharsetState : std::uint8_t { None, Utf8, Defect };

// Judges the bytes that the escapes produced, not the escaped text. Without a CHARSET even
// well-formed UTF-8 is refused: =C3=A9 gives the bytes C3 A9 and so NonAsciiWithoutCharset, while
// the same value with CHARSET=UTF-8 passes. A lone =C3 under UTF-8 gives DecodedNotUtf8.
std::optional<DefectKind> decode_value_bytes(std::string_view bytes, CharsetState charset) {
  if (charset == CharsetState::None && !is_ascii_text(bytes))
    return DefectKind::NonAsciiWithoutCharset;
  if (!is_utf8(bytes)) return DefectKind::DecodedNotUtf8;
  return std::nullopt;
}

// Changes only the bytes a to z, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through untouched.
std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// Returns the working reserve on every path.
class WorkReserve {
 public:
  // Takes over a charge of `work` bytes that the caller has already made. Building it before that
  // charge succeeds would release bytes that were never counted.
  WorkReserve(MemoryBudget& budget, std::uint64_t work) : budget_(budget), work_(work) {}
  WorkReserve(const WorkReserve&) = delete;
  WorkReserve& operator=(const WorkReserve&) = delete;
  ~WorkReserve() { budget_release(budget_, work_); }

 private:
  MemoryBudget& budget_;
  std::uint64_t work_;
};

// Returns the charges of a partly built property unless it is handed over.
class PropertyGuard {
 public:
  // Must be declared after the property it watches, so that it is destroyed first and still finds
  // the property alive.
  PropertyGuard(MemoryBudget& budget, CardProperty& property) : budget_(budget), property_(&property) {}
  PropertyGuard(const PropertyGuard&) = delete;
  PropertyGuard& operator=(const PropertyGuard&) = delete;
  ~PropertyGuard() {
    if (property_) property_->release(budget_);
  }
  void dismiss() { property_ = nullptr; }

 private:
  MemoryBudget& budget_;
  CardProperty* property_;
};

}  // namespace

std::string_view defect_kind_name(DefectKind kind) {
  switch (kind) {
    case DefectKind::MalformedLine: return "malformed_line";
    case DefectKind::BadQuotedPrintable: return "bad_quoted_printable";
    case DefectKind::DecodedNotUtf8: return "decoded_not_utf8";
    case DefectKind::NonAsciiWithoutCharset: return "non_ascii_without_charset";
    case DefectKind::UnsupportedCharset: return "unsupported_charset";
    case DefectKind::ConflictingCharset: return "conflicting_charset";
    case DefectKind::UnsupportedValueEncoding: return "unsupported_value_encoding";
    case DefectKind::ConflictingEncoding: return "conflicting_encoding";
    case DefectKind::TooManyNameComponents: return "too_many_name_components";
  }
  // Reached only by a value outside the enumeration; each listed kind returns inside the switch.
  return "malformed_line";
}

// Has to cover the same texts as release(); a new BudgetedText member belongs in both.
std::uint64_t CardProperty::charged() const {
  std::uint64_t total = logical_line_raw.charged() + name_raw.charged() +
                        recognized_name.charged() + parameters_raw.charged() +
                        raw_value.charged();
  if (decoded_value) total += decoded_value->charged();
  if (n_components)
    for (const BudgetedText& c : *n_components) total += c.charged();
  return total;
}

// A second call is harmless: each text's charge is zero after the first, and the optionals are
// empty.
void CardProperty::release(MemoryBudget& budget) {
  logical_line_raw.release(budget);
  name_raw.release(budget);
  recognized_name.release(budget);
  parameters_raw.release(budget);
  raw_value.release(budget);
  if (decoded_value) decoded_value->release(budget);
  decoded_value.reset();
  if (n_components)
    for (BudgetedText& c : *n_components) c.release(budget);
  n_components.reset();
}

bool is_recognized_property_name(std::string_view name) {
  for (std::string_view known : {"FN", "N", "TEL", "ORG", "VERSION"})
    if (equals_ascii_nocase(name, known)) return true;
  return false;
}

std::expected<ParsedLine, VcfError> parse_property_line(std::string_view line,
                                                        std::uint32_t start_line,
                                                        std::uint32_t ordinal,
                                                        MemoryBudget& budget) {
  const VcfLocation here = VcfLocation::at_line(start_line);
  const std::uint64_t work = 2 * static_cast<std::uint64_t>(line.size());
  // The reserve is charged before any copying, so a line that the budget cannot carry fails before
  // the property is begun.
  if (!budget_charge(budget, work)) return std::unexpected(VcfError::memory(budget, here));
  WorkReserve reserve(budget, work);

  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return PropertyDefect{DefectKind::MalformedLine, start_line, 0};
  const TextSplit head = split_at_first_semicolon(line.substr(0, colon));
  const std::string_view name = head.before;
  // Drops a group prefix by cutting after the last dot: "item1.TEL" gives "TEL". A name that ends
  // in a dot, such as "item1.", leaves nothing and is malformed, as is a line that starts with
  // ':'.
  const std::size_t dot = name.rfind('.');
  const std::string_view bare_name = dot == std::string_view::npos ? name : name.substr(dot + 1);
  if (bare_name.empty()) return PropertyDefect{DefectKind::MalformedLine, start_line, 0};
  const std::string_view parameters = head.after;
  const std::string_view raw_value = line.substr(colon + 1);
  const std::string recognized = ascii_upper(bare_name);

  ParsedProperty parsed;
  CardProperty& p = parsed.property;
  // From here each early return gives back whatever the property has been charged so far,
  // including a half-finished set of copies.
  PropertyGuard guard(budget, p);
  p.ordinal = ordinal;
  p.start_line = start_line;
  auto memory_error = [&] { return std::unexpected(VcfError::memory(budget, here)); };
  if (!p.logical_line_raw.append(budget, line) || !p.name_raw.append(budget, name) ||
      !p.recognized_name.append(budget, recognized) ||
      !p.parameters_raw.append(budget, parameters) || !p.raw_value.append(budget, raw_value))
    return memory_error();

  // The unescaped name and value of every parameter, copied under the budget.
  std::size_t pos = 0;
  // The copies are dropped within the same round, so at most one parameter's name and value are
  // charged at a time. What remains is the knowledge that the budget could hold them.
  while (auto segment = next_parameter_segment(parameters, pos)) {
    const ParameterParts parts = split_parameter(*segment);
    BudgetedText name_copy, value_copy;
    const bool ok = (!parts.name || name_copy.append(budget, unescape_semicolons(*parts.name))) &&
                    value_copy.append(budget, unescape_semicolons(parts.value));
    // Both are released before `ok` is tested, so a refused charge leaves neither behind. A copy
    // that was never filled has a zero charge.
    name_copy.release(budget);
    value_copy.release(budget);
    if (!ok) return memory_error();
  }

  auto defect = [&](DefectKind kind) {
    parsed.defects.push_back(PropertyDefect{kind, start_line, ordinal});
  };

  CharsetState charset = CharsetState::None;
  const ParameterAgreement cs = charset_parameter(parameters);
  if (cs.state == ParameterAgreement::State::Conflicting) {
    defect(DefectKind::ConflictingCharset);
    charset = CharsetState::Defect;
  } else if (cs.state == ParameterAgreement::State::One) {
    if (equals_ascii_nocase(cs.value, "utf-8")) {
      charset = CharsetState::Utf8;
    } else {
      defect(DefectKind::UnsupportedCharset);
      charset = CharsetState::Defect;
    }
  }

  // At most one of the two flags becomes true. If both stay false, as with conflicting encodings
  // or BASE64 on a TEL, the value remains undecoded and only raw_value holds it.
  bool plain = false;
  bool quoted_printable = false;
  const ParameterAgreement enc = encoding_parameter(parameters);
  if (enc.state == ParameterAgreement::State::Conflicting) {
    defect(DefectKind::ConflictingEncoding);
  } else if (enc.state == ParameterAgreement::State::None || equals_ascii_nocase(enc.value, "7BIT") ||
             equals_ascii_nocase(enc.value, "8BIT")) {
    plain = true;
  } else if (equals_ascii_nocase(enc.value, "QUOTED-PRINTABLE")) {
    quoted_printable = true;
  } else if (is_recognized_property_name(bare_name)) {
    defect(DefectKind::UnsupportedValueEncoding);
  } else {
    plain = true;  // an unrecognised property keeps an encoded value as written
  }

  if (plain) {
    if (charset == CharsetState::None && !is_ascii_text(raw_value)) {
      defect(DefectKind::NonAsciiWithoutCharset);
    } else {
      p.decoded_value.emplace();
      if (!p.decoded_value->append(budget, raw_value)) return memory_error();
    }
  } else if (quoted_printable && charset != CharsetState::Defect) {
    // Decodes into a local text, so p.decoded_value is set only once the bytes have passed both
    // checks. The guard does not know this local, which is why each failing branch releases it by
    // hand.
    BudgetedText decoded;
    const QpResult qp = decode_quoted_printable(raw_value, decoded, budget);
    if (qp == QpResult::BudgetRefused) {
      decoded.release(budget);
      return memory_error();
    }
    if (qp == QpResult::BadEscape) {
      decoded.release(budget);
      defect(DefectKind::BadQuotedPrintable);
    } else if (auto bad = decode_value_bytes(decoded.view(), charset)) {
      decoded.release(budget);
      defect(*bad);
    } else {
      // The move hands the charge to the property, and the guard covers it from now on.
      p.decoded_value.emplace(std::move(decoded));
    }
  }

  // Measures UTF-16 units, not bytes: exactly 32,767 units pass and 32,768 fail. Unlike a defect,
  // this gives up the whole property.
  auto too_long = [&](std::string_view text) { return utf16_length(text) > VcfLimits::kValueUtf16Units; };
  auto length_error = [&] {
    return std::unexpected(
        VcfError::with_limit(VcfLimits::kValueUtf16Units, VcfLimitKind::ValueUtf16Units, here));
  };
  if (p.decoded_value && too_long(p.decoded_value->view())) return length_error();

  if (recognized == "N" && p.decoded_value) {
    std::array<std::string_view, 5> pieces{};
    std::size_t count = 0;
    std::size_t at = 0;
    bool too_many = false;
    // Cuts the raw value rather than the decoded one, so a semicolon written as =3B does not
    // separate: "A=3BB;C" gives the pieces "A=3BB" and "C", decoded to "A;B" and "C".
    while (auto segment = next_parameter_segment(raw_value, at)) {
      // Tested before storing, so a sixth segment sets the flag instead of writing past the array;
      // five segments are still accepted.
      if (count == 5) {
        too_many = true;
        break;
      }
      pieces[count++] = *segment;
    }
    if (too_many) {
      defect(DefectKind::TooManyNameComponents);
    } else {
      std::array<BudgetedText, 5> components;
      // These components are outside the guard until they are moved into the property, so each
      // failing path below has to call this first.
      auto drop = [&] {
        for (BudgetedText& c : components) c.release(budget);
      };
      bool decoded_all = true;
      // Visits all five slots even when fewer pieces were found: "Doe;Jane" fills the first two
      // and leaves three empty texts.
      for (std::size_t i = 0; i < 5 && decoded_all; ++i) {
        std::string value;
        if (quoted_printable) {
          BudgetedText bytes;
          const QpResult qp = decode_quoted_printable(pieces[i], bytes, budget);
          if (qp == QpResult::BudgetRefused) {
            bytes.release(budget);
            drop();
            return memory_error();
          }
          if (qp == QpResult::BadEscape) {
            defect(DefectKind::BadQuotedPrintable);
            decoded_all = false;
          } else if (auto bad = decode_value_bytes(bytes.view(), charset)) {
            defect(*bad);
            decoded_all = false;
          } else {
            // Unescaping comes after decoding, so a backslash written as =5C before a semicolon is
            // also removed.
            value = unescape_semicolons(bytes.view());
          }
          bytes.release(budget);
          if (!decoded_all) break;
        } else {
          value = unescape_semicolons(pieces[i]);
        }
        if (too_long(value)) {
          drop();
          return length_error();
        }
        if (!components[i].append(budget, value)) {
          drop();
          return memory_error();
        }
      }
      if (decoded_all) {
        p.n_components.emplace(std::move(components));
      } else {
        drop();
      }
    }
  }

  // The property is complete, so its charges now pass to the caller with the moved result.
  guard.dismiss();
  return ParsedLine(std::move(parsed));
}

}  // namespace tovren::vcf
