// The preview record of a contact-change plan and its manifest digest.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/framing.h"
#include "base/json.h"
#include "base/sha256.h"
#include "domain/contact_manifest.h"
#include "domain/staging/labelled_digest.h"
#include "infrastructure/committed/contact_change_plan.h"
#include "infrastructure/committed/contact_change_plan_sql.h"

namespace tovren::committed {
namespace {

namespace cc = domain::contact_change;

// The result is a view into the caller's string, not a copy, so that string must stay alive and
// unchanged until the view has been used. An absent text stays absent instead of turning into an
// empty one.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
  return text ? std::optional<std::string_view>(*text) : std::nullopt;
}

// The cast keeps the bit pattern: a negative id would wrap modulo 2^64, so -1 becomes
// 18446744073709551615 rather than an error.
std::optional<std::uint64_t> unsigned_of(const std::optional<std::int64_t>& value) {
  return value ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(*value)) : std::nullopt;
}

// One row of contact_effective_phone into the hash of its key's phones,
// columns from `first` on: entry_kind, entry_id, contact_id, raw_value,
// parameters_raw, revision, matching_fingerprint.
ContactChangeResult<> hash_phone_row(Sha256& hash, const sqlite::Statement& s, int first) {
  using sqlite::ColumnType;
  // The storage classes are checked before any value is read because SQLite's column readers
  // convert silently: a NULL would read as 0 or as empty text and give a plausible digest. A row
  // of another form ends the whole read with an error, and nothing of it has reached the hash by
  // then.
  if (s.column_type(first) != ColumnType::Text || s.column_type(first + 1) != ColumnType::Integer ||
      s.column_type(first + 2) != ColumnType::Integer || s.column_type(first + 3) != ColumnType::Text ||
      s.column_type(first + 4) != ColumnType::Text || s.column_type(first + 5) != ColumnType::Integer ||
      s.column_type(first + 6) != ColumnType::Blob) {
    return std::unexpected(plan_sql::unexpected_form());
  }
  // Texts and the blob are framed, integers are eight big-endian bytes, so the end of one column
  // cannot be mistaken for the start of the next. The order of these seven updates is part of the
  // digest; both readers of phones go through here, which keeps their digests equal.
  frame_u64_be(hash, s.column_text(first));
  hash.update(be_u64(static_cast<std::uint64_t>(s.column_int64(first + 1))));
  hash.update(be_u64(static_cast<std::uint64_t>(s.column_int64(first + 2))));
  frame_u64_be(hash, s.column_text(first + 3));
  frame_u64_be(hash, s.column_text(first + 4));
  hash.update(be_u64(static_cast<std::uint64_t>(s.column_int64(first + 5))));
  frame_u64_be(hash, s.column_blob(first + 6));
  return {};
}

// The Valid effective phones of `key` as they stand, hashed without a label.
ContactChangeResult<Sha256Digest> key_phone_digest(sqlite::Connection& c, std::string_view key,
                                                   ChangeProgress* progress) {
  // The hash depends on the order of the rows, so the sort must leave no choice to SQLite: by
  // contact, then Imported entries before the others, then by entry id. The statement for many
  // keys sorts the phones of a key in the same way and has to be changed together with this one.
  auto s = plan_sql::query(c,
                           "SELECT entry_kind,entry_id,contact_id,raw_value,parameters_raw,revision,matching_fingerprint "
                           "FROM contact_effective_phone WHERE normalized_key=?1 AND state='Valid' ORDER BY contact_id,"
                           "CASE entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,entry_id",
                           {key});
  if (!s) return std::unexpected(s.error());
  Sha256 hash;
  for (;;) {
    auto row = plan_sql::next(*s);
    if (!row) return std::unexpected(row.error());
    // The end of the rows is the normal exit. A key without a Valid phone is no error: its digest
    // is that of an empty input.
    if (!*row) return hash.finish();
    if (auto stepped = plan_sql::checkpoint(progress); !stepped) return std::unexpected(stepped.error());
    if (auto hashed = hash_phone_row(hash, *s, 0); !hashed) return std::unexpected(hashed.error());
  }
}

void put_snapshot(domain::staging::LabelledDigest& d, const ContactPhones& state) {
  d.put_digest(contact_snapshot_digest(state));
}

