// The classification of a staged contact file: cards, their findings,
// identical-content groups, shared phone keys, prospective contacts and the
// per-key matching evaluation.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "infrastructure/database/snapshot.h"

namespace tovren::analysis {

struct ContactsContext {
  std::string rule_set_name;
  std::function<bool()> cancelled;  // polled on this thread, set from others
  Sha256Digest current_fingerprint{};
  std::uint64_t source_byte_size = 0;
  Sha256Digest source_sha256{};
};

enum class ContactsFailure : std::uint8_t {
  Storage,               // INTERNAL_ERROR
  Cancelled,             // IMPORT_CANCELLED
  MatchStateNotCurrent,  // MATCH_STATE_NOT_CURRENT
  SourceReplayMismatch,  // SOURCE_REPLAY_MISMATCH
};

// Not built yet: succeeds without reading or writing anything.
std::expected<void, ContactsFailure> run_contacts_classify(sqlite::Connection& scratch,
                                                           database::ReadSnapshot& snapshot,
                                                           const ContactsContext& context);

}  // namespace tovren::analysis
