// Mapping of errno values to platform error kinds.
#include "platform/platform_error.h"

#include <cerrno>
#include <charconv>
#include <cstring>

namespace tovren::platform {

// Sorts errno values into coarse kinds and turns both back into text. An error keeps its kind and
// its number together, so callers can branch on the kind while the number still tells apart causes
// that share one, such as EACCES and EPERM. Values without a case of their own become kOther.
PlatformErrorKind kind_of_errno(int error_number) {
  switch (error_number) {
    case ENOENT:
      return PlatformErrorKind::kNotFound;
    case EEXIST:
      return PlatformErrorKind::kExists;
    case EACCES:
    case EPERM:
      return PlatformErrorKind::kAccessDenied;
    // On Linux EAGAIN is the same number, so it lands here too.
    case EWOULDBLOCK:
      return PlatformErrorKind::kBusy;
    case ELOOP:
      return PlatformErrorKind::kIsLink;
    case ENOSPC:
    case EDQUOT:
      return PlatformErrorKind::kNoSpace;
    case EFBIG:
      return PlatformErrorKind::kTooLarge;
    default:
      return PlatformErrorKind::kOther;
  }
}

PlatformError error_from_errno(int error_number) {
  return PlatformError{kind_of_errno(error_number), error_number};
}

std::string_view kind_name(PlatformErrorKind kind) {
  switch (kind) {
    case PlatformErrorKind::kNotFound: return "not-found";
    case PlatformErrorKind::kExists: return "exists";
    case PlatformErrorKind::kAccessDenied: return "access-denied";
    case PlatformErrorKind::kBusy: return "busy";
    case PlatformErrorKind::kIsLink: return "is-link";
    case PlatformErrorKind::kNoSpace: return "no-space";
    case PlatformErrorKind::kTooLarge: return "too-large";
    case PlatformErrorKind::kOther: return "other";
  }
  // Reached only by a value outside the enumerators.
  return "other";
}

std::string system_error_text(const PlatformError& error) {
  if (error.error_number == 0) return "no system error";
  // strerrordesc_np reads a fixed table: no locale, no shared buffer.
  if (const char* text = ::strerrordesc_np(error.error_number)) return text;
  char digits[16];
  // to_chars writes no terminator, so the string is built from the range up to `end`. The longest
  // int, "-2147483648", takes 11 of the 16 characters.
  auto end = std::to_chars(digits, digits + sizeof digits, error.error_number).ptr;
  return "Unknown error " + std::string(digits, end);
}

}  // namespace tovren::platform
