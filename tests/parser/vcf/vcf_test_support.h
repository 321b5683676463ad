// Test doubles for the contact reader: a sink that keeps copies of the cards
// it receives and can fail on cue, and phone rules that accept ten-digit
// numbers beginning with 05.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/vcf/byte_source.h"
#include "parser/vcf/card_reader.h"

namespace tovren::vcf::testing {

// read_text() runs a text through the reader with FakePhones, and RecordingSink copies each
// accepted card into the plain records below, so tests can inspect them after the read. The sink
// also imitates a writer that commits in batches: a write opens a transaction, a full batch closes
// it, and the rest waits for commit_open_batch(). Tests set the public failure and batch fields
// before the read. Cards, counters and the failed state carry over from one read to the next, so
// an independent read needs a new sink.
struct RecordedProperty {
  std::int64_t id = 0;
  std::uint32_t ordinal = 0;
  std::string logical_line, name_raw, recognized_name, parameters_raw;
  // Left unset when the card has no decoded value, so that case differs from an empty one.
  std::optional<std::string> decoded;
  std::optional<std::vector<std::string>> n_components;
};

// The key is set only if the evaluator returned one; FakePhones gives none for a number it
// refuses.
struct RecordedPhone {
  std::uint32_t property_ordinal = 0;
  std::uint32_t source_order = 0;
  std::string raw_value, parameters_raw;
  std::uint8_t state = 0, reason = 0;
  std::optional<std::string> key;
};

struct RecordedCard {
  std::uint32_t ordinal = 0;
  std::uint32_t line = 0;
  CardClassification classification = CardClassification::New;
  std::string display_name, search_name;
  std::array<std::uint8_t, 32> hash{};
  std::vector<RecordedProperty> properties;
  std::vector<RecordedPhone> phones;
};

// A refused write has two forms: a failure also makes failed() true from then on, a stop leaves it
// false. A refused card is not recorded.
class RecordingSink : public CardSink {
 public:
  bool write_card(const StagedCard& card) override {
    if (failed_) return false;
    // The size plus one is the number of the current card. With stop_at 3, two cards are kept and
    // the third is refused, as is any later one, because the size no longer grows. If both fields
    // name the same card, the stop wins.
    if (stop_at && cards.size() + 1 == *stop_at) return false;
    if (fail_at && cards.size() + 1 == *fail_at) {
      failed_ = true;
      return false;
    }
    RecordedCard r;
    r.ordinal = card.card_ordinal;
    r.line = card.physical_line_start;
    r.classification = card.classification;
    r.display_name = card.display_name;
    r.search_name = card.search_name;
    r.hash = card.dup21_hash;
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
      const CardProperty& p = card.properties[i];
      RecordedProperty rp;
      // Properties and ids are parallel arrays, so both must have the same length.
      rp.id = card.property_ids[i];
      rp.ordinal = p.ordinal;
      rp.logical_line = p.logical_line_raw.view();
      rp.name_raw = p.name_raw.view();
      rp.recognized_name = p.recognized_name.view();
      rp.parameters_raw = p.parameters_raw.view();
      if (p.decoded_value) rp.decoded = std::string(p.decoded_value->view());
      if (p.n_components) {
        rp.n_components.emplace();
        for (const BudgetedText& c : *p.n_components) rp.n_components->emplace_back(c.view());
      }
      r.properties.push_back(std::move(rp));
    }
    for (const CardPhoneEntry& e : card.phone_entries)
      r.phones.push_back(RecordedPhone{e.property_ordinal, e.source_order, std::string(e.raw_value),
                                       std::string(e.parameters_raw), e.evaluation.state,
                                       e.evaluation.reason, e.evaluation.normalized_key});
    cards.push_back(std::move(r));
    ++in_batch;
    open_ = true;
    // With a batch size of 2, the first card leaves the transaction open, the second commits and
    // closes it, and the third opens it again.
    if (in_batch == batch_size) {
      ++commits;
      in_batch = 0;
      open_ = false;
    }
    return true;
  }
  bool failed() const override { return failed_; }
  bool transaction_open() const override { return open_; }
  bool commit_open_batch() override {
    // A failed commit leaves the transaction open and the counters unchanged.
    if (fail_final_commit) {
      failed_ = true;
      return false;
    }
    ++commits;
    // Counted in commits too, so the difference between the two is the number of full batches.
    final_commits += 1;
    in_batch = 0;
    open_ = false;
    return true;
  }
  void mark_failed() override { failed_ = true; }

  std::vector<RecordedCard> cards;
  std::optional<std::size_t> fail_at;  // the n-th write fails the sink
  std::optional<std::size_t> stop_at;  // the n-th write stops without failing
  bool fail_final_commit = false;
  std::size_t batch_size = 1000;
  std::size_t in_batch = 0;
  int commits = 0;
  int final_commits = 0;

 private:
  bool failed_ = false;
  bool open_ = false;
};

// An accepted number is its own key. The digit test matters because 050-123456 also has ten
// characters and the right start.
class FakePhones : public PhoneEvaluator {
 public:
  PhoneEvaluation evaluate(std::string_view phone) const override {
    if (phone.size() == 10 && phone.starts_with("05") &&
        phone.find_first_not_of("0123456789") == std::string_view::npos)
      return PhoneEvaluation{0, 0, std::string(phone)};
    return PhoneEvaluation{1, 3, std::nullopt};
  }
};

struct ReadResult {
  ReadContactsOutcome outcome;
  RecordingSink sink;
};

// The caller owns the sink, so it can be set up to fail beforehand and examined afterwards.
inline ReadContactsOutcome read_text(std::string_view text, RecordingSink& sink,
                                     const ReadContactsHooks& hooks = {},
                                     const ReadContactsLimits& limits = {}) {
  MemoryByteSource source(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  FakePhones phones;
  return read_vcf_cards(source, sink, phones, hooks, limits);
}

}  // namespace tovren::vcf::testing