constexpr std::string_view kExpectedChangeLabel = "tovren.contact.expected-change.v1";

}  // namespace

// Adds the digest to `sum` as one 256-bit big-endian number. Addition gives the same total in
// whatever order the changes arrive, so two sides can be compared without sorting, and a change
// added twice still counts twice.
void TransactionExpectations::add(const Sha256Digest& change) {
  ++count;
  unsigned carry = 0;
  // Runs from the last, least significant byte to the first; the test decrements after comparing,
  // so the unsigned index ends cleanly at 0.
  for (std::size_t i = sum.size(); i-- > 0;) {
    const unsigned total = static_cast<unsigned>(sum[i]) + change[i] + carry;
    // Two bytes and a carry make at most 255 + 255 + 1 = 511, so the carry is 0 or 1. For example
    // 0xff + 0x01 stores 0x00 and carries 1 into the byte before it. A carry out of byte 0 is
    // dropped, which makes the sum modulo 2^256.
    sum[i] = static_cast<std::uint8_t>(total & 0xffU);
    carry = total >> 8;
  }
}

Sha256Digest expected_change_digest(std::int64_t transaction_id, std::string_view before_status,
                                    std::string_view before_conflict, std::string_view after_status,
                                    std::string_view after_conflict, std::span<const std::uint8_t> before_fingerprint,
                                    std::span<const std::uint8_t> after_fingerprint, std::string_view after_reason,
                                    std::optional<std::int64_t> attributed_contact) {
  // The sequence of fields below is the digest's format. Several neighbouring parameters share a
  // type, so swapping two arguments still compiles and merely yields another digest.
  domain::staging::LabelledDigest d(kExpectedChangeLabel);
  d.put_i64(transaction_id);
  d.put_framed(before_status);
  d.put_framed(before_conflict);
  d.put_framed(after_status);
  d.put_framed(after_conflict);
  d.put_framed(before_fingerprint);
  d.put_framed(after_fingerprint);
  d.put_framed(after_reason);
  d.put_optional_i64(attributed_contact);
  return d.finish();
}

Sha256Digest expected_change_digest(const TransactionChange& change) {
  // An absent conflict is hashed as the text "None", so a caller of the longer overload must pass
  // "None" too, not an empty text, to reach the same digest. The attributed contact, in contrast,
  // is handed on as an optional.
  return expected_change_digest(change.transaction_id, change.stored_status, change.stored_conflict.value_or("None"),
                                change.new_status, change.new_conflict.value_or("None"), change.stored_fingerprint,
                                change.new_fingerprint, change.new_reason, change.attributed_contact);
}

// This record is separate from the manifest digest: it carries the request id and the handle,
// which the digest leaves out. An absent remove-all confirmation is written as an explicit null,
// so the set of names in the record stays the same.
json::Json preview_record_json(const ContactChangePreview& preview) {
  json::Json phones = json::Json::array();
  for (const PhoneValidation& phone : preview.phones) phones.push_back(cc::phone_validation_json(phone));
  json::Json attributed = json::Json::array();
  for (const AttributedContact& contact : preview.attributed_contacts) {
    attributed.push_back(json::Json{{"contact_id", contact.contact_id},
                                    {"display_name", contact.display_name},
                                    {"transaction_count", contact.transaction_count},
                                    {"by_decision_count", contact.by_decision_count}});
  }
  return json::Json{
      {"request_id", preview.request_id},
      {"preview_handle", preview.preview_handle},
      {"revision", preview.revision},
      {"action", cc::write_action_json(preview.action)},
      {"no_change", preview.no_change},
      {"matching_relevant", preview.matching_relevant},
      {"affected_contact_count", preview.affected_contact_count},
      {"affected_transaction_count", preview.affected_transaction_count},
      {"linked_contact_count", preview.linked_contact_count},
      {"other_contact_transaction_count", preview.other_contact_transaction_count},
      {"other_contact_needs_review_count", preview.other_contact_needs_review_count},
      {"attributed_transaction_count", preview.attributed_transaction_count},
      {"attributed_by_decision_count", preview.attributed_by_decision_count},
      {"attributed_contacts", std::move(attributed)},
      {"attributed_contacts_truncated", preview.attributed_contacts_truncated},
      {"impact", cc::write_impact_json(preview.impact)},
      {"phones", std::move(phones)},
      {"shared_key_warning", preview.shared_key_warning},
      {"remove_all_confirmation",
       preview.remove_all_confirmation ? json::Json(*preview.remove_all_confirmation) : json::Json(nullptr)},
  };
}

