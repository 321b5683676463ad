// Parameter segments, escapes and the ENCODING/CHARSET agreement rules.
#include "parser/vcf/parameters.h"

#include "parser/vcf/text.h"

namespace tovren::vcf {

TextSplit split_at_first_semicolon(std::string_view text) {
  const std::size_t at = text.find(';');
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

// `pos` is the caller's cursor: it starts at 0, and size + 1 marks the end. "A;" gives "A" with
// pos 2, then an empty segment with pos 3, then nullopt. An empty text has no segments.
std::optional<std::string_view> next_parameter_segment(std::string_view text, std::size_t& pos) {
  if (pos >= text.size()) {
    // A text ending in a cut has an empty last segment.
    if (pos == text.size() && pos > 0 && text[pos - 1] == ';' &&
        (pos < 2 || text[pos - 2] != '\\')) {
      pos = text.size() + 1;
      return std::string_view{};
    }
    return std::nullopt;
  }
  const std::size_t start = pos;
  for (std::size_t i = start; i < text.size(); ++i) {
    // A semicolon after a backslash does not cut, so "A\;B" is one segment, still escaped.
    if (text[i] == ';' && (i == 0 || text[i - 1] != '\\')) {
      pos = i + 1;
      return text.substr(start, i - start);
    }
  }
  pos = text.size() + 1;
  return text.substr(start);
}

// The first '=' cuts, so "A=B=C" has the value "B=C". Without one the name is absent, which
// encoding_token treats as a bare value.
ParameterParts split_parameter(std::string_view segment) {
  const std::size_t eq = segment.find('=');
  if (eq == std::string_view::npos) return {std::nullopt, segment};
  return {segment.substr(0, eq), segment.substr(eq + 1)};
}

std::string unescape_semicolons(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ';') {
      out.push_back(';');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A named ENCODING gives its value whatever it is, but a bare parameter counts just when it is one
// of the four known encodings. "HOME" is therefore no encoding.
std::optional<std::string> encoding_token(const ParameterParts& parameter) {
  if (parameter.name) {
    if (equals_ascii_nocase(unescape_semicolons(*parameter.name), "ENCODING"))
      return unescape_semicolons(parameter.value);
    return std::nullopt;
  }
  std::string bare = unescape_semicolons(parameter.value);
  for (std::string_view known : {"7BIT", "8BIT", "BASE64", "QUOTED-PRINTABLE"})
    if (equals_ascii_nocase(bare, known)) return bare;
  return std::nullopt;
}

namespace {

// Repeats that differ in letter case agree, and the first spelling is kept. "UTF-8" then "utf-8"
// stays One, and a later "ASCII" makes it Conflicting, which no further value undoes.
void agree(ParameterAgreement& agreement, std::string value) {
  switch (agreement.state) {
    case ParameterAgreement::State::None:
      agreement.state = ParameterAgreement::State::One;
      agreement.value = std::move(value);
      break;
    case ParameterAgreement::State::One:
      if (!equals_ascii_nocase(agreement.value, value)) {
        agreement.state = ParameterAgreement::State::Conflicting;
        agreement.value.clear();
      }
      break;
    case ParameterAgreement::State::Conflicting:
      break;
  }
}

}  // namespace

ParameterAgreement charset_parameter(std::string_view parameters) {
  ParameterAgreement result;
  std::size_t pos = 0;
  while (auto segment = next_parameter_segment(parameters, pos)) {
    const ParameterParts parts = split_parameter(*segment);
    // A bare value does not count here, unlike in encoding_parameter.
    if (parts.name && equals_ascii_nocase(unescape_semicolons(*parts.name), "CHARSET"))
      agree(result, unescape_semicolons(parts.value));
  }
  return result;
}

ParameterAgreement encoding_parameter(std::string_view parameters) {
  ParameterAgreement result;
  std::size_t pos = 0;
  while (auto segment = next_parameter_segment(parameters, pos))
    if (auto token = encoding_token(split_parameter(*segment))) agree(result, std::move(*token));
  return result;
}

// One match is enough, even beside another encoding: "BASE64;QUOTED-PRINTABLE" is true here but
// Conflicting in encoding_parameter.
std::expected<bool, VcfError> declares_quoted_printable(std::string_view parameters,
                                                        MemoryBudget& budget,
                                                        std::uint32_t line) {
  // Charged before the unescaped copies are made. They cover one segment at a time, so the sum is
  // sized from the whole parameter text.
  std::uint64_t work = 2 * static_cast<std::uint64_t>(parameters.size());
  if (!budget_charge(budget, work))
    return std::unexpected(VcfError::memory(budget, VcfLocation::at_line(line)));
  bool found = false;
  std::size_t pos = 0;
  while (auto segment = next_parameter_segment(parameters, pos)) {
    auto token = encoding_token(split_parameter(*segment));
    if (token && equals_ascii_nocase(*token, "QUOTED-PRINTABLE")) {
      found = true;
      // Leaves the loop instead of returning, so that the charge is given back below.
      break;
    }
  }
  budget_release(budget, work);
  return found;
}

}  // namespace tovren::vcf
