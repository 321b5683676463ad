// The checks behind the archive open's duplicate-name and overlap steps: the two
// index sorts and the data descriptor check. The sorts reorder arrays of 32-bit
// entry indices in place (never the records) and are not stable.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string_view>

#include "parser/common/xlsx_error.h"
#include "parser/zip/zip_entry.h"
#include "parser/zip/zip_input.h"

namespace tovren::zip {

using EntryTable = std::deque<ZipEntry>;

// Byte-wise order after folding 'A'..'Z' to 'a'..'z' (other bytes as they are);
// a prefix sorts first. Equal-length names equal under this fold are duplicates.
int compare_folded_names(std::string_view a, std::string_view b);
bool folded_names_equal(std::string_view a, std::string_view b);

void sort_entries_by_folded_name(std::span<std::uint32_t> indices, const EntryTable& entries);
void sort_entries_by_offset(std::span<std::uint32_t> indices, const EntryTable& entries);

struct DescriptorExpectation {
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t limit = 0;   // the central directory offset: the descriptor must end before it
  std::uint32_t crc32 = 0;
  bool zip64_sizes = false;  // 8-byte sizes
};

// The descriptor after an entry's data at `position`: its length (12, 16, 20 or
// 24) when one of the accepted forms matches the central directory's values,
// else MALFORMED_FILE "data_descriptor_mismatch" at the entry. Read failures
// count as a mismatch.
XlsxResult<std::uint64_t> check_data_descriptor(RandomAccessInput& input, std::uint64_t position,
                                                const DescriptorExpectation& expected,
                                                std::string_view entry_name);

}  // namespace tovren::zip
