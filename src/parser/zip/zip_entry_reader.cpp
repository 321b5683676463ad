// Entry opening (local header checks), the bounded read with its one-byte probe
// at an allowance of zero, the stored and deflate data sources, and the end
// checks (size, CRC-32, compressed length).
#include "parser/zip/zip_entry_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <vector>

#include "parser/zip/zip_bytes.h"

namespace tovren::zip {
namespace {

constexpr std::size_t kDeflateInputBytes = 32'768;
constexpr std::size_t kNamePiece = 256;
constexpr std::uint64_t kMaxPiece = std::uint64_t{1} << 30;

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

struct ZipEntryReader::Impl {
  ZipArchiveState* archive = nullptr;
  std::size_t index = 0;
  std::optional<XlsxError> failure;

  // Data source. Stored: `position` and `left` bytes of the entry's data.
  // Deflate: `left` compressed bytes not yet read into `input_buffer`.
  bool deflate = false;
  std::uint64_t position = 0;
  std::uint64_t left = 0;
  std::vector<std::uint8_t> input_buffer;
  z_stream stream{};
  bool stream_ready = false;
  bool stream_ended = false;

  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t declared_size = 0;
  std::uint64_t produced = 0;
  std::uint32_t expected_crc = 0;
  bool finished = false;

  Impl() = default;
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
  ~Impl() {
    if (stream_ready) inflateEnd(&stream);
  }

  const ZipEntry& entry() const { return archive->entries[index]; }
  XlsxLocation at() const { return XlsxLocation::at_part(entry().name); }

  ReadError fail(XlsxError error) {
    failure = std::move(error);
    return xlsx_error_into_io(*failure);
  }

  // One read of the data source into `out`: a count (0 = the data ended) or
  // the XlsxError of the source.
  XlsxResult<std::size_t> read_source(std::span<std::uint8_t> out) {
    return deflate ? read_deflate(out) : read_stored(out);
  }

  XlsxResult<std::size_t> read_stored(std::span<std::uint8_t> out) {
    if (left == 0) return std::size_t{0};
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
    auto r = zip_read_some(*archive->input, position, out.first(want));
    if (!r) return std::unexpected(zip_io_error(r.error(), at()));
    position += *r;
    left -= *r;
    return *r;
  }

  XlsxResult<std::size_t> read_deflate(std::span<std::uint8_t> out) {
    if (stream_ended) return std::size_t{0};
    for (;;) {
      if (stream.avail_in == 0 && left > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDeflateInputBytes));
        auto r = zip_read_some(*archive->input, position, std::span(input_buffer).first(want));
        if (!r) return std::unexpected(zip_io_error(r.error(), at()));
        position += *r;
        left -= *r;
        stream.next_in = input_buffer.data();
        stream.avail_in = static_cast<uInt>(*r);
      }
      const bool had_input = stream.avail_in > 0;
      const uInt before_in = stream.avail_in;
      const auto want = static_cast<uInt>(std::min<std::uint64_t>(out.size(), kMaxPiece));
      stream.next_out = out.data();
      stream.avail_out = want;
      int rc = inflate(&stream, had_input ? Z_NO_FLUSH : Z_FINISH);
      const std::size_t made = want - stream.avail_out;
      if (rc == Z_STREAM_END) {
        stream_ended = true;
        return made;
      }
      if (rc != Z_OK && rc != Z_BUF_ERROR) {
        return std::unexpected(XlsxError::malformed("bad_deflate", at()));
      }
      if (made > 0) return made;
      if (!had_input || stream.avail_in == before_in) {
        // The compressed bytes ran out before the end of the stream (or the
        // decoder could make no progress on the input it holds).
        return std::unexpected(XlsxError::malformed("bad_deflate", at()));
      }
    }
  }

  ReadResult finish() {
    if (finished) return std::size_t{0};
    if (produced != declared_size) return std::unexpected(fail(XlsxError::malformed("size_mismatch", at())));
    if (crc != expected_crc) return std::unexpected(fail(XlsxError::malformed("crc_mismatch", at())));
    bool consumed_all = deflate ? stream.total_in == compressed_size : left == 0;
    if (!consumed_all) return std::unexpected(fail(XlsxError::malformed("compressed_size_mismatch", at())));
    finished = true;
    return std::size_t{0};
  }

