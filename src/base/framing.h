// Big-endian integer encodings and length framing for digests. The system's
// digests are SHA-256 over a domain label followed by items, each item
// preceded by its length as a big-endian integer (64-bit for most digests,
// 32-bit for a few). How the label itself is written is each digest's own
// choice: unframed (feed it with Sha256::update), or framed with a 32-bit
// length (open_labelled).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/sha256.h"

namespace tovren {

std::array<std::uint8_t, 4> be_u32(std::uint32_t value) noexcept;
std::array<std::uint8_t, 8> be_u64(std::uint64_t value) noexcept;

// Reads the first 4 / 8 bytes of `bytes`, most significant first. The span
// must be at least that long.
std::uint32_t read_be_u32(std::span<const std::uint8_t> bytes) noexcept;
std::uint64_t read_be_u64(std::span<const std::uint8_t> bytes) noexcept;

// Feeds the item's length as a big-endian u64, then the item.
void frame_u64_be(Sha256& hash, std::span<const std::uint8_t> item);
void frame_u64_be(Sha256& hash, std::string_view item);

// Feeds the item's length as a big-endian u32, then the item. The item must
// be shorter than 2^32 bytes (labels and manifest texts are small); a longer
// one is a programming error and aborts.
void frame_u32_be(Sha256& hash, std::span<const std::uint8_t> item);
void frame_u32_be(Sha256& hash, std::string_view item);

// Opens a labelled digest: the label's length as a big-endian u32, then the
// label's bytes. Items follow with frame_u64_be.
void open_labelled(Sha256& hash, std::string_view label);

}  // namespace tovren
