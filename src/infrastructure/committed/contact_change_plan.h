// Planning of a contact change: one change request turned, without writing
// anything, into the plan of what its write would do. The plan validates the
// request against the workspace, decides the contacts it touches (its
// members) and how each looks afterwards, proposes every identifier the write
// would take, works out the change's impact on phone keys, resolution
// decisions and committed matches, and builds the preview record with its
// manifest digest.
//
// The same request is planned for its preview, for the re-check of a kept
// preview and inside the write, and the plans are compared, so every value of
// a plan is a pure function of the request and the workspace contents: every
// query is ordered and every new identifier is the largest stored one plus
// one.
//
// Contract: runs its statements on the given connection (a read snapshot, or
// the write transaction's connection) on the caller's thread and writes
// nothing. With a progress block every unit of work is a cancellation
// checkpoint (`done` + 1, then a Cancelling phase is
// CONTACT_CHANGE_CANCELLED). Failures are contact-change errors; database
// failures are mapped by contact_change_sql_error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "domain/contact_change_replies.h"
#include "domain/contact_change_request.h"
#include "domain/rule_set.h"
#include "infrastructure/committed/contact_change_records.h"

namespace tovren::committed {

using domain::contact_change::ChangeRequest;
using domain::contact_change::ContactChangeImpact;
using domain::contact_change::PhoneValidation;

// A contact that affected transactions of a change are attributed to after
// it: how many, and how many of those a decision on a shared number gives it
// (the others it takes as the number's only holder).
struct AttributedContact {
  std::int64_t contact_id = 0;
  std::string display_name;
  std::uint64_t transaction_count = 0;
  std::uint64_t by_decision_count = 0;
  bool operator==(const AttributedContact&) const = default;
};

// The contacts a preview names among those it attributes transactions to:
// the ones given the most.
inline constexpr std::size_t kMaxAttributedContactsShown = 5;

// The preview record of a plan, in the order of its JSON form.
struct ContactChangePreview {
  std::string request_id;
  std::string preview_handle;  // empty in a plan
  std::string revision;        // the request's text
  domain::contact_change::Action action;
  bool no_change = false;
  bool matching_relevant = false;
  std::uint64_t affected_contact_count = 0;
  std::uint64_t affected_transaction_count = 0;
  std::uint64_t linked_contact_count = 0;
  // Of the affected transactions, those attributed before the change to a
  // contact the change keeps (a decision gave them to another holder of the
  // number), and how many of those will need review: they are not the
  // changed contacts' own.
  std::uint64_t other_contact_transaction_count = 0;
  std::uint64_t other_contact_needs_review_count = 0;
  // Of the affected transactions, those the change attributes to a contact
  // (matched to a number's only holder, or given by a decision), how many of
  // them a decision gives, and the contacts given the most (by count, then
  // contact id), `attributed_contacts_truncated` when there are more.
  std::uint64_t attributed_transaction_count = 0;
  std::uint64_t attributed_by_decision_count = 0;
  std::vector<AttributedContact> attributed_contacts;
  bool attributed_contacts_truncated = false;
  ContactChangeImpact impact;
  std::vector<PhoneValidation> phones;
  bool shared_key_warning = false;
  std::optional<std::string> remove_all_confirmation;
  bool operator==(const ContactChangePreview&) const = default;
};

// The member of a single-contact or create action: its state before (none
// for a new contact) and after the change.
struct SingleMember {
  std::int64_t contact_id = 0;
  std::optional<ContactPhones> before;
  ContactPhones after;
  bool operator==(const SingleMember&) const = default;
};

// A member of a bulk removal.
struct RemovedMember {
  std::optional<std::int64_t> head_before;
  std::int64_t contact_id = 0;
  std::int64_t event_id = 0;
  Sha256Digest digest_before{};
  Sha256Digest digest_after{};
  bool operator==(const RemovedMember&) const = default;
};

// One affected phone key.
struct KeyRecord {
  std::string key;
  std::vector<std::int64_t> holders_before;  // ascending
  std::vector<std::int64_t> holders_after;   // ascending
  bool has_decision = false;
  std::int64_t decision_id = 0;
  std::string decision_state_after;  // "Active", "NeedsReview", "Revoked"
  std::int64_t selected_contact_id = 0;
  Sha256Digest phone_digest{};  // the key's Valid effective phones before the change
  bool operator==(const KeyRecord&) const = default;
};

// One committed transaction whose match input changes.
struct TransactionChange {
  std::int64_t transaction_id = 0;
  std::int64_t account_id = 0;
  std::string key;
  std::string stored_status;
  std::optional<std::string> stored_conflict;
  std::string stored_reason;
  std::vector<std::uint8_t> stored_fingerprint;
  std::string new_status;
  std::optional<std::string> new_conflict;
  std::string new_reason;
  Sha256Digest new_fingerprint{};
  std::optional<std::int64_t> attributed_contact;
  bool operator==(const TransactionChange&) const = default;
};

// What the transactions a plan re-matches must show after its write, without
// a record per transaction: their number and the sum, modulo 2^256, of the
// digest of each (expected_change_digest), so that the self-check can read
// the write's audit rows in any order and compare them in constant memory.
struct TransactionExpectations {
  std::uint64_t count = 0;
  Sha256Digest sum{};
  void add(const Sha256Digest& change);
  bool operator==(const TransactionExpectations&) const = default;
};

// The digest of one transaction's change as its audit row and its match
// result show it: the transaction id, the stored and new status and conflict
// state (an absent state as "None", as the audit row writes it), the stored
// input fingerprint (the bytes as stored) and the new one, the new reason and
// the attributed contact.
Sha256Digest expected_change_digest(std::int64_t transaction_id, std::string_view before_status,
                                    std::string_view before_conflict, std::string_view after_status,
                                    std::string_view after_conflict, std::span<const std::uint8_t> before_fingerprint,
                                    std::span<const std::uint8_t> after_fingerprint, std::string_view after_reason,
                                    std::optional<std::int64_t> attributed_contact);
Sha256Digest expected_change_digest(const TransactionChange& change);

// Called by the planner with every transaction whose match input changes, in
// key order and, within a key, ascending transaction id (tests and tools
// that want the records; the plan keeps none).
using TransactionObserver = std::function<void(const TransactionChange&)>;

// The affected transactions of one account with one transition.
struct AccountTransition {
  std::int64_t account_id = 0;
  std::string raw_d;
  std::optional<std::string> label;
  std::string role;  // "Current", "Previous", "Legacy"
  std::string before_status;
  std::optional<std::string> before_conflict;
  std::string after_status;
  std::optional<std::string> after_conflict;
  std::uint64_t count = 0;
  bool operator==(const AccountTransition&) const = default;
};

struct QuickSaveSource {
  std::string transaction_number;
  std::int64_t transaction_id = 0;
  std::int64_t source_phone_id = 0;
  std::int64_t account_id = 0;
  bool operator==(const QuickSaveSource&) const = default;
};

struct ContactChangePlan {
  ContactChangePreview preview;
  Sha256Digest request_digest{};
  Sha256Digest manifest_digest{};
  std::string rule_version;
  Sha256Digest matching_fingerprint{};
  std::int64_t revision = 0;        // the request's revision R
  std::int64_t batch_id = 0;        // 0 for a no-change plan
  std::int64_t first_event_id = 0;  // 0 for a no-change plan
  std::optional<SingleMember> single;
  std::vector<RemovedMember> members;      // bulk removals, ascending contact id
  std::vector<std::int64_t> remaining;     // bulk removals: effective contacts that stay, ascending
  std::vector<RetainedPhoneState> new_phones;  // planned application phones, in request order
  std::optional<QuickSaveSource> quick_save;
  std::vector<KeyRecord> keys;                  // ascending key
  TransactionExpectations transactions;
  std::vector<AccountTransition> accounts;      // ascending (account, transition)
  PhoneStateCounts phones_before{};
  bool no_change = false;
  bool matching_relevant = false;
  bool shared_key_warning = false;
  bool operator==(const ContactChangePlan&) const = default;
};

// The largest preview record (compact JSON, empty handle).
inline constexpr std::size_t kMaxPreviewRecordBytes = 65'536;

// "SELECT coalesce(max(column),0) FROM table" plus one; a stored maximum of
// the largest signed 64-bit value, or a result above 2^53 - 1, is
// CONTACT_LIMIT_EXCEEDED. The names are the planner's own constants.
ContactChangeResult<std::int64_t> next_row_id(sqlite::Connection& connection, std::string_view table,
                                              std::string_view column);
// For a positive count: the ids next_row_id .. next_row_id + count - 1 all
// within 2^53 - 1, else CONTACT_LIMIT_EXCEEDED.
ContactChangeResult<> reserve_row_ids(sqlite::Connection& connection, std::string_view table,
                                      std::string_view column, std::uint64_t count);

// The plan of `request`; a request revision other than the workspace's
// preview revision fails with `stale_code`. The number of transactions a plan
// re-matches has no bound of its own: its memory grows with the keys and
// members it touches, not with their transactions.
ContactChangeResult<ContactChangePlan> plan_contact_change(sqlite::Connection& connection,
                                                           const ChangeRequest& request,
                                                           const domain::RuleSet& rules, std::string_view stale_code,
                                                           ChangeProgress* progress = nullptr,
                                                           const TransactionObserver& observer = {});

// The preview record as its JSON value (fields in the record's order).
json::Json preview_record_json(const ContactChangePreview& preview);
// Its compact text.
std::string write_preview_json(const ContactChangePreview& preview);

// The digest of each key's Valid effective phones as they stand (unlabelled:
// every phone's kind, entry id, contact, raw value, parameters, revision and
// matching fingerprint, in contact order, a contact's Imported phones before
// its App phones, each kind by entry id), read key by key or in one
// statement: both give the same digests, the second in one read of the
// contacts however many keys there are. ByPlanSize takes the second for a
// plan of many keys. A checkpoint for each phone row.
enum class KeyPhoneRead { ByPlanSize, KeyByKey, OneStatement };
ContactChangeResult<std::vector<Sha256Digest>> key_phone_digests(sqlite::Connection& connection,
                                                                 const std::vector<KeyRecord>& keys,
                                                                 ChangeProgress* progress = nullptr,
                                                                 KeyPhoneRead read = KeyPhoneRead::ByPlanSize);

// The plan's manifest digest: it reads the Valid effective phones of every
// affected key (into each key record's phone_digest) and takes a checkpoint
// for each key and for each of its phone rows.
ContactChangeResult<Sha256Digest> contact_manifest_digest(sqlite::Connection& connection, ContactChangePlan& plan,
                                                          ChangeProgress* progress = nullptr);

}  // namespace tovren::committed
