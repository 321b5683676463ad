// One vCard property line parsed into its raw texts, its recognised name,
// its parameter text and its decoded value (with the five components of N).
// Decoding problems never stop a read: they leave the property without a
// decoded value (or without N components) and are reported as defects. Only
// resource limits are errors.
//
// Every text of a CardProperty is charged to the read's budget; the owner
// returns the charges with release() before dropping it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "parser/vcf/vcf_budget.h"
#include "parser/vcf/vcf_error.h"

namespace tovren::vcf {

enum class DefectKind : std::uint8_t {
  MalformedLine = 0,
  BadQuotedPrintable = 1,
  DecodedNotUtf8 = 2,
  NonAsciiWithoutCharset = 3,
  UnsupportedCharset = 4,
  ConflictingCharset = 5,
  UnsupportedValueEncoding = 6,
  ConflictingEncoding = 7,
  TooManyNameComponents = 8,
};

std::string_view defect_kind_name(DefectKind kind);

struct PropertyDefect {
  DefectKind kind = DefectKind::MalformedLine;
  std::uint32_t line = 0;
  std::uint32_t ordinal = 0;  // 0 for MalformedLine (the line is no property)
  friend bool operator==(const PropertyDefect&, const PropertyDefect&) = default;
};

// Indexes of the N components, in the order the value writes them.
enum NComponent : std::size_t { kNFamily = 0, kNGiven, kNMiddle, kNPrefix, kNSuffix };

struct CardProperty {
  BudgetedText logical_line_raw;
  BudgetedText name_raw;         // before the first ';' of the text before ':', group included
  BudgetedText recognized_name;  // after the last '.', ASCII upper-cased; never empty
  BudgetedText parameters_raw;   // between that ';' and the first ':'
  BudgetedText raw_value;        // after the first ':'
  std::optional<BudgetedText> decoded_value;
  std::optional<std::array<BudgetedText, 5>> n_components;
  std::uint32_t ordinal = 0;
  std::uint32_t start_line = 0;

  CardProperty() = default;
  CardProperty(const CardProperty&) = delete;
  CardProperty& operator=(const CardProperty&) = delete;
  CardProperty(CardProperty&&) noexcept = default;
  CardProperty& operator=(CardProperty&&) noexcept = default;

  std::uint64_t charged() const;
  void release(MemoryBudget& budget);
};

struct ParsedProperty {
  CardProperty property;
  std::vector<PropertyDefect> defects;  // at most a few per line
};

// Either the property with its defects, or the MalformedLine defect of a
// line that is no property.
using ParsedLine = std::variant<ParsedProperty, PropertyDefect>;

// True for FN, N, TEL, ORG and VERSION, ignoring ASCII case.
bool is_recognized_property_name(std::string_view name);

// Parses one logical line of a card. On an error every charge made for the
// line has been returned.
std::expected<ParsedLine, VcfError> parse_property_line(std::string_view line,
                                                        std::uint32_t start_line,
                                                        std::uint32_t ordinal,
                                                        MemoryBudget& budget);

}  // namespace tovren::vcf
