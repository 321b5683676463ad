// The content digest of a card ("tovren.dup21.content.v1"): SHA-256 over the
// decoded values of its FN, N and ORG properties in card order and of its
// TEL properties (with their parameter text) in sorted order. Group
// prefixes, raw lines, other properties and the card's position do not
// enter it, so cards with identical content hash alike.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "parser/vcf/property.h"

namespace tovren::vcf {

std::array<std::uint8_t, 32> dup21_content_hash(std::span<const CardProperty> properties);

}  // namespace tovren::vcf
