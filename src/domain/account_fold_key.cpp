// The fold key: one forward walk finds the span between the first and the
// last character that is not White_Space; a second walk over that span folds.
#include "domain/account_fold_key.h"

#include "domain/interpretation/blank_text.h"
#include "domain/latin_fold.h"
#include "domain/utf8.h"

namespace tovren::domain {

std::string account_fold_key(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    // An ill-formed byte decodes to U+FFFD, which is not White_Space.
    if (!interpretation::is_white_space(next_code_point(text, pos))) {
      if (begin == text.size()) begin = start;
      end = pos;
    }
  }
  std::string key;
  if (begin >= end) return key;
  const std::string_view kept = text.substr(begin, end - begin);
  key.reserve(kept.size());
  for (std::size_t pos = 0; pos < kept.size();) {
    const std::size_t start = pos;
    const char32_t cp = next_code_point(kept, pos);
    const char32_t folded = fold_latin(cp);
    if (folded == cp) {
      key.append(kept.substr(start, pos - start));  // unchanged bytes, ill-formed ones included
    } else {
      append_utf8(key, folded);
    }
  }
  return key;
}

}  // namespace tovren::domain
