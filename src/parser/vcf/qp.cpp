// QUOTED-PRINTABLE escapes: '=' and two hexadecimal digits give one byte.
#include "parser/vcf/qp.h"

namespace tovren::vcf {
namespace {

// Decodes in a single pass that copies ordinary bytes and turns each escape into one byte; room
// for the whole input is reserved first, so the output never outgrows its charge.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

QpResult decode_quoted_printable(std::string_view input, BudgetedText& out, MemoryBudget& budget) {
  out.text().clear();
  if (!out.reserve_more(budget, input.size())) return QpResult::BudgetRefused;
  std::string& text = out.text();
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (input[i] != '=') {
      text.push_back(input[i]);
      continue;
    }
    // Guards the two reads below: "=4" at the end leaves 2 bytes and fails.
    if (input.size() - i < 3) return QpResult::BadEscape;
    const int hi = hex_value(input[i + 1]);
    const int lo = hex_value(input[i + 2]);
    if (hi < 0 || lo < 0) return QpResult::BadEscape;
    text.push_back(static_cast<char>((hi << 4) | lo));
    i += 2;
  }
  return QpResult::Ok;
}

}  // namespace tovren::vcf
