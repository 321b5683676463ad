// The links of a contact re-import to the earlier import of the same file.
// The staged cards must replay the earlier import's cards exactly, in the
// same order: the same count, and card by card the same first line, the same
// emptiness and pairwise equal properties (eleven fields, texts byte for
// byte, an absent value equal only to an absent one). Every replaying card
// that is not Empty becomes a Duplicate linked to the contact its earlier
// card named; an Empty card stays Empty without a link. A card that does not
// replay ends the step with SourceReplayMismatch (cards linked before it keep
// their link).
//
// Contract: runs on the attempt's import host thread; reads the workspace
// through the snapshot, changes only `contact_cards` (classification and
// linked_contact_id). Running it twice writes the same values. One card is in
// memory at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>

#include "base/sqlite_connection.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::analysis {

enum class PriorImportLinkFailure : std::uint8_t { Cancelled, SourceReplayMismatch, Storage };

// `cancelled` is asked once per card (empty: never cancelled).
std::expected<void, PriorImportLinkFailure> link_cards_to_prior_import(sqlite::Connection& scratch,
                                                                       database::ReadSnapshot& snapshot,
                                                                       std::int64_t earliest_import_id,
                                                                       const std::function<bool()>& cancelled);

}  // namespace tovren::analysis
