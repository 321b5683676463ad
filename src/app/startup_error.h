// The one error value of start-up and its report: the message written to
// standard error (after the headline "Tovren could not start.") and shown in
// a modal error box captioned "Tovren could not start". Causes are appended in
// order, each after a line feed and "Cause: ", never shortened or merged.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tovren::app {

enum class StartupErrorKind {
  WorkspaceLocationUnavailable,
  DatabasePathNotAbsolute,
  HostStartFailed,
  // The folder where the program keeps its data exists but cannot serve: it
  // cannot be written to, another user owns it, or others may write to it;
  // or it, or a folder it needs, cannot be made or is not a folder.
  ProductFolderUnusable,
};

enum class ProductFolderProblem {
  NotWritable,
  OwnedByAnotherUser,
  WritableByOthers,
  // `product_folder` names the folder (the product folder, the workspace
  // folder in it, or a folder above it) that is a link, or not a folder.
  Link,
  NotAFolder,
  // The product folder cannot be made in `blocking_folder`, which the user
  // may not write to: the user's own, or another user's.
  ParentNotWritable,
  ParentOwnedByAnotherUser,
  // The product folder cannot be made for another reason: `cause` is the
  // system's text.
  CannotBeMade,
};

struct StartupError {
  StartupErrorKind kind = StartupErrorKind::WorkspaceLocationUnavailable;
  std::filesystem::path database_path;  // DatabasePathNotAbsolute
  // HostStartFailed: the shell's error text, then its own causes in turn.
  std::vector<std::string> host_error_chain;
  // ProductFolderUnusable: the folder and what is wrong with it.
  std::filesystem::path product_folder;
  ProductFolderProblem problem = ProductFolderProblem::NotWritable;
  std::filesystem::path blocking_folder;  // ParentNotWritable, ParentOwnedByAnotherUser
  std::string cause;                      // CannotBeMade

  static StartupError location_unavailable();
  static StartupError path_not_absolute(std::filesystem::path path);
  static StartupError host_start_failed(std::vector<std::string> chain);
  static StartupError product_folder_unusable(std::filesystem::path folder, ProductFolderProblem problem);
  static StartupError product_folder_not_made(std::filesystem::path folder, ProductFolderProblem problem,
                                              std::filesystem::path blocking_folder, std::string cause = {});
};

inline constexpr std::string_view kStartupHeadline = "Tovren could not start.";
inline constexpr std::string_view kStartupCaption = "Tovren could not start";
inline constexpr std::string_view kLocationUnavailableText =
    "The workspace folder in the local application-data folder could not be prepared.";
inline constexpr std::string_view kHostStartFailedText = "The desktop host could not start.";
inline constexpr std::string_view kPathMustBeAbsoluteText = "The workspace database path must be absolute";

// The message: the kind's first line, then one cause line per cause. A
// product folder that cannot serve (or the folder that keeps it from being
// made or used) is named in the first line, between double quotes, and the
// second line says what to do about it, its example command quoting every
// folder as one shell word; a folder that cannot be made for another reason
// is named with the system's text as its cause.
std::string startup_error_message(const StartupError& error);

// Shows the message to the user and waits until it is dismissed; empty when
// there is no way to show one (the headless program).
using MessageBoxFn = std::function<void(std::string_view caption, std::string_view message)>;

// Writes the headline and the message to standard error (each followed by a
// line feed), then shows the message box. Does not end the process.
void report_startup_failure(const StartupError& error, const MessageBoxFn& message_box);

}  // namespace tovren::app
