// Sealing and opening of anchor records. The body is built and decrypted only
// inside wiped fixed-capacity buffers; the reader checks that every block it
// reads is complete before reading it and that nothing follows the last one.
#include "infrastructure/durability/anchor_record.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/aead.h"
#include "base/ct.h"
#include "base/framing.h"
#include "base/hkdf.h"
#include "platform/random.h"

namespace tovren::durability {
namespace {

// Turns an AnchorState into an encrypted, authenticated record and back. Sealing encodes the state
// into a body, derives a cipher key from the data key and encrypts under a new random nonce, with
// the workspace id and cipher salt bound in as additional data. Opening checks size, magic and
// version, rebuilds the same key and header, decrypts, and then parses the body field by field.
// The writer and the reader share one field order and must change together. Optional parts are
// preceded by a byte of 0 or 1, and a failure yields an error code, never a partly filled state.
constexpr std::string_view kMagic = "TVANCH03";
// Magic and version, ten bytes together, open the record, the additional data and the body alike,
// so a change here makes stored anchors unreadable.
constexpr std::array<std::uint8_t, 2> kVersionBytes{0x00, 0x03};
// HKDF info naming the anchor cipher key of this format; fixed for the life
// of every stored anchor, and distinct from the row-digest label.
constexpr std::string_view kAnchorKeyLabel = "tovren.anchor.k1";
static_assert(kAnchorKeyLabel.size() == 16);

constexpr std::size_t kMinParsedBody = 91;  // longer than 90 bytes

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool starts_with_magic_and_version(std::span<const std::uint8_t> bytes) {
  const auto magic = bytes_of(kMagic);
  // The size test comes first and keeps the comparison and both index reads inside the span; fewer
  // than 10 bytes is simply no match.
  return bytes.size() >= magic.size() + kVersionBytes.size() &&
         std::equal(magic.begin(), magic.end(), bytes.begin()) &&
         bytes[magic.size()] == kVersionBytes[0] && bytes[magic.size() + 1] == kVersionBytes[1];
}

// Appends to the body; remembers whether anything did not fit.
class BodyWriter {
 public:
  explicit BodyWriter(AnchorBodyBuffer& body) : body_(body) {}
  // Once one append fails, ok_ stays false and nothing more is added, so a later, shorter field
  // cannot slip in after a gap.
  void put(std::span<const std::uint8_t> bytes) { ok_ = ok_ && body_.append(bytes); }
  void put_u8(std::uint8_t value) { ok_ = ok_ && body_.push_back(value); }
  void put_u64(std::uint64_t value) { put(be_u64(value)); }
  void put_mark(const AnchorMark& mark) {
    put_u64(mark.seq);
    put(mark.nonce);
    put(mark.digest);
    put_u64(mark.row_count);
  }
  // Lets a caller reject a value that would fit but that the reader would not accept.
  void fail() { ok_ = false; }
  bool ok() const { return ok_; }

 private:
  AnchorBodyBuffer& body_;
  bool ok_ = true;
};

// Reads the body front to back; every take checks the bytes that remain.
class BodyReader {
 public:
  explicit BodyReader(std::span<const std::uint8_t> body) : body_(body) {}
  template <std::size_t N>
  bool take(std::array<std::uint8_t, N>& out) {
    // pos_ never passes the end, so the subtraction cannot wrap. A failed take leaves both out and
    // the position unchanged.
    if (body_.size() - pos_ < N) return false;
    std::memcpy(out.data(), body_.data() + pos_, N);
    pos_ += N;
    return true;
  }
  bool take_u64(std::uint64_t& out) {
    std::array<std::uint8_t, 8> raw{};
    if (!take(raw)) return false;
    out = read_be_u64(raw);
    return true;
  }
  // A flag or kind byte: 0 or 1 only.
  bool take_bit(bool& out) {
    // Refusing 2 to 255 leaves one encoding for each answer; a byte of 2 makes the whole body
    // invalid.
    if (pos_ == body_.size() || body_[pos_] > 1) return false;
    out = body_[pos_++] == 1;
    return true;
  }
  bool take_mark(AnchorMark& mark) {
    // && runs left to right, so the fields are read in the order put_mark writes them. A failure
    // may leave the mark half filled, and callers then drop it.
    return take_u64(mark.seq) && take(mark.nonce) && take(mark.digest) && take_u64(mark.row_count);
  }
  bool take_secret32(SecretBuffer<32>& out) {
    if (body_.size() - pos_ < 32) return false;
    // The key goes straight into a SecretBuffer, with no plain array in between.
    out.assign(body_.subspan(pos_, 32));
    pos_ += 32;
    return true;
  }
  bool at_end() const { return pos_ == body_.size(); }

