// The one write of a published export into the workspace: its receipt
// becomes one row of export_event, inside the W10 write transaction that
// the receipt recorder runs. Recording is idempotent (a receipt already
// recorded with equal fields answers recorded and writes nothing) and bound
// to the workspace the export came from (a workspace that no longer holds
// the account or import with the receipt's binding answers not recorded).
//
// Contract: runs on the write transaction's connection and thread; every
// statement is prepared and finalized within the call.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/sqlite_connection.h"
#include "infrastructure/durability/export_journal.h"

namespace tovren::committed {

inline constexpr std::string_view kActivityIntegrityLine = "Tovren: activity integrity failure.\n";

// Why the write failed: "PERSISTENCE_UNAVAILABLE" for a failing statement
// (a constraint or the insert trigger included), "ACTIVITY_INTEGRITY" for a
// stored row with the receipt's token and other fields (the line above is
// written to standard error first).
struct ExportEventFailure {
  std::string code;
};

// True when the export's row is in the workspace afterwards; false when the
// binding is gone or differs (nothing written).
std::expected<bool, ExportEventFailure> insert_export_event(sqlite::Connection& connection,
                                                            const durability::ExportReceipt& receipt,
                                                            std::string_view recorded_by);

}  // namespace tovren::committed
