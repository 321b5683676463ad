// Fuzz target of the contact reader: any bytes are read as a contact file
// into a sink that discards the cards. The reader must end with a summary or
// a failure value, never a crash, and hand over consistent cards.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "parser/vcf/byte_source.h"
#include "parser/vcf/card_reader.h"

namespace {

using namespace tovren::vcf;

class CheckingSink final : public CardSink {
 public:
  bool write_card(const StagedCard& card) override {
    if (card.properties.size() != card.property_ids.size()) std::abort();
    for (std::size_t i = 0; i < card.properties.size(); ++i) {
      const CardProperty& p = card.properties[i];
      if (p.ordinal != i + 1 || p.recognized_name.view().empty()) std::abort();
      if (p.n_components && p.recognized_name.view() != "N") std::abort();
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

 private:
  bool open_ = false;
  bool failed_ = false;
};

class NoPhones final : public PhoneEvaluator {
 public:
  PhoneEvaluation evaluate(std::string_view) const override { return {1, 3, std::nullopt}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MemoryByteSource source(std::span<const std::uint8_t>(data, size));
  CheckingSink sink;
  NoPhones phones;
  ReadContactsLimits limits;
  limits.physical_line_bytes = 4096;  // reach the line limits with short inputs
  limits.logical_line_bytes = 8192;
  (void)read_vcf_cards(source, sink, phones, {}, limits);
  return 0;
}
