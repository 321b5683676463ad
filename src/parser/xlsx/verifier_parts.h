// The reader instances the export verifier runs over a written workbook:
// the same ZIP entry reader, XML part reader, event pump and element text as
// the statement import, reached three ways. Streamed XML (workbook, shared
// strings, styles, worksheets) goes through open_package_part; the workbook
// relationships part is read whole as UTF-8 and then parsed from the copy;
// content types and document properties are read whole as text only.
//
// Contract: every failure carries the import's codes, reasons and locations;
// a read failure of a named part is the entry reader's own XlsxError or
// MALFORMED_FILE "input_io" at the part. A whole copy is charged to the
// read's budget before it grows (the entry limits alone allow gigabytes):
// a refusal is RESOURCE_LIMIT_EXCEEDED, Limit {budget limit, MemoryBudget}
// at the part, and the holder gives the charge back (release_whole_entry).
// One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xml/memory_byte_source.h"
#include "parser/xml/xml_part_reader.h"
#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"

namespace tovren::xlsx {

// The bytes of one entry and what they hold charged to the budget.
struct WholeEntry {
  std::vector<std::uint8_t> bytes;
  std::uint64_t charged_bytes = 0;
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

// Gives the copy's charge back and frees it.
void release_whole_entry(WholeEntry& entry, MemoryBudget& budget);

// Opens the entry (opened-flag rule included) and reads it to its end,
// charging the copy as it grows. On failure nothing stays charged.
XlsxResult<WholeEntry> read_whole_entry(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget);

// As read_whole_entry, then the bytes must be valid UTF-8, else MALFORMED_FILE
// "input_io" at the entry's stored name.
XlsxResult<WholeEntry> read_whole_utf8_entry(zip::ZipArchive& archive, std::size_t index, MemoryBudget& budget);

// An XML part parsed from an in-memory copy: the copy, its byte source and
// the XML reader over it. Events come from xml::next_xml_event(reader, ...),
// which settles the event buffer's charge after every event. Release with
// release_in_memory_xml_part (the reader's and the copy's charges); the copy
// stays put while the part is moved.
struct InMemoryXmlPart {
  std::unique_ptr<WholeEntry> copy;
  std::unique_ptr<xml::MemoryByteSource> source;
  xml::XmlPartReader reader;
};

// Opens the XML part over `copy` (UTF-8 already checked) under `name`; the
// part takes the copy and its charge. On failure the charge is given back.
XlsxResult<InMemoryXmlPart> open_xml_part_over_copy(WholeEntry copy, std::string_view name, MemoryBudget& budget);

// Reads the entry whole (UTF-8 required, as read_whole_utf8_entry) and opens
// the XML part over the copy with the entry's stored name.
XlsxResult<InMemoryXmlPart> open_in_memory_xml_part(zip::ZipArchive& archive, std::size_t index,
                                                    MemoryBudget& budget);

void release_in_memory_xml_part(InMemoryXmlPart& part, MemoryBudget& budget);

}  // namespace tovren::xlsx
