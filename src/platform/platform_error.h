// The error value of every platform call: a coarse kind that callers map to
// their own codes, and the errno it came from (0 when none applies).
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tovren::platform {

enum class PlatformErrorKind {
  kNotFound,      // ENOENT
  kExists,        // EEXIST: the name is taken (create-new, rename without replace)
  kAccessDenied,  // EACCES, EPERM
  kBusy,          // EWOULDBLOCK: a lock held elsewhere
  kIsLink,        // a symbolic link where none is allowed (ELOOP from O_NOFOLLOW)
  kNoSpace,       // ENOSPC, EDQUOT
  kTooLarge,      // a file larger than the caller's size cap
  kOther,
};

struct PlatformError {
  PlatformErrorKind kind = PlatformErrorKind::kOther;
  int error_number = 0;

  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

template <typename T>
using Result = std::expected<T, PlatformError>;
using Status = std::expected<void, PlatformError>;

// The kind of an errno value.
PlatformErrorKind kind_of_errno(int error_number);

// The error of an errno value, with its kind.
PlatformError error_from_errno(int error_number);

// A short lower-case name of the kind ("not-found", "busy", ...), for logs.
std::string_view kind_name(PlatformErrorKind kind);

// The system's English text of the error number ("No such file or
// directory"), independent of the process locale; "Unknown error N" for a
// number the system does not know, "no system error" for 0.
std::string system_error_text(const PlatformError& error);

}  // namespace tovren::platform
