// The process-wide update state: the status the user interface shows, the
// downloaded package waiting for installation, the download generation that
// lets a cancelled download's late results be dropped, and the running
// download's abort hook. One lock guards it all; it is held only for short
// steps, and every hook or installer runs after it is released. Lock
// poisoning is ignored: later operations use the state as it was left.
//
// This holds what the gateway, the window close and the exit need; the check
// and the download join with the update backend.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tovren::app {

enum class UpdatePhase : std::uint8_t {
  Idle = 0,
  Checking = 1,
  UpToDate = 2,
  Available = 3,
  Downloading = 4,
  Ready = 5,
  InstallPending = 6,
  Failed = 7,
};

// Error codes as bytes; any other value serialises as null.
namespace update_code {
inline constexpr std::uint8_t kOffline = 0;
inline constexpr std::uint8_t kServer = 1;
inline constexpr std::uint8_t kSignature = 2;
inline constexpr std::uint8_t kDownload = 3;
inline constexpr std::uint8_t kBusy = 4;
inline constexpr std::uint8_t kInstall = 5;
inline constexpr std::uint8_t kUnknown = 6;
}  // namespace update_code

struct UpdateInfo {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
};

struct UpdateStatus {
  std::string current_version = "1.0.0";
  std::optional<std::string> last_checked_at;
  UpdatePhase phase = UpdatePhase::Idle;
  std::optional<UpdateInfo> info;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::optional<std::uint8_t> code;
  bool dismissed = false;
};

// The camelCase status object: currentVersion, lastCheckedAt, phase, info,
// received, total, code, dismissed, in this order.
json::Json update_status_json(const UpdateStatus& status);
std::string_view update_phase_text(UpdatePhase phase) noexcept;

// Hands a downloaded package to the system's installer; false when it could
// not be started.
using PendingInstaller = std::function<bool(std::vector<std::uint8_t> package)>;

class UpdateService {
 public:
  UpdateService() = default;
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  UpdateStatus status() const;
  // Checking, downloading, ready or install pending.
  bool is_busy() const;
  void set_current_version(std::string version);

  // In idle, available, downloading or failed: advances the generation, drops
  // the package, clears code, sets dismissed, idle, received 0, total null.
  // In every phase takes the abort hook out and triggers it after the lock is
  // released. Answers the status copied under the lock.
  UpdateStatus cancel();

  // Only in ready: install pending (code cleared) when `idle`, else code BUSY.
  // Answers the status and whether the phase moved to install pending.
  std::pair<UpdateStatus, bool> request_install(bool idle);
  // Install pending back to ready with code INSTALL (the close request could
  // not be delivered).
  void revert_install();
  // Install pending back to ready with code BUSY (a close that cannot
  // proceed withdraws the install).
  void withdraw_install();

  // With the session closed, in install pending with an installer and a
  // package: takes both out, sets idle and answers them. Otherwise nothing.
  std::optional<std::pair<PendingInstaller, std::vector<std::uint8_t>>> take_install_package(bool session_closed);

  // Used by the download path (and tests): replaces the status and the
  // downloaded package; the installer and the abort hook of a running
  // download.
  void set_state(UpdateStatus status, std::optional<std::vector<std::uint8_t>> package);
  void set_installer(PendingInstaller installer);
  void set_abort_hook(std::function<void()> hook);
  std::uint64_t generation() const;

 private:
  mutable std::mutex mutex_;
  UpdateStatus status_;
  std::uint64_t generation_ = 0;
  std::optional<std::vector<std::uint8_t>> package_;
  PendingInstaller installer_;
  std::function<void()> abort_hook_;
};

}  // namespace tovren::app
