// Access to one XML part of the workbook package by its ZIP entry index: the
// per-entry opened flags (each entry is opened at most once per workbook
// read, whichever layer opens it), the entry reader and the XML part reader
// over it; and the closing step that drains the rest of the entry so that its
// size and CRC-32 checks run even when the XML ended before the entry did.
//
// Contract:
// - The archive must outlive the part. The entry reader is held on the heap
//   so that the XML reader's borrowed byte source stays put when the part is
//   moved.
// - A part is finished exactly once: close_package_part after its reader
//   reached the end of its document without failure, abandon_package_part
//   after a failure (no drain). Either gives back every charge of the XML
//   reader.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xml/xml_part_reader.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"

namespace tovren::xlsx {

struct PackagePart {
  std::unique_ptr<zip::ZipEntryReader> entry;
  xml::XmlPartReader reader;
  std::string name;  // the entry's stored name: the location of the part's failures
};

// The index and reopen checks and the marking of the opened flag, without
// opening anything: "entry_index_out_of_bounds" (no location) or
// "entry_reopened" (at the stored name). The flag stays set whatever follows.
XlsxResult<void> claim_package_entry(zip::ZipArchive& archive, std::size_t index);

// Claims the entry and opens the entry reader (its failures unchanged).
XlsxResult<std::unique_ptr<zip::ZipEntryReader>> open_package_entry(zip::ZipArchive& archive, std::size_t index);

// Claims and opens the entry, then opens the XML part over it with the
// entry's stored name as the part name.
XlsxResult<PackagePart> open_package_part(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget);

// Reads the rest of an entry in 4096-byte pieces until it ends. A failure is
// the entry reader's stored XlsxError when it holds one, else MALFORMED_FILE
// "input_io" at `part_name`. A reader that already holds a failure answers it
// without reading.
XlsxResult<void> drain_package_entry(zip::ZipEntryReader& entry, std::string_view part_name);

// Releases the XML reader, drains the entry and frees the entry reader.
XlsxResult<void> close_package_part(PackagePart& part, MemoryBudget& budget);

// Releases the XML reader and frees the entry reader without draining.
void abandon_package_part(PackagePart& part, MemoryBudget& budget);

}  // namespace tovren::xlsx
