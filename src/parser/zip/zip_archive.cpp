// The archive open: end record search, single-disk rules, central directory
// bounds, one entry per central header with its field checks, then the
// duplicate-name and local-header/overlap walks. Every charge taken on the way
// is returned on failure (the tail directly, the rest through OpenCharges).
#include "parser/zip/zip_archive.h"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "parser/common/budgeted_growth.h"
#include "domain/utf8.h"
#include "parser/common/xlsx_budget.h"
#include "parser/zip/zip_bytes.h"
#include "parser/zip/zip_end_record.h"

namespace tovren::zip {
namespace {

using detail::le16;
using detail::le32;
using detail::le64;

// The longest tail that can hold an end record: its comment length is a 16-bit field, so the
// record starts at most 65,557 bytes before the end of the file. Searching further back could not
// find a valid one.
constexpr std::uint64_t kTailMax = 65'557;  // 22-byte end record + 65,535-byte comment
// A flat charge taken once per open. On success it moves into held_bytes and stays charged until
// ZipArchive::release.
constexpr std::uint64_t kWorkingMemory = 32'768;
// All ones in a 32-bit size or offset field, or in the 16-bit disk field, says the real value is
// in the zip64 extra record.
constexpr std::uint32_t kAllOnes32 = 0xFFFFFFFFu;
constexpr std::uint16_t kAllOnes16 = 0xFFFF;

XlsxError malformed(std::string_view reason) { return XlsxError::malformed(reason, XlsxLocation::none()); }

std::unexpected<XlsxError> fail(XlsxError e) {
  return std::unexpected(std::move(e));
}

// The charges of one open, returned unless the open succeeds (disarmed).
struct OpenCharges {
  MemoryBudget& budget;
  std::uint64_t entry_table = 0;
  std::uint64_t names = 0;
  std::uint64_t index_array = 0;
  std::uint64_t flags = 0;
  std::uint64_t working = 0;
  // Cleared once nothing in the open can fail any more; from then on the amounts belong to the
  // archive's held_bytes.
  bool armed = true;

