// The steps of the self-check, each callable on its own. Every step takes
// the whole context and answers one byte: 255 passed, its mismatch value, 29
// query failure, 31 bad stored value (see self_check.h). The driver runs them
// in the order they are declared here.
//
// Contract: as commit_self_check: read-only, on the host thread, inside the
// commit's write transaction, before the committed_import row exists.
#pragma once

#include <cstdint>

#include "application/import/commit/self_check.h"

namespace tovren::import_commit {

// The driver's own steps (mismatch values 0, 0, 1, 2, 3).
std::uint8_t check_classification_counts(const SelfCheckContext& context);
std::uint8_t check_account_totals(const SelfCheckContext& context);
std::uint8_t check_transaction_ownership(const SelfCheckContext& context);
std::uint8_t check_duplicate_raw_texts(const SelfCheckContext& context);
std::uint8_t check_record_classifications(const SelfCheckContext& context);

// The card and restoration checks (4, 5, 5 or 6).
std::uint8_t check_card_occurrences(const SelfCheckContext& context);
std::uint8_t check_duplicate_cards(const SelfCheckContext& context);
std::uint8_t check_restoration_choice(const SelfCheckContext& context);

// Phone entries (6), summaries (7), key generations (8).
std::uint8_t check_phone_entries(const SelfCheckContext& context);
std::uint8_t check_transaction_summaries(const SelfCheckContext& context);
std::uint8_t check_phone_summaries(const SelfCheckContext& context);  // runs check_transaction_summaries first
std::uint8_t check_key_generations(const SelfCheckContext& context);

// Match outcomes (9) and their provenance (10).
std::uint8_t check_match_outcomes(const SelfCheckContext& context);
std::uint8_t check_match_provenance(const SelfCheckContext& context);

// The import as a whole (11, 12, 13, 15, 14).
std::uint8_t check_unlinked_rows(const SelfCheckContext& context);
std::uint8_t check_import_record(const SelfCheckContext& context);
std::uint8_t check_warning_acknowledgements(const SelfCheckContext& context);
std::uint8_t check_activation_chain(const SelfCheckContext& context);
// While the committed_import row is not written: the foreign-key violations
// of the workspace are exactly one per row of this import that refers to it.
std::uint8_t check_import_references(sqlite::Connection& workspace, std::int64_t import_id);

}  // namespace tovren::import_commit
