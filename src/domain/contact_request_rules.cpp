// The value rules of contact change requests and the request digest.
#include "domain/contact_request_rules.h"

#include <set>
#include <string>

#include "base/framing.h"
#include "domain/canonical_integer.h"
#include "domain/phone_rules.h"
#include "domain/utf8.h"

namespace tovren::domain::contact_change {
namespace {

// Checks the values of a contact action and hashes a whole request into its digest. Small
// extractors reduce the variants to common parts (contact id, phone reference, name, phones), and
// both validate_contact_action and contact_request_digest work on those parts. The digest runs the
// checks again before it hashes, so a refused request never gets one. The order and form of the
// hashed parts are fixed: changing either changes the digests of unchanged requests.
constexpr std::string_view kInvalidRulesRequest = "INVALID_CONTACT_REQUEST";
constexpr std::string_view kNameInvalid = "CONTACT_NAME_INVALID";
constexpr std::string_view kRequestTag = "tovren.contact.request.v1";

bool in_id_range(std::int64_t id) { return id >= 1 && id <= kMaxContactId; }

// These are the code points of Unicode's White_Space property. The zero width space U+200B lies
// just past the 0x200A bound and is not among them.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Emptiness and UTF-8 validity are tested first because the later tests walk the text by code
// point.
bool valid_name(std::string_view name) {
  return !name.empty() && name.size() <= 512 && is_valid_utf8(name) && code_point_count(name) <= 128 &&
         !is_all_white_space(name) && !contains_control_or_format(name);
}

// The limits are those of valid_phone_text in the request reader; keep the two in step.
bool valid_phone_value(std::string_view text) {
  return !text.empty() && text.size() <= 512 && is_valid_utf8(text) && code_point_count(text) <= 128;
}

// The contact id of the variants that name one contact.
std::optional<std::int64_t> contact_id_of(const Action& action) {
  return std::visit(
      [](const auto& a) -> std::optional<std::int64_t> {
        // Selects by member name, so a variant that gains a contact_id is picked up without a
        // change here. RemoveContacts has contact_ids and gives nothing.
        if constexpr (requires { a.contact_id + 0; }) return a.contact_id;
        return std::nullopt;
      },
      action);
}

std::optional<PhoneRef> phone_ref_of(const Action& action) {
  if (const auto* a = std::get_if<RemovePhone>(&action)) return a->phone_ref;
  if (const auto* a = std::get_if<ReplacePhone>(&action)) return a->phone_ref;
  return std::nullopt;
}

// The result is a view into the action, which must outlive it.
std::optional<std::string_view> name_of(const Action& action) {
  if (const auto* a = std::get_if<CreateManual>(&action)) return a->name;
  if (const auto* a = std::get_if<QuickSave>(&action)) return a->name;
  if (const auto* a = std::get_if<Rename>(&action)) return a->name;
  return std::nullopt;
}

// The digest's kind code of each variant (not the declared order).
std::uint8_t digest_kind_code(const Action& action) {
  // The last three differ from the index: RemoveContacts is index 7 and code 9, RestoreContact 8
  // and 7, RemoveAll 9 and 8. A new variant needs an entry, or the lookup runs past the array.
  static constexpr std::uint8_t codes[] = {0, 1, 2, 3, 4, 5, 6, 9, 7, 8};
  return codes[action.index()];
}

void put_byte(Sha256& hash, std::uint8_t byte) { hash.update(std::span<const std::uint8_t>(&byte, 1)); }
void put_u64(Sha256& hash, std::uint64_t value) { hash.update(be_u64(value)); }

}  // namespace

// Empty text gives true, as the loop never runs; valid_name refuses empty names before it asks.
bool is_all_white_space(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    if (!is_white_space(next_code_point(text, pos))) return false;
  }
  return true;
}

// Readers with another refusal code, such as read_page_request, use only the success or failure of
// this.
std::expected<std::int64_t, std::string_view> parse_contact_number(std::string_view text) {
  if (auto value = parse_canonical_i64(text)) return *value;
  return std::unexpected(kInvalidRulesRequest);
}

// The views point into the action. Variants without phone texts give an empty list, which the
// digest hashes as a count of 0.
std::vector<std::string_view> action_phone_values(const Action& action) {
  std::vector<std::string_view> out;
  if (const auto* create = std::get_if<CreateManual>(&action)) {
    out.assign(create->phones.begin(), create->phones.end());
  } else if (const auto* add = std::get_if<AddPhone>(&action)) {
    out.push_back(add->raw_value);
  } else if (const auto* replace = std::get_if<ReplacePhone>(&action)) {
    out.push_back(replace->raw_value);
  }
  return out;
}