  explicit OpenCharges(MemoryBudget& b) : budget(b) {}
  OpenCharges(const OpenCharges&) = delete;
  OpenCharges& operator=(const OpenCharges&) = delete;
  ~OpenCharges() {
    if (!armed) return;
    for (std::uint64_t* amount : {&entry_table, &names, &index_array, &flags, &working}) {
      if (*amount != 0) release_budget_charge(budget, *amount);
    }
  }
};

// Sums charges without wrapping: UINT64_MAX plus 1 stays UINT64_MAX instead of becoming 0.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t s = 0;
  return __builtin_add_overflow(a, b, &s) ? UINT64_MAX : s;
}

struct DirectoryFigures {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end_position = 0;  // the end record, or the zip64 record
};

// Steps 1-8 of the open: size, signature, end record, disks, directory bounds.
XlsxResult<DirectoryFigures> locate_central_directory(RandomAccessInput& input, MemoryBudget& budget,
                                                      const ReaderLimits& limits,
                                                      std::uint64_t& file_size) {
  auto size = input.size();
  if (!size) return fail(zip_io_error(size.error(), XlsxLocation::none()));
  file_size = *size;
  if (file_size > limits.input_bytes) {
    return fail(XlsxError::limit_reached(limits.input_bytes, LimitKind::InputBytes, XlsxLocation::none()));
  }
  if (file_size < 4) return fail(XlsxError::unsupported("not_zip", XlsxLocation::none()));
  std::array<std::uint8_t, 4> head{};
  if (auto r = zip_read_exact(input, 0, head, XlsxLocation::none()); !r) return fail(r.error());
  // The file must begin with a local header. An archive without entries begins with its end
  // record, so it is also reported as not_zip.
  if (le32(head, 0) != detail::kLocalHeaderSignature) {
    return fail(XlsxError::unsupported("not_zip", XlsxLocation::none()));
  }
  // Also keeps t - 22 in the search below from wrapping.
  if (file_size < 22) return fail(malformed("no_eocd"));

  // End record search over the tail.
  const std::uint64_t t = std::min(file_size, kTailMax);
  // The tail is charged before it is allocated, and the block below ends the buffer's life before
  // the normal release.
  if (auto r = charge_budget(budget, t, XlsxLocation::none()); !r) return fail(r.error());
  std::optional<EndRecord> accepted;
  bool ambiguous = false;
  std::string_view first_rejection;
  {
    std::vector<std::uint8_t> tail(static_cast<std::size_t>(t));
    auto read = zip_read_exact(input, file_size - t, tail, XlsxLocation::none());
    if (!read) {
      release_budget_bytes(budget, t);
      return fail(read.error());
    }
    std::span<const std::uint8_t> b = tail;
    // Runs from the last possible position, t - 22, down to 0. It goes on after the first accepted
    // record, because a second acceptable one makes the archive ambiguous; only that second one
    // stops it early.
    for (std::uint64_t p = t - 22 + 1; p-- > 0 && !ambiguous;) {
      auto at = static_cast<std::size_t>(p);
      if (le32(b, at) != detail::kEndRecordSignature) continue;
      // The record's comment must end exactly at the end of the file. With t = 100, a signature at
      // p = 70 needs a comment length of 8 (70 + 22 + 8); any other length means these bytes are
      // not the end record.
      if (p + 22 + le16(b, at + 20) != t) continue;
      EndRecordFields fields{le16(b, at + 4),  le16(b, at + 6),  le16(b, at + 8),
                             le16(b, at + 10), le32(b, at + 12), le32(b, at + 16)};
      // file_size - t + p turns the position in the tail into a file offset.
      auto candidate = read_zip64_eocd(input, file_size - t + p, fields);
      if (candidate) {
        if (accepted) {
          ambiguous = true;
        } else {
          accepted = *candidate;
        }
      } else if (first_rejection.empty()) {
        // Scanning goes backwards, so this keeps the reason from the candidate nearest the end of
        // the file. It is reported only when no candidate is accepted.
        first_rejection = candidate.error();
      }
    }
  }
  release_budget_bytes(budget, t);
  if (ambiguous) return fail(malformed("ambiguous_eocd"));
  if (!accepted) return fail(malformed(first_rejection.empty() ? "no_eocd" : first_rejection));

  const EndRecord& end = *accepted;
  DirectoryFigures figures;
  if (end.kind == EndRecord::Kind::Plain) {
    if (end.disk_records != end.total_records || end.disk != 0 || end.cd_disk != 0) {
      return fail(malformed("multi_disk"));
    }
    figures = {end.total_records, end.cd_size, end.cd_offset, end.end_offset};
  } else {
    std::array<std::uint8_t, 20> locator{};
    if (auto r = zip_read_exact(input, end.end_offset - 20, locator, XlsxLocation::none()); !r) {
      return fail(r.error());
    }
    if (le32(locator, 0) != detail::kZip64LocatorSignature) return fail(malformed("bad_zip64_locator"));
    // The zip64 record must be on disk 0, and the total number of disks may be 0 or 1.
    if (le32(locator, 4) != 0 || le32(locator, 16) > 1) return fail(malformed("multi_disk"));
    std::array<std::uint8_t, 56> record{};
    if (auto r = zip_read_exact(input, le64(locator, 8), record, XlsxLocation::none()); !r) {
      return fail(r.error());
    }
    // The record's size field leaves out its own first 12 bytes, so the fixed 56-byte form gives
    // 44. Larger values, which carry extra data, are accepted.
    if (le32(record, 0) != detail::kZip64EndRecordSignature || le64(record, 4) < 44) {
      return fail(malformed("bad_zip64_eocd"));
    }
    if (le32(record, 16) != 0 || le32(record, 20) != 0 || le64(record, 24) != le64(record, 32)) {
      return fail(malformed("multi_disk"));
    }
    figures = {le64(record, 32), le64(record, 40), le64(record, 48), le64(locator, 8)};
  }
  // Checked before any header is read, so the declared count cannot drive an unbounded walk.
  if (figures.count > limits.zip_entries) {
    return fail(XlsxError::limit_reached(limits.zip_entries, LimitKind::ZipEntries, XlsxLocation::none()));
  }
  std::uint64_t cd_end = 0;
  // The directory must end at or before the end record: offset 1,000 and size 200 need an end
  // position of at least 1,200. A gap between them is accepted.
  if (__builtin_add_overflow(figures.offset, figures.size, &cd_end) || cd_end > figures.end_position ||
      cd_end > file_size) {
    return fail(malformed("central_directory_bounds"));
  }
  return figures;
}

// Reads the zip64 extended information of one central header into `e`.
struct Zip64Needs {
  bool uncompressed = false;
  bool compressed = false;
  bool offset = false;
  bool disk = false;
  bool any() const { return uncompressed || compressed || offset || disk; }
};

// Walks every extra block, even when no field needs zip64, so a broken block list refuses the
// entry in either case. Returns whether a zip64 block was present; the caller decides whether its
// absence matters.
XlsxResult<bool> read_zip64_extra(std::span<const std::uint8_t> extra, const Zip64Needs& needs,
                                  ZipEntry& e, std::uint32_t& disk_start) {
  bool seen = false;
  std::size_t i = 0;
  while (i < extra.size()) {
    // Each block has a 4-byte header, so 1 to 3 leftover bytes are an error rather than padding.
    if (extra.size() - i < 4) return fail(malformed("bad_zip64_extra"));
    std::uint16_t id = le16(extra, i);
    std::size_t size = le16(extra, i + 2);
    if (extra.size() - i - 4 < size) return fail(malformed("bad_zip64_extra"));
    if (id == 0x0001) {
      if (seen) return fail(malformed("bad_zip64_extra"));
      seen = true;
      auto body = extra.subspan(i + 4, size);
      std::size_t at = 0;
      // Reads the next value and advances only if it fits, so at never passes body.size() and the
      // subtraction cannot wrap.
      auto take = [&](std::size_t width, std::uint64_t& out) -> bool {
        if (body.size() - at < width) return false;
        out = width == 8 ? le64(body, at) : le32(body, at);
        at += width;
        return true;
      };
      std::uint64_t disk = 0;
      // The block holds only the values whose header fields are all ones, in this fixed order. If
      // only the offset is needed, it is the first 8 bytes of the body; reading the others
      // regardless would shift it. Surplus bytes are ignored.
      if ((needs.uncompressed && !take(8, e.uncompressed_size)) ||
          (needs.compressed && !take(8, e.compressed_size)) ||
          (needs.offset && !take(8, e.local_header_offset)) || (needs.disk && !take(4, disk))) {
        return fail(malformed("bad_zip64_extra"));
      }
      if (needs.disk) disk_start = static_cast<std::uint32_t>(disk);
    }
    i += 4 + size;
  }
  return seen;
}

// Step 9: one central header at directory cursor `c`; appends one entry.
XlsxResult<void> read_central_header(RandomAccessInput& input, MemoryBudget& budget, OpenCharges& charges,
                                     const ReaderLimits& limits, const DirectoryFigures& cd,
                                     std::uint64_t& c, EntryTable& entries) {
  // The first test keeps cd.size - 46 from wrapping. A declared count higher than the headers
  // present ends here: after the last header c equals cd.size, leaving no room for another.
  if (cd.size < 46 || c > cd.size - 46) return fail(malformed("central_directory_count"));
  // One more entry slot, charged before it is taken.
  if (auto r = charge_budget(budget, ZipEntry::kChargedBytes, XlsxLocation::none()); !r) return r;
  charges.entry_table += ZipEntry::kChargedBytes;

  std::array<std::uint8_t, 46> h{};
  if (auto r = zip_read_exact(input, cd.offset + c, h, XlsxLocation::none()); !r) return r;
  if (le32(h, 0) != detail::kCentralHeaderSignature) return fail(malformed("bad_central_header"));
  const std::uint16_t name_length = le16(h, 28);
  const std::uint16_t extra_length = le16(h, 30);
  const std::uint16_t comment_length = le16(h, 32);
  // Summed in 64 bits: a 10-byte name, 20 bytes of extra data and no comment give 76. Checking the
  // sum against the rest of the directory keeps the name and extra reads below inside it.
  const std::uint64_t record = 46 + std::uint64_t{name_length} + extra_length + comment_length;
  if (record > cd.size - c) return fail(malformed("central_directory_count"));

  ZipEntry e;
  if (auto r = charge_budget(budget, name_length, XlsxLocation::none()); !r) return r;
  charges.names += name_length;
  e.name.resize(name_length);
  if (auto r = zip_read_exact(input, cd.offset + c + 46,
                              std::span(reinterpret_cast<std::uint8_t*>(e.name.data()), e.name.size()),
                              XlsxLocation::none());
      !r) {
    return r;
  }
  const bool name_ok = domain::is_valid_utf8(e.name);
  // Errors raised before the name check below name the entry only when its bytes are valid UTF-8.
  auto at_entry_if_utf8 = [&] { return name_ok ? XlsxLocation::at_part(e.name) : XlsxLocation::none(); };

  e.flags = le16(h, 8);
  e.method = le16(h, 10);
  e.crc32 = le32(h, 16);
  const std::uint32_t compressed32 = le32(h, 20);
  const std::uint32_t uncompressed32 = le32(h, 24);
  const std::uint16_t disk16 = le16(h, 34);
  const std::uint32_t offset32 = le32(h, 42);
  // Bit 0 marks an encrypted entry and bit 6 strong encryption.
  if ((e.flags & 0x0001) != 0 || (e.flags & 0x0040) != 0) {
    return fail(XlsxError::unsupported("encrypted_entry", at_entry_if_utf8()));
  }
  // Only stored (0) and deflated (8) entries are accepted.
  if (e.method != 0 && e.method != 8) {
    return fail(XlsxError::unsupported("unsupported_compression", at_entry_if_utf8()));
  }
  e.compressed_size = compressed32;
  e.uncompressed_size = uncompressed32;
  e.local_header_offset = offset32;
  std::uint32_t disk_start = disk16;
  Zip64Needs needs{uncompressed32 == kAllOnes32, compressed32 == kAllOnes32, offset32 == kAllOnes32,
                   disk16 == kAllOnes16};
  // Remembered for check_local_headers, which hands it to the data descriptor check.
  e.zip64_sizes = needs.compressed || needs.uncompressed;

  bool zip64_record = false;
  if (extra_length != 0) {
    if (auto r = charge_budget(budget, extra_length, XlsxLocation::none()); !r) return r;
    std::vector<std::uint8_t> extra(extra_length);
    auto read = zip_read_exact(input, cd.offset + c + 46 + name_length, extra, XlsxLocation::none());
    XlsxResult<bool> parsed = read ? read_zip64_extra(extra, needs, e, disk_start)
                                   : XlsxResult<bool>(std::unexpected(read.error()));
    // Reached whether the read and the parse succeed or fail, so this temporary charge needs no
    // field in OpenCharges.
    release_budget_bytes(budget, extra_length);
    if (!parsed) return fail(parsed.error());
    zip64_record = *parsed;
  }
  // An all-ones field without a zip64 block has no real value to use. The reverse, a block that no
  // field needs, is accepted.
  if (needs.any() && !zip64_record) return fail(malformed("missing_zip64_fields"));
  if (disk_start != 0) return fail(malformed("multi_disk"));
  c += record;  // the comment is skipped

  if (!name_ok) return fail(malformed("bad_entry_name"));
  // From here the sizes are the final ones, with zip64 values already in place of the markers; the
  // limits would otherwise be tested against 0xFFFFFFFF.
  if (e.uncompressed_size > limits.part_decompressed_bytes) {
    return fail(XlsxError::limit_reached(limits.part_decompressed_bytes, LimitKind::PartDecompressedBytes,
                                               XlsxLocation::at_part(e.name)));
  }
  // Small entries skip the ratio test. Above the threshold, a ratio limit of 100 would let 1,000
  // compressed bytes declare up to 100,000 uncompressed ones.
  if (e.uncompressed_size > limits.ratio_threshold) {
    std::uint64_t product = 0;
    if (__builtin_mul_overflow(e.compressed_size, limits.compression_ratio, &product) ||
        product < e.uncompressed_size) {
      return fail(XlsxError::limit_reached(limits.compression_ratio, LimitKind::CompressionRatio,
                                                 XlsxLocation::at_part(e.name)));
    }
  }
  // Stored data is not compressed, so its two sizes must agree.
  if (e.method == 0 && e.compressed_size != e.uncompressed_size) {
    return fail(XlsxError::malformed("size_mismatch", XlsxLocation::at_part(e.name)));
  }
  entries.push_back(std::move(e));
  return {};
}

// Step 11: no two names equal under ASCII case folding.
XlsxResult<void> check_duplicates(std::span<std::uint32_t> indices, const EntryTable& entries) {
  sort_entries_by_folded_name(indices, entries);
  for (std::size_t i = 1; i < indices.size(); ++i) {
    const auto& a = entries[indices[i - 1]].name;
    const auto& b = entries[indices[i]].name;
    if (folded_names_equal(a, b)) {
      return fail(XlsxError::malformed("duplicate_entry", XlsxLocation::at_part(b)));
    }
  }
  return {};
}

// Step 12: local headers in offset order, data descriptors, bounds, overlaps.
XlsxResult<void> check_local_headers(RandomAccessInput& input, std::span<std::uint32_t> indices,
                                     const EntryTable& entries, std::uint64_t cd_offset) {
  sort_entries_by_offset(indices, entries);
  std::optional<std::uint64_t> previous_end;
  for (std::uint32_t index : indices) {
    const ZipEntry& e = entries[index];
    auto at = [&] { return XlsxLocation::at_part(e.name); };
    std::array<std::uint8_t, 30> h{};
    if (auto r = zip_read_exact(input, e.local_header_offset, h, at()); !r) return r;
    if (le32(h, 0) != detail::kLocalHeaderSignature) return fail(XlsxError::malformed("bad_local_header", at()));
    // Uses the local header's own name and extra lengths, which can differ from the central ones
    // and decide where the data starts.
    std::uint64_t span = 30 + std::uint64_t{le16(h, 26)} + le16(h, 28);
    std::uint64_t end = 0;
    if (__builtin_add_overflow(span, e.compressed_size, &span) ||
        __builtin_add_overflow(e.local_header_offset, span, &end)) {
      return fail(XlsxError::malformed("entry_bounds", at()));
    }
    // Bit 3 says a data descriptor follows the data. At this point end is the first byte after the
    // data, and the descriptor's length is added so that the overlap test covers it too.
    if ((e.flags & 0x0008) != 0) {
      DescriptorExpectation expected{e.compressed_size, e.uncompressed_size, cd_offset, e.crc32, e.zip64_sizes};
      auto length = check_data_descriptor(input, end, expected, e.name);
      if (!length) return fail(length.error());
      if (__builtin_add_overflow(end, *length, &end)) return fail(XlsxError::malformed("entry_bounds", at()));
    }
    if (end > cd_offset) return fail(XlsxError::malformed("entry_bounds", at()));
    // An entry at 0 with a 5-byte name, no extra field and 100 data bytes ends at 135, so the next
    // may start at 135 or later. Gaps are accepted; two entries sharing one local header are not.
    if (previous_end && e.local_header_offset < *previous_end) {
      return fail(XlsxError::malformed("overlapping_entries", at()));
    }
    previous_end = end;
  }
  return {};
}

}  // namespace

