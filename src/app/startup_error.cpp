// Message composition and report of a start-up failure.
#include "app/startup_error.h"

#include <cstdio>

namespace tovren::app {
namespace {

constexpr std::string_view kCausePrefix = "\nCause: ";

}  // namespace

StartupError StartupError::location_unavailable() { return StartupError{}; }

StartupError StartupError::path_not_absolute(std::filesystem::path path) {
  StartupError error;
  error.kind = StartupErrorKind::DatabasePathNotAbsolute;
  error.database_path = std::move(path);
  return error;
}

StartupError StartupError::host_start_failed(std::vector<std::string> chain) {
  StartupError error;
  error.kind = StartupErrorKind::HostStartFailed;
  error.host_error_chain = std::move(chain);
  return error;
}

std::string startup_error_message(const StartupError& error) {
  std::string message;
  switch (error.kind) {
    case StartupErrorKind::WorkspaceLocationUnavailable:
      message = kLocationUnavailableText;
      break;
    case StartupErrorKind::DatabasePathNotAbsolute:
      message = "The workspace database path \"" + error.database_path.string() + "\" is not an absolute path.";
      message += kCausePrefix;
      message += kPathMustBeAbsoluteText;
      break;
    case StartupErrorKind::HostStartFailed:
      message = kHostStartFailedText;
      for (const auto& cause : error.host_error_chain) {
        message += kCausePrefix;
        message += cause;
      }
      break;
  }
  return message;
}

void report_startup_failure(const StartupError& error, const MessageBoxFn& message_box) {
  const std::string message = startup_error_message(error);
  std::string text(kStartupHeadline);
  text += '\n';
  text += message;
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  if (message_box) message_box(kStartupCaption, message);
}

}  // namespace tovren::app
