// The export verifier's reader instances (see verifier_parts.h).
#include "parser/xlsx/verifier_parts.h"

#include <array>

#include "domain/utf8.h"
#include "parser/xlsx/package_part.h"

namespace tovren::xlsx {

XlsxResult<std::vector<std::uint8_t>> read_whole_entry(zip::ZipArchive& archive, std::size_t index) {
  auto entry = open_package_entry(archive, index);
  if (!entry) return std::unexpected(entry.error());
  const std::string& name = archive.entry(index).name;
  std::vector<std::uint8_t> bytes;
  std::array<std::uint8_t, 4096> chunk{};
  for (;;) {
    auto n = zip::read_zip_entry(**entry, chunk);
    if (!n) {
      if ((*entry)->failure()) return std::unexpected(*(*entry)->failure());
      return std::unexpected(xml::part_io_error(n.error(), name));
    }
    if (*n == 0) break;
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  return bytes;
}

XlsxResult<std::string> read_whole_utf8_entry(zip::ZipArchive& archive, std::size_t index) {
  auto bytes = read_whole_entry(archive, index);
  if (!bytes) return std::unexpected(bytes.error());
  std::string text(bytes->begin(), bytes->end());
  if (!domain::is_valid_utf8(text)) {
    return std::unexpected(XlsxError::malformed("input_io", XlsxLocation::at_part(archive.entry(index).name)));
  }
  return text;
}

XlsxResult<InMemoryXmlPart> open_in_memory_xml_part(zip::ZipArchive& archive, std::size_t index,
                                                    MemoryBudget& budget) {
  auto bytes = read_whole_entry(archive, index);
  if (!bytes) return std::unexpected(bytes.error());
  const std::string& name = archive.entry(index).name;
  std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!domain::is_valid_utf8(view)) return std::unexpected(XlsxError::malformed("input_io", XlsxLocation::at_part(name)));
  auto copy = std::make_unique<std::vector<std::uint8_t>>(std::move(*bytes));
  auto source = std::make_unique<xml::MemoryByteSource>(std::span<const std::uint8_t>(*copy));
  auto reader = xml::open_xml_part(*source, name, budget);
  if (!reader) return std::unexpected(reader.error());
  return InMemoryXmlPart{std::move(copy), std::move(source), std::move(*reader)};
}

}  // namespace tovren::xlsx
