// Strict reading of the contact-change records and the written form of an
// action. A record is an object with exactly its keys or an array of its
// field values in declared order; no JSON type is coerced.
#include "domain/contact_change_request.h"

#include <array>
#include <limits>
#include <nlohmann/json.hpp>

#include "domain/contact_request_rules.h"
#include "domain/contact_subject_key.h"
#include "domain/utf8.h"

namespace tovren::domain::contact_change {
namespace {

using json::Json;

// Turns parsed JSON into typed request records or a refusal code, and writes an action back as
// JSON. Each public reader measures the compact text, has record_fields pick out pointers to the
// field values, and converts those through small helpers that give nothing on a wrong type. A
// change request also goes through action_of, which chooses the variant by its kind, and then
// through validate_contact_action for the value rules. The field pointers refer into the caller's
// JSON value and hold only while it lives; the finished records own copies of their text.
constexpr std::string_view kInvalidRequest = "INVALID_CONTACT_REQUEST";
constexpr std::string_view kInvalidPage = "INVALID_PAGE";

struct Field {
  std::string_view name;
  // Optional covers an absent key and a null value alike. In the positional form the slot must
  // still be present, as null.
  bool optional = false;
};

// The values of a record's fields in declared order, or nothing when the
// record breaks the object or positional form. An optional field that is
// absent or null gives nullptr; a required field that is null refuses.
template <std::size_t N>
std::optional<std::array<const Json*, N>> record_fields(const Json& record, const std::array<Field, N>& fields,
                                                        std::size_t skip_front = 0) {
  // Slots start as nullptr, so a skipped optional field needs no further marking. skip_front
  // counts the leading element or extra key the caller has already consumed: 0 for a plain record,
  // 1 for a tagged one whose kind tag_of has found.
  std::array<const Json*, N> out{};
  if (record.is_array()) {
    // The length is exact, so a trailing optional field cannot be left off: a page request is [0,
    // 50, null], and [0, 50] is refused.
    if (record.size() != N + skip_front) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) {
      const Json& value = record[i + skip_front];
      if (value.is_null()) {
        if (!fields[i].optional) return std::nullopt;
        continue;
      }
      out[i] = &value;
    }
    return out;
  }
  if (!record.is_object()) return std::nullopt;
  std::size_t matched = 0;
  for (std::size_t i = 0; i < N; ++i) {
    const auto it = record.find(std::string(fields[i].name));
    if (it == record.end()) {
      if (!fields[i].optional) return std::nullopt;
      continue;
    }
    // Counted before the null test, because a key written with null is still a key of the object.
    // {"offset": 0, "limit": 50, "revision": null} has size 3 and must reach matched 3.
    ++matched;
    if (it->is_null()) {
      if (!fields[i].optional) return std::nullopt;
      continue;
    }
    out[i] = &*it;
  }
  // Unknown keys are found by count alone. A RemovePhone object with kind, contact_id and
  // phone_ref has size 3 = 2 matched + 1 skipped; one more key makes 4 and refuses the record.
  if (record.size() != matched + skip_front) return std::nullopt;
  return out;
}

// A null pointer and a value of the wrong type both give nothing. Readers of an optional field
// therefore test the pointer first, so that a wrong type is refused and not taken for an absent
// field.
std::optional<std::string> text_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto text = json::as_string(*value);
  if (!text) return std::nullopt;
  return std::string(*text);
}

std::optional<std::int64_t> integer_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return json::as_signed(*value);
}

// One element that is not a string refuses the whole list. An empty array is accepted here and
// gives an empty vector; validate_contact_action refuses it for CreateManual.
std::optional<std::vector<std::string>> texts_of(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(value->size());
  for (const Json& element : *value) {
    auto text = json::as_string(element);
    if (!text) return std::nullopt;
    out.emplace_back(*text);
  }
  return out;
}

