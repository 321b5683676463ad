// Raw deflate over zlib (see raw_deflater.h).
#include "infrastructure/xlsx_export/xlsx_writer/raw_deflater.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <limits>

namespace tovren::xlsx_export {

// Holds one zlib deflate stream, which create() starts, compress() feeds and reset() restarts. It
// sits on the heap because zlib's internal state points back to its z_stream, so the struct must
// keep its address; moving a RawDeflater moves just the pointer and leaves the source without a
// state to use. The flag keeps deflateEnd away from a stream that deflateInit2 did not start.
struct RawDeflater::State {
  z_stream stream{};
  bool initialised = false;
  std::array<std::uint8_t, 65536> out{};
  ~State() {
    if (initialised) deflateEnd(&stream);
  }
};

RawDeflater::RawDeflater(std::unique_ptr<State> state) : state_(std::move(state)) {}
RawDeflater::RawDeflater(RawDeflater&&) noexcept = default;
RawDeflater& RawDeflater::operator=(RawDeflater&&) noexcept = default;
RawDeflater::~RawDeflater() = default;

WriteResult<RawDeflater> RawDeflater::create(int level) {
  if (level < -1 || level > 9) return write_error(WriteError::Kind::InvalidArgument, "compression level must be -1 to 9");
  auto state = std::make_unique<State>();
  // windowBits -15: raw deflate with the largest window; memLevel 8 as zlib's default.
  if (deflateInit2(&state->stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return write_error(WriteError::Kind::Compression, "zlib could not start a deflate stream");
  }
  state->initialised = true;
  return RawDeflater(std::move(state));
}

WriteStatus RawDeflater::compress(std::span<const std::uint8_t> input, Flush flush, ByteSink& out) {
  z_stream& z = state_->stream;
  const int mode = flush == Flush::Finish ? Z_FINISH : flush == Flush::Sync ? Z_SYNC_FLUSH : Z_NO_FLUSH;
  constexpr std::size_t kMaxPiece = std::size_t{1} << 30;
  // The body runs at least once, so a Sync or Finish with empty input still reaches zlib. Input is
  // cut at 1 GiB because avail_in is a uInt, and the last piece alone carries the flush: 2.5 GiB
  // goes as two pieces without a flush and a 0.5 GiB piece with it.
  do {
    const std::size_t piece = std::min(input.size(), kMaxPiece);
    const bool last_piece = piece == input.size();
    const int piece_mode = last_piece ? mode : Z_NO_FLUSH;
    if (piece == 0 && piece_mode == Z_NO_FLUSH) return {};
    // zlib takes a non-const pointer but never writes through next_in.
    z.next_in = const_cast<Bytef*>(input.data());
    z.avail_in = static_cast<uInt>(piece);
    for (;;) {
      z.next_out = state_->out.data();
      z.avail_out = static_cast<uInt>(state_->out.size());
      const int rc = deflate(&z, piece_mode);
      // Z_BUF_ERROR is let through, because it reports that no progress was possible and leaves
      // the stream usable.
      if (rc == Z_STREAM_ERROR) return write_error(WriteError::Kind::Compression, "zlib refused to deflate");
      const std::size_t produced = state_->out.size() - z.avail_out;
      if (produced > 0) {
        if (auto r = out.put(std::span<const std::uint8_t>(state_->out.data(), produced)); !r) return r;
      }
      // Finish is complete at Z_STREAM_END and not before. The other modes end once the input is
      // used up and the output buffer has room left, since a full buffer may mean that zlib still
      // holds output.
      if (piece_mode == Z_FINISH) {
        if (rc == Z_STREAM_END) break;
        continue;
      }
      if (z.avail_in == 0 && z.avail_out != 0) break;
    }
    input = input.subspan(piece);
  } while (!input.empty());
  return {};
}

WriteStatus RawDeflater::reset() {
  if (deflateReset(&state_->stream) != Z_OK) {
    return write_error(WriteError::Kind::Compression, "zlib could not restart a deflate stream");
  }
  return {};
}

}  // namespace tovren::xlsx_export
