// The contact reader's entry over an import source: the content check for
// the contact kind, then the card loop of the vCard reader from offset 0.
// The sink (the attempt's card writer) is handed back unchanged apart from
// its own state; the source stays open.
#pragma once

#include <string_view>

#include "infrastructure/source/source_file.h"
#include "parser/vcf/card_reader.h"

namespace tovren::source {

// A refused content check fails with UNSUPPORTED_FILE and the refusal's
// reason, an unreadable source with MALFORMED_FILE "unreadable"; neither has
// a location. Otherwise the outcome of the card loop.
vcf::ReadContactsOutcome read_contact_cards(SourceFile& file, std::string_view file_name,
                                            vcf::CardSink& sink,
                                            const vcf::PhoneEvaluator& phones,
                                            const vcf::ReadContactsHooks& hooks);

// The source as the vCard reader's byte stream: interrupted and broken-pipe
// reads are passed on for the reader's own rules.
class SourceByteStream final : public vcf::VcfByteSource {
 public:
  explicit SourceByteStream(SourceFile& file) : file_(file) {}
  std::expected<std::size_t, vcf::SourceReadError> read(std::span<std::uint8_t> out) override;

 private:
  SourceFile& file_;
};

}  // namespace tovren::source
