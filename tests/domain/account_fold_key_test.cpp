// The fold key of account texts: which variants share a key and which stay
// apart.
#include "domain/account_fold_key.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren::domain {
namespace {

TEST(AccountFoldKey, Keys) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"ACC-1", "acc-1"},
      {"  ACC One\t", "acc one"},  // surrounding blanks go, letters fold
      {"acc  one", "acc  one"},    // inner blanks stay
      {"acc\xC2\xA0", "acc"},      // U+00A0 at the end
      {"\xE3\x80\x80"
       "acc",
       "acc"},  // U+3000 at the start
      {"\xE2\x80\xAF"
       "a b\xE2\x80\x8A",
       "a b"},  // U+202F, U+200A
      {"   ", ""},
      {"", ""},
      {"\xC5\xBF"
       "tar",
       "star"},  // U+017F long s
      {"\xE2\x84\xAA"
       "elvin",
       "kelvin"},                                  // U+212A Kelvin sign
      {"\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // U+00C9 to U+00E9
      {"\xEF\xBC\xA1"
       "cc",
       "\xEF\xBD\x81"
       "cc"},                            // U+FF21 to U+FF41, not to "a"
      {"\xCE\xA9mega", "\xCE\xA9mega"},  // U+03A9: not Latin, kept (U+03C9 stays apart)
      {"\xD8\xAD\xD8\xB3\xD8\xA7\xD8\xA8", "\xD8\xAD\xD8\xB3\xD8\xA7\xD8\xA8"},  // Arabic, kept
      {"\xE2\x80\x8B"
       "acc",
       "\xE2\x80\x8B"
       "acc"},  // U+200B is not White_Space
      {"AB\xFF"
       "C ",
       "ab\xFF"
       "c"},  // an ill-formed byte is kept as it is
  };
  for (const auto& [text, key] : cases) EXPECT_EQ(account_fold_key(text), key) << text;
}

}  // namespace
}  // namespace tovren::domain
