// Entry opening (local header checks), the bounded read with its one-byte probe
// at an allowance of zero, the stored and deflate data sources, and the end
// checks (size, CRC-32, compressed length).
#include "parser/zip/zip_entry_reader.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "parser/zip/zip_bytes.h"
#include "parser/zip/zip_crc32.h"

namespace tovren::zip {
namespace {

constexpr std::size_t kDeflateInputBytes = 32'768;
constexpr std::size_t kNamePiece = 256;
constexpr std::uint64_t kMaxPiece = std::uint64_t{1} << 30;

// Deflate entries that declare at least this many bytes are inflated ahead
// on a thread of their own (see DecodeAhead).
constexpr std::uint64_t kDecodeAheadThreshold = 1u << 20;

std::uint64_t minus_or_zero(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

ReadResult locked_read_some(ZipArchiveState& archive, std::uint64_t offset, std::span<std::uint8_t> out) {
  std::lock_guard lock(archive.input_mutex);
  return zip_read_some(*archive.input, offset, out);
}

}  // namespace

// The deflate source of a large entry, inflated ahead of the reader on a
// thread of its own into a ring of blocks, with the CRC-32 of what it
// inflates. The worker runs the same steps as the reader's own deflate
// source (a 32 KiB input buffer refilled when it is empty, the finishing
// mode once the compressed bytes are used up) in large output calls, and
// records how the stream ended and after how many bytes: at its end, at a
// decoder failure, cut short, or at a failed read of the file. The reader
// hands the bytes out per request as the direct source would:
// - a request is served only once the worker has inflated one byte past it
//   or has ended, since a decoder failure within a request, or right after
//   its last byte, fails the request as a whole (the direct source's
//   decoding call produced that request's bytes and then failed);
// - a stream cut short, or a failed read, fails the first request that
//   finds nothing left before it.
// Where a request straddles the end of one 32 KiB block of compressed input,
// the direct source may have stopped at that point and failed only the next
// request; inflating ahead decodes on, so a failure met within a few
// hundred bytes after such a point ends the bytes handed out there instead.
// The ring and the inflate state are fixed costs, not charged to the budget,
// like the direct source's input buffer. The ring holds 2 MiB: the two
// threads do about the same work per byte of a worksheet, and with a ring of
// half a megabyte each waited for the other at every uneven stretch (a
// whole statement read took about 8% longer).
struct DecodeAhead {
  static constexpr std::size_t kBlockBytes = 64 * 1024;
  static constexpr std::size_t kBlocks = 32;
  // A request is served up to this many bytes at a time (a direct source
  // answers a large request in parts as well, at its input refills).
  static constexpr std::size_t kLargestServe = 2 * kBlockBytes;
  enum class End : std::uint8_t { None, StreamEnd, DecodeFailure, CutShort, SourceFailure };

  // Worker-owned until the worker has ended.
  ZipArchiveState* archive = nullptr;
  std::string entry_name;
  std::uint64_t position = 0;  // next compressed byte of the file
  std::uint64_t left = 0;      // compressed bytes not yet read
  std::vector<std::uint8_t> input_buffer;
  z_stream stream{};
  bool stream_ready = false;
  std::uint32_t crc = 0;
  std::uint64_t inflated = 0;

  // Shared under `mutex`.
  std::mutex mutex;
  std::condition_variable changed;
  std::array<std::vector<std::uint8_t>, kBlocks> blocks;
  std::array<std::size_t, kBlocks> block_size{};
  // Blocks the worker has finished (count). Stored under the mutex; also
  // read without it by the reader, which then sees the block's bytes and
  // size stored before.
  std::atomic<std::uint64_t> published{0};
  std::uint64_t released = 0;   // blocks the reader has used up (count)
  bool stop = false;
  End end = End::None;
  std::uint64_t end_at = 0;     // bytes inflated before the end
  std::uint64_t total_in = 0;   // compressed bytes consumed, at the stream's end
  std::uint32_t final_crc = 0;
  std::optional<XlsxError> source_error;

  std::thread worker;

  ~DecodeAhead() {
    {
      std::lock_guard lock(mutex);
      stop = true;
    }
    changed.notify_all();
    if (worker.joinable()) worker.join();
    if (stream_ready) inflateEnd(&stream);
  }

  void run() {
    try {
      work();
    } catch (...) {
      // Only an allocation for an error can throw here; the read fails as
      // an input failure of the entry.
      std::lock_guard lock(mutex);
      if (end == End::None) {
        end = End::SourceFailure;
        end_at = inflated;
        source_error.reset();
      }
      changed.notify_all();
    }
  }

