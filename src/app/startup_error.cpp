// Message composition and report of a start-up failure.
#include "app/startup_error.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace tovren::app {
namespace {

constexpr std::string_view kCausePrefix = "\nCause: ";

// `text` as one word of a shell command: in single quotes, where nothing is
// expanded, each single quote of it closed, escaped and opened again. The
// suggested commands are pasted into a terminal, some with sudo: whatever a
// folder's name holds ($(…), `…`, quotes) stays part of the name.
std::string shell_word(std::string_view text) {
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      word += "'\\''";
    } else {
      word += c;
    }
  }
  return word + "'";
}

std::string product_folder_message(const std::filesystem::path& folder, ProductFolderProblem problem) {
  const std::string quoted = "\"" + folder.string() + "\"";
  const std::string word = shell_word(folder.string());
  switch (problem) {
    case ProductFolderProblem::NotWritable:
      return "Tovren cannot write to the folder where it keeps its data, " + quoted +
             ".\nGive your user write access to that folder (for example: chmod 700 " + word +
             "), then start Tovren again.";
    case ProductFolderProblem::OwnedByAnotherUser:
      return "The folder where Tovren keeps its data, " + quoted +
             ", belongs to another user.\nGive that folder and everything in it to your user (for example: "
             "sudo chown -R \"$USER\" " +
             word + "), then start Tovren again.";
    case ProductFolderProblem::WritableByOthers:
      return "Other users can write to the folder where Tovren keeps its data, " + quoted +
             ".\nTake their write access away (for example: chmod -R go-w " + word +
             "), then start Tovren again.";
  }
  return {};
}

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

StartupError StartupError::product_folder_unusable(std::filesystem::path folder, ProductFolderProblem problem) {
  StartupError error;
  error.kind = StartupErrorKind::ProductFolderUnusable;
  error.product_folder = std::move(folder);
  error.problem = problem;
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
    case StartupErrorKind::ProductFolderUnusable:
      message = product_folder_message(error.product_folder, error.problem);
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
