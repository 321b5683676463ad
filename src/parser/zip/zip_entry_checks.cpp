// Index sorts by folded name and by local header offset, and the data
// descriptor check with and without its signature.
#include "parser/zip/zip_entry_checks.h"

#include <algorithm>
#include <array>

#include "parser/zip/zip_bytes.h"

namespace tovren::zip {
namespace {

// The cast comes first because char may be signed: bytes from 0x80 up then compare as 128 to 255
// and stay unfolded. 'A' (0x41) becomes 0x61.
constexpr std::uint8_t fold(char c) {
  auto u = static_cast<std::uint8_t>(c);
  return (u >= 'A' && u <= 'Z') ? static_cast<std::uint8_t>(u + 0x20) : u;
}

// A width other than 8 reads four bytes, widened so that both forms compare with 64-bit sizes.
std::uint64_t read_width(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  return width == 8 ? detail::le64(b, at) : detail::le32(b, at);
}

}  // namespace

int compare_folded_names(std::string_view a, std::string_view b) {
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = fold(a[i]);
    auto y = fold(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool folded_names_equal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && compare_folded_names(a, b) == 0;
}

// Names equal under the fold end up next to each other, so comparing neighbours is enough to find
// duplicates. Every index must be below entries.size().
void sort_entries_by_folded_name(std::span<std::uint32_t> indices, const EntryTable& entries) {
  if (indices.size() < 2) return;
  std::sort(indices.begin(), indices.end(), [&](std::uint32_t x, std::uint32_t y) {
    return compare_folded_names(entries[x].name, entries[y].name) < 0;
  });
}

void sort_entries_by_offset(std::span<std::uint32_t> indices, const EntryTable& entries) {
  if (indices.size() < 2) return;
  std::sort(indices.begin(), indices.end(), [&](std::uint32_t x, std::uint32_t y) {
    return entries[x].local_header_offset < entries[y].local_header_offset;
  });
}

XlsxResult<std::uint64_t> check_data_descriptor(RandomAccessInput& input, std::uint64_t p,
                                                const DescriptorExpectation& expected,
                                                std::string_view entry_name) {
  auto mismatch = [&] {
    return std::unexpected(XlsxError::malformed("data_descriptor_mismatch", XlsxLocation::at_part(entry_name)));
  };
  std::uint64_t p4 = 0;
  // Passing this also proves p <= limit, so the subtraction for `room` below cannot wrap.
  if (__builtin_add_overflow(p, 4, &p4) || p4 > expected.limit) return mismatch();
  const std::size_t w = expected.zip64_sizes ? 8 : 4;
  // Signature, CRC-32 and two sizes: 16 bytes, or 24 with 8-byte sizes. Without the signature, 12
  // or 20.
  const std::size_t full = 8 + 2 * w;
  const std::size_t bare = 4 + 2 * w;
  std::uint64_t room = expected.limit - p;
  // The read stops at the limit. With 4-byte sizes and 14 bytes of room, n is 14: the signed form
  // is ruled out and the bare one can still match.
  std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(full, room));
  if (n < bare) return mismatch();
  std::array<std::uint8_t, 24> buf{};
  std::span<std::uint8_t> bytes(buf.data(), n);
  if (!zip_read_exact(input, p, bytes, XlsxLocation::none())) return mismatch();
  std::span<const std::uint8_t> b = bytes;
  auto matches_at = [&](std::size_t at) {
    return detail::le32(b, at) == expected.crc32 &&
           read_width(b, at + 4, w) == expected.compressed_size &&
           read_width(b, at + 4 + w, w) == expected.uncompressed_size;
  };
  // The signature alone does not decide, since a bare descriptor's CRC-32 may have that same
  // value; the fields after it must match too, or the bare form is tried. Testing n first keeps
  // matches_at(4) within the bytes read.
  if (n >= full && detail::le32(b, 0) == detail::kDataDescriptorSignature && matches_at(4)) {
    return std::uint64_t{full};
  }
  if (matches_at(0)) return std::uint64_t{bare};
  return mismatch();
}

}  // namespace tovren::zip
