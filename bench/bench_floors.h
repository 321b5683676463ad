// Floors that several benchmarks compare their figures with, timed in the
// same run on the same machine.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace tovren::bench {

inline constexpr std::size_t kStatementTexts = 37;
using RowTexts = std::array<std::string, kStatementTexts>;

// The SQLCipher bulk insert of `rows` rows of 37 texts each (row n's texts
// given by `fill`) into a new keyed database in `folder` (raw key, the scratch
// database's settings: no journal, no synchronous writes, 64 MiB cache,
// temporary storage in memory), all in one transaction through one prepared
// statement, into a table of 37 TEXT columns without constraints or
// indexes. Gives the seconds from BEGIN to the end of COMMIT; the file is
// removed afterwards. Exits the process on a failure.
double sqlcipher_bulk_insert_seconds(const std::filesystem::path& folder, std::uint32_t rows,
                                     const std::function<void(std::uint32_t, RowTexts&)>& fill);

// The load of `rows` rows as sqlcipher_bulk_insert_seconds loads them, then
// `passes` full reads of the table in row order, each reading every row's
// last text, with the connection's page cache bounded at `cache_kib` KiB.
// The cheapest way to visit every staged row that many times at this size:
// the growth of `passes_seconds` from one size to another is the storage
// engine's own (a table larger than its cache has every page read from the
// file, checked and decrypted again on each pass). Exits the process on a
// failure.
struct PassesFloor {
  double load_seconds = 0;
  double passes_seconds = 0;
};
PassesFloor sqlcipher_passes_seconds(const std::filesystem::path& folder, std::uint32_t rows, int passes,
                                     std::int64_t cache_kib, const std::function<void(std::uint32_t, RowTexts&)>& fill);

}  // namespace tovren::bench
