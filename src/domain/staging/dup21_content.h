// The dup21 content of a contact card ("tovren.dup21.content.v1"): the
// canonical bytes of what makes two cards the same contact, their FN, N and
// ORG values and their TEL entries. The card reader stores the SHA-256 of
// these bytes with every staged card, the commit keeps it as a new contact's
// content hash, and the import analysis compares the bytes themselves to
// split cards of equal hash into groups of identical content.
//
// Bytes, in order (integers big-endian): the label's length as u32 (23) and
// the 23 label bytes; the FN values, the N values and the ORG values, each as
// a u64 count followed by the values in property order as fields; the TEL
// entries as a u64 count followed by their encodings sorted by unsigned byte
// comparison (a prefix first). A field is 00 for an absent value, else 01,
// the value's byte length as u64 and its bytes. A TEL entry is the field of
// its value followed by the byte length of its parameter text as u64 and
// that text. Properties of any other recognized name take no part.
//
// Pure; a Dup21Content is used by one thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"

namespace tovren::domain::staging {

inline constexpr std::string_view kDup21ContentLabel = "tovren.dup21.content.v1";

// Appends one field: 00 for an absent value, else 01, the u64 length and the
// bytes.
void push_present_field(std::vector<std::uint8_t>& buffer, std::optional<std::string_view> value);

// One TEL property: its decoded value (absent when it did not decode) and
// its parameter text.
struct Dup21Tel {
  std::optional<std::string_view> value;
  std::string_view parameters_raw;
};

// The content collected one property at a time, in property order.
class Dup21Content {
 public:
  // Files the property under its recognized name (exactly "FN", "N", "ORG"
  // or "TEL"); any other name is ignored.
  void add_property(std::string_view recognized_name, std::optional<std::string_view> decoded_value,
                    std::string_view parameters_raw);
  // The encoded content; the TEL entries are sorted here.
  std::vector<std::uint8_t> encode() const;

 private:
  struct List {
    std::uint64_t count = 0;
    std::vector<std::uint8_t> fields;
  };
  List fn_, n_, org_;
  std::vector<std::vector<std::uint8_t>> tel_;
};

std::vector<std::uint8_t> encode_dup21_content(std::span<const std::optional<std::string_view>> fn_values,
                                               std::span<const std::optional<std::string_view>> n_values,
                                               std::span<const std::optional<std::string_view>> org_values,
                                               std::span<const Dup21Tel> tel_entries);

// The plain SHA-256 of encoded content.
Sha256Digest dup21_hash(std::span<const std::uint8_t> content);

}  // namespace tovren::domain::staging
