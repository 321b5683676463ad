// Names of the contact reader's limit kinds.
#include "parser/vcf/vcf_error.h"

namespace tovren::vcf {

// Gives each limit kind a fixed name from a string literal, so the returned view stays valid for
// the whole run; the last return serves only values outside the enumeration.
std::string_view vcf_limit_name(VcfLimitKind kind) {
  switch (kind) {
    case VcfLimitKind::MemoryBudget: return "memory_budget";
    case VcfLimitKind::InputBytes: return "input_bytes";
    case VcfLimitKind::PhysicalLineBytes: return "physical_line_bytes";
    case VcfLimitKind::LogicalLineBytes: return "logical_line_bytes";
    case VcfLimitKind::ValueUtf16Units: return "value_utf16_units";
    case VcfLimitKind::Cards: return "cards";
    case VcfLimitKind::PropertiesPerCard: return "properties_per_card";
  }
  return "memory_budget";
}

}  // namespace tovren::vcf
