// Sealing and opening the key slots. Every key-encryption key and every
// opened data key is held in a SecretBuffer, so it is wiped when it leaves
// scope on success and on failure alike.
#include "infrastructure/keys/key_slots.h"

#include <cstring>
#include <limits>

#include "base/aead.h"
#include "base/argon2id.h"
#include "base/ct.h"
#include "base/framing.h"
#include "base/hkdf.h"
#include "platform/large_block.h"
#include "platform/random.h"

namespace tovren::keys {
namespace {

// Fixed for version 1 of the key-metadata format: never change them while
// files sealed under them exist.
constexpr std::string_view kEnvelopeLabel = "tovren.envelope.v1";      // 18 bytes
// Goes in as the HKDF info, which separates this key from any other derived from the same digest.
constexpr std::string_view kRecoveryKekLabel = "tovren.recovery.kek.v1";  // 22 bytes
// The envelope label enters the context without a length prefix, so its size decides where the
// first field starts. The assert stops a build whose label has changed length, but not one with
// other text of the same length.
static_assert(kEnvelopeLabel.size() == 18);
static_assert(kRecoveryKekLabel.size() == 22);

constexpr std::string_view kKeymetaMagic = "TVKMETA1";
// Password salt, password nonce, recovery salt, recovery nonce: 56 bytes in that order, which
// seal_key_slots cuts at offsets 0, 16, 28 and 44.
constexpr std::size_t kRandomBytes = 16 + 12 + 16 + 12;

// Appends length-prefixed fields to the context array.
class ContextWriter {
 public:
  explicit ContextWriter(EnvelopeContext& out) : out_(out) {}

  // There is no bounds check, so the label and all fields that envelope_context writes must fit in
  // EnvelopeContext together.
  void raw(std::span<const std::uint8_t> bytes) {
    std::memcpy(out_.data() + at_, bytes.data(), bytes.size());
    at_ += bytes.size();
  }
  // The prefix is two bytes, high byte first, which limits a field to 65535 bytes. It keeps
  // neighbouring fields from running into each other: the 8-byte magic is written as 00 08 and
  // then its text.
  void field(std::span<const std::uint8_t> bytes) {
    const auto length = static_cast<std::uint16_t>(bytes.size());
    const std::array<std::uint8_t, 2> prefix{static_cast<std::uint8_t>(length >> 8),
                                             static_cast<std::uint8_t>(length & 0xFF)};
    raw(prefix);
    raw(bytes);
  }
  void field_u8(std::uint8_t value) { field(std::span<const std::uint8_t>(&value, 1)); }
  // A value of 1 is written as 00 02 00 01, the length and then the value, whatever the machine's
  // byte order.
  void field_u16(std::uint16_t value) {
    const std::array<std::uint8_t, 2> bytes{static_cast<std::uint8_t>(value >> 8),
                                            static_cast<std::uint8_t>(value & 0xFF)};
    field(bytes);
  }
  void field_u32(std::uint32_t value) { field(be_u32(value)); }
  void field_u64(std::uint64_t value) { field(be_u64(value)); }
  std::size_t written() const { return at_; }

