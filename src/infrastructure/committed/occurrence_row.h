// One occurrence of a committed record in an import: a statement row or a
// contact card, with its import, position and classification, and what the
// list it appears in knows of it (the raw cells of a statement row, the
// contact of a card). Every occurrence list of the committed views shares
// this record; a field a list does not fill is absent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace tovren::committed {

struct OccurrenceRow {
  std::optional<std::string> effective_contact_name;
  std::optional<bool> contact_removed;
  std::int64_t occurrence_id = 0;
  std::int64_t import_id = 0;
  std::string file_name;
  std::string source_kind;  // "TransactionsXlsx" or "ContactsVcf"
  std::int64_t position = 0;
  std::string classification;
  std::optional<std::string> transaction_number;
  std::optional<std::array<std::string, 37>> raw;  // columns A to AK
  std::optional<std::int64_t> contact_id;
  std::optional<std::string> contact_name;
  std::optional<std::int64_t> physical_line_start;
  std::optional<std::int64_t> property_count;
  bool operator==(const OccurrenceRow&) const = default;
};

}  // namespace tovren::committed
