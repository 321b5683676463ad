// Fuzz target of the contact reader: any bytes are read as a contact file
// into a sink that checks and copies the cards. The reader must end with a
// summary or a failure value, never a crash, hand over consistent cards and
// give every budget charge back, whatever the outcome. The bytes are read
// twice, as one buffer and through a source that hands out one byte per
// read: both must give the same cards and end the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "parser/vcf/byte_source.h"
#include "parser/vcf/card_reader.h"

namespace {

using namespace tovren::vcf;

// Hands out at most one byte per read.
class TrickleSource final : public VcfByteSource {
 public:
  explicit TrickleSource(std::span<const std::uint8_t> bytes) : whole_(bytes) {}
  std::expected<std::size_t, SourceReadError> read(std::span<std::uint8_t> out) override {
    return whole_.read(out.first(out.empty() ? 0 : 1));
  }

 private:
  MemoryByteSource whole_;
};

class CheckingSink final : public CardSink {
 public:
  bool write_card(const StagedCard& card) override {
    if (card.properties.size() != card.property_ids.size()) std::abort();
    std::string& copy = cards.emplace_back();
    copy += std::to_string(card.card_ordinal) + "/" + std::to_string(card.physical_line_start) + "/" +
            std::to_string(static_cast<int>(card.classification)) + "|" + std::string(card.display_name) + "|" +
            std::string(card.search_name) + "|";
    copy.append(card.dup21_hash.begin(), card.dup21_hash.end());
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
      const CardProperty& p = card.properties[i];
      if (p.ordinal != i + 1 || p.recognized_name.view().empty()) std::abort();
      if (p.n_components && p.recognized_name.view() != "N") std::abort();
      copy += "|" + std::string(p.recognized_name.view()) + ";" + std::string(p.parameters_raw.view()) + ":" +
              std::string(p.raw_value.view());
      if (p.decoded_value) copy += "=" + std::string(p.decoded_value->view());
    }
    for (const CardPhoneEntry& e : card.phone_entries) {
      copy += "|tel " + std::to_string(e.property_ordinal) + " " + std::string(e.raw_value) + " " +
              std::to_string(e.evaluation.state);
    }
    if (card.classification == CardClassification::New && card.display_name.empty()) std::abort();
    open_ = true;
    return true;
  }
  bool failed() const override { return failed_; }
  bool transaction_open() const override { return open_; }
  bool commit_open_batch() override {
    open_ = false;
    return true;
  }
  void mark_failed() override { failed_ = true; }

  std::vector<std::string> cards;

 private:
  bool open_ = false;
  bool failed_ = false;
};

class NoPhones final : public PhoneEvaluator {
 public:
  PhoneEvaluation evaluate(std::string_view) const override { return {1, 3, std::nullopt}; }
};

struct Outcome {
  std::vector<std::string> cards;
  std::optional<ReadContactsSummary> summary;
  std::optional<std::uint8_t> failure_byte;
  std::optional<VcfError> error;
  bool operator==(const Outcome& o) const {
    const bool same_summary =
        summary.has_value() == o.summary.has_value() &&
        (!summary || (summary->cards_written == o.summary->cards_written &&
                      summary->folded_lines == o.summary->folded_lines &&
                      summary->qp_soft_breaks == o.summary->qp_soft_breaks &&
                      summary->backslash_continuations == o.summary->backslash_continuations));
    return same_summary && cards == o.cards && failure_byte == o.failure_byte && error == o.error;
  }
};

Outcome read(VcfByteSource& source) {
  CheckingSink sink;
  NoPhones phones;
  ReadContactsLimits limits;
  limits.physical_line_bytes = 4096;  // reach the line limits with short inputs
  limits.logical_line_bytes = 8192;
  tovren::MemoryBudget budget(limits.memory_budget);
  auto result = read_vcf_cards(source, sink, phones, {}, limits, budget);
  if (budget.used != 0 || budget.poisoned || budget.peak > budget.limit) std::abort();
  Outcome outcome;
  outcome.cards = std::move(sink.cards);
  if (result) {
    outcome.summary = *result;
  } else {
    outcome.failure_byte = result.error().failure_byte;
    outcome.error = result.error().error;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  MemoryByteSource whole(bytes);
  TrickleSource trickle(bytes);
  if (!(read(whole) == read(trickle))) std::abort();
  return 0;
}