// Works as texts_of does, for integers. The list's length, its duplicates and the range of each id
// are left to validate_contact_action.
std::optional<std::vector<std::int64_t>> integers_of(const Json* value) {
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  out.reserve(value->size());
  for (const Json& element : *value) {
    auto number = json::as_signed(element);
    if (!number) return std::nullopt;
    out.push_back(*number);
  }
  return out;
}

// A PhoneRef kind: the texts "Imported" and "App", or the integers 0 and 1.
// The app kind's integer 1 is mapped to its entry kind code, never cast.
std::optional<PhoneRef::Kind> phone_kind_of(const Json& value) {
  if (auto text = json::as_string(value)) {
    if (*text == "Imported") return PhoneRef::Kind::Imported;
    if (*text == "App") return PhoneRef::Kind::App;
    return std::nullopt;
  }
  // Only 0 and 1 are request forms. The enum value of App is 2, but a 2 in a request falls through
  // and is refused.
  if (auto number = json::as_signed(value)) {
    if (*number == 0) return PhoneRef::Kind::Imported;
    if (*number == 1) return PhoneRef::Kind::App;
  }
  return std::nullopt;
}

// A tagged record: its `kind` value and the remaining fields' record (the
// object itself, or the array whose first element is the kind).
const Json* tag_of(const Json& record) {
  // An empty array has no first element to point at, so it counts as untagged and the callers
  // refuse it.
  if (record.is_array()) return record.empty() ? nullptr : &record[0];
  if (!record.is_object()) return nullptr;
  const auto it = record.find("kind");
  return it == record.end() ? nullptr : &*it;
}

// Reads {"kind": "App", "id": 7}, ["App", 7] or [1, 7] to the same reference. The skip of 1
// accounts for the kind in both forms. The id's range is checked later, with the action's other
// values.
std::optional<PhoneRef> phone_ref_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  const Json* tag = tag_of(*value);
  if (tag == nullptr) return std::nullopt;
  auto kind = phone_kind_of(*tag);
  if (!kind) return std::nullopt;
  auto fields = record_fields(*value, std::array<Field, 1>{{{"id"}}}, 1);
  if (!fields) return std::nullopt;
  auto id = integer_of((*fields)[0]);
  if (!id) return std::nullopt;
  return PhoneRef{*kind, *id};
}

// Indexed by the variant's index in action_kind_name, so the order must be that of the Action
// alternatives. The same spellings are compared in action_of; a changed name has to change in both
// places.
constexpr std::array<std::string_view, 10> kActionKinds = {
    "CreateManual", "QuickSave",     "Rename",         "AddPhone",  "RemovePhone",
    "ReplacePhone", "RemoveContact", "RemoveContacts", "RestoreContact", "RemoveAll"};

template <std::size_t N>
using Fields = std::optional<std::array<const Json*, N>>;

