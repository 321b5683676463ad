// The error value of the contact-card reader and its fixed limits. Every
// failure that ends a contact read is one VcfError: a finding code, a detail
// (a static snake_case reason or a limit with its kind) and the place in the
// file it concerns (nothing, a physical line, or a card).
#pragma once

#include <cstdint>
#include <string_view>

#include "parser/vcf/vcf_budget.h"

namespace tovren::vcf {

enum class VcfLimitKind : std::uint8_t {
  MemoryBudget,
  InputBytes,
  PhysicalLineBytes,
  LogicalLineBytes,
  ValueUtf16Units,
  Cards,
  PropertiesPerCard,
};

// The snake_case name a source failure carries for the limit kind.
std::string_view vcf_limit_name(VcfLimitKind kind);

// Fixed for every contact read; tests may lower the byte limits of the line
// reader to reach them with small inputs.
struct VcfLimits {
  static constexpr std::uint64_t kMemoryBudget = 268'435'456;
  static constexpr std::uint64_t kInputBytes = 268'435'456;
  static constexpr std::uint64_t kPhysicalLineBytes = 393'216;
  static constexpr std::uint64_t kLogicalLineBytes = 393'216;
  static constexpr std::uint64_t kValueUtf16Units = 32'767;
  static constexpr std::uint32_t kCards = 1'048'576;
  static constexpr std::uint32_t kPropertiesPerCard = 4'096;
  static constexpr std::size_t kReadBufferBytes = 65'536;
};

struct VcfLocation {
  enum class Kind : std::uint8_t { None, Line, Card };
  Kind kind = Kind::None;
  std::uint32_t line = 0;     // Line: the physical line; Card: the BEGIN:VCARD line
  std::uint32_t ordinal = 0;  // Card only: the card ordinal

  static VcfLocation none() { return {}; }
  static VcfLocation at_line(std::uint32_t n) { return {Kind::Line, n, 0}; }
  static VcfLocation at_card(std::uint32_t ordinal_value, std::uint32_t begin_line) {
    return {Kind::Card, begin_line, ordinal_value};
  }
  friend bool operator==(const VcfLocation&, const VcfLocation&) = default;
};

struct VcfError {
  FindingCode code = FindingCode::MalformedFile;
  // Exactly one of the two details: a reason (non-empty, static text) or a limit.
  std::string_view reason;
  std::uint64_t limit = 0;
  VcfLimitKind limit_kind = VcfLimitKind::MemoryBudget;
  VcfLocation location;

  bool is_limit() const { return reason.empty(); }

  static VcfError with_reason(FindingCode code, std::string_view reason, VcfLocation location) {
    VcfError e;
    e.code = code;
    e.reason = reason;
    e.location = location;
    return e;
  }
  static VcfError with_limit(std::uint64_t limit, VcfLimitKind kind, VcfLocation location) {
    VcfError e;
    e.code = FindingCode::ResourceLimitExceeded;
    e.limit = limit;
    e.limit_kind = kind;
    e.location = location;
    return e;
  }
  // The refusal of a budget charge, reported with the budget's limit.
  static VcfError memory(const MemoryBudget& budget, VcfLocation location) {
    return with_limit(budget.limit, VcfLimitKind::MemoryBudget, location);
  }
  friend bool operator==(const VcfError&, const VcfError&) = default;
};

}  // namespace tovren::vcf