std::string write_preview_json(const ContactChangePreview& preview) { return json::dump(preview_record_json(preview)); }

namespace {

// Every query of contact_effective_phone first lists every contact that is
// not removed, so a read per key costs the whole contact table: a change of
// many keys (a bulk removal) reads their phones in one statement instead.
constexpr std::size_t kKeysReadOneByOne = 64;

// The key digests read in one statement.
ContactChangeResult<std::vector<Sha256Digest>> key_phone_digests_at_once(sqlite::Connection& c,
                                                                         const std::vector<KeyRecord>& keys,
                                                                         ChangeProgress* progress) {
  // The keys travel as one JSON array in a single bound parameter, so the statement's text does
  // not depend on how many there are. json_each returns each element's zero-based index as `key`,
  // which ties a row back to its place in `keys`.
  json::Json texts = json::Json::array();
  for (const KeyRecord& key : keys) texts.push_back(key.key);
  const std::string list = json::dump(texts);
  // Sorting by k.key first brings the rows of one key together and in the order of `keys`, which
  // the loop below depends on. Column 0 is that index, so the phone columns start at 1. A key
  // listed twice has two indexes and gets its full digest at both.
  auto s = plan_sql::query(c,
                           "SELECT k.key,p.entry_kind,p.entry_id,p.contact_id,p.raw_value,p.parameters_raw,p.revision,"
                           "p.matching_fingerprint FROM json_each(?1) k CROSS JOIN contact_effective_phone p ON "
                           "p.normalized_key=k.value WHERE p.state='Valid' ORDER BY k.key,p.contact_id,CASE "
                           "p.entry_kind WHEN 'Imported' THEN 0 ELSE 2 END,p.entry_id",
                           {std::string_view(list)});
  if (!s) return std::unexpected(s.error());
  // Throughout the loop out.size() is the index of the key whose phones `hash` is collecting; the
  // digests before it are finished.
  std::vector<Sha256Digest> out;
  out.reserve(keys.size());
  Sha256 hash;
  for (;;) {
    auto row = plan_sql::next(*s);
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    if (auto stepped = plan_sql::checkpoint(progress); !stepped) return std::unexpected(stepped.error());
    // The index must be an integer within `keys` and must not go back to a key already finished,
    // since a late row could no longer enter that key's digest.
    if (s->column_type(0) != sqlite::ColumnType::Integer || s->column_int64(0) < 0 ||
        static_cast<std::uint64_t>(s->column_int64(0)) >= keys.size() ||
        static_cast<std::size_t>(s->column_int64(0)) < out.size()) {
      return std::unexpected(plan_sql::unexpected_form());
    }
    // Closes the keys before this row's key, relying on finish() to leave the hash ready for a new
    // input. With three keys and rows for 0 and 2, the row for 2 first pushes the digest of key 0,
    // then an empty-input digest for key 1. The loop after the rows closes key 2 likewise, and any
    // trailing keys without phones.
    const auto at = static_cast<std::size_t>(s->column_int64(0));
    while (out.size() < at) out.push_back(hash.finish());
    if (auto hashed = hash_phone_row(hash, *s, 1); !hashed) return std::unexpected(hashed.error());
  }
  while (out.size() < keys.size()) out.push_back(hash.finish());
  return out;
}

}  // namespace

// Returns one digest per key, in the order of `keys`. Both ways of reading must give identical
// digests, because the choice between them is about cost and must not show in the manifest.
ContactChangeResult<std::vector<Sha256Digest>> key_phone_digests(sqlite::Connection& connection,
                                                                 const std::vector<KeyRecord>& keys,
                                                                 ChangeProgress* progress, KeyPhoneRead read) {
  // With this mode 64 keys are still read one by one and 65 go into one statement; the other two
  // modes force their way of reading whatever the size.
  if (read == KeyPhoneRead::ByPlanSize) {
    read = keys.size() > kKeysReadOneByOne ? KeyPhoneRead::OneStatement : KeyPhoneRead::KeyByKey;
  }
  if (read == KeyPhoneRead::OneStatement) return key_phone_digests_at_once(connection, keys, progress);
  std::vector<Sha256Digest> out;
  out.reserve(keys.size());
  for (const KeyRecord& key : keys) {
    auto phones = key_phone_digest(connection, key.key, progress);
    if (!phones) return std::unexpected(phones.error());
    out.push_back(*phones);
  }
  return out;
}

