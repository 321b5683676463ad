// Reader and writer of the key-metadata image. The reader checks every size,
// count and length before it reads a field that depends on it, and never
// returns a partly checked record.
#include "infrastructure/durability/keymeta.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/framing.h"

namespace tovren::durability {
namespace {

// Converts between a KeyMeta and its 241-byte image. Reading works from the outside in: total
// size, magic, version and slot count are settled first, parse_slot then decodes the slots one by
// one, and the order of their kinds is judged last. Writing fills a zeroed image at the same
// offsets, and the digest functions hash such an image. The two directions share no state, only
// these constants and the literal header offsets, so an offset changed on one side must change on
// the other.
constexpr std::string_view kKeymetaMagic = "TVKMETA1";
constexpr std::uint16_t kVersion = 1;

// Slot field offsets, relative to the slot's start.
constexpr std::size_t kSlotKind = 0;
constexpr std::size_t kSlotVersion = 1;
constexpr std::size_t kSlotAlgorithm = 2;
constexpr std::size_t kSlotMemory = 3;
constexpr std::size_t kSlotIterations = 7;
constexpr std::size_t kSlotParallelism = 11;
constexpr std::size_t kSlotSalt = 15;
constexpr std::size_t kSlotNonce = 31;
constexpr std::size_t kSlotSealedLength = 43;
constexpr std::size_t kSlotSealedKey = 45;

// N comes from the destination array, and nothing here checks the range: the caller guarantees
// offset + N bytes in `from`. The tightest case is the sealed key, where 45 + 48 = 93 ends exactly
// at the slot's end.
template <std::size_t N>
void copy_out(std::span<const std::uint8_t> from, std::size_t offset, std::array<std::uint8_t, N>& to) {
  std::memcpy(to.data(), from.data() + offset, N);
}

// Callers spell out N because it cannot be deduced from a std::array argument; an array of another
// length then fails to compile.
template <std::size_t N>
void copy_in(std::span<std::uint8_t> to, std::size_t offset, std::span<const std::uint8_t, N> from) {
  std::memcpy(to.data() + offset, from.data(), N);
}

// Needs at least two bytes. The bytes 0x00 0x30 give 48.
std::uint16_t read_be_u16(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

// Checks and decodes one 93-byte slot.
std::expected<KeySlot, R5Error> parse_slot(std::span<const std::uint8_t> slot) {
  KeySlot out;
  out.kind = slot[kSlotKind];
  out.version = slot[kSlotVersion];
  out.algorithm = slot[kSlotAlgorithm];
  out.memory_kib = read_be_u32(slot.subspan(kSlotMemory));
  out.iterations = read_be_u32(slot.subspan(kSlotIterations));
  out.parallelism = read_be_u32(slot.subspan(kSlotParallelism));
  // Tested before the kind, and the length field only after both, so a slot with a wrong version
  // and a wrong length answers MetaUnsupportedAlgorithm.
  if (out.version != 1) return std::unexpected(R5Error::MetaUnsupportedAlgorithm);
  if (out.kind == kSlotKindRecovery) {
    // A recovery slot has no Argon2 cost, so a non-zero parameter is refused, not ignored.
    if (out.algorithm != kSlotAlgorithmRecoveryHkdf || out.memory_kib != 0 || out.iterations != 0 ||
        out.parallelism != 0) {
      return std::unexpected(R5Error::MetaUnsupportedAlgorithm);
    }
  } else if (out.kind == kSlotKindPassword) {
    if (out.algorithm != kSlotAlgorithmArgon2id) return std::unexpected(R5Error::MetaUnsupportedAlgorithm);
    // The limits themselves pass: 19456 KiB is accepted, 19455 is not. The field is a u32 in KiB,
    // so without the upper limit a file could name almost 4 TiB.
    if (out.memory_kib < kMinMemoryKib || out.memory_kib > kMaxMemoryKib ||
        out.iterations < kMinIterations || out.iterations > kMaxIterations ||
        out.parallelism < kMinParallelism || out.parallelism > kMaxParallelism) {
      return std::unexpected(R5Error::MetaKdfOutOfBounds);
    }
  } else {
    return std::unexpected(R5Error::MetaUnsupportedAlgorithm);
  }
  if (read_be_u16(slot.subspan(kSlotSealedLength)) != kSealedKeySize) {
    return std::unexpected(R5Error::MetaMalformed);
  }
  copy_out(slot, kSlotSalt, out.salt);
  copy_out(slot, kSlotNonce, out.nonce);
  copy_out(slot, kSlotSealedKey, out.sealed_key);
  return out;
}

// Writes the fields as given, without the checks of parse_slot; a slot with values out of bounds
// is encoded here and refused on the next read.
void write_slot(std::span<std::uint8_t> slot, const KeySlot& in) {
  slot[kSlotKind] = in.kind;
  slot[kSlotVersion] = in.version;
  slot[kSlotAlgorithm] = in.algorithm;
  copy_in<4>(slot, kSlotMemory, be_u32(in.memory_kib));
  copy_in<4>(slot, kSlotIterations, be_u32(in.iterations));
  copy_in<4>(slot, kSlotParallelism, be_u32(in.parallelism));
  copy_in<16>(slot, kSlotSalt, in.salt);
  copy_in<12>(slot, kSlotNonce, in.nonce);
  slot[kSlotSealedLength] = 0;
  // The length is a big-endian u16; 48 fits its low byte, so the high byte stays 0.
  slot[kSlotSealedLength + 1] = static_cast<std::uint8_t>(kSealedKeySize);
  copy_in<kSealedKeySize>(slot, kSlotSealedKey, in.sealed_key);
}

}  // namespace

std::expected<KeyMeta, R5Error> parse_keymeta(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > kKeymetaMaxFileSize) return std::unexpected(R5Error::MetaTooLarge);
  // The size test must stand first: std::equal reads eight bytes from `bytes` with no end of its
  // own.
  if (bytes.size() < kKeymetaHeaderSize ||
      !std::equal(kKeymetaMagic.begin(), kKeymetaMagic.end(), bytes.begin(),
                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; })) {
    return std::unexpected(R5Error::MetaMalformed);
  }
  if (read_be_u16(bytes.subspan(8)) != kVersion) return std::unexpected(R5Error::MetaUnsupportedVersion);
  const std::size_t count = bytes[54];
  // Two slots need 55 + 93 x 2 = 241 bytes. Other counts pass here when the length agrees, such as
  // one slot in 148 bytes; they are refused after the loop.
  if (bytes.size() != kKeymetaHeaderSize + kKeySlotSize * count) {
    return std::unexpected(R5Error::MetaMalformed);
  }
  KeyMeta meta;
  copy_out(bytes, 10, meta.workspace_id);
  copy_out(bytes, 26, meta.cipher_salt);
  meta.dek_generation = read_be_u32(bytes.subspan(42));
  meta.keymeta_generation = read_be_u64(bytes.subspan(46));
  meta.version = kVersion;
  // Zero is neither slot kind, so with a count of 0 or 1 the unfilled entries fail the final
  // comparison.
  std::array<std::uint8_t, 2> kinds{};
  // Slots past the second are parsed too, though not kept: with three slots, a fault in the third
  // decides the code before the count does.
  for (std::size_t i = 0; i < count; ++i) {
    auto slot = parse_slot(bytes.subspan(kKeymetaHeaderSize + kKeySlotSize * i, kKeySlotSize));
    if (!slot) return std::unexpected(slot.error());
    if (i == 0) meta.password_slot = *slot;
    if (i == 1) meta.recovery_slot = *slot;
    if (i < kinds.size()) kinds[i] = slot->kind;
  }
  if (count != 2 || kinds[0] != kSlotKindPassword || kinds[1] != kSlotKindRecovery) {
    return std::unexpected(R5Error::MetaMalformed);
  }
  return meta;
}

