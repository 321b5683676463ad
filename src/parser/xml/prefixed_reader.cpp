// The held-bytes reader (see prefixed_reader.h).
#include "parser/xml/prefixed_reader.h"

#include <algorithm>
#include <cstring>

namespace tovren::xml {

PrefixedReader::PrefixedReader(ByteSource& inner, std::span<const std::uint8_t> held, std::size_t position)
    : inner_(&inner) {
  count_ = std::min(held.size(), kCapacity);
  std::copy_n(held.begin(), count_, held_.begin());
  position_ = std::min(position, count_);
}

ReadResult PrefixedReader::read(std::span<std::uint8_t> out) {
  if (out.empty()) return 0;
  if (held_back_) {
    ReadError e = std::move(*held_back_);
    held_back_.reset();
    return std::unexpected(std::move(e));
  }
  if (failed_) return std::unexpected(ReadError::plain(*failed_));
  std::size_t copied = 0;
  if (position_ < count_) {
    copied = std::min(out.size(), count_ - position_);
    std::memcpy(out.data(), held_.data() + position_, copied);
    position_ += copied;
    if (copied == out.size() || position_ < count_) return copied;
  }
  auto r = inner_->read(out.subspan(copied));
  if (r) return copied + *r;
  // An interrupted read may be repeated: it is passed on without ending
  // the reader (recording it would make every retry fail the same way).
  if (r.error().kind == ReadErrorKind::Interrupted) {
    if (copied > 0) return copied;
    return std::unexpected(std::move(r.error()));
  }
  failed_ = r.error().kind;
  if (copied > 0) {
    held_back_ = std::move(r.error());
    return copied;
  }
  return std::unexpected(std::move(r.error()));
}

}  // namespace tovren::xml
