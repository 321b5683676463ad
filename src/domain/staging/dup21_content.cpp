// The dup21 content encoding and its digest.
#include "domain/staging/dup21_content.h"

#include <algorithm>

namespace tovren::domain::staging {
namespace {

// Writes the highest byte first, eight bytes for any value: 258 gives 00 00 00 00 00 00 01 02.
void push_u64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFFu));
}

void push_bytes(std::vector<std::uint8_t>& out, std::string_view text) {
  out.insert(out.end(), text.begin(), text.end());
}

// Builds each TEL entry in a buffer of its own so that encode() can sort whole entries. The
// parameter text has no presence byte: an empty one is simply a zero length.
std::vector<std::uint8_t> tel_entry(std::optional<std::string_view> value, std::string_view parameters_raw) {
  std::vector<std::uint8_t> entry;
  push_present_field(entry, value);
  push_u64(entry, parameters_raw.size());
  push_bytes(entry, parameters_raw);
  return entry;
}

}  // namespace

// Absent and empty stay distinct: an absent value is the single byte 00, an empty one is 01 and
// eight zero bytes.
void push_present_field(std::vector<std::uint8_t>& buffer, std::optional<std::string_view> value) {
  if (!value) {
    buffer.push_back(0x00);
    return;
  }
  buffer.push_back(0x01);
  push_u64(buffer, value->size());
  push_bytes(buffer, *value);
}

void Dup21Content::add_property(std::string_view recognized_name, std::optional<std::string_view> decoded_value,
                                std::string_view parameters_raw) {
  List* list = nullptr;
  if (recognized_name == "FN") {
    list = &fn_;
  } else if (recognized_name == "N") {
    list = &n_;
  } else if (recognized_name == "ORG") {
    list = &org_;
  } else if (recognized_name == "TEL") {
    // TEL parameters are part of the identity, so the same number with other parameters is another
    // entry. For FN, N and ORG parameters_raw is not used.
    tel_.push_back(tel_entry(decoded_value, parameters_raw));
    return;
  } else {
    return;
  }
  // The count rises for an absent value too, since that value still adds its 00 field. Count and
  // fields must change together, or encode() would write a count that does not match what follows.
  ++list->count;
  push_present_field(list->fields, decoded_value);
}

// Leaves the collected content unchanged, so it can be called again or between additions. FN, N
// and ORG keep their property order; the order in which TEL entries were added has no effect.
std::vector<std::uint8_t> Dup21Content::encode() const {
  // The label's length as a big-endian u32 (it is below 256).
  std::vector<std::uint8_t> out{0, 0, 0, static_cast<std::uint8_t>(kDup21ContentLabel.size())};
  push_bytes(out, kDup21ContentLabel);
  for (const List* list : {&fn_, &n_, &org_}) {
    push_u64(out, list->count);
    out.insert(out.end(), list->fields.begin(), list->fields.end());
  }
  // std::vector<std::uint8_t> compares as unsigned bytes, a prefix first.
  std::vector<const std::vector<std::uint8_t>*> tels;
  tels.reserve(tel_.size());
  for (const auto& entry : tel_) tels.push_back(&entry);
  // Entries begin with the presence byte and a big-endian length, so absent values sort first and
  // shorter values before longer ones: "99" precedes "100". Equal entries are all kept, and their
  // mutual order cannot change the bytes.
  std::stable_sort(tels.begin(), tels.end(), [](const auto* a, const auto* b) { return *a < *b; });
  push_u64(out, tels.size());
  for (const auto* entry : tels) out.insert(out.end(), entry->begin(), entry->end());
  return out;
}

std::vector<std::uint8_t> encode_dup21_content(std::span<const std::optional<std::string_view>> fn_values,
                                               std::span<const std::optional<std::string_view>> n_values,
                                               std::span<const std::optional<std::string_view>> org_values,
                                               std::span<const Dup21Tel> tel_entries) {
  // Goes through add_property so the bytes match those of content collected property by property.
  // The empty parameters for FN, N and ORG are never read.
  Dup21Content content;
  for (const auto& value : fn_values) content.add_property("FN", value, {});
  for (const auto& value : n_values) content.add_property("N", value, {});
  for (const auto& value : org_values) content.add_property("ORG", value, {});
  for (const Dup21Tel& tel : tel_entries) content.add_property("TEL", tel.value, tel.parameters_raw);
  return content.encode();
}

Sha256Digest dup21_hash(std::span<const std::uint8_t> content) { return sha256(content); }

}  // namespace tovren::domain::staging
