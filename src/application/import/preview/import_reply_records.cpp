// The shared reply records of the import commands and the acknowledgement
// state reader.
#include "application/import/preview/import_reply_records.h"

#include <nlohmann/json.hpp>

#include "application/import/host/import_worker.h"
#include "application/import/preview/contact_frame.h"
#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_json.h"
#include "domain/finding_codes.h"
#include "infrastructure/staging/attempt_record.h"

namespace tovren::import_preview {

// Turns the records shared by the import replies into JSON and reads the acknowledgement state of
// a sealed preview. The conversions are plain functions over their arguments, while read_ack_state
// works in three steps on the attempt's scratch data, each finished before the next begins. The
// staged acknowledgements it copies out in the second step serve twice: as names in the reply and
// as the set compared in the third.
std::string_view restoration_policy_name(RestorationPolicy policy) {
  switch (policy) {
    case RestorationPolicy::RestoreAll: return "RestoreAll";
    case RestorationPolicy::KeepRemoved: return "KeepRemoved";
    // None leaves the switch and shares the final return with any value outside the enumeration,
    // so a name is always given.
    case RestorationPolicy::None: break;
  }
  return "None";
}

// Takes the full 64-bit column value, so that 256 is refused and not cut down to byte 0 and read
// as None.
std::optional<RestorationPolicy> restoration_policy_from_byte(std::int64_t value) {
  switch (value) {
    case 0: return RestorationPolicy::None;
    case 1: return RestorationPolicy::RestoreAll;
    case 2: return RestorationPolicy::KeepRemoved;
    default: return std::nullopt;
  }
}

json::Json contacts_counts_json(const ContactsCounts& counts) {
  json::Json out = json::Json::object();
  out["records_read"] = counts.records_read;
  out["new_cards"] = counts.new_cards;
  out["duplicate_cards"] = counts.duplicate_cards;
  out["empty_cards"] = counts.empty_cards;
  out["invalid_cards"] = counts.invalid_cards;
  return out;
}

json::Json restoration_result_json(const RestorationResult& result) {
  json::Json out = json::Json::object();
  out["policy"] = result.policy;
  out["restored_count"] = result.restored_count;
  // The member is written as null when there is no batch, so readers find the same three members
  // in every reply.
  out["batch_id"] = result.batch_id ? json::Json(*result.batch_id) : json::Json(nullptr);
  return out;
}

void serialize_acks_field(json::Json& reply, const AckState& acks) { reply["acks"] = ack_state_json(acks); }

void serialize_counts_field(json::Json& reply, const ContactsCounts& counts) {
  reply["counts"] = contacts_counts_json(counts);
}

std::expected<std::string, domain::ImportError> new_random_handle() { return import_host::new_random_handle(); }

std::expected<AckState, domain::ImportError> read_ack_state(import_host::HostContext& context) {
  AckState out;
  // 1. The state and seal checks, then the required codes.
  {
    // The inner scope ends the preview access before the record's mutex is taken below; holding
    // both at once would break the rule that no lock spans two steps.
    PreviewScratch preview(context);
    auto connection = preview.open();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto required = import_commit::read_required_ack_codes(**connection);
    if (!required) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    out.required = std::move(*required);
  }
  // 2. and 3. Each under the record's lock of its own.
  if (!context.staging) return std::unexpected(preview_error("INTERNAL_ERROR"));
  staging::ImportAttemptRecord& record = context.staging->record();
  std::vector<import_commit::StagedAckRow> staged;
  {
    PoisonGuard lock(record.mutex());
    if (lock.poisoned()) return std::unexpected(preview_error("INTERNAL_ERROR"));
    std::optional<staging::ScratchDb>& db = record.scratch();
    if (!db || db->connection() == nullptr) return std::unexpected(preview_error("INTERNAL_ERROR"));
    auto rows = import_commit::list_staged_acks(*db->connection());
    if (!rows) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    // The rows leave the locked scope as a local copy, so the names can be checked and built
    // without holding the mutex.
    staged = std::move(*rows);
  }
  out.acknowledged.reserve(staged.size());
  for (const import_commit::StagedAckRow& row : staged) {
    auto code = domain::finding_code_from_name(row.code);
    // One unknown code fails the whole read, since dropping it would show fewer acknowledgements
    // than the comparison below uses.
    if (!code) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    out.acknowledged.emplace_back(domain::finding_code_name(*code));
  }
  {
    PoisonGuard lock(record.mutex());
    if (lock.poisoned()) return std::unexpected(preview_error("INTERNAL_ERROR"));
    // The scratch database is looked up and checked again, because the lock was released in
    // between and the earlier result no longer counts.
    std::optional<staging::ScratchDb>& db = record.scratch();
    if (!db || db->connection() == nullptr) return std::unexpected(preview_error("INTERNAL_ERROR"));
    auto seals = count_seal_rows(*db->connection());
    if (!seals) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    if (*seals == 0) return std::unexpected(preview_error("NOT_SEALED"));
    auto required = import_commit::read_required_ack_codes(*db->connection());
    if (!required) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
    // The required codes are read anew under this lock, while the staged rows come from the second
    // step. Equality is needed in both directions: with A and B required, A alone is incomplete,
    // and so is A, B and C.
    out.complete = import_commit::acks_match(*required, staged);
  }
  return out;
}

}  // namespace tovren::import_preview
