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

}  // namespace tovren::bench
