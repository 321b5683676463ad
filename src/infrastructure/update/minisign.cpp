// Reading minisign public keys and signatures, and verifying them.
#include "infrastructure/update/minisign.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.h"
#include "base/ed25519.h"

namespace tovren::update {
namespace {

// Decodes minisign key and signature files into fixed-size structures and checks package data
// against them. Both parsers take the same path: decode_file undoes the outer base64, split_lines
// cuts the text, and the line count, prefixes, sizes and algorithm tag are checked before any byte
// is copied. verify_minisign then compares key ids, verifies the data signature and last the
// global signature, stopping at the first failure.
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Applies to the encoded text, before decoding; 4096 base64 characters hold at most 3072 bytes.
constexpr std::size_t kMaxFileBytes = 4096;

UpdaterError minisign_error(std::string text) { return UpdaterError{"Minisign", std::move(text), nullptr}; }

// The lines of a decoded file: split at line feeds, a carriage return before
// a line feed dropped, a final empty line (after the last line feed) dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The views point into `text`, so the decoded file must outlive them. "a\r\nb\n" gives "a" and
  // "b", and an empty text gives no lines. A carriage return ending an unterminated last line is
  // dropped too.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<std::string> decode_file(std::string_view base64_text) {
  if (base64_text.size() > kMaxFileBytes) return std::nullopt;
  auto bytes = base64_decode(base64_text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

}  // namespace

std::expected<MinisignPublicKey, UpdaterError> parse_minisign_public_key(std::string_view base64_text) {
  const auto file = decode_file(base64_text);
  if (!file) return std::unexpected(minisign_error("the public key is not base64 text"));
  const auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return std::unexpected(minisign_error("the public key is not a minisign public-key file"));
  }
  const auto raw = base64_decode(lines[1]);
  // 42 bytes are the 2-byte tag, the 8-byte key id and the 32-byte key, which gives the offsets 2
  // and 10 used below. The size is tested before the tag bytes are read.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
    return std::unexpected(minisign_error("the public key line is not an Ed25519 minisign key"));
  }
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<MinisignSignature, UpdaterError> parse_minisign_signature(std::string_view base64_text) {
  const auto file = decode_file(base64_text);
  if (!file) return std::unexpected(minisign_error("the signature is not base64 text"));
  const auto lines = split_lines(*file);
  // Exactly four lines are required, so an extra blank line at the end is refused. The untrusted
  // comment is checked for its prefix only and is not kept.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(minisign_error("the signature is not a minisign signature file"));
  }
  const auto raw = base64_decode(lines[1]);
  // 74 bytes are the 2-byte tag, the 8-byte key id and the 64-byte signature.
  if (!raw || raw->size() != 74 || (*raw)[0] != 'E' || ((*raw)[1] != 'd' && (*raw)[1] != 'D')) {
    return std::unexpected(minisign_error("the signature line is not an Ed25519 minisign signature"));
  }
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) {
    return std::unexpected(minisign_error("the global signature is not a 64-byte signature"));
  }
  MinisignSignature signature;
  // The tag's second letter alone selects the mode: 'D' makes verify_minisign hash the data first,
  // 'd' makes it verify the data as it is.
  signature.prehashed = (*raw)[1] == 'D';
  std::copy_n(raw->begin() + 2, 8, signature.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, signature.signature.begin());
  // The prefix is cut off because the global signature covers only the text after it. The copy is
  // needed since lines[2] points into the local `file`.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), 64, signature.global_signature.begin());
  return signature;
}

std::expected<void, UpdaterError> check_signature_key(const MinisignPublicKey& key, const MinisignSignature& signature) {
  if (key.key_id != signature.key_id) {
    return std::unexpected(minisign_error("the signature was made with another key than the configured public key"));
  }
  return {};
}

std::expected<void, UpdaterError> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                                                  std::span<const std::uint8_t> data) {
  // A mismatched key id is reported as a "Minisign" error before any data is hashed; without this
  // step it would surface as an invalid "Signature".
  if (auto matched = check_signature_key(key, signature); !matched) return matched;
  bool valid = false;
  if (signature.prehashed) {
    const auto digest = blake2b512(data);
    valid = ed25519_verify(key.key, digest, signature.signature);
  } else {
    valid = ed25519_verify(key.key, data, signature.signature);
  }
  if (!valid) return std::unexpected(UpdaterError{"Signature", "the package signature is not valid", nullptr});
  // Rebuilds the signed message in its exact order: the 64 signature bytes, then the comment's
  // text with no separator. A 10-character comment gives 74 bytes. This ties the trusted comment
  // to this one signature.
  std::vector<std::uint8_t> covered(signature.signature.begin(), signature.signature.end());
  covered.insert(covered.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verify(key.key, covered, signature.global_signature)) {
    return std::unexpected(UpdaterError{"Signature", "the trusted comment's signature is not valid", nullptr});
  }
  return {};
}

}  // namespace tovren::update
