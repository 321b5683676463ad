// The holders of a phone key as matching sees them: the contacts of
// phone_key_holder that are not removed and still retain a Valid phone of
// the key, each with those phone entries, in ascending contact order, a
// contact's Imported entries before its App entries, each kind by entry id.
//
// Contract: the statement belongs to the connection it was prepared on (a
// read snapshot, or the commit's write connection) and is read one row at a
// time; nothing is written. Runs on the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "infrastructure/committed/key_matching_state.h"

namespace tovren::committed {

// ?1 the key text. Columns: contact_id, entry_id, ordinal, raw_value,
// parameters_raw, entry_kind.
inline constexpr std::string_view kKeyHolderPhonesSql =
    "SELECT h.contact_id,p.entry_id,p.ordinal,p.raw_value,p.parameters_raw,p.entry_kind FROM phone_key_holder h "
    "JOIN contact_effective_phone p ON p.contact_id=h.contact_id WHERE h.normalized_key=?1 AND p.normalized_key=?1 "
    "AND p.state='Valid' ORDER BY h.contact_id,CASE p.entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,p.entry_id";

struct HolderPhoneRow {
  PhoneRef::Kind entry_kind = PhoneRef::Kind::Imported;
  std::int64_t contact_id = 0;
  std::int64_t entry_id = 0;  // above 0
  std::int64_t ordinal = 0;
  std::string raw_value;
  std::string parameters_raw;
  bool operator==(const HolderPhoneRow&) const = default;
};

// The holder query prepared (cached) with the key bound.
DatabaseResult<sqlite::Statement> open_key_holder_phones(sqlite::Connection& connection, std::string_view key);

// The next row, or none at the end. The entry kind (column 5) and the entry
// id (column 1) are checked first: the kind exactly "Imported" or "App", the
// id above 0 (a Conversion failure otherwise); then the other columns are
// read with their types.
DatabaseResult<std::optional<HolderPhoneRow>> map_holder_phone_row(sqlite::Statement& rows);

}  // namespace tovren::committed
