// The XML forms of the texts a workbook carries, written straight into a
// part's buffer. Every text is checked on the way: it must be valid UTF-8
// of XML characters only (tab, line feed and carriage return are the only
// controls). Escapes: "&", "<" and ">" always; in attribute values also
// the double quote and the three white-space controls; a carriage return as
// a character reference everywhere, because XML parsers turn a literal one
// into a line feed.
//
// Cell texts additionally keep the spreadsheet escape convention from
// reading them differently: readers decode "_xHHHH_" inside a string run as
// the character HHHH, and they do not agree on which escapes they decode.
// A cell text is therefore cut into runs just after the underscore of every
// such sequence ("_x0041_" is written as the runs "_" and "x0041_"), so that
// no run holds one and every reader returns the text as it was written.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "infrastructure/xlsx_export/xlsx_writer/write_error.h"

namespace tovren::xlsx_export {

// The most UTF-16 code units a cell text may hold.
inline constexpr std::size_t kMaxCellTextUnits = 32'767;

// Appends the escaped element content. On a refusal `out` is unchanged.
WriteStatus append_xml_text(std::string& out, std::string_view text);
// Appends the escaped attribute value (without the quotes). On a refusal
// `out` is unchanged.
WriteStatus append_xml_attribute(std::string& out, std::string_view text);

// Appends the content of an inline-string cell: "<is>", one "<t>" or, when
// the text holds "_xHHHH_" sequences, several "<r><t>" runs, then "</is>".
// A run that starts or ends with white space gets xml:space="preserve".
// Refuses texts longer than kMaxCellTextUnits UTF-16 units. On a refusal
// `out` is unchanged.
WriteStatus append_inline_string(std::string& out, std::string_view text);

}  // namespace tovren::xlsx_export
