// The error of the committed views and of the review, activity and account
// readers that answer in their form: an outcome code and a fixed message.
// The message is always "The workspace query could not be completed.",
// except for ACCOUNT_SCOPE_REQUIRED, which asks the user to pick one account.
// A ViewError never carries the cause that led to it: the database or parse
// error is dropped where the ViewError is made.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"

namespace tovren::domain {

inline constexpr std::string_view kViewQueryFailedMessage = "The workspace query could not be completed.";
inline constexpr std::string_view kAccountScopeRequiredMessage = "Select one account to view or export financial data.";

struct ViewError {
  std::string code;
  std::string message;

  // The JSON body {"code": ..., "message": ...}, keys in that order.
  static json::Json serialize(const ViewError& error);
  bool operator==(const ViewError&) const = default;
};

// The error of a code with its message (see above).
ViewError view_error(std::string_view code);

// PERSISTENCE_UNAVAILABLE; the cause, when one is given, is released unread.
ViewError persistence_unavailable();
template <typename Cause>
ViewError persistence_unavailable(Cause&&) {
  return persistence_unavailable();
}

}  // namespace tovren::domain
