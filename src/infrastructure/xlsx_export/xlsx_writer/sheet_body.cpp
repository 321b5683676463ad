// Compressed, spilled sheet data (see sheet_body.h).
#include "infrastructure/xlsx_export/xlsx_writer/sheet_body.h"

#include <algorithm>
#include <cstring>

#include "parser/zip/zip_crc32.h"

namespace tovren::xlsx_export {
namespace {

// Turns a worksheet's XML text into a raw deflate segment through two buffers. The caller appends
// to text() and calls compress_if_full(), which from 64 KiB on sends the text through the deflater
// into Spill; Spill holds compressed bytes in memory and moves them to the scratch file at 256
// KiB. finish() compresses the rest, and copy_to() then replays the segment. The sizes and the CRC
// cover the whole text only after finish(), because text still waiting is in none of them.
constexpr std::size_t kTextBuffer = std::size_t{1} << 16;
constexpr std::size_t kSpillBuffer = std::size_t{1} << 18;

WriteError scratch_failure(std::string_view what, const platform::PlatformError& error) {
  return WriteError{WriteError::Kind::Scratch,
                    "the worksheet scratch file could not be " + std::string(what) + ": " +
                        platform::system_error_text(error)};
}

}  // namespace

// The compressed bytes: a buffer in memory, spilled to the scratch file
// whenever it fills.
class SheetBody::Spill final : public ByteSink {
 public:
  explicit Spill(std::filesystem::path folder) : folder_(std::move(folder)) { buffer_.reserve(kSpillBuffer); }

  // Spills as soon as the buffer is exactly full, so there is room again in each round and n is
  // above zero. With an empty buffer, 300 KiB spills 256 KiB and leaves 44 KiB in memory.
  WriteStatus put(std::span<const std::uint8_t> bytes) override {
    while (!bytes.empty()) {
      const std::size_t n = std::min(bytes.size(), kSpillBuffer - buffer_.size());
      buffer_.insert(buffer_.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      bytes = bytes.subspan(n);
      if (buffer_.size() == kSpillBuffer) {
        if (auto r = spill(); !r) return r;
      }
    }
    return {};
  }

  std::uint64_t size() const { return (file_ ? file_->size() : 0) + buffer_.size(); }

  // The file holds the older bytes and the buffer the newest, so the file must go first. Nothing
  // is consumed, and an empty body passes an empty span on.
  WriteStatus copy_to(ByteSink& out) const {
    if (file_) {
      std::vector<std::uint8_t> chunk(kSpillBuffer);
      for (std::uint64_t at = 0; at < file_->size();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), file_->size() - at));
        if (auto r = file_->read_exact(at, std::span<std::uint8_t>(chunk.data(), n)); !r) {
          return std::unexpected(scratch_failure("read", r.error()));
        }
        if (auto r = out.put(std::span<const std::uint8_t>(chunk.data(), n)); !r) return r;
        at += n;
      }
    }
    return out.put(buffer_);
  }

 private:
  WriteStatus spill() {
    if (!file_) {
      auto created = platform::ScratchFile::create_in(folder_);
      if (!created) return std::unexpected(scratch_failure("created", created.error()));
      file_.emplace(std::move(*created));
    }
    if (auto r = file_->append(buffer_); !r) return std::unexpected(scratch_failure("written", r.error()));
    buffer_.clear();
    return {};
  }

  std::filesystem::path folder_;
  std::optional<platform::ScratchFile> file_;
  std::vector<std::uint8_t> buffer_;
};

SheetBody::SheetBody(std::filesystem::path scratch_folder, RawDeflater deflater)
    : deflater_(std::move(deflater)), spill_(std::make_unique<Spill>(std::move(scratch_folder))) {
  // Twice the threshold leaves room for the row that carries the text past 64 KiB; a longer one
  // makes the string grow.
  text_.reserve(kTextBuffer * 2);
}

SheetBody::~SheetBody() = default;

WriteResult<std::unique_ptr<SheetBody>> SheetBody::create(std::filesystem::path scratch_folder,
                                                          int compression_level) {
  auto deflater = RawDeflater::create(compression_level);
  if (!deflater) return std::unexpected(deflater.error());
  return std::make_unique<SheetBody>(std::move(scratch_folder), std::move(*deflater));
}

// The CRC and the size are taken from the plain text, so this must happen before the text is
// cleared. The CRC continues from the previous block's value.
WriteStatus SheetBody::compress_text(RawDeflater::Flush flush) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text_.data());
  crc_ = zip::zip_crc32(crc_, bytes, text_.size());
  uncompressed_ += text_.size();
  auto r = deflater_.compress(std::span<const std::uint8_t>(bytes, text_.size()), flush, *spill_);
  text_.clear();
  return r;
}

WriteStatus SheetBody::compress_if_full() {
  // text() itself does not refuse late additions; they are reported here, on the next call.
  if (finished_) return write_error(WriteError::Kind::State, "the worksheet's data is already complete");
  if (text_.size() < kTextBuffer) return {};
  return compress_text(RawDeflater::Flush::None);
}

WriteStatus SheetBody::finish() {
  if (finished_) return {};
  // Set first, so the closing flush is tried once at most and the first call is the one that
  // reports a failure.
  finished_ = true;
  // Sync rather than Finish, because a final block here would end the deflate stream before the
  // worksheet's tail could be joined to it.
  return compress_text(RawDeflater::Flush::Sync);
}

std::uint64_t SheetBody::compressed_size() const { return spill_->size(); }

WriteStatus SheetBody::copy_to(ByteSink& out) const { return spill_->copy_to(out); }

}  // namespace tovren::xlsx_export
