// The canonical snapshot encoding of a scratch database: the encoder state,
// the section scheme, and the byte layout of every row kind that a section
// writes. The readers that pull rows out of the database and check their
// stored values live with the staging infrastructure; they hand checked
// records to the writers here, so that the byte format is in one place.
//
// Section scheme: the framed section name, the row count as a u64, then the
// rows. Sections come in the fixed order 0..7; writing one out of order is a
// programming error and stops the process.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"
#include "domain/signed_decimal.h"
#include "domain/staging/labelled_digest.h"
#include "domain/statement_time.h"

namespace tovren::domain::staging {

inline constexpr std::string_view kCoreLabel = "tovren.snapshot.core.v2";
inline constexpr std::string_view kFinalLabel = "tovren.snapshot.v2";
inline constexpr std::size_t kSnapshotSectionCount = 8;

enum class SnapshotSection : std::uint8_t {
  Header = 0,
  Transactions = 1,
  Contacts = 2,
  Findings = 3,
  Summaries = 4,
  MatchingEvidence = 5,
  RequiredAcks = 6,
  Restoration = 7,
};

std::string_view snapshot_section_name(SnapshotSection section);

// Counts rows against the count a section announced.
class SectionWriter {
 public:
  SectionWriter(LabelledDigest& digest, std::uint64_t announced) : digest_(digest), announced_(announced) {}
  // Admits one more row: false when the announced count is already written.
  [[nodiscard]] bool admit() {
    if (written_ >= announced_) return false;
    ++written_;
    return true;
  }
  LabelledDigest& digest() { return digest_; }
  std::uint64_t announced() const { return announced_; }
  std::uint64_t written() const { return written_; }
  bool complete() const { return written_ == announced_; }

 private:
  LabelledDigest& digest_;
  std::uint64_t announced_;
  std::uint64_t written_ = 0;
};

class SnapshotEncoder {
 public:
  explicit SnapshotEncoder(std::vector<std::uint8_t>* transcript = nullptr);

  // Writes the section's name and count and advances the section index.
  // The index must be the next one; anything else stops the process.
  SectionWriter begin_section(SnapshotSection section, std::uint64_t count);
  // The restoration section has no generic count: writes its name only.
  void begin_restoration_section();
  std::uint8_t section_index() const { return section_index_; }
  bool version2() const { return version2_; }
  LabelledDigest& digest() { return digest_; }
  // All eight sections must have been written (else the process stops).
  Sha256Digest finish();