  ReadResult read(std::span<std::uint8_t> out) {
    if (failure) return std::unexpected(xlsx_error_into_io(*failure));
    if (out.empty() || finished) return std::size_t{0};
    const ReaderLimits& limits = archive->limits;
    std::uint64_t product = 0;
    std::uint64_t ratio_allowance = limits.ratio_threshold;
    if (!__builtin_mul_overflow(limits.compression_ratio, compressed_size, &product)) {
      ratio_allowance = std::max(ratio_allowance, product);
    }
    std::uint64_t allowance = std::min({minus_or_zero(declared_size, produced),
                                        minus_or_zero(limits.part_decompressed_bytes, produced),
                                        minus_or_zero(limits.total_decompressed_bytes, archive->total_out),
                                        minus_or_zero(ratio_allowance, produced)});
    if (allowance > 0) {
      // Pieces of at most 1 GiB keep every count inside zlib's 32-bit lengths.
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>({allowance, out.size(), kMaxPiece}));
      auto got = read_source(out.first(want));
      if (!got) return std::unexpected(fail(got.error()));
      if (*got == 0) return finish();
      std::size_t k = *got;
      crc = static_cast<std::uint32_t>(crc32(crc, out.data(), static_cast<uInt>(k)));
      produced += k;
      archive->total_out += k;
      return k;
    }
    std::array<std::uint8_t, 1> probe{};
    auto got = read_source(probe);
    if (!got) return std::unexpected(fail(got.error()));
    if (*got == 0) return finish();
    // The data goes on past what is allowed.
    if (produced < declared_size || declared_size > limits.part_decompressed_bytes) {
      if (produced >= limits.part_decompressed_bytes) {
        return std::unexpected(fail(XlsxError::limit_reached(limits.part_decompressed_bytes,
                                                             LimitKind::PartDecompressedBytes, at())));
      }
      if (archive->total_out >= limits.total_decompressed_bytes) {
        return std::unexpected(fail(XlsxError::limit_reached(limits.total_decompressed_bytes,
                                                             LimitKind::TotalDecompressedBytes, at())));
      }
      bool overflow = __builtin_mul_overflow(limits.compression_ratio, compressed_size, &product);
      if (produced >= limits.ratio_threshold && (overflow || produced >= product)) {
        return std::unexpected(fail(
            XlsxError::limit_reached(limits.compression_ratio, LimitKind::CompressionRatio, at())));
      }
    }
    return std::unexpected(fail(XlsxError::malformed("size_mismatch", at())));
  }
};

ZipEntryReader::ZipEntryReader(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ZipEntryReader::ZipEntryReader(ZipEntryReader&&) noexcept = default;
ZipEntryReader& ZipEntryReader::operator=(ZipEntryReader&&) noexcept = default;
ZipEntryReader::~ZipEntryReader() = default;

ReadResult ZipEntryReader::read(std::span<std::uint8_t> out) { return impl_->read(out); }
const std::optional<XlsxError>& ZipEntryReader::failure() const { return impl_->failure; }
bool ZipEntryReader::finished() const { return impl_->finished; }
std::uint64_t ZipEntryReader::produced() const { return impl_->produced; }
const std::string& ZipEntryReader::name() const { return impl_->entry().name; }

XlsxResult<ZipEntryReader> open_zip_entry(ZipArchive& archive, std::size_t index) {
  ZipArchiveState& state = archive.state();
  const ZipEntry& e = state.entries[index];
  auto at = [&] { return XlsxLocation::at_part(e.name); };
  auto bounds = [&] { return std::unexpected(XlsxError::malformed("entry_bounds", at())); };

  const std::uint64_t o = e.local_header_offset;
  std::uint64_t header_end = 0;
  if (__builtin_add_overflow(o, 30, &header_end) || header_end > state.cd_offset ||
      header_end > state.file_size) {
    return bounds();
  }
  std::array<std::uint8_t, 30> h{};
  if (auto r = zip_read_exact(*state.input, o, h, at()); !r) return std::unexpected(r.error());
  if (detail::le32(h, 0) != detail::kLocalHeaderSignature) {
    return std::unexpected(XlsxError::malformed("bad_local_header", at()));
  }
  const std::uint16_t name_length = detail::le16(h, 26);
  const std::uint16_t extra_length = detail::le16(h, 28);
  if (name_length != e.name.size()) return std::unexpected(XlsxError::malformed("local_name_mismatch", at()));
  std::array<std::uint8_t, kNamePiece> piece{};
  for (std::size_t done = 0; done < name_length;) {
    std::size_t n = std::min<std::size_t>(kNamePiece, name_length - done);
    if (auto r = zip_read_exact(*state.input, o + 30 + done, std::span(piece).first(n), at()); !r) {
      return std::unexpected(r.error());
    }
    if (!std::equal(piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n),
                    reinterpret_cast<const std::uint8_t*>(e.name.data()) + done)) {
      return std::unexpected(XlsxError::malformed("local_name_mismatch", at()));
    }
    done += n;
  }
  const std::uint64_t data_start = header_end + name_length + extra_length;  // cannot overflow: header_end <= file size
  std::uint64_t data_end = 0;
  if (__builtin_add_overflow(data_start, e.compressed_size, &data_end) || data_end > state.file_size ||
      data_end > state.cd_offset) {
    return bounds();
  }

  auto impl = std::make_unique<ZipEntryReader::Impl>();
  impl->archive = &state;
  impl->index = index;
  impl->position = data_start;
  impl->left = e.compressed_size;
  impl->compressed_size = e.compressed_size;
  impl->declared_size = e.uncompressed_size;
  impl->expected_crc = e.crc32;
  impl->crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  if (e.method == 8) {
    impl->deflate = true;
    impl->input_buffer.resize(kDeflateInputBytes);
    if (inflateInit2(&impl->stream, -15) != Z_OK) {
      return std::unexpected(XlsxError::malformed("input_io", at()));
    }
    impl->stream_ready = true;
  } else if (e.method != 0) {
    return std::unexpected(XlsxError::unsupported("unsupported_compression", at()));
  }
  return ZipEntryReader(std::move(impl));
}

XlsxResult<void> drain_zip_entry(ZipEntryReader& reader) {
  std::array<std::uint8_t, 4096> scratch{};
  for (;;) {
    auto r = reader.read(scratch);
    if (!r) {
      if (reader.failure()) return std::unexpected(*reader.failure());
      return std::unexpected(read_error_to_xlsx(r.error(), XlsxLocation::at_part(reader.name())));
    }
    if (*r == 0) return {};
  }
}

}  // namespace tovren::zip
