#include "platform/large_block.h"

#include <sys/mman.h>

#include <cstdint>

namespace tovren::platform {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// The mapped length of a block: whole huge pages.
std::size_t mapped_length(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

int map_large_block(std::uint8_t** memory, std::size_t bytes) {
  if (memory == nullptr || bytes == 0 || bytes > SIZE_MAX - 2 * kHugePage) return -1;
  const std::size_t length = mapped_length(bytes);
  // One huge page more than needed, so that the block can start on a huge
  // page's boundary: the kernel backs only aligned 2 MiB stretches so.
  const std::size_t reserved = length + kHugePage;
  void* mapped = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return -1;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  const std::size_t head = aligned - start;
  const std::size_t tail = reserved - head - length;
  if (head != 0) (void)::munmap(mapped, head);
  if (tail != 0) (void)::munmap(reinterpret_cast<void*>(aligned + length), tail);
  // Advice only: refused (huge pages built out of the kernel), the block is
  // an ordinary mapping.
  (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  *memory = reinterpret_cast<std::uint8_t*>(aligned);
  return 0;
}

void unmap_large_block(std::uint8_t* memory, std::size_t bytes) {
  if (memory == nullptr || bytes == 0) return;
  (void)::munmap(memory, mapped_length(bytes));
}

}  // namespace tovren::platform