 private:
  LabelledDigest digest_;
  std::uint8_t section_index_ = 0;
  bool version2_ = true;
};

// ---- Section 0: header --------------------------------------------------

struct ScratchHeader {
  std::uint8_t source_kind = 0;  // 0 statement workbook, 1 contact file
  std::string file_name;
  std::uint64_t byte_size = 0;
  Sha256Digest sha256{};
  // (earliest_import_id, prior_import_count) when the source was seen before.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> source_identity;
  std::string running_rule_version;
  std::string workspace_active_rule_version;
  Sha256Digest running_fingerprint{};
  Sha256Digest workspace_fingerprint{};
  Sha256Digest classified_fingerprint{};
  std::uint64_t sealed_revision = 0;
  std::optional<std::string> title;
  std::vector<std::string> raw_headers;  // 37 for a workbook, none for a contact file
  std::optional<std::string> xlsx_application;
  std::optional<std::string> xlsx_created_raw;
  std::optional<std::string> xlsx_modified_raw;
  std::uint64_t hidden_data_rows = 0;
  std::uint64_t hidden_columns = 0;
  bool rows_hidden_by_default = false;
  std::uint64_t trailing_empty_header_cells = 0;
  std::uint32_t folded_lines = 0;
  std::uint32_t qp_soft_breaks = 0;
  std::uint32_t backslash_continuations = 0;
  // txn_new, txn_duplicate, txn_infile, txn_collision, txn_invalid, card_new,
  // card_duplicate, card_invalid, card_empty, empty_rows, records_read.
  std::array<std::uint64_t, 11> counters{};
  bool commit_eligible = false;
};

// Writes the header row (after the section's name and count 1).
void write_header_row(LabelledDigest& digest, const ScratchHeader& header);

// ---- Section 1: transactions ---------------------------------------------

struct PhoneRecord {
  std::uint8_t column = 0;  // 0 O, 1 P, 2 Z, 3 AE
  std::uint8_t state = 0;
  std::uint8_t reason = 0;
  std::optional<std::string> normalized_key;
};

struct MatchRecord {
  std::uint8_t status = 0;
  std::uint8_t conflict = 0;
  std::string reason;
  std::optional<std::int64_t> attributed_contact;
  std::uint64_t holder_count = 0;
  std::optional<std::string> key;
  std::uint8_t input_variant = 0;
  std::optional<std::uint8_t> input_reason;  // variant 1
  std::optional<std::string> input_key;      // variant 2
};

inline constexpr std::size_t kRawColumnCount = 37;
inline constexpr std::size_t kMoneyColumnCount = 9;

struct TransactionRecord {
  std::uint32_t source_row = 0;
  bool present = false;
  bool hidden = false;
  std::array<std::string, kRawColumnCount> raw;
  std::uint8_t outcome = 0;
  std::optional<std::int64_t> related_committed_transaction_id;
  std::optional<std::uint32_t> first_staged_row;
  std::optional<StatementTime> time;
  std::optional<std::uint8_t> txn_type;
  std::optional<std::uint8_t> direction;
  bool currency_is_ils = false;
  // amount, total, balance before, balance after, commissions J K L M, fee.
  std::array<std::optional<SignedDecimal>, kMoneyColumnCount> money;
  std::vector<PhoneRecord> phones;
  Sha256Digest dup15_raw{};
  Sha256Digest dup15_value{};
  std::optional<MatchRecord> match;
  std::optional<Sha256Digest> rowgen;
};

// False (a row count mismatch for the section) when a key is not writable.
[[nodiscard]] bool write_transaction_row(LabelledDigest& digest, const TransactionRecord& row);

// ---- Section 2: contacts -------------------------------------------------

struct PropertyRecord {
  std::uint32_t property_ordinal = 0;
  std::string logical_line_raw;
  std::string name_raw;
  std::string parameters_raw;
  std::optional<std::string> decoded_value;
  std::string recognized_name;
  std::array<std::optional<std::string>, 5> n_parts;  // family, given, middle, prefix, suffix
};

struct CardPhoneRecord {
  std::uint32_t property_ordinal = 0;
  std::uint8_t state = 0;
  std::uint8_t reason = 0;
  std::optional<std::string> normalized_key;
};

struct CardRecord {
  std::uint32_t card_ordinal = 0;
  std::uint32_t physical_line_start = 0;
  std::uint8_t classification = 0;
  std::optional<std::int64_t> linked_contact_id;
  std::vector<PropertyRecord> properties;
  std::vector<CardPhoneRecord> phones;
  std::string display_name;
  Sha256Digest dup21_hash{};
};

[[nodiscard]] bool write_card(LabelledDigest& digest, const CardRecord& card);

// ---- Section 3: findings -------------------------------------------------

struct FindingItem {
  std::string code;
  std::optional<std::string> reason_code;
  std::uint8_t severity = 0;
  std::uint8_t location_kind = 0;
  std::uint32_t row = 0;
  std::optional<std::uint32_t> card_ordinal;
  std::optional<std::uint32_t> property_ordinal;
  std::optional<std::uint32_t> field_ordinal;
  std::optional<std::uint32_t> related_staged_row;
  std::optional<std::int64_t> related_committed_transaction_id;
  std::optional<std::int64_t> related_contact;
  std::optional<std::string> account;
  std::uint64_t item_count = 1;
  std::optional<SignedDecimal> expected_minor;
  std::optional<SignedDecimal> actual_minor;
};

void write_finding_item(LabelledDigest& digest, const FindingItem& item);

// ---- Section 4: summaries ------------------------------------------------

struct TxnSummaryItem {
  std::string account;
  std::uint8_t classification = 0;
  std::uint8_t type = 0;
  std::uint8_t direction = 0;
  std::uint8_t status = 0;
  std::uint8_t conflict = 0;
  std::uint64_t record_count = 0;
  std::string earliest_at;
  std::string latest_at;
  SignedDecimal amount_sum;
  SignedDecimal total_sum;
  SignedDecimal fee_sum;
  std::uint64_t total_present_count = 0;
  std::uint64_t fee_present_count = 0;
};

struct PhoneSummaryItem {
  std::uint8_t owner_kind = 0;
  std::uint8_t state = 0;
  std::uint8_t reason = 0;
  std::uint64_t entry_count = 0;
};

// Refused (false, nothing written) once the announced count is written.
[[nodiscard]] bool write_summary_item(SectionWriter& writer, const TxnSummaryItem& item);
[[nodiscard]] bool write_summary_item(SectionWriter& writer, const PhoneSummaryItem& item);

// The state a phone reason belongs to: 0 for reason 0, 1 for 1-5, 2 for
// 6-10, 3 for 11-12; nullopt for a reason above 12.
std::optional<std::uint8_t> state_of_reason(std::int64_t reason);
// True when both are in range and the state is the reason's own.
bool check_state_reason(std::int64_t state, std::int64_t reason);

// ---- Section 5: matching evidence (pieces; the section streams them) -----

enum class MatchingItemKind : std::uint8_t {
  PerKey = 0,
  Mat20Transaction = 1,
  Mat20Account = 2,
  InFileShared = 3,
  StagedVsCommitted = 4,
  IdenticalContent = 5,
};

// A key holder: kind 0 a committed contact (id > 0, written u64), kind 1 a
// staged card (id 1..2^32-1, written u32). Ordered by kind, then id.
struct HolderRef {
  std::uint8_t kind = 0;
  std::uint64_t id = 0;
  auto operator<=>(const HolderRef&) const = default;
};
std::optional<HolderRef> make_holder_ref(std::int64_t kind, std::int64_t id);
void write_holder_ref(LabelledDigest& digest, const HolderRef& holder);

// A holder's phone entry: kinds 0 and 2 (id > 0, ordinal 0, written u64),
// kind 1 (id and ordinal 1..2^32-1, written u32 u32).
struct EntryRef {
  std::uint8_t kind = 0;
  std::uint64_t id = 0;
  std::uint32_t property_ordinal = 0;
  auto operator<=>(const EntryRef&) const = default;
};
std::optional<EntryRef> make_entry_ref(std::int64_t kind, std::int64_t id, std::int64_t property_ordinal);
void write_entry_ref(LabelledDigest& digest, const EntryRef& entry);

struct KeyDecision {
  std::uint64_t decision_id = 0;
  std::uint64_t event_id = 0;
  std::uint8_t state = 0;
  std::uint64_t selected_contact_id = 0;
  std::string activated_at;
};
// Present: five presence bytes 1 with their values; absent: five bytes 0.
void write_key_decision(LabelledDigest& digest, const std::optional<KeyDecision>& decision);

struct Mat20TransactionItem {
  std::uint64_t account_id = 0;
  std::uint64_t committed_transaction_id = 0;
  std::uint8_t before_status = 0;
  std::uint8_t before_conflict = 0;
  std::uint8_t after_status = 0;
  std::uint8_t after_conflict = 0;
  std::optional<std::string> key;
  std::optional<Sha256Digest> before_rowgen;
  std::optional<Sha256Digest> after_rowgen;
};
[[nodiscard]] bool write_mat20_transaction_item(SectionWriter& writer, const Mat20TransactionItem& item);

struct Mat20AccountItem {
  std::uint64_t account_id = 0;
  std::array<std::uint64_t, 5> counters{};
};
[[nodiscard]] bool write_mat20_account_item(SectionWriter& writer, const Mat20AccountItem& item);

// ---- Sections 6 and 7 ----------------------------------------------------

struct RestorationCandidate {
  std::uint64_t contact_id = 0;
  std::uint64_t head_event_id = 0;
  Sha256Digest last_state_witness{};
};

// The short restoration form: name, policy 0, no earliest import, count 0.
void encode_empty_restoration_section(SnapshotEncoder& encoder);
// The full form's head: name, policy byte, presence 1 and the earliest import,
// the candidate count. Candidates follow with write_restoration_candidate.
void begin_full_restoration_section(SnapshotEncoder& encoder, std::uint8_t policy,
                                    std::uint64_t earliest_import_id, std::uint64_t candidate_count);
void write_restoration_candidate(LabelledDigest& digest, const RestorationCandidate& candidate);

// ---- Final digest --------------------------------------------------------

// "tovren.snapshot.v2" over the core digest, the token (both as digests), the
// attempt id text, started_at and previewed_at (framed, as given). Pure.
Sha256Digest final_snapshot_digest(const Sha256Digest& core, const Sha256Digest& token,
                                   std::string_view attempt_id_text, std::string_view started_at,
                                   std::string_view previewed_at,
                                   std::vector<std::uint8_t>* transcript = nullptr);

}  // namespace tovren::domain::staging