// Besides returning the digest, this fills phone_digest of each key in the plan. The order and
// form of the fields are what make two plans comparable, so any change here makes digests taken
// earlier differ for the same plan.
ContactChangeResult<Sha256Digest> contact_manifest_digest(sqlite::Connection& connection, ContactChangePlan& plan,
                                                          ChangeProgress* progress) {
  domain::staging::LabelledDigest d(domain::kContactManifestLabel);
  // 2, 3.
  d.put_i64(plan.revision);
  d.put_framed(plan.rule_version);
  d.put_digest(plan.matching_fingerprint);
  // 4.
  if (plan.single) {
    const SingleMember& member = *plan.single;
    // A single change is written as a list of one member. The byte after the head event tells
    // whether a state before exists: a contact without one gets 0 and just the snapshot after,
    // while members of a removal always get 1 and both digests.
    d.put_u64(1);
    d.put_i64(member.contact_id);
    d.put_optional_u64(member.before ? unsigned_of(member.before->head_event_id) : std::nullopt);
    d.put_byte(member.before ? 1 : 0);
    if (member.before) put_snapshot(d, *member.before);
    put_snapshot(d, member.after);
  } else {
    d.put_u64(plan.members.size());
    for (const RemovedMember& member : plan.members) {
      d.put_i64(member.contact_id);
      d.put_optional_u64(unsigned_of(member.head_before));
      d.put_byte(1);
      d.put_digest(member.digest_before);
      d.put_digest(member.digest_after);
    }
  }
  // 5.
  auto digests = key_phone_digests(connection, plan.keys, progress);
  if (!digests) return std::unexpected(digests.error());
  d.put_u64(plan.keys.size());
  for (std::size_t i = 0; i < plan.keys.size(); ++i) {
    KeyRecord& key = plan.keys[i];
    // This unit comes on top of the one per phone row during the read: a key with three Valid
    // phones passes four checkpoints in all.
    if (auto stepped = plan_sql::checkpoint(progress); !stepped) return std::unexpected(stepped.error());
    d.put_framed(key.key);
    // Each holder list is preceded by its length, so a holder that moves between the lists changes
    // the digest: contact 5 only before gives 1, 5, 0, and only after gives 0, 1, 5.
    d.put_u64(key.holders_before.size());
    for (const std::int64_t holder : key.holders_before) d.put_i64(holder);
    d.put_u64(key.holders_after.size());
    for (const std::int64_t holder : key.holders_after) d.put_i64(holder);
    key.phone_digest = (*digests)[i];
    d.put_digest(key.phone_digest);
  }
  // 6.
  const ContactChangeImpact& impact = plan.preview.impact;
  // The counts are told apart by position alone, so a new or reordered count alters the meaning of
  // those that follow.
  for (const std::uint64_t count :
       {impact.contacts_affected, impact.retained_phone_references, impact.transactions_affected,
        impact.transactions_becoming_unmatched, impact.transactions_becoming_needs_review,
        impact.decisions_becoming_needs_review, impact.approved_sales_becoming_effective,
        impact.approved_sales_remaining_suppressed}) {
    d.put_u64(count);
  }
  // 7.
  d.put_u64(plan.accounts.size());
  // Rows are hashed in the order the plan holds them, without sorting here, so equal plans must
  // list them in equal order. Absent labels and conflicts go in as optionals, not as the "None"
  // text used for the expected changes.
  for (const AccountTransition& row : plan.accounts) {
    d.put_i64(row.account_id);
    d.put_framed(row.raw_d);
    d.put_optional_framed(view_of(row.label));
    d.put_framed(row.role);
    d.put_framed(row.before_status);
    d.put_optional_framed(view_of(row.before_conflict));
    d.put_framed(row.after_status);
    d.put_optional_framed(view_of(row.after_conflict));
    d.put_u64(row.count);
  }
  return d.finish();
}

}  // namespace tovren::committed