 private:
  EnvelopeContext& out_;
  std::size_t at_ = 0;
};

std::span<const std::uint8_t> ascii(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

RandomFill resolve(RandomFill fill) { return fill != nullptr ? fill : &platform::fill_random; }

// The kind of secret picks the derivation, and the caller must pass the slot that belongs to it.
// The context is rebuilt from the stored metadata rather than read from it, so a change to any
// covered field makes the opening fail just as a wrong secret does.
std::expected<SecretKey, R5Error> open_with_secret(const KeyMeta& meta, const KeySlot& slot,
                                                   const WorkspaceSecret& secret) {
  const EnvelopeContext context = envelope_context(meta, slot);
  // A default-constructed expected would count as success with an empty key, so it starts as an
  // error until a branch assigns it.
  std::expected<SecretKey, R5Error> kek = std::unexpected(R5Error::SecretRejected);
  if (secret.kind == WorkspaceSecret::Kind::kPassword) {
    kek = derive_password_kek(secret.bytes, slot.salt,
                              Argon2Settings{slot.memory_kib, slot.iterations, slot.parallelism});
  } else {
    // Must come before first<kKeySize>(), which is undefined on a shorter span.
    if (secret.bytes.size() != kKeySize) return std::unexpected(R5Error::SecretRejected);
    kek = derive_recovery_kek(secret.bytes.first<kKeySize>(), slot.salt);
  }
  // Derivation errors pass through unchanged, so bad cost settings stay distinct from a rejected
  // secret.
  if (!kek) return std::unexpected(kek.error());
  return open_key_slot(kek->span().first<kKeySize>(), slot, context);
}

}  // namespace

bool argon2_settings_in_bounds(const Argon2Settings& s) noexcept {
  // Both ends of each range are allowed.
  return s.memory_kib >= durability::kMinMemoryKib && s.memory_kib <= durability::kMaxMemoryKib &&
         s.iterations >= durability::kMinIterations && s.iterations <= durability::kMaxIterations &&
         s.parallelism >= durability::kMinParallelism && s.parallelism <= durability::kMaxParallelism;
}

std::expected<SecretKey, R5Error> derive_password_kek(std::span<const std::uint8_t> password,
                                                      std::span<const std::uint8_t, 16> salt,
                                                      const Argon2Settings& settings) {
  // On opening, the settings come from the slot itself, so they are checked before they can set
  // the memory and time spent.
  if (!argon2_settings_in_bounds(settings)) return std::unexpected(R5Error::MetaKdfOutOfBounds);
  // Argon2 takes the password length as a 32-bit number.
  if (password.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(R5Error::KeyKdfFailed);
  }
  SecretKey kek;
  // The derivation fills exactly the span it is given, so the buffer needs its full size first.
  kek.resize(kKeySize);
  // libargon2 rounds the memory down to a multiple of 4 x lanes itself. Its
  // blocks lie in a mapping of their own, on huge pages where the system
  // allows: the same hash, about a fifth faster.
  const Argon2Params params{settings.memory_kib, settings.iterations, settings.parallelism};
  const Argon2Memory memory{platform::map_large_block, platform::unmap_large_block};
  if (!argon2id_derive(password, salt, params, kek.span(), memory)) {
    return std::unexpected(R5Error::KeyKdfFailed);
  }
  return kek;
}

// One HKDF run with no memory or iteration cost, which is why the recovery slot stores zeros for
// those settings. The digest is the input key and the slot's salt the HKDF salt.
std::expected<SecretKey, R5Error> derive_recovery_kek(std::span<const std::uint8_t, kKeySize> digest,
                                                      std::span<const std::uint8_t, 16> salt) {
  SecretKey kek;
  kek.resize(kKeySize);
  if (!hkdf_sha256(digest, salt, ascii(kRecoveryKekLabel), kek.span())) {
    return std::unexpected(R5Error::KeyKdfFailed);
  }
  return kek;
}

// Builds the additional data that AES-GCM authenticates with a sealed key. Sealing and opening
// must produce the same bytes, so the order and width of the fields are part of the format.
// Changing a covered field, such as keymeta_generation, means both slots must be sealed again. The
// slot's kind is covered too, so one slot's sealed key cannot pass as the other's.
EnvelopeContext envelope_context(const KeyMeta& header, const KeySlot& slot) {
  EnvelopeContext context{};
  ContextWriter writer(context);
  writer.raw(ascii(kEnvelopeLabel));
  writer.field(ascii(kKeymetaMagic));
  writer.field_u16(header.version);
  writer.field(header.workspace_id);
  writer.field(header.cipher_salt);
  writer.field_u32(header.dek_generation);
  writer.field_u64(header.keymeta_generation);
  writer.field_u8(slot.kind);
  writer.field_u8(slot.version);
  writer.field_u8(slot.algorithm);
  writer.field_u32(slot.memory_kib);
  writer.field_u32(slot.iterations);
  writer.field_u32(slot.parallelism);
  writer.field(slot.salt);
  writer.field(slot.nonce);
  return context;
}

// A nonce must never repeat under the same key in GCM; seal_key_slots draws a new salt and nonce
// for each slot on every call. The context is not stored in the result, so the opener has to
// rebuild it.
std::expected<SealedKey, R5Error> seal_key_slot(std::span<const std::uint8_t, kKeySize> kek,
                                                std::span<const std::uint8_t, 12> nonce,
                                                const EnvelopeContext& context,
                                                std::span<const std::uint8_t, kKeySize> data_key) {
  SealedKey sealed{};
  if (!aes256gcm_seal(kek, nonce, context, data_key, sealed)) return std::unexpected(R5Error::KeyKdfFailed);
  return sealed;
}

// A wrong key, altered sealed bytes and a changed context all fail the same tag check, so
// SecretRejected does not tell them apart.
std::expected<SecretKey, R5Error> open_key_slot(std::span<const std::uint8_t, kKeySize> kek,
                                                const KeySlot& slot, const EnvelopeContext& context) {
  SecretKey data_key;
  data_key.resize(kKeySize);
  // aes256gcm_open zeroes the output on any failure; the buffer wipes it again.
  if (!aes256gcm_open(kek, slot.nonce, context, slot.sealed_key, data_key.span())) {
    return std::unexpected(R5Error::SecretRejected);
  }
  return data_key;
}

// Wraps the same data key twice, once under each secret, so that either one opens the workspace.
// The header and a slot's own fields must be complete before envelope_context reads them, which is
// why the sealing comes last. Any failure returns an error and no partial metadata.
std::expected<KeyMeta, R5Error> seal_key_slots(const SlotSealRequest& request, RandomFill fill) {
  SecretBuffer<kRandomBytes> random;
  random.resize(kRandomBytes);
  // One draw covers both slots, so a failing source stops the work before any key is derived.
  if (!resolve(fill)(random.span())) return std::unexpected(R5Error::KeyRandomFailed);
  const std::span<const std::uint8_t> bytes = random.span();

  KeyMeta meta;
  meta.version = 1;
  meta.workspace_id = request.workspace_id;
  meta.cipher_salt = request.cipher_salt;
  meta.keymeta_generation = request.keymeta_generation;
  meta.dek_generation = request.dek_generation;

  // A reference into meta, so the context built below sees the values set here.
  KeySlot& password = meta.password_slot;
  password.kind = durability::kSlotKindPassword;
  password.version = 1;
  password.algorithm = durability::kSlotAlgorithmArgon2id;
  password.memory_kib = request.argon2.memory_kib;
  password.iterations = request.argon2.iterations;
  password.parallelism = request.argon2.parallelism;
  std::memcpy(password.salt.data(), bytes.data(), 16);
  std::memcpy(password.nonce.data(), bytes.data() + 16, 12);

  KeySlot& recovery = meta.recovery_slot;
  recovery.kind = durability::kSlotKindRecovery;
  recovery.version = 1;
  recovery.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  // These zeros are part of the recovery slot's context and must be the same when it is opened.
  recovery.memory_kib = 0;
  recovery.iterations = 0;
  recovery.parallelism = 0;
  // Bytes 28 to 43 are the salt and 44 to 55 the nonce, which uses up the 56 drawn.
  std::memcpy(recovery.salt.data(), bytes.data() + 28, 16);
  std::memcpy(recovery.nonce.data(), bytes.data() + 44, 12);

  {
    // The inner block ends this key's life before the recovery key is derived. Out-of-range Argon2
    // settings are refused here.
    auto kek = derive_password_kek(request.password, password.salt, request.argon2);
    if (!kek) return std::unexpected(kek.error());
    auto sealed = seal_key_slot(kek->span().first<kKeySize>(), password.nonce,
                                envelope_context(meta, password), request.data_key);
    if (!sealed) return std::unexpected(sealed.error());
    // sealed_key is not covered by the context, so storing it does not invalidate what was just
    // sealed.
    password.sealed_key = *sealed;
  }
  {
    auto kek = derive_recovery_kek(request.recovery_digest, recovery.salt);
    if (!kek) return std::unexpected(kek.error());
    auto sealed = seal_key_slot(kek->span().first<kKeySize>(), recovery.nonce,
                                envelope_context(meta, recovery), request.data_key);
    if (!sealed) return std::unexpected(sealed.error());
    recovery.sealed_key = *sealed;
  }
  return meta;
}

// Keeps the identity, cipher salt, generations and Argon2 costs of `meta`, while salts and nonces
// are new. The generations are copied as they stand, so a caller that wants a higher one sets it
// in `meta` first. `meta` itself is not changed.
std::expected<KeyMeta, R5Error> reseal_key_slots(const KeyMeta& meta,
                                                 std::span<const std::uint8_t, kKeySize> data_key,
                                                 std::span<const std::uint8_t> password,
                                                 std::span<const std::uint8_t, kKeySize> recovery_digest,
                                                 RandomFill fill) {
  const SlotSealRequest request{
      .workspace_id = meta.workspace_id,
      .cipher_salt = meta.cipher_salt,
      .data_key = data_key,
      .password = password,
      .recovery_digest = recovery_digest,
      .keymeta_generation = meta.keymeta_generation,
      .dek_generation = meta.dek_generation,
      .argon2 = Argon2Settings{meta.password_slot.memory_kib, meta.password_slot.iterations,
                               meta.password_slot.parallelism},
  };
  return seal_key_slots(request, fill);
}

std::expected<SecretKey, R5Error> unwrap_workspace_key(const KeyMeta& meta, const WorkspaceSecret& secret) {
  const bool password = secret.kind == WorkspaceSecret::Kind::kPassword;
  const KeySlot& slot = password ? meta.password_slot : meta.recovery_slot;
  const std::uint8_t kind = password ? durability::kSlotKindPassword : durability::kSlotKindRecovery;
  // Refuses a slot of the wrong kind before the costly password derivation runs.
  if (slot.kind != kind) return std::unexpected(R5Error::SecretRejected);
  return open_with_secret(meta, slot, secret);
}

// The slot's kind is not compared here, but it is part of the context, so a changed kind still
// fails the tag check.
std::expected<SecretKey, R5Error> open_recovery_slot(const KeyMeta& meta,
                                                     std::span<const std::uint8_t, kKeySize> recovery_digest) {
  return open_with_secret(meta, meta.recovery_slot, WorkspaceSecret::recovery_digest(recovery_digest));
}

std::expected<void, R5Error> recovery_key_matches(const KeyMeta& meta,
                                                  std::span<const std::uint8_t, kKeySize> expected_key,
                                                  std::span<const std::uint8_t, kKeySize> recovery_digest) {
  auto opened = open_recovery_slot(meta, recovery_digest);
  // Every opening failure, a failed derivation included, is reported as a mismatch.
  if (!opened) return std::unexpected(R5Error::RecoveryKeyMismatch);
  // A slot can open correctly and still hold another data key, so the contents are compared too.
  // Constant time keeps the duration from showing how many leading bytes agree.
  if (!constant_time_equal(opened->span(), expected_key)) return std::unexpected(R5Error::RecoveryKeyMismatch);
  return {};
}

}  // namespace tovren::keys
