// Counts given to a benchmark on its command line (rows, cards, committed
// twins): a whole number from 1 to 2^32 - 1, read without the locale; any
// other text ends the program with the usage line instead of an exception.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tovren::bench {

inline std::uint32_t count_argument(std::string_view text, const char* usage) {
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0) {
    std::fprintf(stderr, "not a count: %.*s\nusage: %s\n", static_cast<int>(text.size()), text.data(), usage);
    std::exit(2);
  }
  return value;
}

}  // namespace tovren::bench
