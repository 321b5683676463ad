// Fuzz target of the ZIP layer: opens the input as an archive and reads every
// entry to its end in small pieces. It must never crash or hang, the budget
// must never pass its limit, and every charge must come back at the end.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tovren;
  zip::MemoryInput input(std::span<const std::uint8_t>(data, size));
  MemoryBudget budget(8u << 20);  // small enough that big central directories hit it
  ReaderLimits limits;
  limits.total_decompressed_bytes = 64u << 20;  // bound the work per input
  auto archive = zip::open_zip_archive(input, budget, limits);
  if (budget.used > budget.limit || budget.peak > budget.limit) std::abort();
  if (!archive) {
    if (budget.used != 0 || budget.poisoned) std::abort();
    return 0;
  }
  std::uint8_t buffer[1024];
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    auto reader = zip::open_zip_entry(*archive, i);
    if (!reader) continue;
    for (;;) {
      auto r = reader->read(std::span(buffer, sizeof buffer));
      if (!r || *r == 0) break;
      if (*r > sizeof buffer) std::abort();
    }
    if (archive->total_out() > limits.total_decompressed_bytes) std::abort();
  }
  archive->release(budget);
  if (budget.used != 0 || budget.poisoned) std::abort();
  return 0;
}
