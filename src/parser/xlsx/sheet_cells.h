// The row and cell readers behind next_sheet_row: admission of a row (order
// and row limit) and the reading of its `c` elements into cell records, with
// every refusal located at the row or the cell. Internal to the worksheet
// reader.
#pragma once

#include <cstdint>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xlsx/sheet_reader.h"
#include "parser/xml/xml_plain_element.h"

namespace tovren::xlsx {

struct SheetReaderAccess {
  // After a `row` tag: admits the row and, unless the tag was empty, reads
  // its cells up to and including the row's end tag.
  static XlsxResult<void> read_row_cells(SheetReader& reader, std::uint32_t row, bool hidden, bool row_tag_empty,
                                         MemoryBudget& budget);
  // One cell from a plain element, when the events would give it without a
  // finding: true once it is read (or its text's allocation failed: the
  // failure), false when nothing was taken.
  static XlsxResult<bool> read_plain_cell(SheetReader& reader, const xml::PlainElement& plain, std::uint32_t row,
                                          std::uint32_t& last_column, MemoryBudget& budget);
  // The cells at the reader's input that take the two commonest forms (a
  // blank cell as an empty tag, a cell holding a shared-string index as
  // `<c ...><v>digits</v></c>`), written plainest, taken in one step as
  // read_plain_cell would take each: the number of cells taken (0 when the
  // next element is anything else).
  static std::size_t take_plain_cells(SheetReader& reader, std::uint32_t row, std::uint32_t& last_column,
                                      MemoryBudget& budget);
};

}  // namespace tovren::xlsx
