// End record candidates: a plain candidate is accepted exactly when the central
// directory ends where the record begins; a zip64 candidate needs the locator
// right before it, a zip64 record ending exactly at the locator and a central
// directory ending exactly at the zip64 record.
#include "parser/zip/zip_end_record.h"

#include <array>

#include "parser/zip/zip_bytes.h"

namespace tovren::zip {

using detail::le32;
using detail::le64;

std::expected<EndRecord, std::string_view> read_zip64_eocd(RandomAccessInput& input,
                                                           std::uint64_t e,
                                                           const EndRecordFields& f) {
  EndRecord out;
  out.end_offset = e;
  out.cd_size = f.cd_size;
  out.cd_offset = f.cd_offset;
  out.disk = f.disk;
  out.cd_disk = f.cd_disk;
  out.disk_records = f.disk_records;
  out.total_records = f.total_records;

  bool zip64 = f.cd_size == 0xFFFFFFFFu || f.cd_offset == 0xFFFFFFFFu || f.disk == 0xFFFF ||
               f.cd_disk == 0xFFFF || f.disk_records == 0xFFFF || f.total_records == 0xFFFF;
  if (!zip64) {
    if (std::uint64_t{f.cd_offset} + f.cd_size != e) return std::unexpected("central_directory_bounds");
    return out;
  }
  if (e < 20) return std::unexpected("bad_zip64_locator");
  std::array<std::uint8_t, 20> locator{};
  if (!zip_read_exact(input, e - 20, locator, XlsxLocation::none()) ||
      le32(locator, 0) != detail::kZip64LocatorSignature) {
    return std::unexpected("bad_zip64_locator");
  }
  std::uint64_t z = le64(locator, 8);
  std::array<std::uint8_t, 56> record{};
  if (!zip_read_exact(input, z, record, XlsxLocation::none()) ||
      le32(record, 0) != detail::kZip64EndRecordSignature) {
    return std::unexpected("bad_zip64_eocd");
  }
  std::uint64_t s = le64(record, 4);
  std::uint64_t end = 0;
  if (s < 44 || __builtin_add_overflow(z, 12, &end) || __builtin_add_overflow(end, s, &end) ||
      end != e - 20) {
    return std::unexpected("bad_zip64_eocd");
  }
  std::uint64_t c = le64(record, 48);
  std::uint64_t n = le64(record, 40);
  std::uint64_t cd_end = 0;
  if (__builtin_add_overflow(c, n, &cd_end) || cd_end != z) {
    return std::unexpected("central_directory_bounds");
  }
  out.kind = EndRecord::Kind::Zip64;
  out.zip64_offset = z;
  out.zip64_size = s;
  out.zip64_total_records = le64(record, 32);
  out.zip64_cd_size = n;
  out.zip64_cd_offset = c;
  return out;
}

}  // namespace tovren::zip
