// The export verifier's reader instances (see verifier_parts.h).
#include "parser/xlsx/verifier_parts.h"

#include <algorithm>
#include <array>

#include "domain/utf8.h"
#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/package_part.h"

namespace tovren::xlsx {

void release_whole_entry(WholeEntry& entry, MemoryBudget& budget) {
  release_budget_charge(budget, entry.charged_bytes);
  // Swapping with an empty vector frees the buffer itself; clear() would keep its capacity
  // allocated after the charge was returned.
  std::vector<std::uint8_t>().swap(entry.bytes);
}

XlsxResult<WholeEntry> read_whole_entry(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget) {
  auto entry = open_package_entry(archive, index);
  if (!entry) return std::unexpected(entry.error());
  const std::string& name = archive.entry(index).name;
  WholeEntry whole;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    auto n = zip::read_zip_entry(**entry, chunk);
    if (!n) {
      release_whole_entry(whole, budget);
      // The entry reader's own recorded failure takes precedence; the general I/O error is built
      // only when it has none.
      if ((*entry)->failure()) return std::unexpected(*(*entry)->failure());
      return std::unexpected(xml::part_io_error(n.error(), name));
    }
    if (*n == 0) break;
    // The copy grows to exactly what was read; its capacity is charged first.
    const std::uint64_t wanted = whole.bytes.size() + *n;
    if (wanted > whole.bytes.capacity()) {
      // Doubling, lowered to what the budget still allows (never below the
      // exact size, which the charge then refuses when it does not fit).
      const std::uint64_t room = whole.charged_bytes + budget.remaining();
      // A first chunk of 100 bytes reserves 4096 when the budget allows. With capacity and charge
      // at 8192 and 3000 bytes remaining, room is 11192: a need of 9000 gets 11192, while a need
      // of 12288 stays 12288 and is refused.
      const std::uint64_t target = std::max<std::uint64_t>(
          wanted, std::min<std::uint64_t>(std::max<std::uint64_t>(4096, 2 * whole.bytes.capacity()), room));
      if (auto c = settle_budget_charge(budget, whole.charged_bytes, target, XlsxLocation::at_part(name)); !c) {
        std::vector<std::uint8_t>().swap(whole.bytes);
        return std::unexpected(c.error());
      }
      // The target is at least `wanted`, so the insert below fits without another, uncharged
      // growth.
      whole.bytes.reserve(target);
    }
    whole.bytes.insert(whole.bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return whole;
}

XlsxResult<WholeEntry> read_whole_utf8_entry(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget) {
  auto whole = read_whole_entry(archive, index, budget);
  if (!whole) return std::unexpected(whole.error());
  // Checked on the finished copy, because a multi-byte character may be split between two chunks.
  if (!domain::is_valid_utf8(whole->text())) {
    release_whole_entry(*whole, budget);
    return std::unexpected(XlsxError::malformed("input_io", XlsxLocation::at_part(archive.entry(index).name)));
  }
  return whole;
}

XlsxResult<InMemoryXmlPart> open_xml_part_over_copy(WholeEntry copy, std::string_view name, MemoryBudget& budget) {
  // The copy moves to the heap before the span over its bytes is taken, so moving the returned
  // part leaves the span and the byte source's address valid.
  auto held = std::make_unique<WholeEntry>(std::move(copy));
  auto source = std::make_unique<xml::MemoryByteSource>(std::span<const std::uint8_t>(held->bytes));
  auto reader = xml::open_xml_part(*source, name, budget);
  if (!reader) {
    release_whole_entry(*held, budget);
    return std::unexpected(reader.error());
  }
  // Members are destroyed in reverse order, so the reader goes before the source and the source
  // before the bytes it reads.
  return InMemoryXmlPart{std::move(held), std::move(source), std::move(*reader)};
}

XlsxResult<InMemoryXmlPart> open_in_memory_xml_part(zip::ZipArchive& archive, std::size_t index,
                                                    MemoryBudget& budget) {
  auto whole = read_whole_utf8_entry(archive, index, budget);
  if (!whole) return std::unexpected(whole.error());
  return open_xml_part_over_copy(std::move(*whole), archive.entry(index).name, budget);
}

void release_in_memory_xml_part(InMemoryXmlPart& part, MemoryBudget& budget) {
  xml::release_xml_reader(part.reader, budget);
  // `copy` is null in a part that has been moved from. Releasing it frees the bytes under the
  // reader, so the part must not be read afterwards.
  if (part.copy) release_whole_entry(*part.copy, budget);
}

}  // namespace tovren::xlsx
