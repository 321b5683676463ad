// Fuzz target of the key-metadata reader: any bytes are parsed as a
// "workspace.keymeta" image. The reader must answer a record or one of its
// codes, never crash; the codes follow the order of its checks (too large
// first, then a short input or another magic); and a record it accepts must
// be the one image the writer makes of it, byte for byte, so that no two
// files read as the same key metadata.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "infrastructure/durability/keymeta.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovren::durability;
  const std::span<const std::uint8_t> bytes(data, size);
  auto parsed = parse_keymeta(bytes);
  if (size > kKeymetaMaxFileSize) {
    if (parsed || parsed.error() != R5Error::MetaTooLarge) std::abort();
    return 0;
  }
  if (size < kKeymetaHeaderSize && (parsed || parsed.error() != R5Error::MetaMalformed)) std::abort();
  if (!parsed) return 0;

  if (size != kKeymetaImageSize) std::abort();
  const KeymetaImage image = write_keymeta_image(*parsed);
  if (!std::equal(image.begin(), image.end(), bytes.begin(), bytes.end())) std::abort();
  auto again = parse_keymeta(image);
  if (!again || !keymeta_equal(*again, *parsed) || !(*again == *parsed)) std::abort();
  if (keymeta_digest(bytes) != encode_keymeta(*parsed)) std::abort();
  const KeySlot& password = parsed->password_slot;
  if (password.kind != kSlotKindPassword || password.memory_kib < kMinMemoryKib ||
      password.memory_kib > kMaxMemoryKib || password.iterations < kMinIterations ||
      password.iterations > kMaxIterations || password.parallelism < kMinParallelism ||
      password.parallelism > kMaxParallelism) {
    std::abort();
  }
  if (parsed->recovery_slot.kind != kSlotKindRecovery) std::abort();
  return 0;
}
