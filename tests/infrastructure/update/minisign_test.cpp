// Reading and verifying minisign keys and signatures.
#include <gtest/gtest.h>

#include "base/base64.h"
#include "infrastructure/update/minisign.h"
#include "minisign_signer.h"

namespace tovren::update {
namespace {

// Keys and signatures made by MinisignSigner, or altered by hand, go through the two parse
// functions, and the parsed values then go to check_signature_key and verify_minisign. Both inputs
// are base64 around a whole multi-line text, which is why b64 wraps the handmade variants the same
// way. Refusals carry a kind that separates a wrong key from a signature that does not match.
// bytes_of returns a view without copying, so the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string b64(std::string_view text) { return base64_encode(bytes_of(text)); }

TEST(Minisign, PublicKeySettingIs152Base64Characters) {
  testing::MinisignSigner signer;
  // 152 characters are 38 groups of four and decode to 112 to 114 bytes: the comment line and the
  // key line together, not the bare key.
  EXPECT_EQ(signer.public_key_setting().size(), 152u);
  auto key = parse_minisign_public_key(signer.public_key_setting());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->key_id, signer.key_id());
}

TEST(Minisign, VerifiesBothAlgorithmsAndRefusesChanges) {
  testing::MinisignSigner signer;
  const auto key = *parse_minisign_public_key(signer.public_key_setting());
  const std::string data = "package bytes";
  // The signer can sign the data hashed or as it is, and the parsed signature must say which,
  // since verification depends on it.
  for (const bool prehashed : {true, false}) {
    const auto signature = parse_minisign_signature(signer.sign(data, prehashed));
    ASSERT_TRUE(signature);
    EXPECT_EQ(signature->prehashed, prehashed);
    EXPECT_TRUE(verify_minisign(key, *signature, bytes_of(data)));
    // Same length with only the last letter changed, so the refusal comes from the content and not
    // from a size check.
    const auto refused = verify_minisign(key, *signature, bytes_of("package bytez"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, "Signature");

    // Only the trusted comment differs here while the data is intact, which shows that the comment
    // is verified as well.
    auto changed_comment = *signature;
    changed_comment.trusted_comment += "x";
    EXPECT_FALSE(verify_minisign(key, changed_comment, bytes_of(data)));
  }
}

TEST(Minisign, AnotherKeyIsRefusedByItsKeyId) {
  testing::MinisignSigner signer;
  testing::MinisignSigner other;
  const auto key = *parse_minisign_public_key(signer.public_key_setting());
  const auto signature = *parse_minisign_signature(other.sign("data"));
  // Compares the ids alone and needs no package data, so a caller can refuse a foreign signature
  // early. Its kind is Minisign, not Signature.
  const auto matched = check_signature_key(key, signature);
  ASSERT_FALSE(matched);
  EXPECT_EQ(matched.error().kind, "Minisign");
  EXPECT_FALSE(verify_minisign(key, signature, bytes_of("data")));
}

TEST(Minisign, MalformedTextsAreRefused) {
  testing::MinisignSigner signer;
  std::vector<std::uint8_t> raw_key(42, 0);
  raw_key[0] = 'E';
  raw_key[1] = 'd';
  const std::string good_line = base64_encode(raw_key);
  // The control case: the same line is accepted in a well-formed text, so the variants below fail
  // through their changes and not through good_line.
  ASSERT_TRUE(parse_minisign_public_key(b64("untrusted comment: x\n" + good_line + "\n")));
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"not base64", "not base64!"},
      {"one line", b64("untrusted comment: x\n")},
      {"no comment prefix", b64("comment: x\n" + good_line + "\n")},
      {"short key line", b64("untrusted comment: x\nRWQAAAA=\n")},
      {"three lines", b64("untrusted comment: x\n" + good_line + "\nmore\n")},
  };
  for (const auto& [name, text] : keys) EXPECT_FALSE(parse_minisign_public_key(text)) << name;

  const std::string sig = signer.sign("data");
  auto file = *base64_decode(sig);
  std::string text(file.begin(), file.end());
  // To drop the last line, rfind starts at size - 2 and so skips the final newline; it finds the
  // one before the last line, and the + 1 keeps it.
  const std::vector<std::pair<std::string, std::string>> signatures = {
      {"not base64", "%%%%"},
      {"three lines", b64(text.substr(0, text.rfind('\n', text.size() - 2) + 1))},
      {"no trusted prefix", b64([&] {
         std::string changed = text;
         // The leading newline in the search keeps it from matching inside the untrusted comment
         // line. The + 1 steps over that newline, and 17 is the length of the prefix with its
         // trailing space.
         changed.replace(changed.find("\ntrusted comment: ") + 1, 17, "trusted remark: ");
         return changed;
       }())},
  };
  for (const auto& [name, value] : signatures) EXPECT_FALSE(parse_minisign_signature(value)) << name;
}

}  // namespace
}  // namespace tovren::update