// Settles structure and types only: an action returned here may still carry an id of 0 or an empty
// name. An unknown kind, or a kind that is not a string, gives nothing, which read_change_request
// answers as INVALID_CONTACT_REQUEST.
std::optional<Action> action_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  const Json& record = *value;
  const Json* tag = tag_of(record);
  if (tag == nullptr) return std::nullopt;
  const auto kind = json::as_string(*tag);
  if (!kind) return std::nullopt;
  // Binds the record and the skip of 1 for the kind, and deduces N from the field list, so each
  // branch below states just its own fields. Their order is the positional order and the index
  // order used on the result.
  const auto read = [&]<std::size_t N>(std::array<Field, N> fields) { return record_fields(record, fields, 1); };
  if (*kind == "CreateManual") {
    auto f = read(std::array<Field, 2>{{{"name"}, {"phones"}}});
    if (!f) return std::nullopt;
    auto name = text_of((*f)[0]);
    auto phones = texts_of((*f)[1]);
    if (!name || !phones) return std::nullopt;
    return CreateManual{std::move(*name), std::move(*phones)};
  }
  if (*kind == "QuickSave") {
    auto f = read(std::array<Field, 3>{{{"name"}, {"transaction_number"}, {"account_id"}}});
    if (!f) return std::nullopt;
    auto name = text_of((*f)[0]);
    auto number = text_of((*f)[1]);
    auto account = integer_of((*f)[2]);
    if (!name || !number || !account) return std::nullopt;
    return QuickSave{std::move(*name), std::move(*number), *account};
  }
  if (*kind == "Rename" || *kind == "AddPhone") {
    // The two kinds share a shape, an id and a text, and differ in the second key's name. An
    // AddPhone object that says name instead of raw_value fails the required-field lookup.
    auto f = read(std::array<Field, 2>{{{"contact_id"}, {*kind == "Rename" ? "name" : "raw_value"}}});
    if (!f) return std::nullopt;
    auto contact = integer_of((*f)[0]);
    auto text = text_of((*f)[1]);
    if (!contact || !text) return std::nullopt;
    if (*kind == "Rename") return Rename{*contact, std::move(*text)};
    return AddPhone{*contact, std::move(*text)};
  }
  if (*kind == "RemovePhone") {
    auto f = read(std::array<Field, 2>{{{"contact_id"}, {"phone_ref"}}});
    if (!f) return std::nullopt;
    auto contact = integer_of((*f)[0]);
    auto ref = phone_ref_of((*f)[1]);
    if (!contact || !ref) return std::nullopt;
    return RemovePhone{*contact, *ref};
  }
  if (*kind == "ReplacePhone") {
    auto f = read(std::array<Field, 3>{{{"contact_id"}, {"phone_ref"}, {"raw_value"}}});
    if (!f) return std::nullopt;
    auto contact = integer_of((*f)[0]);
    auto ref = phone_ref_of((*f)[1]);
    auto raw = text_of((*f)[2]);
    if (!contact || !ref || !raw) return std::nullopt;
    return ReplacePhone{*contact, *ref, std::move(*raw)};
  }
  if (*kind == "RemoveContact" || *kind == "RestoreContact") {
    // The only key besides `kind` is contact_id (the contact-subject key check).
    if (record.is_object()) {
      // The array form has no keys to check; there the length test in record_fields is enough.
      for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() != "kind" && !check_contact_id_key(it.key())) return std::nullopt;
      }
    }
    auto f = read(std::array<Field, 1>{{{kContactIdKey}}});
    if (!f) return std::nullopt;
    auto contact = integer_of((*f)[0]);
    if (!contact) return std::nullopt;
    if (*kind == "RemoveContact") return RemoveContact{*contact};
    return RestoreContact{*contact};
  }
  if (*kind == "RemoveContacts") {
    auto f = read(std::array<Field, 1>{{{"contact_ids"}}});
    if (!f) return std::nullopt;
    auto ids = integers_of((*f)[0]);
    if (!ids) return std::nullopt;
    return RemoveContacts{std::move(*ids)};
  }
  if (*kind == "RemoveAll") {
    // With no fields, the object may hold kind alone and the array must be exactly ["RemoveAll"].
    if (!read(std::array<Field, 0>{})) return std::nullopt;
    return RemoveAll{};
  }
  return std::nullopt;
}

// Measures the value written out again, not the text that arrived, so white space between tokens
// in the sender's JSON does not count. Exactly 16,384 bytes still passes.
bool over_size(const Json& value) { return json::dump(value).size() > kMaxRecordBytes; }

bool is_null_or_absent(const Json& object, std::string_view key) {
  const auto it = object.find(std::string(key));
  return it == object.end() || it->is_null();
}

// The UTF-8 test stands before the count so that code points are counted on well-formed text only.
// The limits agree: 128 characters of four bytes each are 512 bytes.
bool valid_phone_text(std::string_view text) {
  return !text.empty() && text.size() <= 512 && is_valid_utf8(text) && code_point_count(text) <= 128;
}

}  // namespace

std::string_view action_kind_name(const Action& action) { return kActionKinds[action.index()]; }

