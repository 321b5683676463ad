// Fuzz target of the shared-strings reader on its own: the input is the
// bytes of a shared-strings part as the reader consumes them (the XML part
// opener over the part's bytes, then read_shared_strings to its end).
// Besides never crashing:
//   - a table read is well formed: its end offsets never decrease and the
//     last is the pool's size; every item is UTF-8 within the value limit;
//     the budget holds exactly the table's two charges, each covering its
//     buffer; releasing the table gives every charge back;
//   - a failed read has given every charge back; the peak never passed the
//     limit;
//   - under tighter limits (tighter_limits: the budget and the value length
//     count here) the read gives the same table, or fails with a limit.
// (Feeding the part in other read sizes changes nothing above the XML
// input, which fills its buffer whole; xml_fuzz compares those.)
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "layer_fuzz.h"
#include "parser/xlsx/shared_strings.h"
#include "parser/xml/memory_byte_source.h"

namespace {

using namespace tovren;
using namespace tovren::xlsx;
using fuzzing::require;

struct Outcome {
  std::optional<std::vector<std::string>> items;
  std::optional<XlsxError> error;
  std::uint64_t peak = 0;
};

std::vector<std::string> check_table(const SharedStringTable& table, const ReaderLimits& limits,
                                     const MemoryBudget& budget) {
  require(table.ends.empty() ? table.pool.empty() : table.ends.back() == table.pool.size());
  require(table.pool_charged_bytes >= table.pool.size());
  require(table.ends_charged_bytes >= table.ends.size() * sizeof(std::uint64_t));
  require(budget.used == table.pool_charged_bytes + table.ends_charged_bytes);
  std::vector<std::string> items;
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    require(table.ends[i] >= previous);
    previous = table.ends[i];
    auto item = table.item(i);
    require(item.has_value());
    fuzzing::require_text(*item, limits.value_utf16_units);
    items.emplace_back(*item);
  }
  require(!table.item(table.size()).has_value());
  return items;
}

Outcome read_table(fuzzing::Input input, const ReaderLimits& limits) {
  MemoryBudget budget(limits.memory_budget);
  xml::MemoryByteSource source(input);
  Outcome out;
  auto part = xml::open_xml_part(source, "xl/sharedStrings.xml", budget);
  if (part) {
    auto table = read_shared_strings(*part, budget, limits.value_utf16_units);
    require(part->released());
    if (table) {
      out.items = check_table(*table, limits, budget);
      release_shared_strings(*table, budget);
      require(table->size() == 0);
    } else {
      out.error = table.error();
    }
  } else {
    out.error = part.error();
  }
  fuzzing::require_settled(budget);
  out.peak = budget.peak;
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzzing::Input input(data, size);
  const Outcome whole = read_table(input, ReaderLimits::import_defaults());
  require(whole.items.has_value() != whole.error.has_value());

  const auto tight = fuzzing::tighter_limits(input, whole.peak);
  if (!tight) return 0;
  const Outcome limited = read_table(input, *tight);
  if (limited.error && limited.error != whole.error) {
    require(fuzzing::is_limit(*limited.error));
  } else {
    require(limited.items == whole.items && limited.error == whole.error);
  }
  return 0;
}
