// The update service's failure vocabulary: the seven codes the status record
// carries, the error chain of the updater (each link a diagnostic kind, a
// display text and an optional cause), and the fixed table that reduces any
// updater error to one code.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tovren::update {

enum class UpdateErrorCode : std::uint8_t {
  Offline = 0,
  Server = 1,
  Signature = 2,
  Download = 3,
  Busy = 4,
  Install = 5,
  Unknown = 6,
};

// "OFFLINE", "SERVER", ... ; the empty text for a value outside 0 to 6.
std::string_view update_error_code_text(UpdateErrorCode code) noexcept;

// One link of an updater error. `kind` names the failure's diagnostic class
// ("Minisign", "Signature", "Network", "Http", "Manifest", ...); `display` is
// the readable text; `cause` the underlying error, if any.
struct UpdaterError {
  std::string kind;
  std::string display;
  std::shared_ptr<const UpdaterError> cause;

  // The diagnostic rendering: the kind followed by the display text,
  // `Kind("text")`.
  std::string diagnostic() const;
  // This error with `cause` as the end of its chain.
  static UpdaterError wrap(std::string kind, std::string display, UpdaterError cause);
};

// The code of an updater error. A diagnostic form beginning with "Minisign",
// "Signature" or "Base64" is SIGNATURE; otherwise the chain is walked from
// the error itself to its last cause, and the first link whose display text,
// with ASCII capitals made small, contains a fragment of the table decides:
// signature words give SIGNATURE, connection and time-out words OFFLINE,
// status, manifest and json words SERVER. Without a match: DOWNLOAD during a
// download, SERVER otherwise.
UpdateErrorCode classify_update_error(const UpdaterError& error, bool during_download);

}  // namespace tovren::update
