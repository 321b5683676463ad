// Opening an XML part (encoding detection, the declaration probe and its
// tests, the byte-source chain, the reader's charges) and the reader's
// release. Every failure after the head is read drops the chain and returns
// every charge taken, so the budget's `used` is as before the call.
#include <algorithm>
#include <array>
#include <cstring>

#include "parser/common/xlsx_budget.h"
#include "parser/xml/xml_chars.h"
#include "parser/xml/xml_encoding.h"
#include "parser/xml/xml_part_chain.h"

namespace tovren::xml {
namespace {

// Repeats only interrupted reads. The result may be shorter than asked for, and zero bytes means
// the end of the input, so callers loop when they need more.
ReadResult read_retrying(ByteSource& source, std::span<std::uint8_t> out) {
  for (;;) {
    auto r = source.read(out);
    if (r || r.error().kind != ReadErrorKind::Interrupted) return r;
  }
}

// The reason's text is compared, not its pointer. Every reason except "unsupported_encoding" is
// reported as a malformed file.
XlsxError encoding_error(const char* reason, std::string_view part) {
  const FindingCode code = std::string_view(reason) == "unsupported_encoding" ? FindingCode::UnsupportedEncoding
                                                                              : FindingCode::MalformedFile;
  return XlsxError::with_reason(code, reason, XlsxLocation::at_part(part));
}

// Reads the declaration from the six probe bytes to its first "?>" into a
// budgeted buffer and tests it; the buffer's charge is returned on every path.
XlsxResult<void> capture_declaration(ByteSource& input, std::span<const std::uint8_t> probe,
                                     const DetectedEncoding& detected, std::string_view part,
                                     MemoryBudget& budget) {
  std::vector<char> buffer;
  std::uint64_t charged = 0;
  // The body is a lambda so that every return inside it passes through the clean-up below.
  auto result = [&]() -> XlsxResult<void> {
    if (auto r = reserve_budgeted(budget, buffer, charged, 64, 1, XlsxLocation::at_part(part)); !r) return r;
    buffer.insert(buffer.end(), probe.begin(), probe.end());
    for (;;) {
      std::uint8_t byte = 0;
      // Reads one byte at a time, so nothing after "?>" is taken from the input that the tokenizer
      // will continue from.
      auto r = read_retrying(input, std::span<std::uint8_t>(&byte, 1));
      if (!r) return std::unexpected(part_io_error(r.error(), part));
      if (*r == 0) return std::unexpected(XlsxError::malformed("malformed_xml", XlsxLocation::at_part(part)));
      if (buffer.size() == buffer.capacity()) {
        if (auto g = reserve_budgeted(budget, buffer, charged, 256, 1, XlsxLocation::at_part(part)); !g) return g;
      }
      buffer.push_back(static_cast<char>(byte));
      // The six probe bytes are already in the buffer, so looking one byte back is always in
      // range. The shortest declaration that ends here is "<?xml ?>".
      if (byte == '>' && buffer[buffer.size() - 2] == '?') break;
    }
    const std::string_view text(buffer.data(), buffer.size());
    // The characters are checked before parsing, so bad UTF-8 is reported as such and not as a
    // broken declaration.
    switch (scan_xml_text(text)) {
      case TextScan::InvalidUtf8:
        return std::unexpected(XlsxError::malformed("invalid_utf8", XlsxLocation::at_part(part)));
      case TextScan::InvalidChar:
        return std::unexpected(XlsxError::malformed("invalid_xml_char", XlsxLocation::at_part(part)));
      case TextScan::Ok:
        break;
    }
    auto parsed = parse_xml_declaration(text);
    if (!parsed.value) return std::unexpected(encoding_error(parsed.reason, part));
    if (const char* reason = check_declared_encoding(*parsed.value, detected.encoding, detected.byte_order_mark)) {
      return std::unexpected(encoding_error(reason, part));
    }
    return {};
  }();
  std::vector<char>().swap(buffer);
  release_budget_charge(budget, charged);
  return result;
}

}  // namespace

// These members are defaulted here because the reader owns its Chain through a unique_ptr, and
// destroying one needs the complete type.
XmlPartReader::XmlPartReader() = default;
XmlPartReader::XmlPartReader(XmlPartReader&&) noexcept = default;
XmlPartReader& XmlPartReader::operator=(XmlPartReader&&) noexcept = default;
XmlPartReader::~XmlPartReader() = default;

// The index list of the duplicate check is not counted, as its charge is returned before that
// check ends.
std::uint64_t XmlPartReader::charged_bytes() const {
  return part_name_charged_ + fixed_charged_ + stack_storage_charged_ + stack_names_charged_ +
         event_buffer_charged_ + value_pool_charged_ + attributes_charged_ + ns_charged_;
}

XlsxError part_io_error(const ReadError& failure, std::string_view part_name) {
  return read_error_to_xlsx(failure, XlsxLocation::at_part(part_name));
}

// Detects the encoding from the head, probes for a declaration through the decoded input, and only
// then takes the lasting charges and builds the reader. The probe reads from the same layer that
// later feeds the tokenizer, so bytes it took must be handed back or be part of the declaration.
XlsxResult<XmlPartReader> open_xml_part(ByteSource& source, std::string_view part_name, MemoryBudget& budget) {
  const auto at_part = [&] { return XlsxLocation::at_part(part_name); };

  // The head: up to four bytes for the encoding detection.
  std::array<std::uint8_t, 4> head{};
  std::size_t held = 0;
  // A source may deliver fewer bytes than asked for, so reading goes on until four are held or the
  // input ends. A part of one to three bytes still goes through detection.
  while (held < head.size()) {
    auto r = read_retrying(source, std::span<std::uint8_t>(head).subspan(held));
    if (!r) return std::unexpected(part_io_error(r.error(), part_name));
    if (*r == 0) break;
    held += *r;
  }
  if (held == 0) return std::unexpected(XlsxError::malformed("malformed_xml", at_part()));
  const auto detected_check = detect_xml_encoding(std::span<const std::uint8_t>(head.data(), held));
  if (!detected_check.value) return std::unexpected(encoding_error(detected_check.reason, part_name));
  const DetectedEncoding detected = *detected_check.value;

  auto chain = std::make_unique<XmlPartReader::Chain>();
  chain->head.emplace(source, std::span<const std::uint8_t>(head.data(), held), detected.skip);
  if (detected.encoding != XmlEncoding::Utf8) {
    chain->utf16.emplace(*chain->head, detected.encoding == XmlEncoding::Utf16Be, at_part());
  }
  ByteSource& input = chain->part_source();

  // The declaration probe: "<?xml" and one white-space character.
  static constexpr std::string_view kProbe = "<?xml";
  std::array<std::uint8_t, 6> probe{};
  std::size_t probed = 0;
  bool declaration = false;
  // Stops at the first byte that does not fit, and that byte counts as probed. For "<a/>" the
  // bytes "<a" are handed back; for "<?xml-stylesheet" the sixth byte is not white space, so all
  // six are handed back as the start of a processing instruction.
  for (;;) {
    std::uint8_t byte = 0;
    auto r = read_retrying(input, std::span<std::uint8_t>(&byte, 1));
    if (!r) return std::unexpected(part_io_error(r.error(), part_name));
    if (*r == 0) break;
    probe[probed++] = byte;
    if (probed <= kProbe.size()) {
      if (byte != static_cast<std::uint8_t>(kProbe[probed - 1])) break;
      continue;
    }
    declaration = is_xml_space(byte);
    break;
  }

  if (declaration) {
    if (auto r = capture_declaration(input, probe, detected, part_name, budget); !r) {
      return std::unexpected(std::move(r.error()));
    }
    probed = 0;  // nothing is handed back: the tokenizer starts after "?>"
  } else if (detected.encoding != XmlEncoding::Utf8 && !detected.byte_order_mark) {
    // UTF-16 recognised without a byte-order mark is accepted only when a declaration is there to
    // confirm it.
    return std::unexpected(XlsxError::malformed("encoding_mismatch", at_part()));
  }

  if (auto r = charge_budget(budget, XmlPartReader::kFixedCharge, at_part()); !r) {
    return std::unexpected(std::move(r.error()));
  }
  if (auto r = charge_budget(budget, part_name.size(), at_part()); !r) {
    // No reader holds the fixed charge yet, so it has to be returned by hand.
    release_budget_bytes(budget, XmlPartReader::kFixedCharge);
    return std::unexpected(std::move(r.error()));
  }

  XmlPartReader reader;
  reader.fixed_charged_ = XmlPartReader::kFixedCharge;
  reader.part_name_.assign(part_name);
  reader.part_name_charged_ = part_name.size();
  chain->hand_back.emplace(input, std::span<const std::uint8_t>(probe.data(), probed), 0);
  chain->input.emplace(*chain->hand_back);
  // Each pull sets its own allowance; until the first one, the input is unlimited.
  chain->input->set_allowance(UINT64_MAX, budget.limit);
  chain->tokenizer.emplace(*chain->input);
  reader.chain_ = std::move(chain);
  return reader;
}

// Each container's storage is dropped before its charge is returned, by swapping, because clear()
// would keep the memory. Afterwards the reader has no chain, so pulling from it gives Eof, and
// every view handed out earlier is dead.
void release_xml_reader(XmlPartReader& reader, MemoryBudget& budget) {
  if (reader.chain_) {
    // The tokenizer points at the input in the same chain, so it goes first.
    reader.chain_->tokenizer.reset();
    reader.chain_.reset();
  }
  std::vector<XmlPartReader::OpenElement>().swap(reader.stack_);
  release_budget_charge(budget, reader.stack_names_charged_);
  release_budget_charge(budget, reader.stack_storage_charged_);
  release_budget_charge(budget, reader.event_buffer_charged_);
  std::vector<char>().swap(reader.value_pool_);
  release_budget_charge(budget, reader.value_pool_charged_);
  std::vector<TagAttributeRecord>().swap(reader.attributes_);
  release_budget_charge(budget, reader.attributes_charged_);
  std::vector<std::uint64_t>().swap(reader.index_list_);
  reader.scopes_.clear();
  reader.close_scope_at_next_pull_.reset();
  release_budget_charge(budget, reader.ns_charged_);
  reader.ns_scope_bytes_ = 0;
  release_budget_charge(budget, reader.fixed_charged_);
  std::string().swap(reader.part_name_);
  release_budget_charge(budget, reader.part_name_charged_);
}

}  // namespace tovren::xml
