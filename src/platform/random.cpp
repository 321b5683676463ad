// getrandom in a loop.
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace tovren::platform {

// With flags 0, getrandom waits until the kernel's generator is ready. Each short count advances
// `done`, so the next call fills only the remainder.
Status fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(error_from_errno(errno));
    }
    // Without this, a zero count would repeat forever.
    if (n == 0) return std::unexpected(PlatformError{PlatformErrorKind::kOther, EIO});
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace tovren::platform
