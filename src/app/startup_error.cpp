// Message composition and report of a start-up failure.
#include "app/startup_error.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace tovren::app {
namespace {

// Turns the failure that stopped start-up into text for the user. The factories fill in a kind and
// the fields that go with it; startup_error_message later switches on that kind and reads the same
// fields, handing folder problems to product_folder_message. report_startup_failure then writes
// the text to standard error and, if it was given one, to a message box. A factory and the message
// case for its kind therefore have to change together.
constexpr std::string_view kCausePrefix = "\nCause: ";

// `text` as one word of a shell command: in single quotes, where nothing is
// expanded, each single quote of it closed, escaped and opened again. The
// suggested commands are pasted into a terminal, some with sudo: whatever a
// folder's name holds ($(…), `…`, quotes) stays part of the name.
std::string shell_word(std::string_view text) {
  // A folder named it's becomes 'it'\''s', and an empty text becomes '', which the shell still
  // counts as one word.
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

// For the sentences the user reads: the name is not escaped here, so the suggested commands take
// shell_word instead.
std::string in_quotes(const std::filesystem::path& folder) { return "\"" + folder.string() + "\""; }

std::string product_folder_message(const StartupError& error) {
  const std::filesystem::path& folder = error.product_folder;
  const std::string quoted = in_quotes(folder);
  const std::string word = shell_word(folder.string());
  switch (error.problem) {
    case ProductFolderProblem::NotWritable:
      return "Tovren cannot write to the folder where it keeps its data, " + quoted +
             ".\nGive your user write access to that folder (for example: chmod 700 " + word +
             "), then start Tovren again.";
    // The user's own shell expands "$USER" before sudo runs, so it names the user and not root.
    case ProductFolderProblem::OwnedByAnotherUser:
      return "The folder where Tovren keeps its data, " + quoted +
             ", belongs to another user.\nGive that folder and everything in it to your user (for example: "
             "sudo chown -R \"$USER\" " +
             word + "), then start Tovren again.";
    case ProductFolderProblem::WritableByOthers:
      return "Other users can write to the folder where Tovren keeps its data, " + quoted +
             ".\nTake their write access away (for example: chmod -R go-w " + word +
             "), then start Tovren again.";
    // The order matters: the target is read while the link still exists, and && stops the command
    // before rm when it cannot be resolved. rm then removes the link alone, which frees its name
    // for mv.
    case ProductFolderProblem::Link:
      // The link's target is read into a variable by the shell: no text of
      // it ever stands in the command.
      return "A folder where Tovren keeps its data, " + quoted +
             ", is a link to another place, and Tovren does not follow links it did not make.\nPut the folder it "
             "points to in the link's place (for example: target=\"$(readlink -f -- " +
             word + ")\" && rm -- " + word + " && mv -- \"$target\" " + word + "), then start Tovren again.";
    // The suffix is added before quoting, so it stays in the same word: /a/b is moved to
    // '/a/b.moved'.
    case ProductFolderProblem::NotAFolder:
      return "A folder where Tovren keeps its data, " + quoted +
             ", is not a folder.\nMove what is there out of the way (for example: mv -- " + word + " " +
             shell_word(folder.string() + ".moved") + "), then start Tovren again.";
    // Making an entry in a folder takes both write and search permission, hence u+wx; the other
    // bits stay as they are.
    case ProductFolderProblem::ParentNotWritable:
      return "Tovren cannot make the folder where it keeps its data, " + quoted +
             ", because it cannot write to the folder " + in_quotes(error.blocking_folder) +
             ".\nGive your user write access to that folder (for example: chmod u+wx " +
             shell_word(error.blocking_folder.string()) + "), then start Tovren again.";
    // The command makes the product folder itself, owned by the user, and leaves the other user's
    // parent folder unchanged.
    case ProductFolderProblem::ParentOwnedByAnotherUser:
      return "Tovren cannot make the folder where it keeps its data, " + quoted + ", because the folder " +
             in_quotes(error.blocking_folder) +
             " belongs to another user.\nMake the folder for your user (for example: sudo install -d -o \"$USER\" "
             "-m 700 " +
             word + "), then start Tovren again.";
    case ProductFolderProblem::CannotBeMade:
      return "Tovren could not make the folder where it keeps its data, " + quoted + "." + std::string(kCausePrefix) +
             error.cause;
  }
  // Reached only by a value that matches no case above; the message is then empty.
  return {};
}

}  // namespace

// Sets no field, so its message depends on the default kind of StartupError.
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

StartupError StartupError::product_folder_not_made(std::filesystem::path folder, ProductFolderProblem problem,
                                                   std::filesystem::path blocking_folder, std::string cause) {
  // Shares the kind ProductFolderUnusable with the other factory; the problem alone selects the
  // text.
  StartupError error = product_folder_unusable(std::move(folder), problem);
  error.blocking_folder = std::move(blocking_folder);
  error.cause = std::move(cause);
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
      message = product_folder_message(error);
      break;
    case StartupErrorKind::HostStartFailed:
      message = kHostStartFailedText;
      // The chain's order is kept: "a", "b" gives "\nCause: a\nCause: b", and an empty chain
      // leaves the fixed sentence alone.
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
  // Written and flushed before the message box, so the text is already out if the box waits for
  // the user.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  if (message_box) message_box(kStartupCaption, message);
}

}  // namespace tovren::app
