// One problem of a rejected statement header row. Titles (`recognition_text`,
// `expected`, `found`) are views of the program's canonical title constants and
// never file text; only `raw_text` of an Unexpected issue copies a cell's text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovren {

struct HeaderIssue {
  enum class Kind : std::uint8_t { Missing, Unexpected, Duplicate, OutOfOrder };
  Kind kind = Kind::Missing;
  std::string_view recognition_text;   // Missing, Duplicate
  std::uint32_t column = 0;            // Unexpected, OutOfOrder
  std::string raw_text;                // Unexpected: the cell text as read
  std::vector<std::uint32_t> columns;  // Duplicate: ascending column numbers
  std::string_view expected;           // OutOfOrder
  std::string_view found;              // OutOfOrder

  static HeaderIssue missing(std::string_view title) {
    HeaderIssue i;
    i.kind = Kind::Missing;
    i.recognition_text = title;
    return i;
  }
  static HeaderIssue unexpected(std::uint32_t column_value, std::string raw) {
    HeaderIssue i;
    i.kind = Kind::Unexpected;
    i.column = column_value;
    i.raw_text = std::move(raw);
    return i;
  }
  static HeaderIssue duplicate(std::string_view title, std::vector<std::uint32_t> cols) {
    HeaderIssue i;
    i.kind = Kind::Duplicate;
    i.recognition_text = title;
    i.columns = std::move(cols);
    return i;
  }
  static HeaderIssue out_of_order(std::uint32_t column_value, std::string_view expected_title,
                                  std::string_view found_title) {
    HeaderIssue i;
    i.kind = Kind::OutOfOrder;
    i.column = column_value;
    i.expected = expected_title;
    i.found = found_title;
    return i;
  }
  friend bool operator==(const HeaderIssue&, const HeaderIssue&) = default;
};

}  // namespace tovren
