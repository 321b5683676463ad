// The parameter text of a vCard property line (between the name and the
// value): its segments, names and values, the escaped semicolon, and the
// ENCODING and CHARSET parameters that decide how a value is decoded.
// All comparisons of parameter names and tokens ignore ASCII case only.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "parser/vcf/vcf_budget.h"
#include "parser/vcf/vcf_error.h"

namespace tovren::vcf {

struct TextSplit {
  std::string_view before;
  std::string_view after;
};

// Splits at the first ';' (the whole text and an empty text without one).
TextSplit split_at_first_semicolon(std::string_view text);

// Walks `text` from `pos`, cutting at each ';' not preceded by a backslash.
// Gives the next segment and moves `pos` past its cut, or nullopt once the
// text is used up (an empty text has no segment).
std::optional<std::string_view> next_parameter_segment(std::string_view text, std::size_t& pos);

struct ParameterParts {
  std::optional<std::string_view> name;  // absent for a bare value
  std::string_view value;
};

// Cuts a segment at its first '='; without '=' the segment is a bare value.
ParameterParts split_parameter(std::string_view segment);

// Replaces each backslash immediately followed by ';' with ';'; every other
// backslash stays.
std::string unescape_semicolons(std::string_view text);

// The ENCODING value of a parameter (unescaped), or a bare value that is
// 7BIT, 8BIT, BASE64 or QUOTED-PRINTABLE; nullopt for any other parameter.
std::optional<std::string> encoding_token(const ParameterParts& parameter);

// Agreement of the values of one parameter kind over a whole parameter text.
struct ParameterAgreement {
  enum class State : std::uint8_t { None, One, Conflicting };
  State state = State::None;
  std::string value;  // the one value, as first written (unescaped)
};

// CHARSET values (unescaped), equal when they match ignoring ASCII case.
ParameterAgreement charset_parameter(std::string_view parameters);

// The encoding tokens of all parameters, equal ignoring ASCII case.
ParameterAgreement encoding_parameter(std::string_view parameters);

// True when some parameter's encoding token is QUOTED-PRINTABLE. Charges
// twice the parameter text's length for its work while it runs; a refused
// charge is the memory error at `line`.
std::expected<bool, VcfError> declares_quoted_printable(std::string_view parameters,
                                                        MemoryBudget& budget,
                                                        std::uint32_t line);

}  // namespace tovren::vcf
