// The reader instances the export verifier runs over a written workbook:
// the same ZIP entry reader, XML part reader, event pump and element text as
// the statement import, reached three ways. Streamed XML (workbook, shared
// strings, styles, worksheets) goes through open_package_part; the workbook
// relationships part is read whole as UTF-8 and then parsed from the copy;
// content types and document properties are read whole as text only.
//
// Contract: every failure carries the import's codes, reasons and locations;
// a read failure of a named part is the entry reader's own XlsxError or
// MALFORMED_FILE "input_io" at the part. The whole copies are not charged to
// the budget (the entry reader's limits bound them). One thread.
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

// Opens the entry (opened-flag rule included) and reads it to its end.
XlsxResult<std::vector<std::uint8_t>> read_whole_entry(zip::ZipArchive& archive, std::size_t index);

// As read_whole_entry, then the bytes must be valid UTF-8, else MALFORMED_FILE
// "input_io" at the entry's stored name.
XlsxResult<std::string> read_whole_utf8_entry(zip::ZipArchive& archive, std::size_t index);

// An XML part parsed from an in-memory copy: the copy, its byte source and
// the XML reader over it. Events come from xml::next_xml_event(reader, ...),
// which settles the event buffer's charge after every event. Release the
// reader (xml::release_xml_reader) when done; the copy stays put while the
// part is moved.
struct InMemoryXmlPart {
  std::unique_ptr<std::vector<std::uint8_t>> copy;
  std::unique_ptr<xml::MemoryByteSource> source;
  xml::XmlPartReader reader;
};

// Reads the entry whole (UTF-8 required, as read_whole_utf8_entry) and opens
// the XML part over the copy with the entry's stored name.
XlsxResult<InMemoryXmlPart> open_in_memory_xml_part(zip::ZipArchive& archive, std::size_t index,
                                                    MemoryBudget& budget);

}  // namespace tovren::xlsx
