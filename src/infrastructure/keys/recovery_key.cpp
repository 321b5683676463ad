// Generation, reading and digest of recovery keys, and the kit text. The
// characters are collected straight into SecretBuffers; temporary digests and
// random bytes are wiped before their storage is released.
#include "infrastructure/keys/recovery_key.h"

#include <array>

#include "base/hex.h"
#include "base/sha256.h"
#include "platform/random.h"

namespace tovren::keys {
namespace {

// Fixed for version 1 of the kit format; never change it while kits exist.
constexpr std::string_view kDigestLabel = "tovren.recovery-key.code.v1";  // 27 bytes, then a zero byte
// Stops the build when an edit changes the label's length; an edit that keeps the length still
// compiles.
static_assert(kDigestLabel.size() == 27);

constexpr std::string_view kKitMagic = "TVKIT1:";

// A vertical tab is not in this set, so the alphabet test refuses it.
bool is_separator(char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '-';
}

bool in_alphabet(char c) { return kRecoveryKeyAlphabet.find(c) != std::string_view::npos; }

std::span<char> as_chars(std::span<std::uint8_t> bytes) {
  return {reinterpret_cast<char*>(bytes.data()), bytes.size()};
}

}  // namespace

// Hashes the characters exactly as given, so they must already be upper case and free of
// separators; otherwise the digest differs. The zero byte marks where the label ends.
RecoveryDigest recovery_key_digest(std::string_view characters) {
  Sha256 hash;
  hash.update(kDigestLabel);
  const std::uint8_t zero = 0;
  hash.update(std::span<const std::uint8_t>(&zero, 1));
  hash.update(characters);
  Sha256Digest digest = hash.finish();
  RecoveryDigest out;
  out.assign(digest);
  // The digest has been copied into the wiped buffer by now, so this plain copy must not be left
  // behind.
  secure_wipe(std::span<std::uint8_t>(digest));
  return out;
}

// Checks nothing itself: both callers pass exactly 30 characters of the alphabet.
RecoveryKey RecoveryKey::from_characters(std::span<const std::uint8_t> characters) {
  RecoveryKey key;
  key.text_.assign(characters);
  key.digest_ = recovery_key_digest(key.text_.text());
  return key;
}

std::expected<RecoveryKey, R5Error> generate_recovery_key(RandomFill fill) {
  SecretBuffer<kRecoveryKeyLength> random;
  random.resize(kRecoveryKeyLength);
  const RandomFill source = fill != nullptr ? fill : &platform::fill_random;
  if (!source(random.span())) return std::unexpected(R5Error::KeyRandomFailed);
  SecretBuffer<kRecoveryKeyLength> characters;
  for (const std::uint8_t byte : random.span()) {
    // The alphabet has 32 entries, so each one is hit by 8 of the 256 byte values and none is
    // favoured. For example, 0xEA & 0x1F is 10, which gives 'A'.
    characters.push_back(static_cast<std::uint8_t>(kRecoveryKeyAlphabet[byte & 0x1F]));
  }
  return RecoveryKey::from_characters(characters.span());
}

std::optional<RecoveryKey> parse_recovery_key(std::string_view typed) {
  // Wiped by its destructor on every return, refusals included.
  SecretBuffer<kRecoveryKeyLength> characters;
  if (typed.size() > kMaxSecretBytes) return std::nullopt;
  for (char c : typed) {
    if (is_separator(c)) continue;
    // Tested before the push, so a 31st character is refused while separators after the 30th still
    // pass.
    if (characters.size() == kRecoveryKeyLength) return std::nullopt;
    // Folding has to come before the alphabet test, which knows capitals only.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!in_alphabet(c)) return std::nullopt;
    characters.push_back(static_cast<std::uint8_t>(c));
  }
  if (characters.size() != kRecoveryKeyLength) return std::nullopt;
  return RecoveryKey::from_characters(characters.span());
}

KitText keymeta_kit_text(const KeyMeta& meta, std::span<const std::uint8_t, kKeySize> recovery_digest) {
  durability::KeymetaImage image = durability::write_keymeta_image(meta);
  KitText text;
  // The full size is set first because the two helpers write at a running offset without checking
  // the end. The parts add up to 7 + 32 + 1 + 64 + 1 + 482 = 587, so a change to the format must
  // change kKitTextLength too.
  text.resize(kKitTextLength);
  std::span<char> out = as_chars(text.span());
  std::size_t at = 0;
  const auto put_text = [&](std::string_view part) {
    part.copy(out.data() + at, part.size());
    at += part.size();
  };
  const auto put_hex = [&](std::span<const std::uint8_t> bytes) {
    hex_lower_into(bytes, out.subspan(at, 2 * bytes.size()));
    at += 2 * bytes.size();
  };
  put_text(kKitMagic);
  put_hex(meta.workspace_id);
  put_text(":");
  put_hex(recovery_digest);
  put_text(":");
  put_hex(image);
  secure_wipe(std::span<std::uint8_t>(image));
  return text;
}

RecoveryKit::RecoveryKit(const RecoveryKey& recovery_key, const KitText& kit_text, std::string created_at)
    : created_at_(std::move(created_at)) {
  // Both texts are copied, so the kit does not depend on how long the key lives.
  recovery_key_.assign(recovery_key.text());
  kit_text_.assign(kit_text.span());
}

}  // namespace tovren::keys
