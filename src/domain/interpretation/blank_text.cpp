// The White_Space property as a fixed list; ill-formed UTF-8 decodes to
// U+FFFD, which is not white space, so such a text is never blank.
#include "domain/interpretation/blank_text.h"

#include "domain/utf8.h"

namespace tovren::domain::interpretation {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_blank_text(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size())
    if (!is_white_space(next_code_point(text, pos))) return false;
  return true;
}

}  // namespace tovren::domain::interpretation