std::expected<void, std::string_view> validate_contact_action(const Action& action) {
  // The order decides the code: a Rename with contact_id 0 and an empty name is
  // INVALID_CONTACT_REQUEST, not CONTACT_NAME_INVALID.
  if (auto id = contact_id_of(action); id && !in_id_range(*id)) return std::unexpected(kInvalidRulesRequest);
  if (auto ref = phone_ref_of(action); ref && !in_id_range(ref->id)) return std::unexpected(kInvalidRulesRequest);
  if (auto name = name_of(action); name && !valid_name(*name)) return std::unexpected(kNameInvalid);
  if (const auto* a = std::get_if<QuickSave>(&action)) {
    if (!in_id_range(a->account_id) || a->transaction_number.empty() || !is_valid_utf8(a->transaction_number) ||
        code_point_count(a->transaction_number) > 32'767) {
      return std::unexpected(kInvalidRulesRequest);
    }
  }
  if (const auto* a = std::get_if<RemoveContacts>(&action)) {
    if (a->contact_ids.empty() || a->contact_ids.size() > 500) return std::unexpected(kInvalidRulesRequest);
    std::set<std::int64_t> seen;
    for (const std::int64_t id : a->contact_ids) {
      // insert reports false for an id already seen, so 5, 9, 5 is refused at its third element.
      if (!in_id_range(id) || !seen.insert(id).second) return std::unexpected(kInvalidRulesRequest);
    }
  }
  if (const auto* a = std::get_if<CreateManual>(&action)) {
    if (a->phones.empty() || a->phones.size() > 20) return std::unexpected(kInvalidRulesRequest);
  }
  const std::vector<std::string_view> phones = action_phone_values(action);
  std::set<std::string_view> seen;
  for (const std::string_view phone : phones) {
    // Duplicates are compared as raw text, so two spellings of one number pass as different
    // phones.
    if (!valid_phone_value(phone) || !seen.insert(phone).second) return std::unexpected(kInvalidRulesRequest);
  }
  return {};
}

// The request_id is checked but not hashed: requests that differ only in their id have equal
// digests.
std::expected<Sha256Digest, std::string_view> contact_request_digest(const ChangeRequest& request) {
  if (!is_request_id(request.request_id)) return std::unexpected(kInvalidRulesRequest);
  auto revision = parse_contact_number(request.revision);
  if (!revision) return std::unexpected(revision.error());
  if (auto valid = validate_contact_action(request.action); !valid) return std::unexpected(valid.error());
  const Action& action = request.action;
  Sha256 hash;
  open_labelled(hash, kRequestTag);
  put_u64(hash, static_cast<std::uint64_t>(*revision));
  put_byte(hash, digest_kind_code(action));
  if (auto id = contact_id_of(action)) {
    // A 1 precedes a value and a 0 stands for a missing one, so absence is itself part of the
    // stream.
    put_byte(hash, 1);
    put_u64(hash, static_cast<std::uint64_t>(*id));
  } else {
    put_byte(hash, 0);
  }
  if (auto ref = phone_ref_of(action)) {
    put_byte(hash, 1);
    put_byte(hash, static_cast<std::uint8_t>(ref->kind));  // 0 imported, 2 app
    put_u64(hash, static_cast<std::uint64_t>(ref->id));
  } else {
    put_byte(hash, 0);
  }
  if (auto name = name_of(action)) {
    put_byte(hash, 1);
    frame_u64_be(hash, *name);
  } else {
    put_byte(hash, 0);
  }
  const std::vector<std::string_view> phones = action_phone_values(action);
  put_u64(hash, phones.size());
  // Count and framing keep the boundaries: "12", "3" and "1", "23" hash differently.
  for (const std::string_view phone : phones) frame_u64_be(hash, phone);
  if (const auto* a = std::get_if<QuickSave>(&action)) {
    put_byte(hash, 1);
    put_u64(hash, static_cast<std::uint64_t>(a->account_id));
    put_byte(hash, 1);
    frame_u64_be(hash, a->transaction_number);
  } else {
    // Two zeros stand for the missing account and transaction number, matching the two marks
    // above.
    put_byte(hash, 0);
    put_byte(hash, 0);
    if (const auto* ids = std::get_if<RemoveContacts>(&action)) {
      // The id list has no presence byte; kind code 9 already announces it. Ids are hashed in the
      // given order, so 5, 9 and 9, 5 differ.
      put_u64(hash, ids->contact_ids.size());
      for (const std::int64_t id : ids->contact_ids) put_u64(hash, static_cast<std::uint64_t>(id));
    }
  }
  return hash.finish();
}

}  // namespace tovren::domain::contact_change
