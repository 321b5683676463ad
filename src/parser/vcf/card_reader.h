// The contact reader: reads a vCard 2.1 file card by card from its logical
// lines, parses and decodes each card's properties, checks the version,
// decides the card's classification, names and phone entries, and hands each
// finished card to a CardSink. Only one card is held in memory at a time, and
// every allocation that follows the input is charged to one memory budget of
// 256 MiB per read, created and released here.
//
// The content check of the file (is it a contact file at all) is the
// caller's: this reader starts at the source's current position.
// Runs on one thread; the cancel check may read a flag set by another.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parser/vcf/byte_source.h"
#include "parser/vcf/property.h"
#include "parser/vcf/vcf_error.h"

namespace tovren::vcf {

// Stored in the scratch column `contact_cards.classification`. The reader
// gives New, Malformed or Empty; Duplicate is set later by the analysis.
enum class CardClassification : std::uint8_t { New = 0, Duplicate = 1, Malformed = 2, Empty = 3 };

// The outcome of the phone rules for one TEL value: the state and reason
// numbers of the phone rules and the ten-digit key, present exactly when the
// state is Valid (0).
struct PhoneEvaluation {
  std::uint8_t state = 0;
  std::uint8_t reason = 0;
  std::optional<std::string> normalized_key;
};

// The phone rules of the attempt's rule set, applied once per TEL property
// that has a decoded value.
class PhoneEvaluator {
 public:
  virtual ~PhoneEvaluator() = default;
  virtual PhoneEvaluation evaluate(std::string_view phone_utf8) const = 0;
};

struct CardPhoneEntry {
  std::uint32_t property_ordinal = 0;
  std::uint32_t source_order = 0;  // 1-based among the card's entries
  std::string_view raw_value;      // the TEL's decoded value
  std::string_view parameters_raw;
  PhoneEvaluation evaluation;
};

// A finished card as handed to the sink; its views are valid for the call.
struct StagedCard {
  std::uint32_t card_ordinal = 0;
  std::uint32_t physical_line_start = 0;
  CardClassification classification = CardClassification::New;
  std::string_view display_name;
  std::string_view search_name;
  std::array<std::uint8_t, 32> dup21_hash{};
  std::span<const CardProperty> properties;  // file order; property ordinals 1, 2, ...
  std::span<const std::int64_t> property_ids;  // one running id per property
  std::span<const CardPhoneEntry> phone_entries;
};

// Where finished cards go (the attempt's scratch database). A sink that
// stops answers false from write_card; failed() then tells whether a write
// failed. A failed sink stays failed.
class CardSink {
 public:
  virtual ~CardSink() = default;
  virtual bool write_card(const StagedCard& card) = 0;
  virtual bool failed() const = 0;
  virtual bool transaction_open() const = 0;
  // Commits the open batch at the end of a successful read; false (and
  // failed) when the commit fails.
  virtual bool commit_open_batch() = 0;
  // Marks the sink failed, leaving an open batch uncommitted.
  virtual void mark_failed() = 0;
};

struct ReadContactsSummary {
  std::uint64_t cards_written = 0;
  std::uint32_t folded_lines = 0;
  std::uint32_t qp_soft_breaks = 0;
  std::uint32_t backslash_continuations = 0;
};

// Failure bytes besides the finding codes (0 to 58) of a parse failure.
inline constexpr std::uint8_t kReadCancelled = 60;
inline constexpr std::uint8_t kReadSinkStopped = 61;
inline constexpr std::uint8_t kReadWriterFailed = 62;
inline constexpr std::uint8_t kReadFinalCommitFailed = 66;

struct ReadContactsFailure {
  std::uint8_t failure_byte = 0;
  std::optional<VcfError> error;  // set exactly for a parse failure
};

using ReadContactsOutcome = std::expected<ReadContactsSummary, ReadContactsFailure>;

struct ReadContactsHooks {
  std::function<bool()> is_cancelled;                 // may be empty: never cancelled
  std::function<void(std::uint64_t)> report_progress;  // cards written so far; may be empty
};

// Limits of one read. The defaults are the fixed limits of every contact
// read; tests lower them to reach them with small inputs.
struct ReadContactsLimits {
  std::uint64_t memory_budget = VcfLimits::kMemoryBudget;
  std::uint64_t input_bytes = VcfLimits::kInputBytes;
  std::uint64_t physical_line_bytes = VcfLimits::kPhysicalLineBytes;
  std::uint64_t logical_line_bytes = VcfLimits::kLogicalLineBytes;
  std::uint32_t cards = VcfLimits::kCards;
};

ReadContactsOutcome read_vcf_cards(VcfByteSource& source, CardSink& sink,
                                   const PhoneEvaluator& phones, const ReadContactsHooks& hooks,
                                   const ReadContactsLimits& limits = {});

// The same read charged to the caller's budget instead of one of
// limits.memory_budget bytes made for it. Every charge is returned by the
// time the read answers, whatever its outcome.
ReadContactsOutcome read_vcf_cards(VcfByteSource& source, CardSink& sink,
                                   const PhoneEvaluator& phones, const ReadContactsHooks& hooks,
                                   const ReadContactsLimits& limits, MemoryBudget& budget);

// A parse failure with its finding code as the failure byte.
inline ReadContactsFailure parse_failure(const VcfError& error) {
  return ReadContactsFailure{static_cast<std::uint8_t>(error.code), error};
}

}  // namespace tovren::vcf
