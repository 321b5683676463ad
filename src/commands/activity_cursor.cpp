// The activity filter and cursor codecs.
#include "commands/activity_cursor.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>

#include "commands/view_frame.h"

namespace tovren::commands {
namespace {

using json::Json;
using domain::ActivityFilter;
using domain::ActivityKey;
using domain::ActivityCursor;
using domain::ActivityKind;
using domain::ActivityScope;
using domain::ActivityScopeAll;
using domain::ActivityScopeWorkspace;
using domain::ActivityScopeAccount;
using domain::ActivitySubject;
using domain::ActivitySubjectTransaction;
using domain::ActivitySubjectContact;
using domain::ActivityPeriod;
using domain::ViewError;
using domain::is_activity_id;
using domain::activity_kind_name;
using domain::parse_activity_kind;
using domain::has_activity_stamp_shape;
using domain::activity_rank_has_text_id;
using domain::kActivityKindCount;
using domain::view_error;
using domain::persistence_unavailable;

// Reads one JSON form; nothing on any refusal (the caller gives the code).
using FilterRead = std::optional<ActivityFilter>;

// The object's members all among `allowed`.
bool activity_only_members(const Json& object, std::initializer_list<std::string_view> allowed) {
  // Expects an object: the callers test is_object() first. It says nothing about members that are
  // missing, which each reader checks for itself.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) return false;
  }
  return true;
}

// Null means absent, while a member holding JSON null gives a non-null pointer. The pointer
// reaches into `object`, so the object must outlive its use.
const Json* activity_member(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// A missing member and one that is no signed integer both come back empty. That suffices because
// the callers refuse either way, and the range of an id is checked later.
std::optional<std::int64_t> integer_activity_member(const Json& object, const char* key) {
  const Json* value = activity_member(object, key);
  if (value == nullptr) return std::nullopt;
  return json::as_signed(*value);
}

// Reads the form alone: an Account scope with account_id 0 would pass here, and
// read_activity_filter judges the id afterwards with is_activity_id.
std::optional<ActivityScope> read_activity_scope(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const Json* kind = activity_member(value, "kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "All") return ActivityScope(ActivityScopeAll{});
  if (name == "Workspace") return ActivityScope(ActivityScopeWorkspace{});
  if (name != "Account" || !activity_only_members(value, {"kind", "account_id"})) return std::nullopt;
  const std::optional<std::int64_t> id = integer_activity_member(value, "account_id");
  if (!id) return std::nullopt;
  return ActivityScope(ActivityScopeAccount{*id});
}

// The optional subject; the outer nullopt is a refusal.
std::optional<std::optional<ActivitySubject>> read_activity_subject(const Json* value) {
  using Out = std::optional<std::optional<ActivitySubject>>;
  // The outer value is set and the inner one empty: no subject was given, which is valid.
  // Returning std::nullopt here would turn a filter without a subject into a refusal.
  if (value == nullptr || value->is_null()) return Out(std::optional<ActivitySubject>());
  if (!value->is_object()) return std::nullopt;
  const Json* kind = activity_member(*value, "kind");
  if (kind == nullptr || !kind->is_string()) return std::nullopt;
  const std::string& name = kind->get_ref<const std::string&>();
  if (name == "Transaction") {
    // The allowed members depend on the kind, so a contact_id beside a Transaction subject refuses
    // the filter instead of being dropped unseen.
    if (!activity_only_members(*value, {"kind", "account_id", "transaction_id"})) return std::nullopt;
    const auto account = integer_activity_member(*value, "account_id");
    const auto transaction = integer_activity_member(*value, "transaction_id");
    if (!account || !transaction) return std::nullopt;
    return Out(ActivitySubject(ActivitySubjectTransaction{*account, *transaction}));
  }
  if (name == "Contact") {
    if (!activity_only_members(*value, {"kind", "contact_id"})) return std::nullopt;
    const auto contact = integer_activity_member(*value, "contact_id");
    if (!contact) return std::nullopt;
    return Out(ActivitySubject(ActivitySubjectContact{*contact}));
  }
  return std::nullopt;
}

// Two layers as for the subject: an empty outer value refuses, an empty inner one means no period.
// {"from": null} gives a period with both bounds empty, which read_activity_filter later drops.
std::optional<std::optional<ActivityPeriod>> read_activity_period(const Json* value) {
  using Out = std::optional<std::optional<ActivityPeriod>>;
  if (value == nullptr || value->is_null()) return Out(std::optional<ActivityPeriod>());
  if (!value->is_object() || !activity_only_members(*value, {"from", "to"})) return std::nullopt;
  ActivityPeriod period;
  // Each pair ties a member name to the field it fills, so both bounds follow the same rules. A
  // bound that is missing or null leaves its field empty and the period open on that side.
  for (auto [key, target] : {std::pair{"from", &period.from}, std::pair{"to", &period.to}}) {
    const Json* bound = activity_member(*value, key);
    if (bound == nullptr || bound->is_null()) continue;
    if (!bound->is_string()) return std::nullopt;
    *target = bound->get<std::string>();
  }
  return Out(std::optional<ActivityPeriod>(std::move(period)));
}

// The JSON form of a filter, without the normal-form checks.
FilterRead read_activity_filter_form(const Json& value) {
  // Shared by the filter argument and the filter carried in a cursor. Neither ids nor stamp shapes
  // are judged here and the kinds keep the order they were written in, so a caller that needs the
  // normal form must go through read_activity_filter.
  if (!value.is_object() || !activity_only_members(value, {"scope", "kinds", "period", "subject"})) return std::nullopt;
  ActivityFilter filter;
  const Json* scope = activity_member(value, "scope");
  if (scope == nullptr) return std::nullopt;
  auto read = read_activity_scope(*scope);
  if (!read) return std::nullopt;
  filter.scope = *read;
  // A missing "kinds" leaves the list empty, but "kinds": null refuses, unlike a null period or
  // subject.
  if (const Json* kinds = activity_member(value, "kinds")) {
    if (!kinds->is_array()) return std::nullopt;
    for (const Json& name : *kinds) {
      if (!name.is_string()) return std::nullopt;
      auto kind = parse_activity_kind(name.get_ref<const std::string&>());
      if (!kind) return std::nullopt;
      filter.kinds.push_back(*kind);
    }
  }
  auto period = read_activity_period(activity_member(value, "period"));
  if (!period) return std::nullopt;
  filter.period = std::move(*period);
  auto subject = read_activity_subject(activity_member(value, "subject"));
  if (!subject) return std::nullopt;
  filter.subject = *subject;
  return filter;
}

// These two give every refusal of a codec the same code, so a caller learns that the filter or the
// cursor is bad but not which step refused it.
std::unexpected<ViewError> invalid_activity_filter() { return std::unexpected(view_error("INVALID_FILTER")); }
std::unexpected<ViewError> invalid_activity_cursor() { return std::unexpected(view_error("ACTIVITY_CURSOR_INVALID")); }

// An open bound is written as null, which read_activity_period reads back as an empty bound.
Json activity_bound_json(const std::optional<std::string>& bound) { return bound ? Json(*bound) : Json(nullptr); }

// The value 0 to 15, or -1 for any other character. Both letter cases are read, although
// encode_activity_cursor writes lower case.
int activity_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the position that encode_activity_cursor wrote under "last". Whether the rank is a known
// one and whether its id has the right type is left to decode_activity_cursor.
std::optional<ActivityKey> read_activity_key(const Json& value) {
  if (!value.is_object() || !activity_only_members(value, {"instant_ms", "rank", "source_id"})) return std::nullopt;
  const auto instant = integer_activity_member(value, "instant_ms");
  const Json* rank = activity_member(value, "rank");
  const Json* source = activity_member(value, "source_id");
  if (!instant || rank == nullptr || source == nullptr) return std::nullopt;
  const auto rank_value = json::as_unsigned(*rank);
  // Checked before the narrowing cast below: without it a rank of 257 would wrap to 1 and pass for
  // a valid one.
  if (!rank_value || *rank_value > 255) return std::nullopt;
  if (!source->is_object() || !activity_only_members(*source, {"type", "value"})) return std::nullopt;
  const Json* type = activity_member(*source, "type");
  const Json* id = activity_member(*source, "value");
  if (type == nullptr || id == nullptr || !type->is_string()) return std::nullopt;
  ActivityKey key;
  key.instant_ms = *instant;
  key.rank = static_cast<std::uint8_t>(*rank_value);
  // The tag settles which alternative source_id holds, and the value must agree with it: type
  // "Text" with the number 7 refuses instead of being converted.
  if (*type == "Integer") {
    const auto number = json::as_signed(*id);
    if (!number) return std::nullopt;
    key.source_id = *number;
  } else if (*type == "Text") {
    if (!id->is_string()) return std::nullopt;
    key.source_id = id->get<std::string>();
  } else {
    return std::nullopt;
  }
  return key;
}

}  // namespace

// Brings a filter argument into its normal form: kinds sorted without repeats, and no period that
// lacks both bounds. decode_activity_cursor compares the carried filter with this result, so a
// change to the normal form also decides which cursors still fit.
std::expected<ActivityFilter, ViewError> read_activity_filter(const Json& value) {
  // 1. The compact text's length.
  auto length = compact_json_length(value);
  // The length is bounded before the members are walked; a value that cannot be measured is
  // refused like one that is too long.
  if (!length || *length > kMaxActivityFilterBytes) return invalid_activity_filter();
  // 2. kinds is an array of texts.
  if (value.is_object()) {
    if (const Json* kinds = activity_member(value, "kinds")) {
      if (!kinds->is_array()) return invalid_activity_filter();
      for (const Json& name : *kinds) {
        if (!name.is_string()) return invalid_activity_filter();
      }
    }
  }
  // 3. The form.
  FilterRead read = read_activity_filter_form(value);
  // From here on the shape is certain, and the remaining steps judge values.
  if (!read) return invalid_activity_filter();
  ActivityFilter filter = std::move(*read);
  // 4. The scope's account.
  if (const auto* account = std::get_if<ActivityScopeAccount>(&filter.scope)) {
    if (!is_activity_id(account->account_id)) return invalid_activity_filter();
  }
  // 5. Kinds ascending, none twice.
  std::sort(filter.kinds.begin(), filter.kinds.end());
  // adjacent_find sees neighbours alone, so it depends on the sort above: kinds sent as B, A, B
  // become A, B, B and the pair is found. The sort also makes A, B and B, A the same filter for a
  // later cursor.
  if (std::adjacent_find(filter.kinds.begin(), filter.kinds.end()) != filter.kinds.end()) return invalid_activity_filter();
  // 6. The subject.
  if (filter.subject) {
    if (const auto* transaction = std::get_if<ActivitySubjectTransaction>(&*filter.subject)) {
      if (!is_activity_id(transaction->account_id) || !is_activity_id(transaction->transaction_id)) {
        return invalid_activity_filter();
      }
      const auto* account = std::get_if<ActivityScopeAccount>(&filter.scope);
      // A transaction belongs to an account, so its subject needs an Account scope with the same
      // id. Account 5 with a transaction of account 7 refuses, and so does scope All; a contact
      // subject goes with any scope.
      if (account == nullptr || account->account_id != transaction->account_id) return invalid_activity_filter();
    } else if (!is_activity_id(std::get<ActivitySubjectContact>(*filter.subject).contact_id)) {
      return invalid_activity_filter();
    }
  }
  // 7 and 8. The bounds' shape; a period without bounds is dropped.
  if (filter.period) {
    for (const auto* bound : {&filter.period->from, &filter.period->to}) {
      // An empty bound is skipped, so an open side passes without a shape.
      if (*bound && !has_activity_stamp_shape(**bound)) return invalid_activity_filter();
    }
    // After this, {"from": null, "to": null}, an empty period object and no period at all are one
    // and the same filter.
    if (!filter.period->from && !filter.period->to) filter.period.reset();
  }
  return filter;
}

// The counterpart of read_activity_filter_form: what it writes must read back to an equal filter,
// or decode_activity_cursor would refuse a fresh cursor. A new filter member therefore has to be
// added to both, and to the reader's list of allowed names.
Json activity_filter_json(const ActivityFilter& filter) {
  Json out = Json::object();
  Json scope = Json::object();
  if (std::holds_alternative<ActivityScopeAll>(filter.scope)) {
    scope["kind"] = "All";
  } else if (std::holds_alternative<ActivityScopeWorkspace>(filter.scope)) {
    scope["kind"] = "Workspace";
  } else {
    scope["kind"] = "Account";
    scope["account_id"] = std::get<ActivityScopeAccount>(filter.scope).account_id;
  }
  out["scope"] = std::move(scope);
  Json kinds = Json::array();
  for (const ActivityKind kind : filter.kinds) kinds.push_back(std::string(activity_kind_name(kind)));
  out["kinds"] = std::move(kinds);
  if (filter.period) {
    Json period = Json::object();
    period["from"] = activity_bound_json(filter.period->from);
    period["to"] = activity_bound_json(filter.period->to);
    out["period"] = std::move(period);
  } else {
    // Written as null and not left out; the reader takes both as no period, and the same goes for
    // the subject below.
    out["period"] = nullptr;
  }
  if (!filter.subject) {
    out["subject"] = nullptr;
  } else if (const auto* transaction = std::get_if<ActivitySubjectTransaction>(&*filter.subject)) {
    Json subject = Json::object();
    subject["kind"] = "Transaction";
    subject["account_id"] = transaction->account_id;
    subject["transaction_id"] = transaction->transaction_id;
    out["subject"] = std::move(subject);
  } else {
    Json subject = Json::object();
    subject["kind"] = "Contact";
    subject["contact_id"] = std::get<ActivitySubjectContact>(*filter.subject).contact_id;
    out["subject"] = std::move(subject);
  }
  return out;
}

// Packs the filter and the last row's key into JSON and writes it as hexadecimal text. `filter`
// has to be in the normal form of read_activity_filter, since the next request's filter is
// normalised before it is compared with this copy.
std::expected<std::string, ViewError> encode_activity_cursor(const ActivityFilter& filter, const ActivityKey& last) {
  Json cursor = Json::object();
  cursor["version"] = 1;
  cursor["filter"] = activity_filter_json(filter);
  Json key = Json::object();
  key["instant_ms"] = last.instant_ms;
  key["rank"] = last.rank;
  Json source = Json::object();
  // The tag keeps the two id types apart, so an integer 12 and a text "12" stay different keys
  // after the round trip.
  if (const auto* number = std::get_if<std::int64_t>(&last.source_id)) {
    source["type"] = "Integer";
    source["value"] = *number;
  } else {
    source["type"] = "Text";
    source["value"] = std::get<std::string>(last.source_id);
  }
  key["source_id"] = std::move(source);
  cursor["last"] = std::move(key);
  std::string text;
  try {
    text = json::dump(cursor);
  } catch (const std::exception&) {
    return std::unexpected(persistence_unavailable());
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (const char c : text) {
    // Goes through unsigned char because a plain char may be negative for bytes above 127, and the
    // shift would then give an index outside kDigits.
    const auto byte = static_cast<unsigned char>(c);
    // High half first, as the decoder expects: the opening brace is byte 0x7b and becomes "7b".
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0x0f]);
  }
  return out;
}

// Reverses encode_activity_cursor and then checks that the cursor belongs to `filter`, the
// normalised filter of the same request. The content is checked in full because the text comes
// back from the caller.
std::expected<ActivityCursor, ViewError> decode_activity_cursor(std::string_view text, const ActivityFilter& filter) {
  // 1 and 2. Pairs of hexadecimal digits.
  if (text.size() > kMaxActivityCursorChars || text.size() % 2 != 0) return invalid_activity_cursor();
  std::string bytes;
  bytes.reserve(text.size() / 2);
  // The even length tested above keeps i + 1 inside the text. For "7b" the digits are 7 and 11,
  // and 7 * 16 + 11 = 123 is the opening brace again.
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = activity_hex_digit(text[i]);
    const int low = activity_hex_digit(text[i + 1]);
    if (high < 0 || low < 0) return invalid_activity_cursor();
    bytes.push_back(static_cast<char>((high << 4) | low));
  }
  // 3. One JSON value in the cursor form, white space around it allowed.
  std::string_view body = bytes;
  const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_space(body.back())) body.remove_suffix(1);
  // An empty body, from an empty text or one of white space alone, gets this far and fails here
  // because it holds no JSON value.
  auto parsed = json::parse_strict(body, json::ParseLimits{body.size() + 1, 16});
  if (!parsed || !parsed->is_object() || !activity_only_members(*parsed, {"version", "filter", "last"})) return invalid_activity_cursor();
  const Json* version = activity_member(*parsed, "version");
  const Json* carried = activity_member(*parsed, "filter");
  const Json* last = activity_member(*parsed, "last");
  if (version == nullptr || carried == nullptr || last == nullptr) return invalid_activity_cursor();
  const auto version_value = json::as_unsigned(*version);
  // A version that is no small unsigned number fails as part of the form; one such as 2 passes
  // here and is refused by the comparison with 1 below.
  if (!version_value || *version_value > 255) return invalid_activity_cursor();
  FilterRead carried_filter = read_activity_filter_form(*carried);
  if (!carried_filter) return invalid_activity_cursor();
  std::optional<ActivityKey> key = read_activity_key(*last);
  if (!key) return invalid_activity_cursor();
  // 4 to 6.
  if (*version_value != 1) return invalid_activity_cursor();
  // A cursor marks a place in one filter's feed, so a page asked for with another filter is
  // refused instead of continuing at an unrelated place. The carried kinds are not sorted here,
  // which works because the encoder wrote them from a normalised filter.
  if (!(*carried_filter == filter)) return invalid_activity_cursor();
  // Ranks count from 1 to kActivityKindCount, so 0 is refused although it fits the key's type.
  if (key->rank < 1 || key->rank > kActivityKindCount) return invalid_activity_cursor();
  // The rank decides which type of id its rows carry. A key whose tag and rank disagree, such as a
  // text id under a rank with integer ids, is refused before it can reach the reader.
  if (activity_rank_has_text_id(key->rank)) {
    const auto* id = std::get_if<std::string>(&key->source_id);
    // A text id has 1 to 32 bytes; its characters are not examined here.
    if (id == nullptr || id->empty() || id->size() > 32) return invalid_activity_cursor();
  } else {
    const auto* id = std::get_if<std::int64_t>(&key->source_id);
    if (id == nullptr || !is_activity_id(*id)) return invalid_activity_cursor();
  }
  return ActivityCursor{1, std::move(*carried_filter), std::move(*key)};
}

}  // namespace tovren::commands
