// The links of a contact re-import to the earlier import of the same file:
// every staged card that replays its earlier card becomes a Duplicate of that
// card's contact.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "base/sqlite_connection.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::analysis {

enum class PriorImportLinkFailure : std::uint8_t { Cancelled, SourceReplayMismatch, Storage };

// `cancelled` is asked once per card. Not built yet: succeeds without reading
// or writing anything.
std::expected<void, PriorImportLinkFailure> link_cards_to_prior_import(sqlite::Connection& scratch,
                                                                       database::ReadSnapshot& snapshot,
                                                                       std::int64_t earliest_import_id,
                                                                       const std::function<bool()>& cancelled);

}  // namespace tovren::analysis
