// The schema of an attempt's scratch database: 30 STRICT tables, 18 indexes
// and 88 triggers, as one SQL text executed in one batch on a new file only.
// Once the single seal row exists the freeze triggers refuse every write to
// the staged tables; afterwards only `staged_ack` accepts rows, one per code
// of `required_acks`, never changed.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tovren::staging {

// The whole schema text (built once, kept for the process).
const std::string& scratch_database_schema_sql();

// The 27 tables frozen with "FROZEN_AFTER_SEAL", in schema order.
std::span<const std::string_view> frozen_scratch_tables();

// One freeze trigger of a frozen table: its name ("freeze_" + table +
// "_insert" / "_update" / "_delete") and its CREATE TRIGGER statement exactly
// as the schema text writes it (ending in ";\n").
enum class FreezeEvent : std::uint8_t { Insert, Update, Delete };
std::string freeze_trigger_name(std::string_view table, FreezeEvent event);
std::string freeze_trigger_sql(std::string_view table, FreezeEvent event);

// Names of the 37 raw columns in column order: "raw_a" ... "raw_ak".
std::span<const std::string_view> raw_column_names();
// The lower-case column letters "a" ... "ak".
std::span<const std::string_view> column_letters();

// The indexes of the schema on `transactions`, in schema order: each index's
// name and its CREATE INDEX statement exactly as the schema text writes it.
struct IndexDefinition {
  std::string_view name;
  std::string_view sql;
};
std::span<const IndexDefinition> transactions_indexes();
// The same for the indexes on `contact_cards`.
std::span<const IndexDefinition> contact_cards_indexes();
// The same for the indexes on `findings`.
std::span<const IndexDefinition> findings_indexes();

}  // namespace tovren::staging