  void work() {
    End result = End::None;
    std::optional<XlsxError> failure;
    for (std::uint64_t index = 0; result == End::None; ++index) {
      {
        // With the ring full, wait until half of it is free again, so that
        // the two threads trade places once per half ring, not per block.
        std::unique_lock lock(mutex);
        if (published - released >= kBlocks) {
          changed.wait(lock, [&] { return stop || published - released <= kBlocks / 2; });
        }
        if (stop) return;
      }
      std::vector<std::uint8_t>& block = blocks[index % kBlocks];
      std::size_t filled = 0;
      while (result == End::None && filled < block.size()) {
        result = step(block.data() + filled, block.size() - filled, filled, failure);
      }
      std::lock_guard lock(mutex);
      block_size[index % kBlocks] = filled;
      published.store(published.load(std::memory_order_relaxed) + 1, std::memory_order_release);
      if (result != End::None) {
        end = result;
        end_at = inflated;
        source_error = std::move(failure);
        total_in = stream.total_in;
        final_crc = crc;
      }
      changed.notify_all();
    }
  }

  // One turn of the deflate source into [out, out + room): bytes added to
  // `filled`, or how the stream ended.
  End step(std::uint8_t* out, std::size_t room, std::size_t& filled, std::optional<XlsxError>& failure) {
    if (stream.avail_in == 0 && left > 0) {
      auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDeflateInputBytes));
      auto r = locked_read_some(*archive, position, std::span(input_buffer).first(want));
      if (!r) {
        failure = zip_io_error(r.error(), XlsxLocation::at_part(entry_name));
        return End::SourceFailure;
      }
      position += *r;
      left -= *r;
      stream.next_in = input_buffer.data();
      stream.avail_in = static_cast<uInt>(*r);
    }
    const bool had_input = stream.avail_in > 0;
    const uInt before_in = stream.avail_in;
    stream.next_out = out;
    stream.avail_out = static_cast<uInt>(room);
    const int rc = inflate(&stream, had_input ? Z_NO_FLUSH : Z_FINISH);
    const std::size_t made = room - stream.avail_out;
    if (made > 0) crc = zip_crc32(crc, out, made);
    filled += made;
    inflated += made;
    if (rc == Z_STREAM_END) return End::StreamEnd;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return End::DecodeFailure;
    if (made > 0) return End::None;
    if (!had_input || stream.avail_in == before_in) return End::CutShort;
    return End::None;
  }
};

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
  // The stream failed in a call that also inflated bytes: those were handed
  // out, and the failure answers the next read.
  bool stream_broken = false;

  // Large deflate entries: the source inflated ahead (the fields of the
  // direct deflate source above are then unused).
  std::unique_ptr<DecodeAhead> ahead;
  std::uint64_t ahead_out = 0;  // bytes the source has answered so far
  std::size_t ahead_offset = 0; // bytes used of the current block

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
    if (ahead) return read_ahead(out);
    return deflate ? read_deflate(out) : read_stored(out);
  }

  // A request of the inflated-ahead source (see DecodeAhead).
  XlsxResult<std::size_t> read_ahead(std::span<std::uint8_t> out) {
    DecodeAhead& a = *ahead;
    const std::uint64_t want = std::min<std::uint64_t>(out.size(), DecodeAhead::kLargestServe);
    // Most requests lie inside the current block with a byte to spare: they
    // are served without the lock (a published block does not change until
    // the reader releases it).
    if (a.released < a.published.load(std::memory_order_acquire)) {
      const std::size_t slot = static_cast<std::size_t>(a.released % DecodeAhead::kBlocks);
      if (a.block_size[slot] - ahead_offset > want) {
        std::memcpy(out.data(), a.blocks[slot].data() + ahead_offset, static_cast<std::size_t>(want));
        ahead_offset += static_cast<std::size_t>(want);
        ahead_out += want;
        return static_cast<std::size_t>(want);
      }
    }
    std::unique_lock lock(a.mutex);
    // Wait for one byte past the request, or the end of the stream.
    a.changed.wait(lock, [&] {
      if (a.end != DecodeAhead::End::None) return true;
      if (a.published == a.released) return false;
      std::uint64_t available = a.block_size[a.released % DecodeAhead::kBlocks] - ahead_offset;
      for (std::uint64_t b = a.released + 1; b < a.published && available <= want; ++b) {
        available += a.block_size[b % DecodeAhead::kBlocks];
      }
      return available > want;
    });
    const DecodeAhead::End end = a.end;
    std::uint64_t n = want;
    if (end != DecodeAhead::End::None) {
      const std::uint64_t rest = a.end_at - ahead_out;
      switch (end) {
        case DecodeAhead::End::DecodeFailure:
          if (a.end_at <= ahead_out + want) return std::unexpected(XlsxError::malformed("bad_deflate", at()));
          break;
        case DecodeAhead::End::CutShort:
          if (rest == 0) return std::unexpected(XlsxError::malformed("bad_deflate", at()));
          n = std::min(n, rest);
          break;
        case DecodeAhead::End::SourceFailure:
          if (rest == 0) {
            if (a.source_error) return std::unexpected(*a.source_error);
            return std::unexpected(XlsxError::malformed("input_io", at()));
          }
          n = std::min(n, rest);
          break;
        case DecodeAhead::End::StreamEnd:
          n = std::min(n, rest);
          if (n == 0) {
            stream_ended = true;
            stream.total_in = a.total_in;
            crc = a.final_crc;
            return std::size_t{0};
          }
          break;
        case DecodeAhead::End::None:
          break;
      }
    }
    // Copy n bytes out of the published blocks, releasing those used up.
    std::size_t copied = 0;
    bool freed = false;
    while (copied < n) {
      const std::size_t slot = static_cast<std::size_t>(a.released % DecodeAhead::kBlocks);
      const std::size_t size = a.block_size[slot];
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(n - copied, size - ahead_offset));
      std::memcpy(out.data() + copied, a.blocks[slot].data() + ahead_offset, piece);
      copied += piece;
      ahead_offset += piece;
      if (ahead_offset == size) {
        ++a.released;
        ahead_offset = 0;
        freed = true;
      }
    }
    ahead_out += copied;
    if (a.end == DecodeAhead::End::StreamEnd && ahead_out == a.end_at) {
      // The next request answers the end; the checks see the whole stream.
      stream.total_in = a.total_in;
      crc = a.final_crc;
    }
    const bool wake = freed && a.published - a.released <= DecodeAhead::kBlocks / 2;
    lock.unlock();
    if (wake) a.changed.notify_all();
    return copied;
  }

  XlsxResult<std::size_t> read_stored(std::span<std::uint8_t> out) {
    if (left == 0) return std::size_t{0};
    auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
    auto r = locked_read_some(*archive, position, out.first(want));
    if (!r) return std::unexpected(zip_io_error(r.error(), at()));
    position += *r;
    left -= *r;
    return *r;
  }

  XlsxResult<std::size_t> read_deflate(std::span<std::uint8_t> out) {
    if (stream_ended) return std::size_t{0};
    if (stream_broken) return std::unexpected(XlsxError::malformed("bad_deflate", at()));
    for (;;) {
      if (stream.avail_in == 0 && left > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kDeflateInputBytes));
        auto r = locked_read_some(*archive, position, std::span(input_buffer).first(want));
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
        // The bytes this call inflated come before the fault in the stream:
        // they are handed out first, so that what a read delivers, and where
        // it fails, do not depend on the sizes of the reads.
        if (made > 0) {
          stream_broken = true;
          return made;
        }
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
      // An entry inflated ahead has its CRC-32 taken by the worker.
      if (!ahead) crc = zip_crc32(crc, out.data(), k);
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
  {
    std::lock_guard lock(state.input_mutex);
    if (auto r = zip_read_exact(*state.input, o, h, at()); !r) return std::unexpected(r.error());
  }
  if (detail::le32(h, 0) != detail::kLocalHeaderSignature) {
    return std::unexpected(XlsxError::malformed("bad_local_header", at()));
  }
  const std::uint16_t name_length = detail::le16(h, 26);
  const std::uint16_t extra_length = detail::le16(h, 28);
  if (name_length != e.name.size()) return std::unexpected(XlsxError::malformed("local_name_mismatch", at()));
  std::array<std::uint8_t, kNamePiece> piece{};
  for (std::size_t done = 0; done < name_length;) {
    std::size_t n = std::min<std::size_t>(kNamePiece, name_length - done);
    {
      std::lock_guard lock(state.input_mutex);
      if (auto r = zip_read_exact(*state.input, o + 30 + done, std::span(piece).first(n), at()); !r) {
        return std::unexpected(r.error());
      }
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
  if (e.method == 8 && e.uncompressed_size >= kDecodeAheadThreshold) {
    impl->deflate = true;
    auto ahead = std::make_unique<DecodeAhead>();
    ahead->archive = &state;
    ahead->entry_name = e.name;
    ahead->position = data_start;
    ahead->left = e.compressed_size;
    ahead->input_buffer.resize(kDeflateInputBytes);
    for (auto& block : ahead->blocks) block.resize(DecodeAhead::kBlockBytes);
    ahead->crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    if (inflateInit2(&ahead->stream, -15) != Z_OK) {
      return std::unexpected(XlsxError::malformed("input_io", at()));
    }
    ahead->stream_ready = true;
    DecodeAhead* started = ahead.get();
    ahead->worker = std::thread([started] { started->run(); });
    impl->ahead = std::move(ahead);
  } else if (e.method == 8) {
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
