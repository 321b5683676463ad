// The records a contact-change command reads from its JSON arguments: the
// change request with its action, the confirmation, a page request and the
// phone-validation request; how each is read (strictly: exact keys, no
// coercion of JSON types, an object or the positional array form), the
// request-reuse comparison, and the written form of an action.
//
// Reading is pure. A refusal is the outcome code the command answers
// (INVALID_CONTACT_REQUEST, ACCOUNT_SCOPE_REQUIRED, CONTACT_NAME_INVALID,
// INVALID_PAGE, VIEW_STALE); its message is chosen by the caller from the
// code. The arguments reach these readers already parsed by the strict
// parser, which refuses a key written twice in one object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json.h"
#include "domain/contact_phone_ref.h"

namespace tovren::domain::contact_change {

using domain::PhoneRef;

// The longest compact JSON text of a request, confirmation or page value.
inline constexpr std::size_t kMaxRecordBytes = 16'384;
// The largest identifier a contact change takes or hands out (2^53 - 1).
inline constexpr std::int64_t kMaxContactId = 9'007'199'254'740'991;
// The largest workspace a contact change works on, before and after it:
// effective contacts and their phones.
inline constexpr std::int64_t kMaxEffectiveContacts = 50'000;
inline constexpr std::int64_t kMaxEffectiveContactPhones = 500'000;

struct CreateManual {
  std::string name;
  std::vector<std::string> phones;
  bool operator==(const CreateManual&) const = default;
};
struct QuickSave {
  std::string name;
  std::string transaction_number;
  std::int64_t account_id = 0;
  bool operator==(const QuickSave&) const = default;
};
struct Rename {
  std::int64_t contact_id = 0;
  std::string name;
  bool operator==(const Rename&) const = default;
};
struct AddPhone {
  std::int64_t contact_id = 0;
  std::string raw_value;
  bool operator==(const AddPhone&) const = default;
};
struct RemovePhone {
  std::int64_t contact_id = 0;
  PhoneRef phone_ref;
  bool operator==(const RemovePhone&) const = default;
};
struct ReplacePhone {
  std::int64_t contact_id = 0;
  PhoneRef phone_ref;
  std::string raw_value;
  bool operator==(const ReplacePhone&) const = default;
};
struct RemoveContact {
  std::int64_t contact_id = 0;
  bool operator==(const RemoveContact&) const = default;
};
struct RemoveContacts {
  std::vector<std::int64_t> contact_ids;
  bool operator==(const RemoveContacts&) const = default;
};
struct RestoreContact {
  std::int64_t contact_id = 0;
  bool operator==(const RestoreContact&) const = default;
};
struct RemoveAll {
  bool operator==(const RemoveAll&) const = default;
};

// The variants in their declared order (the order of the positional form).
using Action = std::variant<CreateManual, QuickSave, Rename, AddPhone, RemovePhone, ReplacePhone, RemoveContact,
                            RemoveContacts, RestoreContact, RemoveAll>;

// "CreateManual", "QuickSave", ... "RemoveAll".
std::string_view action_kind_name(const Action& action);

struct ChangeRequest {
  std::string request_id;  // 64 lower-case hexadecimal characters
  std::string revision;    // number text
  Action action;
  bool operator==(const ChangeRequest&) const = default;
};

struct Confirmation {
  bool allow_shared_keys = false;
  std::optional<std::string> remove_all_phrase;
  bool operator==(const Confirmation&) const = default;
};

struct PageRequest {
  std::uint64_t offset = 0;  // 0 .. 10,000,000
  std::uint32_t limit = 0;   // 1 .. 200
  std::optional<std::string> revision;
  bool operator==(const PageRequest&) const = default;
};

// The argument of contact_phone_validate.
struct Request {
  std::string revision;
  std::string raw_value;
  std::optional<std::int64_t> contact_id;
  bool operator==(const Request&) const = default;
};

template <typename T>
using ReadResult = std::expected<T, std::string_view>;

// In order: a QuickSave action without account_id (or with null) is
// ACCOUNT_SCOPE_REQUIRED; a compact text over kMaxRecordBytes, a structure
// refusal, a request_id that is not 64 lower-case hexadecimal characters or
// a revision that is not number text are INVALID_CONTACT_REQUEST; then the
// action's value rules (validate_contact_action) give their own code.
ReadResult<ChangeRequest> read_change_request(const json::Json& value);
// Size and structure: INVALID_CONTACT_REQUEST.
ReadResult<Confirmation> read_confirmation(const json::Json& value);
// Size, structure, range and revision text: INVALID_PAGE; a later page
// (offset above 0) without a revision: VIEW_STALE.
ReadResult<PageRequest> read_page_request(const json::Json& value);
// Size, structure, revision text, raw_value of 1 to 512 bytes and at most
// 128 characters, contact_id within 1..kMaxContactId: INVALID_CONTACT_REQUEST.
ReadResult<Request> read_validation_request(const json::Json& value);

// True when `candidate` carries the held request's request_id and differs
// from it in anything else.
bool is_request_reuse(const ChangeRequest& candidate, const ChangeRequest& held);

// True for exactly 64 characters, each 0-9 or a-f.
bool is_request_id(std::string_view text);

// The written form of an action: `kind` and the variant's fields under their
// names, phone_ref as {kind, id} with kind "Imported" or "App".
json::Json write_action_json(const Action& action);

}  // namespace tovren::domain::contact_change
