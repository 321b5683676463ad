// The streaming ZIP writer (see zip_writer.h). Record layouts follow the ZIP
// application note: local header, data, data descriptor per entry; then the
// central directory, the zip64 end record and locator when needed, and the
// end record.
#include "infrastructure/xlsx_export/xlsx_writer/zip_writer.h"

#include <zlib.h>

#include <string>
#include <utility>
#include <vector>

#include "infrastructure/xlsx_export/xlsx_writer/output_stream.h"
#include "infrastructure/xlsx_export/xlsx_writer/raw_deflater.h"
#include "parser/zip/zip_crc32.h"

namespace tovren::xlsx_export {
namespace {

// Streams a ZIP archive from front to back, so sizes and CRCs are written only once they are
// known. Bytes given to write() pass through one raw deflater into the output stream, while
// ready-made segments go to that stream directly; both paths keep the current entry's running CRC
// and uncompressed size. The compressed size is measured instead as the distance the output offset
// has moved. end_entry() puts these figures in a descriptor and keeps the entry, and finish()
// builds the directory from the kept entries. The in_entry and finished flags enforce that order.
static_assert(sizeof(z_off_t) == 8, "crc32_combine must take 64-bit lengths");

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;

// Bit 3: sizes and CRC follow the data; bit 11: the name is UTF-8.
constexpr std::uint16_t kFlags = 0x0808;
constexpr std::uint16_t kDeflate = 8;
constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// MS-DOS time 00:00:00 and date 1980-01-01.
constexpr std::uint16_t kDosTime = 0;
// Day in bits 0 to 4, month in bits 5 to 8, years since 1980 above them, which gives 33. Month and
// day count from 1, so an all-zero field would be no date.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
// A classic field with all bits set tells readers to take the real value from the zip64 record.
constexpr std::uint32_t kSaturated32 = 0xFFFFFFFF;
constexpr std::uint16_t kSaturated16 = 0xFFFF;

// Collects a record in memory so that it reaches the output in one put. Numbers are stored low
// byte first whatever the host's byte order, so 0x04034b50 becomes 50 4b 03 04. The 16-bit and
// 32-bit forms drop higher bits silently, so callers put the saturated marker in place of a value
// that does not fit.
class Record {
 public:
  void u16(std::uint64_t v) {
    bytes_.push_back(static_cast<std::uint8_t>(v));
    bytes_.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  void u32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void text(std::string_view t) { bytes_.insert(bytes_.end(), t.begin(), t.end()); }
  void append(const Record& other) { bytes_.insert(bytes_.end(), other.bytes_.begin(), other.bytes_.end()); }
  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

WriteError state_error(std::string message) { return WriteError{WriteError::Kind::State, std::move(message)}; }

}  // namespace

struct ZipArchiveWriter::State {
  struct WrittenEntry {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t compressed = 0;
    std::uint64_t uncompressed = 0;
    std::uint32_t crc = 0;
    // Decided once in end_entry(), so that the descriptor and the directory agree on the width of
    // the sizes.
    bool zip64_sizes = false;
  };

  State(platform::WritableFile& file, const ZipWriterOptions& opts, RawDeflater d)
      : out(file), options(opts), deflater(std::move(d)) {}

  OutputStream out;
  ZipWriterOptions options;
  RawDeflater deflater;
  std::vector<WrittenEntry> entries;
  bool in_entry = false;
  bool finished = false;
  // Input went into the deflater since it was started or restarted.
  bool deflater_has_input = false;
  WrittenEntry current;
  std::uint64_t data_start = 0;

  // The comparison includes the threshold itself: at the default, a size of exactly 0xFFFFFFFF
  // would read as the marker in a classic field, so it must already go to zip64.
  bool zip64_size(std::uint64_t value) const { return value >= options.zip64_size_threshold; }
  bool zip64_offset(std::uint64_t value) const { return value >= options.zip64_offset_threshold; }

