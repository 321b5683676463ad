// The paged reads of a sealed contact preview beyond the cards: a card's
// phone entries and property lines, the holders of one phone key, the keys
// several cards (or cards and committed contacts) share, the Active keys
// that gain additional holders, and the per-account transaction moves.
//
// Every scratch statement is a complete text with its values written in,
// checked by the plan guard first where the reads say so; pages hold at most
// 100 rows, fetched with LIMIT 101 and continued strictly after the last
// row's key. Replies (compact JSON, members in this order):
// - card phones / properties: {card_ordinal, rows, next_cursor_handle};
// - key holders: {key, resolution_state (left out when the key has no
//   decision), holder_count, additional_count, rows, next_cursor_handle};
// - shared keys: {section, rows, next_cursor_handle};
// - cf20, mat20: {rows, next_cursor_handle}.
//
// Threads: the attempt's import host thread, inside one job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/preview/contact_frame.h"
#include "base/json.h"

namespace tovren::import_preview {

std::string_view phone_state_name(std::int64_t code);   // "" outside 0..3
std::string_view phone_reason_name(std::int64_t code);  // "" outside 0..12

PreviewResult<json::Json> run_card_phones_job(ContactJob& job, std::uint32_t card_ordinal,
                                              const std::optional<std::string>& cursor_handle);
PreviewResult<json::Json> run_card_properties_job(ContactJob& job, std::uint32_t card_ordinal,
                                                  const std::optional<std::string>& cursor_handle);
PreviewResult<json::Json> run_key_holders_job(ContactJob& job, const std::string& key,
                                              const std::optional<std::string>& cursor_handle);
// `section`: "in_file", "staged_vs_committed" or "identical_content".
PreviewResult<json::Json> run_shared_keys_job(ContactJob& job, const std::string& section,
                                              const std::optional<std::string>& cursor_handle);
PreviewResult<json::Json> run_cf20_job(ContactJob& job, const std::optional<std::string>& cursor_handle);
PreviewResult<json::Json> run_mat20_job(ContactJob& job, const std::optional<std::string>& cursor_handle);

}  // namespace tovren::import_preview
