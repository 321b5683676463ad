// Package part access (see package_part.h).
#include "parser/xlsx/package_part.h"

#include <array>

namespace tovren::xlsx {

// Opens package entries in layers and finishes them again: claiming checks and sets the opened
// flag, open_package_entry adds the entry reader, and open_package_part adds the XML reader on
// top. Finishing runs the other way, XML reader first and entry reader last, because the XML
// reader borrows its bytes from the entry reader.
XlsxResult<void> claim_package_entry(zip::ZipArchive& archive, std::size_t index) {
  if (index >= archive.entry_count()) {
    return std::unexpected(XlsxError::malformed("entry_index_out_of_bounds", XlsxLocation::none()));
  }
  if (archive.opened(index)) {
    return std::unexpected(
        XlsxError::malformed("entry_reopened", XlsxLocation::at_part(archive.entry(index).name)));
  }
  archive.mark_opened(index);
  return {};
}

XlsxResult<std::unique_ptr<zip::ZipEntryReader>> open_package_entry(zip::ZipArchive& archive, std::size_t index) {
  if (auto claimed = claim_package_entry(archive, index); !claimed) return std::unexpected(claimed.error());
  auto entry = zip::open_zip_entry(archive, index);
  if (!entry) return std::unexpected(entry.error());
  return std::make_unique<zip::ZipEntryReader>(std::move(*entry));
}

XlsxResult<PackagePart> open_package_part(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget) {
  auto entry = open_package_entry(archive, index);
  if (!entry) return std::unexpected(entry.error());
  const std::string& name = archive.entry(index).name;
  // The XML reader is opened over the heap object, so moving the unique_ptr into the PackagePart
  // below leaves its source where it is. If opening fails, the entry reader is freed on return but
  // the entry stays claimed.
  auto reader = xml::open_xml_part(**entry, name, budget);
  if (!reader) return std::unexpected(reader.error());
  return PackagePart{std::move(*entry), std::move(*reader), name};
}

XlsxResult<void> drain_package_entry(zip::ZipEntryReader& entry, std::string_view part_name) {
  if (entry.failure()) return std::unexpected(*entry.failure());
  std::array<std::uint8_t, 4096> scratch{};
  for (;;) {
    auto n = zip::read_zip_entry(entry, scratch);
    if (!n) {
      // The entry reader's own failure says more than the plain read error, so it is preferred
      // when present.
      if (entry.failure()) return std::unexpected(*entry.failure());
      return std::unexpected(xml::part_io_error(n.error(), part_name));
    }
    if (*n == 0) return {};
  }
}

XlsxResult<void> close_package_part(PackagePart& part, MemoryBudget& budget) {
  xml::release_xml_reader(part.reader, budget);
  // The drain result is held back so that the entry reader is freed on failure too. A part without
  // an entry reader counts as drained.
  XlsxResult<void> drained = {};
  if (part.entry) drained = drain_package_entry(*part.entry, part.name);
  part.entry.reset();
  return drained;
}

void abandon_package_part(PackagePart& part, MemoryBudget& budget) {
  xml::release_xml_reader(part.reader, budget);
  part.entry.reset();
}

}  // namespace tovren::xlsx