  WriteStatus check_writing() const {
    if (finished) return std::unexpected(state_error("the archive is already finished"));
    if (!in_entry) return std::unexpected(state_error("no archive entry is open"));
    return {};
  }
};

ZipArchiveWriter::ZipArchiveWriter(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Moving leaves the source without a state, which nearly every method dereferences; such a writer
// may only be destroyed or assigned to.
ZipArchiveWriter::ZipArchiveWriter(ZipArchiveWriter&&) noexcept = default;
ZipArchiveWriter& ZipArchiveWriter::operator=(ZipArchiveWriter&&) noexcept = default;
ZipArchiveWriter::~ZipArchiveWriter() = default;

WriteResult<ZipArchiveWriter> ZipArchiveWriter::create(platform::WritableFile& file, const ZipWriterOptions& options) {
  // A threshold above the classic field's maximum would let a value be cut to its low bits without
  // a zip64 record to hold the rest. Lower thresholds only bring the zip64 form in earlier.
  if (options.zip64_size_threshold == 0 || options.zip64_size_threshold > kSaturated32 ||
      options.zip64_offset_threshold == 0 || options.zip64_offset_threshold > kSaturated32 ||
      options.entry_count_threshold == 0 || options.entry_count_threshold > kSaturated16) {
    return write_error(WriteError::Kind::InvalidArgument, "zip64 thresholds must lie within the classic fields");
  }
  auto deflater = RawDeflater::create(options.compression_level);
  if (!deflater) return std::unexpected(deflater.error());
  return ZipArchiveWriter(std::make_unique<State>(file, options, std::move(*deflater)));
}

std::uint64_t ZipArchiveWriter::offset() const { return state_->out.offset(); }

WriteStatus ZipArchiveWriter::begin_entry(std::string_view name) {
  State& s = *state_;
  if (s.finished) return std::unexpected(state_error("the archive is already finished"));
  if (s.in_entry) return std::unexpected(state_error("an archive entry is still open"));
  if (name.empty() || name.size() > 0xFFFF) {
    return write_error(WriteError::Kind::InvalidArgument, "an archive entry name must hold 1 to 65,535 bytes");
  }
  // The offset is taken before the header is written, because the directory must point at the
  // header. data_start is taken after it, so that the header does not count as compressed data:
  // with a 5-byte name, the two lie 30 + 5 = 35 bytes apart.
  s.current = State::WrittenEntry{std::string(name), s.out.offset(), 0, 0, 0, false};
  Record r;
  r.u32(kLocalHeaderSignature);
  r.u16(kVersionPlain);
  r.u16(kFlags);
  r.u16(kDeflate);
  r.u16(kDosTime);
  r.u16(kDosDate);
  r.u32(0);  // CRC-32, sizes: in the data descriptor
  r.u32(0);
  r.u32(0);
  r.u16(name.size());
  r.u16(0);
  r.text(name);
  if (auto w = s.out.put(r.bytes()); !w) return w;
  s.in_entry = true;
  s.deflater_has_input = false;
  s.data_start = s.out.offset();
  return {};
}

WriteStatus ZipArchiveWriter::write(std::span<const std::uint8_t> bytes) {
  State& s = *state_;
  if (auto r = s.check_writing(); !r) return r;
  // Returning before the flag is set keeps an empty write from causing a flush and restart ahead
  // of the next segment.
  if (bytes.empty()) return {};
  s.current.crc = zip::zip_crc32(s.current.crc, bytes.data(), bytes.size());
  s.current.uncompressed += bytes.size();
  s.deflater_has_input = true;
  return s.deflater.compress(bytes, RawDeflater::Flush::None, s.out);
}

WriteStatus ZipArchiveWriter::write(std::string_view text) {
  return write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

WriteStatus ZipArchiveWriter::append_segment(const CompressedSegment& segment) {
  State& s = *state_;
  if (auto r = s.check_writing(); !r) return r;
  // With no input since the last restart there is nothing to flush, so consecutive segments follow
  // each other without extra bytes between them.
  if (s.deflater_has_input) {
    // End what the running stream holds on a byte boundary, then restart it:
    // its later output must not refer back across the segment.
    if (auto r = s.deflater.compress({}, RawDeflater::Flush::Sync, s.out); !r) return r;
    if (auto r = s.deflater.reset(); !r) return r;
    s.deflater_has_input = false;
  }
  const std::uint64_t before = s.out.offset();
  if (auto r = segment.copy_to(s.out); !r) return r;
  if (s.out.offset() - before != segment.compressed_size()) {
    return std::unexpected(state_error("a compressed segment handed over a different size than it declared"));
  }
  // Derives the CRC of the joined data from the two CRCs and the length of the second piece,
  // without decompressing the segment. The order of the arguments matters: the entry's data so far
  // comes first.
  s.current.crc = static_cast<std::uint32_t>(
      crc32_combine(s.current.crc, segment.crc32(), static_cast<z_off_t>(segment.uncompressed_size())));
  s.current.uncompressed += segment.uncompressed_size();
  return {};
}

WriteStatus ZipArchiveWriter::end_entry() {
  State& s = *state_;
  if (auto r = s.check_writing(); !r) return r;
  // Finishing is needed even when the entry is empty or ends with a segment, since segments hold
  // no final block and the stream would otherwise have no end. It must also precede the size
  // calculation below, because the deflater may still hold output back.
  if (auto r = s.deflater.compress({}, RawDeflater::Flush::Finish, s.out); !r) return r;
  if (auto r = s.deflater.reset(); !r) return r;
  s.deflater_has_input = false;
  s.in_entry = false;
  State::WrittenEntry& e = s.current;
  e.compressed = s.out.offset() - s.data_start;
  e.zip64_sizes = s.zip64_size(e.compressed) || s.zip64_size(e.uncompressed);
  Record d;
  d.u32(kDataDescriptorSignature);
  d.u32(e.crc);
  if (e.zip64_sizes) {
    d.u64(e.compressed);
    d.u64(e.uncompressed);
  } else {
    d.u32(e.compressed);
    d.u32(e.uncompressed);
  }
  if (auto w = s.out.put(d.bytes()); !w) return w;
  s.entries.push_back(std::move(e));
  return {};
}

WriteStatus ZipArchiveWriter::finish() {
  State& s = *state_;
  if (s.finished) return std::unexpected(state_error("the archive is already finished"));
  if (s.in_entry) return std::unexpected(state_error("an archive entry is still open"));
  const std::uint64_t cd_offset = s.out.offset();
  for (const State::WrittenEntry& e : s.entries) {
    const bool zip64_offset = s.zip64_offset(e.offset);
    Record extra;
    if (e.zip64_sizes || zip64_offset) {
      // The sizes count as a pair, so the payload is 8, 16 or 24 bytes: an entry with a large
      // offset but small sizes has one field and 8 bytes.
      const std::uint64_t fields = (e.zip64_sizes ? 2u : 0u) + (zip64_offset ? 1u : 0u);
      extra.u16(kZip64ExtraId);
      extra.u16(8 * fields);
      if (e.zip64_sizes) {
        // The uncompressed size comes first here, the reverse of the descriptor's order.
        extra.u64(e.uncompressed);
        extra.u64(e.compressed);
      }
      if (zip64_offset) extra.u64(e.offset);
    }
    const std::uint16_t version = extra.size() > 0 ? kVersionZip64 : kVersionPlain;
    Record c;
    c.u32(kCentralHeaderSignature);
    c.u16(version);  // made by: MS-DOS attributes, this version
    c.u16(version);
    c.u16(kFlags);
    c.u16(kDeflate);
    c.u16(kDosTime);
    c.u16(kDosDate);
    c.u32(e.crc);
    c.u32(e.zip64_sizes ? kSaturated32 : e.compressed);
    c.u32(e.zip64_sizes ? kSaturated32 : e.uncompressed);
    c.u16(e.name.size());
    c.u16(extra.size());
    c.u16(0);  // comment
    c.u16(0);  // disk
    c.u16(0);  // internal attributes
    c.u32(0);  // external attributes
    c.u32(zip64_offset ? kSaturated32 : e.offset);
    c.text(e.name);
    c.append(extra);
    if (auto w = s.out.put(c.bytes()); !w) return w;
  }
  const std::uint64_t cd_size = s.out.offset() - cd_offset;
  const std::uint64_t count = s.entries.size();
  // Count, directory size and directory offset saturate independently. With default thresholds,
  // 70,000 entries in a small archive put 0xFFFF in both count fields below, while the size and
  // offset keep their real values.
  const bool zip64_count = count >= s.options.entry_count_threshold;
  const bool zip64_end = zip64_count || s.zip64_offset(cd_size) || s.zip64_offset(cd_offset);
  Record end;
  if (zip64_end) {
    const std::uint64_t record_offset = s.out.offset();
    end.u32(kZip64EndSignature);
    // Two 2-byte versions, two 4-byte disk numbers and four 8-byte values: 4 + 8 + 32 = 44.
    end.u64(44);  // the record's size after this field
    end.u16(kVersionZip64);
    end.u16(kVersionZip64);
    end.u32(0);  // this disk
    end.u32(0);  // the disk of the directory
    end.u64(count);
    end.u64(count);
    end.u64(cd_size);
    end.u64(cd_offset);
    end.u32(kZip64LocatorSignature);
    end.u32(0);  // the disk of the zip64 end record
    end.u64(record_offset);
    end.u32(1);  // disks in all
  }
  end.u32(kEndSignature);
  end.u16(0);
  end.u16(0);
  end.u16(zip64_count ? kSaturated16 : count);
  end.u16(zip64_count ? kSaturated16 : count);
  end.u32(s.zip64_offset(cd_size) ? kSaturated32 : cd_size);
  end.u32(s.zip64_offset(cd_offset) ? kSaturated32 : cd_offset);
  end.u16(0);  // comment
  if (auto w = s.out.put(end.bytes()); !w) return w;
  // Set before the flush, so a failed flush still leaves the archive finished and a second call
  // cannot append another directory.
  s.finished = true;
  return s.out.flush();
}

}  // namespace tovren::xlsx_export
