// The cursor registry of the preview pages and the signed cursor token.
#include "application/import/preview/cursor_registry.h"

#include <algorithm>

#include "application/import/host/import_worker.h"
#include "base/hex.h"

namespace tovren::import_preview {
namespace {

// Fixed domain labels: 18 bytes for the tag, 14 for the filter digest.
constexpr std::string_view kTagLabel = "tovren.cursor.tag1";
constexpr std::string_view kFilterLabel = "tovren.filter1";
// The labels are hashed with no separator or length after them, so their sizes are part of the
// digest layout. Changing a label changes the digests, and tokens issued before would no longer be
// accepted.
static_assert(kTagLabel.size() == 18 && kFilterLabel.size() == 14);

constexpr std::string_view kMagic = "TVQSv1";
constexpr std::uint8_t kFormatVersion = 1;
// Written into each token and compared on decoding, so a token made under another page size is
// answered as Foreign.
constexpr std::uint32_t kPageSize = 4;
constexpr std::size_t kTagSize = 32;
// Body bytes besides the attempt id: magic 6, version 1, id length 4, core digest 32, revision 8,
// the two kinds 2, filter digest 32, page size 4 and offset 8, which makes 97.
constexpr std::size_t kBodyFixed = 97;

// Writes the most significant byte first: 258 in 4 bytes becomes 00 00 01 02. Bits above the given
// width are dropped.
void put_be(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Does no bounds check: the caller must have proved that `at + bytes` lies within `in`. At most 8
// bytes fit the result.
std::uint64_t get_be(std::span<const std::uint8_t> in, std::size_t at, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[at + static_cast<std::size_t>(i)];
  return value;
}

// Hashes the label, the body length as 8 bytes, the body and then the key. The length fixes where
// the body ends and the key begins. Encoder and decoder both call this, so the order cannot drift
// between them.
Sha256Digest cursor_token_tag(std::span<const std::uint8_t> body, const Sha256Digest& key) {
  Sha256 hash;
  hash.update(kTagLabel);
  std::vector<std::uint8_t> length;
  put_be(length, body.size(), 8);
  hash.update(std::span<const std::uint8_t>(length));
  hash.update(body);
  hash.update(std::span<const std::uint8_t>(key));
  return hash.finish();
}

bool same_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// The handle is drawn first, so a failure of the generator leaves the registry as it was. Only
// then is the front entry, the one least recently registered or found, dropped to make room.
PreviewResult<std::string> CursorRegistry::register_cursor(std::string_view payload, CursorPosition position) {
  auto handle = import_host::new_random_handle();
  if (!handle) return std::unexpected(std::move(handle.error()));
  if (entries_.size() >= kCursorRegistryCapacity) entries_.pop_front();
  entries_.push_back(CursorEntry{*handle, std::string(payload), std::move(position)});
  return std::move(*handle);
}

// An entry answers only to the payload it was registered with. A mismatch leaves it in place
// without renewing it, while a match moves it to the newest end and so delays its eviction.
PreviewResult<CursorPosition> CursorRegistry::lookup_cursor(std::string_view handle, std::string_view payload) {
  const auto found =
      std::find_if(entries_.begin(), entries_.end(), [&](const CursorEntry& e) { return e.handle == handle; });
  if (found == entries_.end()) return std::unexpected(preview_error("CURSOR_NOT_FOUND"));
  if (found->payload != payload) return std::unexpected(preview_error("CURSOR_MISMATCH"));
  // The entry is moved out before the erase, which destroys the element and invalidates `found`.
  CursorEntry entry = std::move(*found);
  entries_.erase(found);
  entries_.push_back(std::move(entry));
  return entries_.back().position;
}

CursorRegistry& cursor_registry(HostContext& context) { return context.preview_stores.get<CursorRegistry>(); }

// The page kind is hashed ahead of the filter, so equal filter bytes on two kinds of page give
// different digests.
Sha256Digest cursor_filter_digest(std::uint8_t page_kind, std::span<const std::uint8_t> filter) {
  Sha256 hash;
  hash.update(kFilterLabel);
  const std::uint8_t kind[1] = {page_kind};
  hash.update(std::span<const std::uint8_t>(kind));
  hash.update(filter);
  return hash.finish();
}

// The field order is a contract with the fixed offsets in decode_cursor_token. With an id of 36
// bytes the body has 133 bytes, the tag brings it to 165, and the text has 330 hex digits. The
// decoder accepts ids of 1 to 256 bytes only.
std::string encode_cursor_token(const staging::SealRecord& seal, std::uint8_t page_kind, std::uint8_t sub_kind,
                                const Sha256Digest& filter_digest, std::uint64_t next_offset) {
  std::vector<std::uint8_t> body;
  body.insert(body.end(), kMagic.begin(), kMagic.end());
  body.push_back(kFormatVersion);
  put_be(body, seal.attempt_id_text.size(), 4);
  body.insert(body.end(), seal.attempt_id_text.begin(), seal.attempt_id_text.end());
  body.insert(body.end(), seal.core_digest.begin(), seal.core_digest.end());
  put_be(body, seal.sealed_revision, 8);
  body.push_back(page_kind);
  body.push_back(sub_kind);
  body.insert(body.end(), filter_digest.begin(), filter_digest.end());
  put_be(body, kPageSize, 4);
  put_be(body, next_offset, 8);
  // The tag covers the body as it stands here, so each field must be appended before this point.
  const Sha256Digest tag = cursor_token_tag(body, seal.confirmation_token);
  body.insert(body.end(), tag.begin(), tag.end());
  return hex_lower(body);
}

std::expected<std::uint64_t, CursorTokenError> decode_cursor_token(std::string_view text,
                                                                   const staging::SealRecord& seal,
                                                                   std::uint8_t page_kind, std::uint8_t sub_kind,
                                                                   const Sha256Digest& filter_digest) {
  const auto malformed = [] { return std::unexpected(CursorTokenError::Malformed); };
  const auto foreign = [] { return std::unexpected(CursorTokenError::Foreign); };
  // 1.
  if (text.size() < 2 || text.size() > 2048 || text.size() % 2 != 0) return malformed();
  const auto bytes = hex_decode(text);
  if (!bytes) return malformed();
  // 2.
  const std::span<const std::uint8_t> all(*bytes);
  // The lower limit is the 97 fixed bytes plus the 32 of the tag, which keeps the reads of magic,
  // version and id length below within the body.
  if (all.size() < 129 || all.size() > 1056) return malformed();
  const std::span<const std::uint8_t> body = all.first(all.size() - kTagSize);
  const std::span<const std::uint8_t> tag = all.last(kTagSize);
  // 3.
  if (!same_bytes(body.first(kMagic.size()),
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kMagic.data()), kMagic.size())) ||
      body[6] != kFormatVersion)
    return malformed();
  const std::uint64_t length = get_be(body, 7, 4);
  // The exact size match puts all later offsets in bounds: the last field starts at 89 + l and
  // ends at 97 + l, the end of the body.
  if (length < 1 || length > 256 || body.size() != length + kBodyFixed) return malformed();
  const std::size_t l = static_cast<std::size_t>(length);
  const std::uint8_t kind = body[51 + l];
  const std::uint8_t sub = body[52 + l];
  // Kinds out of range are Malformed; kinds in range that differ from the requested page are
  // Foreign, so this test has to come first.
  if (kind > 6 || sub > 2) return malformed();
  // 4.
  if (kind != page_kind || sub != sub_kind) return foreign();
  if (get_be(body, 85 + l, 4) != kPageSize) return foreign();
  if (!same_bytes(body.subspan(53 + l, 32), filter_digest)) return foreign();
  if (!same_bytes(body.subspan(11, l),
                  std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(seal.attempt_id_text.data()),
                                                seal.attempt_id_text.size())))
    return foreign();
  if (!same_bytes(body.subspan(11 + l, 32), seal.core_digest)) return foreign();
  if (get_be(body, 43 + l, 8) != seal.sealed_revision) return foreign();
  // 5.
  if (!same_bytes(tag, cursor_token_tag(body, seal.confirmation_token))) return malformed();
  // 6.
  return get_be(body, 89 + l, 8);
}

}  // namespace tovren::import_preview
