// An opened ZIP archive: the entry table read from the central directory after
// every structure check passed (end records, single disk, bounds, entry fields,
// sizes and ratio, no duplicate names under ASCII case folding, no overlapping
// entry data), the per-entry opened flags, and the running total of decompressed
// bytes shared by all entry readers of the archive.
//
// Contract:
// - open_zip_archive never reads an entry's data; it reads the tail (at most
//   65,557 bytes), the central directory record by record and each local header.
// - The input is borrowed: it must outlive the archive and every entry reader.
// - Every byte the open charged is returned to the budget when it fails; on
//   success the archive keeps `held_bytes()` charged (names, entry slots, flags,
//   32 KiB of working memory) until release() or the end of the read's budget.
// - The archive may be moved while entry readers are open (they refer to its
//   heap state), but it must outlive them. One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "parser/common/memory_budget.h"
#include "parser/common/reader_limits.h"
#include "parser/common/xlsx_error.h"
#include "parser/zip/zip_entry.h"
#include "parser/zip/zip_entry_checks.h"
#include "parser/zip/zip_input.h"

namespace tovren::zip {

// The archive's state, shared with its entry readers.
struct ZipArchiveState {
  EntryTable entries;                // central directory order
  std::vector<std::uint8_t> opened;  // one flag byte per entry, 0 after the open
  RandomAccessInput* input = nullptr;
  std::uint64_t file_size = 0;
  std::uint64_t cd_offset = 0;       // entries must end at or before it
  ReaderLimits limits;
  std::uint64_t total_out = 0;       // decompressed bytes handed out by all readers
  std::uint64_t held_bytes = 0;      // budget charges the archive keeps
  // Held for every read of `input` made by an entry reader: an entry that
  // inflates ahead reads the file from its own thread.
  std::mutex input_mutex;
};

class ZipArchive {
 public:
  explicit ZipArchive(std::unique_ptr<ZipArchiveState> state) : state_(std::move(state)) {}
  ZipArchive(ZipArchive&&) noexcept = default;
  ZipArchive& operator=(ZipArchive&&) noexcept = default;
  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;

  std::size_t entry_count() const { return state_->entries.size(); }
  const ZipEntry& entry(std::size_t index) const { return state_->entries[index]; }
  const EntryTable& entries() const { return state_->entries; }

  // The package layer marks an entry when it opens it and refuses a second
  // opening ("entry_reopened"). `index` must be below entry_count().
  bool opened(std::size_t index) const { return state_->opened[index] != 0; }
  void mark_opened(std::size_t index) { state_->opened[index] = 1; }

  std::uint64_t file_size() const { return state_->file_size; }
  std::uint64_t central_directory_offset() const { return state_->cd_offset; }
  const ReaderLimits& limits() const { return state_->limits; }
  std::uint64_t total_out() const { return state_->total_out; }
  std::uint64_t held_bytes() const { return state_->held_bytes; }

  // Returns the kept charges to the budget (once; later calls return nothing).
  void release(MemoryBudget& budget);

  // The shared state, for the entry readers of this archive (and test doubles).
  ZipArchiveState& state() { return *state_; }

 private:
  std::unique_ptr<ZipArchiveState> state_;
};

// Opens the archive with the given limits (the import's by default). Failures
// are XlsxError values with the codes, reasons and locations of the checks.
XlsxResult<ZipArchive> open_zip_archive(RandomAccessInput& input, MemoryBudget& budget,
                                        const ReaderLimits& limits = ReaderLimits::import_defaults());

// The index of the first entry whose stored name has the same length as `name`
// and equals it under ASCII case folding, or none.
std::optional<std::size_t> find_zip_entry(const ZipArchive& archive, std::string_view name);

}  // namespace tovren::zip