bool is_request_id(std::string_view text) {
  if (text.size() != 64) return false;
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Checks run from structure to value, and the first failure decides the code. The revision is
// parsed only to test it; the record keeps the text, which contact_request_digest parses again.
ReadResult<ChangeRequest> read_change_request(const Json& value) {
  if (value.is_object()) {
    const auto action = value.find("action");
    if (action != value.end() && action->is_object()) {
      const auto kind = action->find("kind");
      // This test comes before the size and structure checks, so an otherwise malformed QuickSave
      // still answers ACCOUNT_SCOPE_REQUIRED. It sees only object forms: a positional action with
      // a null account_id is refused by record_fields as INVALID_CONTACT_REQUEST. The is_string
      // test must precede get_ref, which throws on another type.
      if (kind != action->end() && kind->is_string() && kind->get_ref<const std::string&>() == "QuickSave" &&
          is_null_or_absent(*action, "account_id")) {
        return std::unexpected(std::string_view("ACCOUNT_SCOPE_REQUIRED"));
      }
    }
  }
  if (over_size(value)) return std::unexpected(kInvalidRequest);
  auto f = record_fields(value, std::array<Field, 3>{{{"request_id"}, {"revision"}, {"action"}}});
  if (!f) return std::unexpected(kInvalidRequest);
  auto request_id = text_of((*f)[0]);
  auto revision = text_of((*f)[1]);
  auto action = action_of((*f)[2]);
  if (!request_id || !revision || !action) return std::unexpected(kInvalidRequest);
  if (!is_request_id(*request_id)) return std::unexpected(kInvalidRequest);
  if (!parse_contact_number(*revision)) return std::unexpected(kInvalidRequest);
  // Passes the rule's own code on, so a bad name reaches the caller as CONTACT_NAME_INVALID. The
  // code is a view of a constant and outlives the action.
  if (auto valid = validate_contact_action(*action); !valid) return std::unexpected(valid.error());
  return ChangeRequest{std::move(*request_id), std::move(*revision), std::move(*action)};
}

ReadResult<Confirmation> read_confirmation(const Json& value) {
  if (over_size(value)) return std::unexpected(kInvalidRequest);
  auto f = record_fields(value, std::array<Field, 2>{{{"allow_shared_keys"}, {"remove_all_phrase", true}}});
  if (!f) return std::unexpected(kInvalidRequest);
  const auto allow = (*f)[0] ? json::as_bool(*(*f)[0]) : std::nullopt;
  if (!allow) return std::unexpected(kInvalidRequest);
  Confirmation out{*allow, std::nullopt};
  // An absent or null phrase leaves the member empty, while a phrase of another type, such as a
  // number, refuses the confirmation. Whether the phrase is needed or correct is not decided here.
  if ((*f)[1] != nullptr) {
    out.remove_all_phrase = text_of((*f)[1]);
    if (!out.remove_all_phrase) return std::unexpected(kInvalidRequest);
  }
  return out;
}

ReadResult<PageRequest> read_page_request(const Json& value) {
  if (over_size(value)) return std::unexpected(kInvalidPage);
  auto f = record_fields(value, std::array<Field, 3>{{{"offset"}, {"limit"}, {"revision", true}}});
  if (!f) return std::unexpected(kInvalidPage);
  const auto offset = (*f)[0] ? json::as_unsigned(*(*f)[0]) : std::nullopt;
  const auto limit = (*f)[1] ? json::as_unsigned(*(*f)[1]) : std::nullopt;
  // The upper bound must be tested before the cast. A limit of 4,294,967,297 would otherwise
  // narrow to 1 and pass the range test below.
  if (!offset || !limit || *limit > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(kInvalidPage);
  PageRequest out{*offset, static_cast<std::uint32_t>(*limit), std::nullopt};
  if ((*f)[2] != nullptr) {
    out.revision = text_of((*f)[2]);
    if (!out.revision) return std::unexpected(kInvalidPage);
  }
  if (out.limit < 1 || out.limit > 200 || out.offset > 10'000'000) return std::unexpected(kInvalidPage);
  // Comes after the range test and before the revision's text test: offset 200 without a revision
  // is VIEW_STALE, but with limit 0 as well it is INVALID_PAGE. A first page may leave the
  // revision out.
  if (out.offset > 0 && !out.revision) return std::unexpected(std::string_view("VIEW_STALE"));
  if (out.revision && !parse_contact_number(*out.revision)) return std::unexpected(kInvalidPage);
  return out;
}

ReadResult<Request> read_validation_request(const Json& value) {
  if (over_size(value)) return std::unexpected(kInvalidRequest);
  auto f = record_fields(value, std::array<Field, 3>{{{"revision"}, {"raw_value"}, {"contact_id", true}}});
  if (!f) return std::unexpected(kInvalidRequest);
  auto revision = text_of((*f)[0]);
  auto raw_value = text_of((*f)[1]);
  if (!revision || !raw_value) return std::unexpected(kInvalidRequest);
  Request out{std::move(*revision), std::move(*raw_value), std::nullopt};
  if ((*f)[2] != nullptr) {
    out.contact_id = integer_of((*f)[2]);
    if (!out.contact_id) return std::unexpected(kInvalidRequest);
  }
  if (!parse_contact_number(out.revision)) return std::unexpected(kInvalidRequest);
  if (!valid_phone_text(out.raw_value)) return std::unexpected(kInvalidRequest);
  // Without a contact_id the range test is skipped and the record stays without one; 0 and
  // negative ids are refused.
  if (out.contact_id && (*out.contact_id < 1 || *out.contact_id > kMaxContactId)) {
    return std::unexpected(kInvalidRequest);
  }
  return out;
}

// An exact resend gives false, and so does a different request_id. Lists compare element by
// element, so the same phones in another order count as a different action.
bool is_request_reuse(const ChangeRequest& candidate, const ChangeRequest& held) {
  return candidate.request_id == held.request_id &&
         (candidate.revision != held.revision || candidate.action != held.action);
}

// The key names must stay those action_of reads, or the written form could no longer be read back.
json::Json write_action_json(const Action& action) {
  Json out = Json::object();
  out["kind"] = std::string(action_kind_name(action));
  const auto phone_ref = [](const PhoneRef& ref) {
    Json member = Json::object();
    // Writes the kind as text, never as the enum value, since phone_kind_of would refuse the
    // integer 2.
    member["kind"] = ref.kind == PhoneRef::Kind::App ? "App" : "Imported";
    member["id"] = ref.id;
    return member;
  };
  std::visit(
      [&](const auto& a) {
        using T = std::decay_t<decltype(a)>;
        // The chain has no final else: RemoveAll matches no branch and is written as its kind
        // alone. A new variant with fields needs a branch here, because the compiler will not ask
        // for one.
        if constexpr (std::is_same_v<T, CreateManual>) {
          out["name"] = a.name;
          out["phones"] = a.phones;
        } else if constexpr (std::is_same_v<T, QuickSave>) {
          out["name"] = a.name;
          out["transaction_number"] = a.transaction_number;
          out["account_id"] = a.account_id;
        } else if constexpr (std::is_same_v<T, Rename>) {
          out["contact_id"] = a.contact_id;
          out["name"] = a.name;
        } else if constexpr (std::is_same_v<T, AddPhone>) {
          out["contact_id"] = a.contact_id;
          out["raw_value"] = a.raw_value;
        } else if constexpr (std::is_same_v<T, RemovePhone>) {
          out["contact_id"] = a.contact_id;
          out["phone_ref"] = phone_ref(a.phone_ref);
        } else if constexpr (std::is_same_v<T, ReplacePhone>) {
          out["contact_id"] = a.contact_id;
          out["phone_ref"] = phone_ref(a.phone_ref);
          out["raw_value"] = a.raw_value;
        } else if constexpr (std::is_same_v<T, RemoveContact> || std::is_same_v<T, RestoreContact>) {
          out["contact_id"] = a.contact_id;
        } else if constexpr (std::is_same_v<T, RemoveContacts>) {
          out["contact_ids"] = a.contact_ids;
        }
      },
      action);
  return out;
}

}  // namespace tovren::domain::contact_change
