// The stages of the long backup tasks (writing a backup, checking a chosen
// one, restoring it), reported as each begins so the user sees what runs:
// each of them reads and checks the whole workspace more than once, which
// takes seconds on a large one.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace tovren::keys {

enum class BackupStage : std::uint8_t {
  kCheckingWorkspace,  // the live database's integrity check
  kCopying,            // its copy into the package's folder
  kCheckingCopy,       // the copy's integrity check
  kPackaging,          // the package file written
  kReadingBack,        // the written package read back and checked
  kReadingPackage,     // a chosen package's database copied out of it
  kOpening,            // its data key unwrapped with the secret
  kCheckingPackage,    // its database checked under the key
  kCheckingAgain,      // the check made once more before the counts
  kSafetyBackup,       // the safety copy of the current data
  kStaging,            // the restored file set prepared beside the workspace
  kReplacing,          // the current files replaced by the restored ones
  kOpeningRestored,    // the restored workspace opened
};

// The stage's name in the progress event.
constexpr std::string_view backup_stage_name(BackupStage stage) noexcept {
  switch (stage) {
    case BackupStage::kCheckingWorkspace: return "checking-workspace";
    case BackupStage::kCopying: return "copying";
    case BackupStage::kCheckingCopy: return "checking-copy";
    case BackupStage::kPackaging: return "packaging";
    case BackupStage::kReadingBack: return "reading-back";
    case BackupStage::kReadingPackage: return "reading-package";
    case BackupStage::kOpening: return "opening";
    case BackupStage::kCheckingPackage: return "checking-package";
    case BackupStage::kCheckingAgain: return "checking-again";
    case BackupStage::kSafetyBackup: return "safety-backup";
    case BackupStage::kStaging: return "staging";
    case BackupStage::kReplacing: return "replacing";
    case BackupStage::kOpeningRestored: return "opening-restored";
  }
  return "";
}

// Told of each stage as it begins; empty: nobody is told. Called on the
// task's own thread; it must not fail the work.
using BackupProgress = std::function<void(BackupStage)>;

inline void report_stage(const BackupProgress& progress, BackupStage stage) {
  if (progress) progress(stage);
}

}  // namespace tovren::keys
