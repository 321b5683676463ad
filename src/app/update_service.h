// The process-wide update state: the status the user interface shows, the
// update found by the last check that reached a verdict, the downloaded
// package waiting for installation, the download generation that lets a
// cancelled or overtaken download's late results be dropped, and the running
// download's abort hook. One lock guards it all; it is held only for short
// steps, never across a check, a download or an installer, and every hook
// runs after it is released. An exception while it is held leaves the state
// as it was; later operations go on with it.
//
// Invariants: a package is held only in phases ready and install pending; an
// abort hook only while a download runs; info and the pending update are set
// and cleared together by a check that reaches a verdict.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.h"
#include "infrastructure/update/update_backend.h"
#include "platform/clock.h"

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

// Error codes as bytes (the ordinals of update::UpdateErrorCode); any other
// value serialises as null.
namespace update_code {
inline constexpr std::uint8_t kOffline = 0;
inline constexpr std::uint8_t kServer = 1;
inline constexpr std::uint8_t kSignature = 2;
inline constexpr std::uint8_t kDownload = 3;
inline constexpr std::uint8_t kBusy = 4;
inline constexpr std::uint8_t kInstall = 5;
inline constexpr std::uint8_t kUnknown = 6;
}  // namespace update_code

using UpdateInfo = update::UpdateInfo;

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

// Unix milliseconds "2025-01-31T08:15:42Z": UTC, whole seconds.
std::string last_checked_text(std::int64_t unix_ms);

class UpdateService {
 public:
  using Clock = std::function<std::expected<platform::ClockReading, platform::ClockUnavailable>()>;
  using PendingUpdate = std::shared_ptr<const update::UpdateHandle>;
  using AbortHook = std::function<void()>;

  // `clock` gives lastCheckedAt; the default reads the system clock.
  explicit UpdateService(Clock clock = platform::now_with_local_offset);
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  UpdateStatus status() const;
  // Checking, downloading, ready or install pending.
  bool is_busy() const;
  void set_current_version(std::string version);

  // While busy: the status, unchanged, and the backend is not called.
  // Otherwise checking (code cleared) while the backend's check runs with
  // the lock released; then the package is dropped, received 0, total null,
  // and by the outcome: failed with its code (info, pending update and
  // lastCheckedAt kept), up to date (info and pending update cleared) or
  // available (both replaced); a verdict also sets lastCheckedAt when the
  // clock can be read. Answers the status after.
  UpdateStatus check(update::UpdateBackend& backend);

  struct DownloadStart {
    std::uint64_t generation = 0;
    PendingUpdate update;
  };
  // Only in idle, available or failed with a pending update: advances the
  // generation, downloading, code cleared, received 0, total null, package
  // dropped. nullopt (nothing changed) otherwise.
  std::optional<DownloadStart> begin_download();
  // Stores the hook of the download of `generation` while it is still the
  // current download; otherwise triggers it at once (after the lock).
  void attach_download_abort(std::uint64_t generation, AbortHook hook);
  // Records the progress of the current download and, while the lock is
  // still held, calls `accepted` with the same values; false (nothing
  // recorded, nothing called) for an overtaken download. `accepted` must not
  // call back into the service.
  bool record_download_progress(std::uint64_t generation, std::uint64_t received, std::optional<std::uint64_t> total,
                                const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& accepted = {});
  // The current download's result: ready with the package, or failed with
  // the code. An overtaken download's result is dropped.
  void finish_download(std::uint64_t generation, std::expected<std::vector<std::uint8_t>, std::uint8_t> result);
  // A current download that ended without result: failed with UNKNOWN.
  void abandon_download(std::uint64_t generation);

  // In idle, available, downloading or failed: advances the generation, drops
  // the package, clears code, sets dismissed, idle, received 0, total null
  // (info and the pending update stay). In every phase takes the abort hook
  // out and triggers it after the lock is released. Answers the status copied
  // under the lock.
  UpdateStatus cancel();

  // Only in ready: install pending (code cleared) when `idle`, else code BUSY.
  // Answers the status and whether the phase moved to install pending.
  std::pair<UpdateStatus, bool> request_install(bool idle);
  // Install pending back to ready with code INSTALL (the close request could
  // not be delivered).
  void revert_install();
  // Install pending back to ready with code BUSY: the close that the install
  // asked for was refused, so the window stays and the update waits, ready,
  // to be installed later (or left alone).
  void withdraw_install();

  // With the session closed, in install pending with a pending update and a
  // package: takes the package out, sets idle and answers both. Otherwise
  // nothing (the phase stays).
  std::optional<std::pair<PendingUpdate, std::vector<std::uint8_t>>> take_install_package(bool session_closed);

  // For tests: replaces the whole state.
  void set_state(UpdateStatus status, std::optional<std::vector<std::uint8_t>> package, PendingUpdate pending = nullptr);
  void set_abort_hook(AbortHook hook);
  std::uint64_t generation() const;

 private:
  Clock clock_;
  mutable std::mutex mutex_;
  UpdateStatus status_;
  PendingUpdate pending_;
  std::optional<std::vector<std::uint8_t>> package_;
  std::uint64_t generation_ = 0;
  AbortHook abort_hook_;
};

}  // namespace tovren::app
