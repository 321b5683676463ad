// The classification of a staged contact file, the last analysis step of a
// contact attempt: it checks again that the workspace's matching state is
// current, links the cards to the earlier import of the same file when there
// is one, writes the card findings (EMPTY_CARD_SKIPPED,
// UNKNOWN_VCARD_PROPERTY, PHONE_INVALID, PHONE_UNSUPPORTED, PHONE_AMBIGUOUS),
// the identical-content groups, the shared phone keys, the prospective
// contact ids with the per-key matching evidence, and NOTHING_NEW when no
// card is New and none is Invalid.
//
// The cards keep the classification the card writer gave them (0 New, 2
// Invalid, 3 Empty) unless the link to the earlier import makes them 1
// Duplicate; a stored value outside 0 to 3 is a storage failure wherever it
// is read.
//
// Contract: runs on the attempt's import host thread before the seal, with
// the phone rules already applied to the card phone entries. Reads the
// workspace only through the snapshot (whose rule set must be set) and writes
// only the scratch database: `contact_cards` (links), `findings`, the
// matching-evidence tables and three indexes it adds. The cancellation check
// is polled at the points the steps name; no unit of work is counted. No
// transaction spans the step: rows written before a failure stay.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "application/import/analysis/contacts_failure.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/finding_codes.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::analysis {

struct ContactsContext {
  std::string rule_set_name;
  std::function<bool()> cancelled;  // polled on this thread, set from others; empty: never
  Sha256Digest current_fingerprint{};
  std::uint64_t source_byte_size = 0;
  Sha256Digest source_sha256{};
};

// The location kinds of contact findings.
inline constexpr std::int64_t kFindingAtFile = 0;
inline constexpr std::int64_t kFindingAtCard = 2;
inline constexpr std::int64_t kFindingAtProperty = 3;

// One finding of the contact steps (row 0, every other column NULL).
struct ContactFinding {
  domain::FindingCode code = domain::FindingCode::NothingNew;
  domain::FindingSeverity severity = domain::FindingSeverity::Warning;
  std::int64_t location_kind = kFindingAtFile;
  std::optional<std::int64_t> card_ordinal;
  std::optional<std::int64_t> property_ordinal;
  std::int64_t item_count = 1;
};

// The whole step, as the driver calls it.
ContactsResult<void> run_contacts_classify(sqlite::Connection& scratch, database::ReadSnapshot& snapshot,
                                           const ContactsContext& context);

// Writes one finding; a blocking severity is refused (Storage) and nothing
// is written.
ContactsResult<void> insert_contact_finding(sqlite::Connection& scratch, const ContactFinding& finding);

// The card, property and phone findings of every card; answers whether an
// Invalid card was met.
ContactsResult<bool> record_card_findings(sqlite::Connection& scratch, const std::function<bool()>& cancelled);

}  // namespace tovren::analysis
