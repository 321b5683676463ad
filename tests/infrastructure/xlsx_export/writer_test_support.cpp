// Test helpers of the XLSX writer (see writer_test_support.h).
#include "writer_test_support.h"

#include "file_contents.h"
#include "parser/common/memory_budget.h"
#include "parser/zip/zip_entry_reader.h"
#include "platform/file_system.h"

namespace tovren::xlsx_export::testing {

// Gives the writer tests a place to write, either a real new file or a vector in memory, and turns
// finished archives back into entry names and bytes. read_archive opens the bytes and drains the
// entries in order, and entry_text picks one entry out of its result. Problems are recorded as
// gtest failures and the caller still gets a value: a null pointer, a partial list or an empty
// string.
std::unique_ptr<platform::WritableFile> new_output_file(const std::filesystem::path& path) {
  auto file = platform::real_file_system().create_new_file(path);
  EXPECT_TRUE(file) << "cannot create " << path;
  return file ? std::move(*file) : nullptr;
}

Bytes read_file_bytes(const std::filesystem::path& path) { return tovren::testing::whole_file_bytes(path); }

platform::Result<std::size_t> MemoryFile::write_some(std::span<const std::uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  // Reports the whole span as taken, so a caller gets no short writes from this file.
  return bytes.size();
}

platform::Result<platform::FileStatus> MemoryFile::status() {
  platform::FileStatus st;
  st.size = bytes_.size();
  return st;
}

std::vector<ReadEntry> read_archive(const Bytes& bytes) {
  std::vector<ReadEntry> out;
  zip::MemoryInput input(bytes);
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  ReaderLimits limits;
  limits.input_bytes = bytes.size() + 1;
  // Room for 16 GiB per part and 32 GiB in total, with a huge ratio, so that very repetitive test
  // data is not refused on reading.
  limits.part_decompressed_bytes = std::uint64_t{1} << 34;
  limits.total_decompressed_bytes = std::uint64_t{1} << 35;
  limits.compression_ratio = std::uint64_t{1} << 32;
  auto archive = zip::open_zip_archive(input, budget, limits);
  if (!archive) {
    ADD_FAILURE() << "the archive does not open: " << xlsx_error_debug(archive.error());
    return out;
  }
  for (std::size_t i = 0; i < archive->entry_count(); ++i) {
    ReadEntry e{archive->entry(i), {}};
    auto reader = zip::open_zip_entry(*archive, i);
    if (!reader) {
      ADD_FAILURE() << "entry " << e.entry.name << " does not open: " << xlsx_error_debug(reader.error());
      break;
    }
    std::uint8_t buf[65536];
    // Zero bytes read means the end of the entry. A read error leaves just this loop, so the entry
    // is still kept with the bytes read so far, while an entry that does not open ends the outer
    // loop.
    for (;;) {
      auto n = zip::read_zip_entry(*reader, buf);
      if (!n) {
        ADD_FAILURE() << "entry " << e.entry.name << " does not read: "
                      << (reader->failure() ? xlsx_error_debug(*reader->failure()) : std::string("read error"));
        break;
      }
      if (*n == 0) break;
      e.data.append(reinterpret_cast<const char*>(buf), *n);
    }
    out.push_back(std::move(e));
  }
  archive->release(budget);
  return out;
}

std::string entry_text(const Bytes& bytes, std::string_view name) {
  for (auto& e : read_archive(bytes)) {
    if (e.entry.name == name) return e.data;
  }
  ADD_FAILURE() << "no entry " << name;
  return {};
}

}  // namespace tovren::xlsx_export::testing
