// Fuzz target of the ZIP layer: opens the input as an archive and reads every
// entry to its end. It must never crash or hang, the budget must never pass
// its limit, every charge must come back at the end (when the open fails as
// well as after the archive is released), and the held charge must be what
// the archive says it keeps. The input is read twice: as whole buffers, and
// through an input that hands out one byte per read with entries read one
// byte at a time; short reads are not errors, so both must give the same
// archive, the same bytes of every entry and the same errors. (An entry that
// fails may fail after handing out more or fewer of its bytes, as the check
// that fails it falls within one larger read or after several small ones;
// the bytes it handed out agree.)
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "parser/zip/zip_archive.h"
#include "parser/zip/zip_entry_reader.h"

namespace {

using namespace tovren;

// Hands out at most one byte per read.
class TrickleInput final : public zip::RandomAccessInput {
 public:
  explicit TrickleInput(std::span<const std::uint8_t> bytes) : whole_(bytes) {}
  std::expected<std::uint64_t, ReadError> size() override { return whole_.size(); }
  ReadResult read_at(std::uint64_t offset, std::span<std::uint8_t> out) override {
    return whole_.read_at(offset, out.first(std::min<std::size_t>(out.size(), 1)));
  }

 private:
  zip::MemoryInput whole_;
};

// What one read of the archive gave: the open's error, or per entry its
// bytes and how its read ended.
struct Entry {
  std::vector<std::uint8_t> bytes;
  std::variant<std::monostate, XlsxError, ReadError> end;  // monostate: read to its end
  bool operator==(const Entry& other) const {
    if (end != other.end) return false;
    if (end.index() == 0) return bytes == other.bytes;
    const std::size_t n = std::min(bytes.size(), other.bytes.size());
    return std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n), other.bytes.begin());
  }
};
struct Outcome {
  std::optional<XlsxError> open_error;
  std::vector<Entry> entries;
  bool operator==(const Outcome&) const = default;
};

Outcome read_archive(zip::RandomAccessInput& input, std::size_t buffer_size) {
  MemoryBudget budget(8u << 20);  // small enough that big central directories hit it
  ReaderLimits limits;
  limits.total_decompressed_bytes = 64u << 20;  // bound the work per input
  Outcome outcome;
  auto archive = zip::open_zip_archive(input, budget, limits);
  if (budget.used > budget.limit || budget.peak > budget.limit) std::abort();
  if (!archive) {
    if (budget.used != 0 || budget.poisoned) std::abort();
    outcome.open_error = archive.error();
    return outcome;
  }
  if (budget.used != archive->held_bytes()) std::abort();
  std::vector<std::uint8_t> buffer(buffer_size);
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    Entry& entry = outcome.entries.emplace_back();
    auto reader = zip::open_zip_entry(*archive, i);
    if (!reader) {
      entry.end = reader.error();
      continue;
    }
    for (;;) {
      auto r = reader->read(buffer);
      if (!r) {
        entry.end = r.error();
        break;
      }
      if (*r == 0) break;
      if (*r > buffer.size()) std::abort();
      entry.bytes.insert(entry.bytes.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*r));
    }
    if (archive->total_out() > limits.total_decompressed_bytes) std::abort();
    if (budget.peak > budget.limit) std::abort();
  }
  archive->release(budget);
  if (budget.used != 0 || budget.poisoned) std::abort();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  zip::MemoryInput whole(bytes);
  const Outcome at_once = read_archive(whole, 1024);
  TrickleInput trickle(bytes);
  const Outcome bytewise = read_archive(trickle, 1);
  if (!(at_once == bytewise)) std::abort();
  return 0;
}
