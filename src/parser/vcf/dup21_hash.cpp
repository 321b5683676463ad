// The card content hash, from the card's properties through the one dup21
// content encoding of the domain.
#include "parser/vcf/dup21_hash.h"

#include "domain/staging/dup21_content.h"

namespace tovren::vcf {

std::array<std::uint8_t, 32> dup21_content_hash(std::span<const CardProperty> properties) {
  domain::staging::Dup21Content content;
  for (const CardProperty& p : properties) {
    std::optional<std::string_view> value;
    if (p.decoded_value) value = p.decoded_value->view();
    content.add_property(p.recognized_name.view(), value, p.parameters_raw.view());
  }
  return domain::staging::dup21_hash(content.encode());
}

}  // namespace tovren::vcf