void ZipArchive::release(MemoryBudget& budget) {
  if (state_ && state_->held_bytes != 0) release_budget_charge(budget, state_->held_bytes);
}

// The archive keeps a pointer to input, so input must outlive it. The caller returns the budget
// held by a successful open through ZipArchive::release.
XlsxResult<ZipArchive> open_zip_archive(RandomAccessInput& input, MemoryBudget& budget,
                                        const ReaderLimits& limits) {
  std::uint64_t file_size = 0;
  auto cd = locate_central_directory(input, budget, limits, file_size);
  if (!cd) return std::unexpected(cd.error());

  // Declared before state, so on a failed open the entries are destroyed first and their charges
  // returned afterwards.
  OpenCharges charges(budget);
  if (auto r = charge_budget(budget, kWorkingMemory, XlsxLocation::none()); !r) return std::unexpected(r.error());
  charges.working = kWorkingMemory;

  auto state = std::make_unique<ZipArchiveState>();
  state->input = &input;
  state->file_size = file_size;
  state->cd_offset = cd->offset;
  state->limits = limits;

  std::uint64_t cursor = 0;
  for (std::uint64_t i = 0; i < cd->count; ++i) {
    if (auto r = read_central_header(input, budget, charges, limits, *cd, cursor, state->entries); !r) {
      return std::unexpected(r.error());
    }
  }
  // The opposite of the check in read_central_header: bytes left over after the declared number of
  // headers are refused as well.
  if (cursor != cd->size) return std::unexpected(malformed("central_directory_count"));

  const auto n = static_cast<std::uint32_t>(state->entries.size());
  {
    // One index array serves both walks, and its charge is released as soon as they are done; it
    // is therefore left out of held_bytes.
    std::vector<std::uint32_t> indices;
    if (auto r = reserve_budgeted(budget, indices, charges.index_array, n, 4, XlsxLocation::none()); !r) {
      return std::unexpected(r.error());
    }
    for (std::uint32_t i = 0; i < n; ++i) indices.push_back(i);
    auto checked = check_duplicates(indices, state->entries);
    // Runs only if the names passed, so a duplicate name is reported before any local header is
    // read.
    if (checked) checked = check_local_headers(input, indices, state->entries, cd->offset);
    release_budget_charge(budget, charges.index_array);
    if (!checked) return std::unexpected(checked.error());
  }

  if (auto r = reserve_budgeted(budget, state->opened, charges.flags, n, 1, XlsxLocation::none()); !r) {
    return std::unexpected(r.error());
  }
  // One flag per entry, all starting at 0, within the capacity just reserved and charged.
  state->opened.assign(n, 0);

  charges.armed = false;
  state->held_bytes = saturating_add(
      saturating_add(saturating_add(charges.entry_table, charges.names), charges.flags), charges.working);
  return ZipArchive(std::move(state));
}

// Linear search under the same case folding as check_duplicates, so at most one entry can match.
// Returns its index in directory order, or nullopt.
std::optional<std::size_t> find_zip_entry(const ZipArchive& archive, std::string_view name) {
  for (std::size_t i = 0; i < archive.entry_count(); ++i) {
    if (folded_names_equal(archive.entry(i).name, name)) return i;
  }
  return std::nullopt;
}

}  // namespace tovren::zip
