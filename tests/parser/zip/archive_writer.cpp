// The test archive writer: local headers and data, central directory, optional
// zip64 end records, end record with comment.
#include "archive_writer.h"

#include <zlib.h>

#include <stdexcept>

namespace tovren::testing {
namespace {

// Writes ZIP records field by field into a growing byte vector, low byte first. build_archive
// makes one pass over the entries for local headers and data, remembering offset, sizes, CRC and
// flags, and a second pass that repeats those values in the central directory. The end records
// come last because they need the directory's offset and size. The put_le functions later
// overwrite fields in place at offsets taken from the returned layout.
void le(Bytes& b, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
void append(Bytes& b, std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }

}  // namespace

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes deflate_raw(const Bytes& data, int level) {
  z_stream s{};
  // Negative window bits ask zlib for a raw stream without header or checksum trailer, which is
  // the form ZIP entries hold.
  if (deflateInit2(&s, level, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit2");
  // deflateBound gives the worst-case size, so the single Z_FINISH call below can complete;
  // anything but Z_STREAM_END throws.
  Bytes out(deflateBound(&s, static_cast<uLong>(data.size())) + 16);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  if (deflate(&s, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

std::uint32_t crc32_of(const Bytes& data) {
  return static_cast<std::uint32_t>(crc32(0L, data.data(), static_cast<uInt>(data.size())));
}

// Overwrites and never grows the vector: at() throws when the field would pass the end. For
// example 0x1234 at offset 8 puts 0x34 at 8 and 0x12 at 9.
void put_le16(Bytes& b, std::uint64_t at, std::uint16_t v) {
  for (int i = 0; i < 2; ++i) b.at(at + static_cast<std::uint64_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_le32(Bytes& b, std::uint64_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + static_cast<std::uint64_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_le64(Bytes& b, std::uint64_t at, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + static_cast<std::uint64_t>(i)) = static_cast<std::uint8_t>(v >> (8 * i));
}

ArchiveLayout build_archive(const std::vector<WriterEntry>& entries, const ArchiveOptions& options) {
  ArchiveLayout layout;
  Bytes& out = layout.bytes;
  append(out, options.prefix);
  struct Written {
    std::uint64_t offset, compressed, uncompressed;
    std::uint32_t crc;
    std::uint16_t flags;
  };
  std::vector<Written> written;
  for (const auto& e : entries) {
    // Explicit data wins over content. Otherwise method 8 deflates and any other number, such as
    // 12, stores the content unchanged under that method.
    Bytes data = e.data ? *e.data : (e.method == 8 ? deflate_raw(e.content) : e.content);
    // The offset is taken before the header is written and counts any prefix bytes. Overridden
    // sizes and CRC change what is declared, not the data written.
    Written w{out.size(), e.compressed_size.value_or(data.size()),
              e.uncompressed_size.value_or(e.content.size()), e.crc.value_or(crc32_of(e.content)),
              static_cast<std::uint16_t>(e.flags | (e.data_descriptor ? 0x0008 : 0))};
    layout.local_offsets.push_back(w.offset);
    const std::string& local_name = e.local_name ? *e.local_name : e.name;
    le(out, 0x04034b50, 4);
    le(out, 20, 2);
    le(out, w.flags, 2);
    le(out, e.method, 2);
    le(out, 0, 4);  // time, date
    // With a data descriptor the CRC is 0 here and follows the data instead. The sizes below do
    // the same, unless zip64 saturates them.
    le(out, e.data_descriptor ? 0 : w.crc, 4);
    le(out, e.zip64 ? 0xFFFFFFFFu : (e.data_descriptor ? 0 : w.compressed), 4);
    le(out, e.zip64 ? 0xFFFFFFFFu : (e.data_descriptor ? 0 : w.uncompressed), 4);
    le(out, local_name.size(), 2);
    le(out, e.local_extra.size(), 2);
    append(out, local_name);
    append(out, e.local_extra);
    append(out, data);
    if (e.data_descriptor) {
      // The descriptor takes 16 bytes with its signature and 12 without; zip64 widens both sizes
      // to 8 bytes, giving 24 and 20.
      if (e.descriptor_signature) le(out, 0x08074b50, 4);
      le(out, w.crc, 4);
      le(out, w.compressed, e.zip64 ? 8 : 4);
      le(out, w.uncompressed, e.zip64 ? 8 : 4);
    }
    written.push_back(w);
  }
  layout.cd_offset = out.size();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& e = entries[i];
    const auto& w = written[i];
    Bytes extra;
    if (e.zip64) {
      le(extra, 0x0001, 2);
      // The length 24 covers three 8-byte values, in the order uncompressed size, compressed size,
      // local offset.
      le(extra, 24, 2);
      le(extra, w.uncompressed, 8);
      le(extra, w.compressed, 8);
      le(extra, w.offset, 8);
    }
    append(extra, e.central_extra);
    layout.central_offsets.push_back(out.size());
    le(out, 0x02014b50, 4);
    le(out, 0x031E, 2);
    le(out, 20, 2);
    le(out, w.flags, 2);
    le(out, e.method, 2);
    le(out, 0, 4);
    le(out, w.crc, 4);
    le(out, e.zip64 ? 0xFFFFFFFFu : w.compressed, 4);
    le(out, e.zip64 ? 0xFFFFFFFFu : w.uncompressed, 4);
    le(out, e.name.size(), 2);
    le(out, extra.size(), 2);
    le(out, e.comment.size(), 2);
    le(out, 0, 2);  // disk number start
    le(out, 0, 2);
    le(out, 0, 4);
    le(out, e.zip64 ? 0xFFFFFFFFu : w.offset, 4);
    append(out, e.name);
    append(out, extra);
    append(out, e.comment);
  }
  // Measured before the in-between bytes are added, so those lie outside the declared directory
  // unless a test patches the size.
  layout.cd_size = out.size() - layout.cd_offset;
  append(out, options.between_directory_and_end);
  // The override reaches the plain end record alone: with zip64_end the counts there are 0xFFFF
  // and the zip64 record takes the real entry count.
  const std::uint64_t count = options.record_count.value_or(static_cast<std::uint16_t>(entries.size()));
  if (options.zip64_end) {
    layout.zip64_end_offset = out.size();
    le(out, 0x06064b50, 4);
    // The size field leaves out the signature and itself: 56 bytes in all, less 12, is 44.
    le(out, 44, 8);
    le(out, 45, 2);
    le(out, 45, 2);
    le(out, 0, 4);
    le(out, 0, 4);
    le(out, entries.size(), 8);
    le(out, entries.size(), 8);
    le(out, layout.cd_size, 8);
    le(out, layout.cd_offset, 8);
    layout.locator_offset = out.size();
    le(out, 0x07064b50, 4);
    le(out, 0, 4);
    le(out, layout.zip64_end_offset, 8);
    le(out, 1, 4);
  }
  layout.end_offset = out.size();
  le(out, 0x06054b50, 4);
  le(out, 0, 2);
  le(out, 0, 2);
  le(out, options.zip64_end ? 0xFFFF : count, 2);
  le(out, options.zip64_end ? 0xFFFF : count, 2);
  le(out, options.zip64_end ? 0xFFFFFFFFu : layout.cd_size, 4);
  le(out, options.zip64_end ? 0xFFFFFFFFu : layout.cd_offset, 4);
  le(out, options.comment.size(), 2);
  append(out, options.comment);
  return layout;
}

// Keeps the order of the files, so entry i of the archive is files[i].
Bytes make_zip(const std::vector<std::pair<std::string, std::string>>& files) {
  std::vector<WriterEntry> entries;
  for (const auto& [name, content] : files) {
    WriterEntry e;
    e.name = name;
    e.content = bytes_of(content);
    entries.push_back(std::move(e));
  }
  return build_archive(entries).bytes;
}

}  // namespace tovren::testing
