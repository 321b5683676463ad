// Byte stream and digest of the card content hash. Framing: the label's
// length as a big-endian u32; counts and lengths as big-endian u64; an
// optional value as 0x01 + length + bytes, or the single byte 0x00.
#include "parser/vcf/dup21_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace tovren::vcf {
namespace {

void put_u64(std::string& out, std::uint64_t v) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((v >> shift) & 0xFFu));
}

void put_present(std::string& out, const std::optional<BudgetedText>& value) {
  if (!value) {
    out.push_back('\0');
    return;
  }
  out.push_back('\x01');
  put_u64(out, value->view().size());
  out.append(value->view());
}

void put_group(std::string& out, std::span<const CardProperty> properties, std::string_view name) {
  std::uint64_t count = 0;
  for (const CardProperty& p : properties)
    if (p.recognized_name.view() == name) ++count;
  put_u64(out, count);
  for (const CardProperty& p : properties)
    if (p.recognized_name.view() == name) put_present(out, p.decoded_value);
}

}  // namespace

std::array<std::uint8_t, 32> dup21_content_hash(std::span<const CardProperty> properties) {
  static constexpr std::string_view kLabel = "tovren.dup21.content.v1";
  std::string stream;
  stream.push_back('\0');
  stream.push_back('\0');
  stream.push_back('\0');
  stream.push_back(static_cast<char>(kLabel.size()));
  stream.append(kLabel);
  put_group(stream, properties, "FN");
  put_group(stream, properties, "N");
  put_group(stream, properties, "ORG");

  std::vector<std::string> phones;
  for (const CardProperty& p : properties) {
    if (p.recognized_name.view() != "TEL") continue;
    std::string e;
    put_present(e, p.decoded_value);
    put_u64(e, p.parameters_raw.view().size());
    e.append(p.parameters_raw.view());
    phones.push_back(std::move(e));
  }
  // std::string compares as unsigned bytes, and a prefix sorts first.
  std::sort(phones.begin(), phones.end());
  put_u64(stream, phones.size());
  for (const std::string& e : phones) stream.append(e);

  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  EVP_Digest(stream.data(), stream.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return digest;
}

}  // namespace tovren::vcf
