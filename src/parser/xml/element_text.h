// Element text: the value of one rich-text container (a shared-strings `si`
// or an inline-string `is`), built from its `t` runs with the workbook
// format's line-end rule (CR LF and a lone CR give LF) and its character
// escapes (_xHHHH_, surrogate pairs as two escapes), within a limit in
// UTF-16 code units; and the skipping of subtrees whose content is not used.
//
// Memory: every text buffer is budgeted; an ElementText hands its charge to
// the receiver, which returns it when it drops the text. On every failure the
// operations return the charges of the buffers they hold.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::xml {

// The transitional SpreadsheetML main namespace (57 bytes).
inline constexpr std::string_view kSpreadsheetMainNamespace =
    "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

struct ElementText {
  std::vector<char> text;           // UTF-8
  std::uint64_t charged_bytes = 0;  // the receiver takes this charge over
  std::string_view view() const { return {text.data(), text.size()}; }
};

// The accumulator of one run (one `t` element).
struct UnescapedText {
  std::vector<char> buffer;
  XlsxLocation location;
  std::uint64_t charged_bytes = 0;
  std::uint64_t limit = 0;  // UTF-16 code units
  std::uint64_t units = 0;
  std::uint64_t escape_len = 0;
  bool pending_high = false;
  std::uint16_t high_value = 0;
  bool pending_cr = false;
  std::array<char, 7> escape_bytes{};

  UnescapedText(XlsxLocation at, std::uint64_t unit_limit) : location(std::move(at)), limit(unit_limit) {}
};

XlsxResult<void> append_code_point(UnescapedText& run, std::uint32_t c, MemoryBudget& budget);
XlsxResult<void> flush_pending_escape(UnescapedText& run, MemoryBudget& budget);
XlsxResult<void> push_code_point(UnescapedText& run, std::uint32_t c, MemoryBudget& budget);
// A text or CDATA piece (valid UTF-8).
XlsxResult<void> append_text_checked(UnescapedText& run, std::string_view text, MemoryBudget& budget);
// A character that came from a reference.
XlsxResult<void> append_char_ref(UnescapedText& run, std::uint32_t c, MemoryBudget& budget);
// Ends the run: its text with its charge. On failure the run's charge has
// been returned.
XlsxResult<ElementText> finish_unescaped_text(UnescapedText& run, MemoryBudget& budget);
// Returns a run's or a text's charge and frees its buffer.
void release_text(std::vector<char>& text, std::uint64_t& charged, MemoryBudget& budget);

// Adds a finished run to the item text (absent until the first non-empty
// run); the run's charge is taken over or returned.
XlsxResult<void> append_run_text(std::optional<ElementText>& item, ElementText run, std::uint64_t limit,
                                 const XlsxLocation& at, MemoryBudget& budget);

// The caller has just taken the container's start event; consumes events up
// to and including its end event.
XlsxResult<ElementText> read_element_text(XmlPartReader& reader, std::uint64_t limit, XlsxLocation at,
                                          MemoryBudget& budget);

// The item text of a container read in one step (a plain element whose
// innermost `t` holds `text`, see xml_plain_element.h), built as
// read_element_text builds it from the same events: the run buffer grows at
// the same characters by the same amounts while the names of the
// `open_names` bytes of open elements are charged, and becomes the item.
// plain_text_fits tells beforehand whether that path applies: a text without
// character escapes or carriage returns ("_" and CR are left to the events),
// within the limit in UTF-16 code units, and a budget with room for every
// growth, so that nothing can be refused on the way (an allocation failure
// is still answered as read_element_text answers it).
bool plain_text_fits(std::string_view text, std::uint64_t open_names, std::uint64_t limit,
                     const MemoryBudget& budget);
XlsxResult<ElementText> plain_item_text(std::string_view text, std::uint64_t open_names, std::uint64_t limit,
                                        const XlsxLocation& at, MemoryBudget& budget);
// The charges of plain_item_text, made in the same order and amounts, for a
// receiver that copies `text` itself: the charge the item's buffer would
// hold (0 for the empty text), which the receiver takes over. The buffer is
// never made; its capacities follow from std::vector::reserve obtaining
// exactly what it is asked for.
XlsxResult<std::uint64_t> charge_plain_item_text(std::string_view text, std::uint64_t open_names,
                                                 std::uint64_t limit, const XlsxLocation& at, MemoryBudget& budget);

// The caller has just taken a start event; consumes up to and including the
// matching end. End of document fails "malformed_xml" at `at`.
XlsxResult<void> skip_element(XmlPartReader& reader, XlsxLocation at, MemoryBudget& budget);

// As skip_element, but an end of document ends the walk with success.
XlsxResult<void> skip_sheet_subtree(XmlPartReader& reader, MemoryBudget& budget);

}  // namespace tovren::xml