// The version and slot count are written as constants, so meta.version has no influence on the
// image or its digest.
KeymetaImage write_keymeta_image(const KeyMeta& meta) {
  KeymetaImage image{};
  const std::span<std::uint8_t> out(image);
  std::memcpy(image.data(), kKeymetaMagic.data(), kKeymetaMagic.size());
  image[8] = 0;
  image[9] = static_cast<std::uint8_t>(kVersion);
  copy_in<16>(out, 10, meta.workspace_id);
  copy_in<16>(out, 26, meta.cipher_salt);
  copy_in<4>(out, 42, be_u32(meta.dek_generation));
  copy_in<8>(out, 46, be_u64(meta.keymeta_generation));
  image[54] = 2;
  write_slot(out.subspan(kKeymetaHeaderSize, kKeySlotSize), meta.password_slot);
  write_slot(out.subspan(kKeymetaHeaderSize + kKeySlotSize, kKeySlotSize), meta.recovery_slot);
  return image;
}

Sha256Digest keymeta_digest(std::span<const std::uint8_t> image) { return sha256(image); }

// The fields cover all 241 bytes and the parser pins the constant ones, so for a parsed KeyMeta
// this equals the SHA-256 of the bytes it was read from.
Sha256Digest encode_keymeta(const KeyMeta& meta) { return keymeta_digest(write_keymeta_image(meta)); }

bool keymeta_entry_equal(const KeySlot& a, const KeySlot& b) {
  return a.kind == b.kind && a.version == b.version && a.algorithm == b.algorithm &&
         a.memory_kib == b.memory_kib && a.iterations == b.iterations && a.parallelism == b.parallelism &&
         a.salt == b.salt && a.nonce == b.nonce && a.sealed_key == b.sealed_key;
}

// The fields are listed by hand, here and in keymeta_entry_equal; a new field must be added or a
// difference in it goes unnoticed.
bool keymeta_equal(const KeyMeta& a, const KeyMeta& b) {
  return a.version == b.version && a.dek_generation == b.dek_generation &&
         a.keymeta_generation == b.keymeta_generation && a.workspace_id == b.workspace_id &&
         a.cipher_salt == b.cipher_salt && keymeta_entry_equal(a.password_slot, b.password_slot) &&
         keymeta_entry_equal(a.recovery_slot, b.recovery_slot);
}

}  // namespace tovren::durability
