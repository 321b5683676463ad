// Fuzz target of the anchor record reader. The input is the plaintext body
// of a record; it is read three ways, which must agree:
//   - the strict body parser on its own;
//   - the record opener, after the body was sealed under the target's fixed
//     key as a writer would have sealed it (so the mutations reach the body
//     checks behind the authentication);
//   - the record opener on the raw bytes, which must refuse them unless they
//     happen to be a record of this key (the magic and size checks run first).
// A body that parses must be the one encoding of its state: sealing the state
// again and opening that record gives the same state, and its plaintext is
// the input byte for byte.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "base/aead.h"
#include "fuzz/anchor_fuzz_key.h"

namespace {

using namespace tovren;
using namespace tovren::durability;

constexpr std::array<std::uint8_t, 12> kNonce = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

// The record a writer makes of `body` under the fuzz key.
std::vector<std::uint8_t> seal_body(std::span<const std::uint8_t> body, const AnchorKey& key) {
  std::vector<std::uint8_t> record(kAnchorPrefixSize + body.size() + kAes256GcmTagSize);
  const std::string_view prefix("TVANCH03\x00\x03", 10);
  std::copy(prefix.begin(), prefix.end(), record.begin());
  std::copy(kNonce.begin(), kNonce.end(), record.begin() + 10);
  const AnchorHeader header = anchor_header(key.workspace_id, key.cipher_salt);
  if (!aes256gcm_seal(fuzzing::anchor_fuzz_record_key().span(), kNonce, header, body,
                      std::span<std::uint8_t>(record).subspan(kAnchorPrefixSize))) {
    std::abort();
  }
  return record;
}

bool same(const std::expected<AnchorState, R5Error>& a, const std::expected<AnchorState, R5Error>& b) {
  if (a.has_value() != b.has_value()) return false;
  return a ? anchor_state_equal(*a, *b) : a.error() == b.error();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  const AnchorKey key = fuzzing::anchor_fuzz_key();

  const auto parsed = parse_anchor_body(body, key.workspace_id);
  if (!parsed && parsed.error() != R5Error::AnchorInvalid) std::abort();

  if (size <= kAnchorMaxBodySize) {
    const auto opened = open_anchor_record(seal_body(body, key), key);
    if (!same(parsed, opened)) std::abort();
  } else if (parsed) {
    std::abort();  // no record can carry a body this long
  }

  const auto raw = open_anchor_record(body, key);
  if (size > kAnchorMaxFileSize && (raw || raw.error() != R5Error::AnchorInvalid)) std::abort();
  if (size < kAnchorMinFileSize && (raw || raw.error() != R5Error::AnchorVersionUnsupported)) std::abort();

  if (!parsed) return 0;
  if (parsed->recovery1 && parsed->recovery2) std::abort();
  auto resealed = seal_anchor(key, *parsed);
  if (!resealed) std::abort();
  const std::vector<std::uint8_t> plain = fuzzing::open_fuzz_anchor_body(*resealed);
  if (!std::equal(plain.begin(), plain.end(), body.begin(), body.end())) std::abort();
  const auto reopened = open_anchor_record(*resealed, key);
  if (!reopened || !anchor_state_equal(*reopened, *parsed)) std::abort();
  const AnchorState copy = clone_anchor_state(*parsed);
  if (!anchor_state_equal(copy, *parsed)) std::abort();
  return 0;
}
