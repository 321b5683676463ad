// Byte layouts of the snapshot rows. Every function writes exactly the fields
// of its row kind in their fixed order; the values have been checked by the
// reader, except the key texts, which are checked here at writing time.
#include "domain/staging/snapshot_encoder.h"

#include <limits>

#include "domain/invariant.h"

namespace tovren::domain::staging {

// These names are hashed at the start of their sections, so changing one changes the snapshot
// digest. The switch has no default; a value outside the enumerators reaches invariant_failure.
std::string_view snapshot_section_name(SnapshotSection section) {
  switch (section) {
    case SnapshotSection::Header: return "header";
    case SnapshotSection::Transactions: return "transactions";
    case SnapshotSection::Contacts: return "contacts";
    case SnapshotSection::Findings: return "findings";
    case SnapshotSection::Summaries: return "summaries";
    case SnapshotSection::MatchingEvidence: return "matching_evidence";
    case SnapshotSection::RequiredAcks: return "required_acks";
    case SnapshotSection::Restoration: return "restoration";
  }
  invariant_failure("unknown snapshot section");
}

// The core label is written on construction, ahead of any section.
SnapshotEncoder::SnapshotEncoder(std::vector<std::uint8_t>* transcript)
    : digest_(kCoreLabel, transcript) {}

// The count is hashed before the items, so the caller must know it in advance. The returned writer
// works on this encoder's digest, so the encoder must outlive it.
SectionWriter SnapshotEncoder::begin_section(SnapshotSection section, std::uint64_t count) {
  // section_index_ holds the section due next; skipping, repeating or reordering sections fails
  // here. Restoration is turned away even when due, because its layout does not open with a count.
  if (section == SnapshotSection::Restoration || static_cast<std::uint8_t>(section) != section_index_)
    invariant_failure("snapshot section written out of order");
  digest_.put_framed(snapshot_section_name(section));
  digest_.put_count(count);
  ++section_index_;
  return SectionWriter(digest_, count);
}

void SnapshotEncoder::begin_restoration_section() {
  // Allowed only when version2_ is set and the sections before it have been opened. The caller
  // writes the body, starting with the policy byte, directly into the digest.
  if (section_index_ != static_cast<std::uint8_t>(SnapshotSection::Restoration) || !version2_)
    invariant_failure("restoration section written out of order");
  digest_.put_framed(snapshot_section_name(SnapshotSection::Restoration));
  ++section_index_;
}

Sha256Digest SnapshotEncoder::finish() {
  // Seven sections must have been opened, or eight with version2_. This checks that sections were
  // begun, not that their items were written.
  if (section_index_ != 7 + (version2_ ? 1 : 0)) invariant_failure("snapshot finished before its last section");
  return digest_.finish();
}

// The field order here is the format: adding, dropping or moving a field changes the digest of the
// same header.
void write_header_row(LabelledDigest& d, const ScratchHeader& h) {
  d.put_byte(h.source_kind);
  d.put_framed(h.file_name);
  d.put_u64(h.byte_size);
  d.put_digest(h.sha256);
  // One presence byte covers both numbers, so the identity takes 17 bytes when present and 1 when
  // absent.
  if (h.source_identity) {
    d.put_byte(1);
    d.put_u64(h.source_identity->first);
    d.put_u64(h.source_identity->second);
  } else {
    d.put_byte(0);
  }
  d.put_framed(h.running_rule_version);
  d.put_framed(h.workspace_active_rule_version);
  d.put_digest(h.running_fingerprint);
  d.put_digest(h.workspace_fingerprint);
  d.put_digest(h.classified_fingerprint);
  d.put_u64(h.sealed_revision);
  d.put_optional_framed(h.title);
  d.put_count(h.raw_headers.size());
  for (const auto& text : h.raw_headers) d.put_framed(text);
  d.put_optional_framed(h.xlsx_application);
  d.put_optional_framed(h.xlsx_created_raw);
  d.put_optional_framed(h.xlsx_modified_raw);
  d.put_u64(h.hidden_data_rows);
  d.put_u64(h.hidden_columns);
  d.put_bool(h.rows_hidden_by_default);
  d.put_u64(h.trailing_empty_header_cells);
  d.put_u32(h.folded_lines);
  d.put_u32(h.qp_soft_breaks);
  d.put_u32(h.backslash_continuations);
  // No count precedes the counters, unlike raw_headers, so their number is a fixed part of the
  // layout.
  for (const auto counter : h.counters) d.put_u64(counter);
  d.put_bool(h.commit_eligible);
}

// False means a key was not ten ASCII digits, and the digest is then untouched. Because of these
// checks the later put_phone_key results can be ignored.
bool write_transaction_row(LabelledDigest& d, const TransactionRecord& r) {
  // Keys are checked before anything of the row is written.
  for (const auto& phone : r.phones)
    if (phone.normalized_key && !is_ten_ascii_digits(*phone.normalized_key)) return false;
  if (r.match) {
    if (r.match->key && !is_ten_ascii_digits(*r.match->key)) return false;
    // Variant 2 must carry an input key; this test is also what makes the dereference of input_key
    // further down valid.
    if (r.match->input_variant == 2 && (!r.match->input_key || !is_ten_ascii_digits(*r.match->input_key)))
      return false;
  }
  d.put_u32(r.source_row);
  d.put_bool(r.present);
  d.put_bool(r.hidden);
  d.put_count(r.raw.size());
  for (const auto& text : r.raw) d.put_framed(text);
  d.put_byte(r.outcome);
  d.put_optional_i64(r.related_committed_transaction_id);
  d.put_optional_u32(r.first_staged_row);
  // An absent time is the single byte 0; a present one is 1 and six bytes of fixed-width parts.
  d.put_bool(r.time.has_value());
  if (r.time) {
    d.put_u16(r.time->year);
    d.put_byte(r.time->month);
    d.put_byte(r.time->day);
    d.put_byte(r.time->hour);
    d.put_byte(r.time->minute);
  }
  d.put_optional_byte(r.txn_type);
  d.put_optional_byte(r.direction);
  d.put_bool(r.currency_is_ils);
  // Each money slot writes its own presence byte, so an absent amount differs from zero and later
  // slots keep their position.
  for (const auto& money : r.money) d.put_optional_money(money);
  d.put_count(r.phones.size());
  for (const auto& phone : r.phones) {
    d.put_byte(phone.column);
    d.put_byte(phone.state);
    d.put_byte(phone.reason);
    (void)d.put_optional_phone_key(phone.normalized_key);
  }
  d.put_digest(r.dup15_raw);
  d.put_digest(r.dup15_value);
  d.put_bool(r.match.has_value());
  if (r.match) {
    const MatchRecord& m = *r.match;
    d.put_byte(m.status);
    d.put_byte(m.conflict);
    d.put_framed(m.reason);
    d.put_optional_i64(m.attributed_contact);
    d.put_u64(m.holder_count);
    (void)d.put_optional_phone_key(m.key);
    d.put_byte(m.input_variant);
    // The variant byte decides what follows: 1 adds a reason byte (0 if none is set), 2 adds the
    // framed key, and other variants add nothing.
    if (m.input_variant == 1) d.put_byte(m.input_reason.value_or(0));
    if (m.input_variant == 2) (void)d.put_phone_key(*m.input_key);
  }
  d.put_optional_digest(r.rowgen);
  return true;
}

// As with transaction rows, all keys are checked first, so false leaves the digest as it was. An
// absent key is accepted; only a present, malformed one refuses the card.
bool write_card(LabelledDigest& d, const CardRecord& c) {
  for (const auto& phone : c.phones)
    if (phone.normalized_key && !is_ten_ascii_digits(*phone.normalized_key)) return false;
  d.put_u32(c.card_ordinal);
  d.put_u32(c.physical_line_start);
  d.put_byte(c.classification);
  d.put_optional_i64(c.linked_contact_id);
  d.put_count(c.properties.size());
  for (const auto& p : c.properties) {
    d.put_u32(p.property_ordinal);
    d.put_framed(p.logical_line_raw);
    d.put_framed(p.name_raw);
    d.put_framed(p.parameters_raw);
    d.put_optional_framed(p.decoded_value);
    d.put_framed(p.recognized_name);
    // Every property writes all its n_parts, whatever its recognized name, with no count in front.
    // Parts that are not set cost one 0 byte each.
    for (const auto& part : p.n_parts) d.put_optional_framed(part);
  }
  d.put_count(c.phones.size());
  for (const auto& phone : c.phones) {
    d.put_u32(phone.property_ordinal);
    d.put_byte(phone.state);
    d.put_byte(phone.reason);
    (void)d.put_optional_phone_key(phone.normalized_key);
  }
  d.put_framed(c.display_name);
  d.put_digest(c.dup21_hash);
  return true;
}

// Has no refusal path and no admit() call, so the caller must see that the number of findings
// matches the section's count. Each optional field writes a presence byte, which keeps "no row"
// apart from row 0.
void write_finding_item(LabelledDigest& d, const FindingItem& f) {
  d.put_framed(f.code);
  d.put_optional_framed(f.reason_code);
  d.put_byte(f.severity);
  d.put_byte(f.location_kind);
  d.put_u32(f.row);
  d.put_optional_u32(f.card_ordinal);
  d.put_optional_u32(f.property_ordinal);
  d.put_optional_u32(f.field_ordinal);
  d.put_optional_u32(f.related_staged_row);
  d.put_optional_i64(f.related_committed_transaction_id);
  d.put_optional_i64(f.related_contact);
  d.put_optional_framed(f.account);
  d.put_u64(f.item_count);
  d.put_optional_money(f.expected_minor);
  d.put_optional_money(f.actual_minor);
}

bool write_summary_item(SectionWriter& w, const TxnSummaryItem& s) {
  // Admission comes before the first byte, so a refused item leaves nothing behind in the digest.
  if (!w.admit()) return false;
  LabelledDigest& d = w.digest();
  // The leading byte tells the two item kinds of this section apart: 0 here, 1 for phone
  // summaries.
  d.put_byte(0);
  d.put_framed(s.account);
  d.put_byte(s.classification);
  d.put_byte(s.type);
  d.put_byte(s.direction);
  d.put_byte(s.status);
  d.put_byte(s.conflict);
  d.put_u64(s.record_count);
  d.put_framed(s.earliest_at);
  d.put_framed(s.latest_at);
  d.put_money(s.amount_sum);
  d.put_money(s.total_sum);
  d.put_money(s.fee_sum);
  // The two counts keep a zero sum over no values distinct from a zero sum over values that are
  // present.
  d.put_u64(s.total_present_count);
  d.put_u64(s.fee_present_count);
  return true;
}

bool write_summary_item(SectionWriter& w, const PhoneSummaryItem& s) {
  if (!w.admit()) return false;
  LabelledDigest& d = w.digest();
  d.put_byte(1);
  d.put_byte(s.owner_kind);
  d.put_byte(s.state);
  d.put_byte(s.reason);
  d.put_u64(s.entry_count);
  return true;
}

// Reasons fall into fixed bands: 0 is state 0, 1 to 5 state 1, 6 to 10 state 2, 11 and 12 state 3.
// Reason 0 returns an optional holding 0, so callers must test for presence, not for a non-zero
// value.
std::optional<std::uint8_t> state_of_reason(std::int64_t reason) {
  if (reason == 0) return 0;
  if (reason >= 1 && reason <= 5) return 1;
  if (reason >= 6 && reason <= 10) return 2;
  if (reason == 11 || reason == 12) return 3;
  return std::nullopt;
}

bool check_state_reason(std::int64_t state, std::int64_t reason) {
  const auto own = state_of_reason(reason);
  // State 2 with reason 7 passes, state 1 with reason 7 fails, and reason 13 fails with any state
  // because it has no band.
  return own && state >= 0 && state <= 3 && *own == state;
}

// Kind 1 ids must fit 32 bits because write_holder_ref narrows them to a u32: 4294967296 is
// refused as kind 1 but accepted as kind 0. Zero and negative ids are refused before the cast to
// unsigned could turn them into large values.
std::optional<HolderRef> make_holder_ref(std::int64_t kind, std::int64_t id) {
  if (kind == 0 && id > 0) return HolderRef{0, static_cast<std::uint64_t>(id)};
  if (kind == 1 && id >= 1 && id <= std::numeric_limits<std::uint32_t>::max())
    return HolderRef{1, static_cast<std::uint64_t>(id)};
  return std::nullopt;
}

// The kind byte comes first because it fixes the width of the id: 9 bytes in total for kind 0, 5
// otherwise.
void write_holder_ref(LabelledDigest& d, const HolderRef& h) {
  d.put_byte(h.kind);
  if (h.kind == 0)
    d.put_u64(h.id);
  else
    d.put_u32(static_cast<std::uint32_t>(h.id));
}

std::optional<EntryRef> make_entry_ref(std::int64_t kind, std::int64_t id, std::int64_t ordinal) {
  constexpr std::int64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  // Kinds 0 and 2 must come with ordinal 0, since write_entry_ref does not write an ordinal for
  // them and another value would be lost silently.
  if ((kind == 0 || kind == 2) && id > 0 && ordinal == 0)
    return EntryRef{static_cast<std::uint8_t>(kind), static_cast<std::uint64_t>(id), 0};
  // Kind 1 needs both numbers from 1 to kMax32, as both are written as u32.
  if (kind == 1 && id >= 1 && id <= kMax32 && ordinal >= 1 && ordinal <= kMax32)
    return EntryRef{1, static_cast<std::uint64_t>(id), static_cast<std::uint32_t>(ordinal)};
  return std::nullopt;
}

// Both shapes take nine bytes, 1 + 4 + 4 or 1 + 8, so only the kind byte tells them apart.
void write_entry_ref(LabelledDigest& d, const EntryRef& e) {
  d.put_byte(e.kind);
  if (e.kind == 1) {
    d.put_u32(static_cast<std::uint32_t>(e.id));
    d.put_u32(e.property_ordinal);
  } else {
    d.put_u64(e.id);
  }
}

void write_key_decision(LabelledDigest& d, const std::optional<KeyDecision>& k) {
  if (!k) {
    // Each of the five fields has its own presence byte, so an absent decision is five zeros
    // rather than one. The loop bound must match the number of fields written below.
    for (int i = 0; i < 5; ++i) d.put_byte(0);
    return;
  }
  d.put_byte(1);
  d.put_u64(k->decision_id);
  d.put_byte(1);
  d.put_u64(k->event_id);
  d.put_byte(1);
  d.put_byte(k->state);
  d.put_byte(1);
  // The selected contact is written as a kind 0 holder, so its id takes the full eight bytes.
  write_holder_ref(d, HolderRef{0, k->selected_contact_id});
  d.put_byte(1);
  d.put_framed(k->activated_at);
}

bool write_mat20_transaction_item(SectionWriter& w, const Mat20TransactionItem& m) {
  // The key is checked before admit(), so a malformed key neither asks for admission nor writes a
  // byte. A false result can come from either test.
  if (m.key && !is_ten_ascii_digits(*m.key)) return false;
  if (!w.admit()) return false;
  LabelledDigest& d = w.digest();
  // Tag 1 marks a transaction item and tag 2 an account item.
  d.put_byte(1);
  d.put_u64(m.committed_transaction_id);
  d.put_u64(m.account_id);
  d.put_byte(m.before_status);
  d.put_byte(m.before_conflict);
  d.put_byte(m.after_status);
  d.put_byte(m.after_conflict);
  (void)d.put_optional_phone_key(m.key);
  d.put_optional_digest(m.before_rowgen);
  d.put_optional_digest(m.after_rowgen);
  return true;
}

bool write_mat20_account_item(SectionWriter& w, const Mat20AccountItem& m) {
  if (!w.admit()) return false;
  LabelledDigest& d = w.digest();
  d.put_byte(2);
  d.put_u64(m.account_id);
  // The counters carry no count of their own, so their number and order belong to the format.
  for (const auto counter : m.counters) d.put_u64(counter);
  return true;
}

// Writes policy 0, no import id and a count of zero: ten bytes after the section name. The fields
// keep the order of the full form, with the id left out after its 0 presence byte.
void encode_empty_restoration_section(SnapshotEncoder& encoder) {
  encoder.begin_restoration_section();
  LabelledDigest& d = encoder.digest();
  d.put_byte(0);
  d.put_byte(0);
  d.put_count(0);
}

// The caller must follow this with exactly candidate_count calls of write_restoration_candidate;
// no SectionWriter is returned here to hold it to that number. Policy 1, import 7 and two
// candidates give 01, 01, then 7 and 2 as u64.
void begin_full_restoration_section(SnapshotEncoder& encoder, std::uint8_t policy,
                                    std::uint64_t earliest_import_id, std::uint64_t candidate_count) {
  encoder.begin_restoration_section();
  LabelledDigest& d = encoder.digest();
  d.put_byte(policy);
  d.put_byte(1);
  d.put_u64(earliest_import_id);
  d.put_count(candidate_count);
}

// Each candidate takes 56 bytes, 8 + 8 + 40 with the framed digest, so no tag or length is needed
// between candidates.
void write_restoration_candidate(LabelledDigest& d, const RestorationCandidate& c) {
  d.put_u64(c.contact_id);
  d.put_u64(c.head_event_id);
  d.put_digest(c.last_state_witness);
}

// Takes the core as a finished digest, so other attempt texts give a new final digest without
// encoding the rows again. Core and token have the same framed size, so their order is what
// distinguishes them.
Sha256Digest final_snapshot_digest(const Sha256Digest& core, const Sha256Digest& token,
                                   std::string_view attempt_id_text, std::string_view started_at,
                                   std::string_view previewed_at, std::vector<std::uint8_t>* transcript) {
  LabelledDigest d(kFinalLabel, transcript);
  d.put_digest(core);
  d.put_digest(token);
  d.put_framed(attempt_id_text);
  d.put_framed(started_at);
  d.put_framed(previewed_at);
  return d.finish();
}

}  // namespace tovren::domain::staging
