// The value rules of a contact change request and its digest: the number
// text of revisions, the limits on an action's names, ids, phone texts and
// lists, and the 32-byte request digest ("tovren.contact.request.v1") that a
// preview records, the write compares and the change batch stores. Pure;
// every refusal is the outcome code, the first failing rule deciding.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "domain/contact_change_request.h"

namespace tovren::domain::contact_change {

// 1 to 19 ASCII digits, no leading zero but in "0", at most INT64_MAX;
// else INVALID_CONTACT_REQUEST.
std::expected<std::int64_t, std::string_view> parse_contact_number(std::string_view text);

// CONTACT_NAME_INVALID for a bad name; INVALID_CONTACT_REQUEST for ids out
// of 1..2^53-1, a bad QuickSave scope, a bad id list, a bad phone count or
// bad or repeated phone texts.
std::expected<void, std::string_view> validate_contact_action(const Action& action);

// The phone texts an action brings: CreateManual's phones in order, the
// raw_value of AddPhone and ReplacePhone, none otherwise.
std::vector<std::string_view> action_phone_values(const Action& action);

// The request's digest after its request_id, revision and action pass;
// the request_id itself is not hashed.
std::expected<Sha256Digest, std::string_view> contact_request_digest(const ChangeRequest& request);

// Whether the text is made only of Unicode White_Space characters (true for
// the empty text).
bool is_all_white_space(std::string_view text);

}  // namespace tovren::domain::contact_change