 private:
  std::span<const std::uint8_t> body_;
  std::size_t pos_ = 0;
};

bool take_recovery(BodyReader& in, std::optional<AnchorRecoveryRecord>& out) {
  bool present = false;
  if (!in.take_bit(present)) return false;
  // Absence is a success that leaves out empty; false is kept for malformed input.
  if (!present) return true;
  AnchorRecoveryRecord record;
  bool kind = false;
  if (!in.take(record.id) || !in.take(record.value1) || !in.take(record.value2) ||
      !in.take(record.value3) || !in.take_bit(kind)) {
    return false;
  }
  record.kind = kind ? 1 : 0;
  // Stored only after every field was read, so out never holds a partial record.
  out = record;
  return true;
}

std::unexpected<R5Error> invalid() { return std::unexpected(R5Error::AnchorInvalid); }

// The anchor cipher key of a data key; false when derivation fails (the
// buffer is then empty).
bool derive_anchor_key(std::span<const std::uint8_t> data_key, SecretBuffer<32>& out) {
  // The buffer needs its full length first, because span() is the target the derivation fills.
  out.resize(32);
  if (!hkdf_sha256(data_key, {}, bytes_of(kAnchorKeyLabel), out.span())) {
    out.clear();
    return false;
  }
  return true;
}

// Field order here is the format: parse_anchor_body reads the same sequence, and a field added to
// one must be added to the other at the same place.
bool encode_body(const AnchorState& state, const std::array<std::uint8_t, 16>& workspace_id,
                 AnchorBodyBuffer& body) {
  BodyWriter out(body);
  out.put(bytes_of(kMagic));
  out.put(kVersionBytes);
  out.put(workspace_id);
  out.put_mark(state.committed);
  out.put_u8(state.pending ? 1 : 0);
  if (state.pending) out.put_mark(*state.pending);
  out.put_u64(state.keymeta_generation);
  out.put_u64(state.next_keymeta_generation);
  out.put(state.keymeta_digest);
  out.put(state.next_keymeta_digest);
  out.put_u8(state.password_change_intent ? 1 : 0);
  if (state.password_change_intent) out.put(*state.password_change_intent);
  out.put_u8(state.predecessor ? 1 : 0);
  if (state.predecessor) {
    const AnchorPredecessor& p = *state.predecessor;
    // The reader takes exactly 32 bytes here, so a key of another length would shift the fields
    // after it. After fail() the puts below add nothing.
    if (p.data_key.size() != 32) out.fail();
    out.put_mark(p.mark);
    out.put_u64(p.keymeta_generation);
    out.put(p.keymeta_digest);
    out.put(p.data_key.span());
    out.put(p.cipher_salt);
  }
  // Each recovery block gets its own writer with a fresh flag, so this writer's result is tested
  // first and no block is added to a broken body.
  return out.ok() && anchor_intent_block(body, state.recovery1) &&
         anchor_intent_block(body, state.recovery2);
}

}  // namespace

// Copies field by field, with the predecessor's data key going through assign into a new
// SecretBuffer. A field added to AnchorState must be added here too, or clones lose it.
AnchorState clone_anchor_state(const AnchorState& state) {
  AnchorState copy;
  copy.committed = state.committed;
  copy.pending = state.pending;
  copy.keymeta_generation = state.keymeta_generation;
  copy.next_keymeta_generation = state.next_keymeta_generation;
  copy.keymeta_digest = state.keymeta_digest;
  copy.next_keymeta_digest = state.next_keymeta_digest;
  copy.password_change_intent = state.password_change_intent;
  if (state.predecessor) {
    AnchorPredecessor& p = copy.predecessor.emplace();
    p.mark = state.predecessor->mark;
    p.keymeta_generation = state.predecessor->keymeta_generation;
    p.keymeta_digest = state.predecessor->keymeta_digest;
    p.data_key.assign(state.predecessor->data_key.span());
    p.cipher_salt = state.predecessor->cipher_salt;
  }
  copy.recovery1 = state.recovery1;
  copy.recovery2 = state.recovery2;
  return copy;
}

bool anchor_state_equal(const AnchorState& a, const AnchorState& b) {
  // With equal presence established, one test of a.predecessor is enough to dereference both. The
  // data keys are compared in constant time, after the other predecessor fields.
  if (a.predecessor.has_value() != b.predecessor.has_value()) return false;
  if (a.predecessor) {
    const AnchorPredecessor& p = *a.predecessor;
    const AnchorPredecessor& q = *b.predecessor;
    if (p.mark != q.mark || p.keymeta_generation != q.keymeta_generation ||
        p.keymeta_digest != q.keymeta_digest || p.cipher_salt != q.cipher_salt ||
        !constant_time_equal(p.data_key.span(), q.data_key.span())) {
      return false;
    }
  }
  return a.committed == b.committed && a.pending == b.pending &&
         a.keymeta_generation == b.keymeta_generation &&
         a.next_keymeta_generation == b.next_keymeta_generation &&
         a.keymeta_digest == b.keymeta_digest && a.next_keymeta_digest == b.next_keymeta_digest &&
         a.password_change_intent == b.password_change_intent && a.recovery1 == b.recovery1 &&
         a.recovery2 == b.recovery2;
}

// Layout by offset: magic at 0, version at 8, workspace id at 10, cipher salt at 26, ending at 42.
// Id and salt are not in the record's clear prefix, so the opener must supply the same values or
// authentication fails.
AnchorHeader anchor_header(const std::array<std::uint8_t, 16>& workspace_id,
                           const std::array<std::uint8_t, 16>& cipher_salt) {
  AnchorHeader header{};
  std::memcpy(header.data(), kMagic.data(), kMagic.size());
  header[8] = kVersionBytes[0];
  header[9] = kVersionBytes[1];
  std::memcpy(header.data() + 10, workspace_id.data(), workspace_id.size());
  std::memcpy(header.data() + 26, cipher_salt.data(), cipher_salt.size());
  return header;
}

bool anchor_intent_block(AnchorBodyBuffer& body, const std::optional<AnchorRecoveryRecord>& block) {
  BodyWriter out(body);
  out.put_u8(block ? 1 : 0);
  if (block) {
    // The reader accepts only 0 or 1 for kind. The presence byte is already in the body by now, so
    // a caller that gets false must discard the body.
    if (block->kind > 1) out.fail();
    out.put(block->id);
    out.put(block->value1);
    out.put(block->value2);
    out.put(block->value3);
    out.put_u8(block->kind);
  }
  return out.ok();
}

std::expected<std::vector<std::uint8_t>, R5Error> seal_anchor(const AnchorKey& key,
                                                             const AnchorState& state) {
  if (key.data_key.size() != kAes256GcmKeySize) return invalid();
  // At most one recovery block may be set; parse_anchor_body refuses both together, so such a
  // record could never be read back.
  if (state.recovery1 && state.recovery2) return invalid();
  AnchorBodyBuffer body;  // wiped over its whole capacity when it goes out of scope
  if (!encode_body(state, key.workspace_id, body)) return invalid();
  SecretBuffer<32> cipher_key;
  if (!derive_anchor_key(key.data_key, cipher_key)) return invalid();
  std::array<std::uint8_t, kAes256GcmNonceSize> nonce{};
  // The cipher key depends only on the data key, so repeated seals share it, and GCM must not
  // reuse a nonce under one key. Without random bytes nothing is sealed.
  if (!platform::fill_random(nonce)) return std::unexpected(R5Error::R5RandomFailed);
  const AnchorHeader header = anchor_header(key.workspace_id, key.cipher_salt);

  // GCM ciphertext is as long as its plaintext, so only the prefix and the tag add to the body
  // size.
  std::vector<std::uint8_t> record(kAnchorPrefixSize + body.size() + kAes256GcmTagSize);
  std::memcpy(record.data(), kMagic.data(), kMagic.size());
  record[8] = kVersionBytes[0];
  record[9] = kVersionBytes[1];
  // The nonce is stored in the clear right after the 8 magic and 2 version bytes, where
  // open_anchor_record looks for it.
  std::memcpy(record.data() + 10, nonce.data(), nonce.size());
  if (!aes256gcm_seal(cipher_key.span(), nonce, header, body.span(),
                      std::span<std::uint8_t>(record).subspan(kAnchorPrefixSize))) {
    return invalid();
  }
  return record;
}

std::expected<AnchorState, R5Error> open_anchor_record(std::span<const std::uint8_t> bytes,
                                                       const AnchorKey& key) {
  if (bytes.size() > kAnchorMaxFileSize) return invalid();
  // A record that is too short or has another magic or version gets its own code, before any key
  // is used: one starting with "TVANCH02" ends here, not as AnchorInvalid.
  if (bytes.size() < kAnchorMinFileSize || !starts_with_magic_and_version(bytes)) {
    return std::unexpected(R5Error::AnchorVersionUnsupported);
  }
  if (key.data_key.size() != kAes256GcmKeySize) return invalid();
  SecretBuffer<32> cipher_key;
  if (!derive_anchor_key(key.data_key, cipher_key)) return invalid();
  const AnchorHeader header = anchor_header(key.workspace_id, key.cipher_salt);
  AnchorBodyBuffer body;
  // Prefix and tag are taken off to get the plaintext size: 200 bytes above the minimum give a
  // 200-byte body. The minimum checked above keeps this from wrapping.
  body.resize(bytes.size() - kAnchorMinFileSize);
  // A wrong data key, workspace id or salt and a changed byte all fail here with the same code,
  // before anything is parsed.
  if (!aes256gcm_open(cipher_key.span(), bytes.subspan(10, kAes256GcmNonceSize), header,
                      bytes.subspan(kAnchorPrefixSize), body.span())) {
    return invalid();
  }
  return parse_anchor_body(body.span(), key.workspace_id);
}

std::expected<AnchorState, R5Error> parse_anchor_body(std::span<const std::uint8_t> body,
                                                      const std::array<std::uint8_t, 16>& workspace_id) {
  // Only a first gate: passing it does not prove that the fields are complete, which each take
  // checks for itself.
  if (body.size() < kMinParsedBody || body.size() > kAnchorMaxFileSize) return invalid();
  if (!starts_with_magic_and_version(body)) return invalid();
  BodyReader in(body.subspan(kMagic.size() + kVersionBytes.size()));
  std::array<std::uint8_t, 16> id{};
  if (!in.take(id) || !constant_time_equal(id, workspace_id)) return invalid();

  AnchorState state;
  bool flag = false;
  if (!in.take_mark(state.committed) || !in.take_bit(flag)) return invalid();
  // emplace() creates the mark that is then filled in place; if that fails, the whole state is
  // dropped.
  if (flag && !in.take_mark(state.pending.emplace())) return invalid();
  if (!in.take_u64(state.keymeta_generation) || !in.take_u64(state.next_keymeta_generation) ||
      !in.take(state.keymeta_digest) || !in.take(state.next_keymeta_digest) || !in.take_bit(flag)) {
    return invalid();
  }
  if (flag && !in.take(state.password_change_intent.emplace())) return invalid();
  if (!in.take_bit(flag)) return invalid();
  if (flag) {
    AnchorPredecessor& p = state.predecessor.emplace();
    if (!in.take_mark(p.mark) || !in.take_u64(p.keymeta_generation) || !in.take(p.keymeta_digest) ||
        !in.take_secret32(p.data_key) || !in.take(p.cipher_salt)) {
      return invalid();
    }
  }
  if (!take_recovery(in, state.recovery1) || !take_recovery(in, state.recovery2)) return invalid();
  // Leftover bytes are refused, so a body with even one extra byte at the end is invalid, as is
  // one with both recovery blocks.
  if (!in.at_end() || (state.recovery1 && state.recovery2)) return invalid();
  return state;
}

}  // namespace tovren::durability
