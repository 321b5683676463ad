// The records every import command shares in its replies: the
// acknowledgement state of a sealed preview and its reader, the card counts
// of a contact preview or commit, the restoration of a contact commit, and
// the opaque handles the commands hand out. The error body itself is
// domain::ImportError, written by commands/import_error_body.h.
//
// JSON forms (compact, members in the order listed):
// - acks: {"required":[...],"acknowledged":[...],"complete":bool};
// - counts: {"records_read","new_cards","duplicate_cards","empty_cards",
//   "invalid_cards"}, five integers;
// - restoration: {"policy":"None"|"RestoreAll"|"KeepRemoved",
//   "restored_count":n,"batch_id":n|null}.
//
// Threads: read_ack_state runs on the attempt's import host thread inside a
// job; everything else is plain data.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "application/import/commit/commit_reads.h"
#include "application/import/host/host_context.h"
#include "application/import/preview/preview_replies.h"
#include "base/hex.h"
#include "base/json.h"
#include "domain/outcome_codes.h"
#include "domain/staging/restoration_options.h"

namespace tovren::import_preview {

// The card counts of a contact preview (from the sealed header) or of a
// contact commit.
struct ContactsCounts {
  std::uint64_t records_read = 0;
  std::uint64_t new_cards = 0;
  std::uint64_t duplicate_cards = 0;
  std::uint64_t empty_cards = 0;
  std::uint64_t invalid_cards = 0;
  bool operator==(const ContactsCounts&) const = default;
};

using RestorationPolicy = domain::staging::RestorationPolicy;
// The restoration of a contact commit; its policy is carried as the name
// restoration_policy_name gives.
using RestorationResult = import_commit::RestorationResult;

// "None", "RestoreAll", "KeepRemoved".
std::string_view restoration_policy_name(RestorationPolicy policy);
// The policy of a stored byte (0, 1, 2); none for any other value.
std::optional<RestorationPolicy> restoration_policy_from_byte(std::int64_t value);

json::Json contacts_counts_json(const ContactsCounts& counts);
json::Json restoration_result_json(const RestorationResult& result);

// Writes the member "acks" (and "counts") of a reply object being built.
void serialize_acks_field(json::Json& reply, const AckState& acks);
void serialize_counts_field(json::Json& reply, const ContactsCounts& counts);

// A new opaque handle: 48 lower-case hexadecimal characters from 24 bytes of
// the system random generator (INTERNAL_ERROR only when the generator
// fails).
std::expected<std::string, domain::ImportError> new_random_handle();

// Two lower-case hexadecimal digits per byte, high nibble first.
using tovren::hex_lower;

// The acknowledgement state of the attempt's sealed preview. Takes the
// staging record's lock three times in turn and never across the steps (the
// caller must not hold it):
// 1. the staged-data and seal checks (poisoned INTERNAL_ERROR; staging state
//    0-4 NOT_SEALED, 7 COMMIT_IN_PROGRESS, 8 COMMIT_OUTCOME_UNKNOWN, 9, 11,
//    12 ALREADY_TERMINAL; no seal NOT_SEALED; no scratch connection
//    INTERNAL_ERROR; an unusable one PREVIEW_UNAVAILABLE), then the required
//    codes in code order (any read failure PREVIEW_UNAVAILABLE);
// 2. the staged acknowledgements in code order, each written by its finding
//    code name (poisoned lock or no scratch connection INTERNAL_ERROR; a
//    failed read PREVIEW_UNAVAILABLE);
// 3. `complete`: the seal row exists (else NOT_SEALED) and the required and
//    staged sets are equal.
// Changes nothing.
std::expected<AckState, domain::ImportError> read_ack_state(import_host::HostContext& context);

}  // namespace tovren::import_preview
