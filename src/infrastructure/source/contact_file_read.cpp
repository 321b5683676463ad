// Content check, then the vCard card loop over the source.
#include "infrastructure/source/contact_file_read.h"

#include "infrastructure/source/source_content.h"

namespace tovren::source {

// Checks the content of a contact file and then runs the card loop over the same source. The check
// leaves the file's position at 0 when it succeeds, and SourceByteStream reads on from that shared
// position, so the check must finish before the stream is used. The stream's read translates error
// kinds one to one and does not retry.
std::expected<std::size_t, vcf::SourceReadError> SourceByteStream::read(std::span<std::uint8_t> out) {
  auto got = file_.read(out);
  if (got) return *got;
  vcf::SourceReadError error;
  switch (got.error().kind) {
    case SourceIoError::Kind::Interrupted: error.kind = vcf::SourceReadError::Kind::Interrupted; break;
    case SourceIoError::Kind::BrokenPipe: error.kind = vcf::SourceReadError::Kind::BrokenPipe; break;
    case SourceIoError::Kind::Other: error.kind = vcf::SourceReadError::Kind::Other; break;
  }
  return std::unexpected(error);
}

vcf::ReadContactsOutcome read_contact_cards(SourceFile& file, std::string_view file_name,
                                            vcf::CardSink& sink,
                                            const vcf::PhoneEvaluator& phones,
                                            const vcf::ReadContactsHooks& hooks) {
  auto kind = classify_source_content(file, file_name, SourceKind::ContactFile);
  if (!kind) {
    const bool unreadable = kind.error().refusal_class == SourceRefusal::Class::Unreadable;
    const vcf::VcfError error = vcf::VcfError::with_reason(
        unreadable ? FindingCode::MalformedFile : FindingCode::UnsupportedFile,
        kind.error().reason, vcf::VcfLocation::none());
    // The card loop does not run on this path, so a transaction already open in the sink has to be
    // marked failed here.
    if (sink.transaction_open()) sink.mark_failed();
    return std::unexpected(vcf::parse_failure(error));
  }
  SourceByteStream stream(file);
  return vcf::read_vcf_cards(stream, sink, phones, hooks);
}

}  // namespace tovren::source
