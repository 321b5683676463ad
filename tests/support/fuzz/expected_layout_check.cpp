// The fuzz configuration's check of its std::expected (see libcxx16_compat.h):
// an expected made from a value or an error reports which one it holds,
// whatever byte the padding of the source held, and the key-metadata reader,
// whose records have such padding, reads back what the writer wrote. Run by
// ctest in the fuzz build folder; exits non-zero at the first failure.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <new>

#include "infrastructure/durability/keymeta.h"

namespace {

using namespace tovren;

// Data in its first nine bytes, tail padding in the other seven.
struct Padded {
  std::uint64_t wide = 7;
  std::uint8_t narrow = 9;
};

int failures = 0;

// `fill` is the padding byte of the case, or -1 where none was chosen.
void check(bool ok, const char* what, int fill = -1) {
  if (ok) return;
  if (fill >= 0) {
    std::fprintf(stderr, "FAILED: %s (padding byte 0x%02x)\n", what, static_cast<unsigned>(fill));
  } else {
    std::fprintf(stderr, "FAILED: %s\n", what);
  }
  ++failures;
}

// A Padded whose padding bytes are `fill`, as a reused stack frame leaves them.
struct PaintedSource {
  alignas(Padded) unsigned char storage[sizeof(Padded)];
  Padded* object;
  explicit PaintedSource(unsigned char fill) {
    std::memset(storage, fill, sizeof(storage));
    object = ::new (storage) Padded;
  }
};

durability::KeyMeta sample_keymeta() {
  durability::KeyMeta meta;
  meta.workspace_id.fill(0x11);
  meta.cipher_salt.fill(0x22);
  meta.keymeta_generation = 3;
  meta.dek_generation = 2;
  meta.password_slot.kind = durability::kSlotKindPassword;
  meta.password_slot.algorithm = durability::kSlotAlgorithmArgon2id;
  meta.password_slot.memory_kib = durability::kMinMemoryKib;
  meta.password_slot.iterations = durability::kMinIterations;
  meta.password_slot.parallelism = durability::kMinParallelism;
  meta.recovery_slot.kind = durability::kSlotKindRecovery;
  meta.recovery_slot.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  return meta;
}

}  // namespace

int main() {
  // 0 and 1 are the two bool values the flag could be mistaken for; '0' is
  // the byte the backup package fuzz target once found there.
  for (const int fill : {0x00, 0x01, 0x30, 0xff}) {
    const PaintedSource source(static_cast<unsigned char>(fill));
    const std::expected<Padded, std::uint8_t> value(*source.object);
    check(value.has_value() && value->wide == 7 && value->narrow == 9, "a value reads as a value", fill);
    const std::expected<std::uint8_t, Padded> error(std::unexpect, *source.object);
    check(!error.has_value() && error.error().wide == 7, "an error reads as an error", fill);
    const std::expected<void, Padded> void_error(std::unexpect, *source.object);
    check(!void_error.has_value(), "an error without a value type reads as an error", fill);
  }

  const durability::KeyMeta meta = sample_keymeta();
  for (int round = 0; round < 3; ++round) {
    const auto parsed = durability::parse_keymeta(durability::write_keymeta_image(meta));
    check(parsed.has_value() && durability::keymeta_equal(*parsed, meta), "written key metadata reads back");
  }

  if (failures != 0) return 1;
  std::puts("std::expected keeps its flag apart from its value and error");
  return 0;
}
