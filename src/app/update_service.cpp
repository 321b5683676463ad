// The update state's operations used by the gateway, the close and the exit.
#include "app/update_service.h"

#include <array>
#include <nlohmann/json.hpp>

namespace tovren::app {
namespace {

constexpr std::array<std::string_view, 8> kPhaseTexts = {"idle",        "checking", "upToDate", "available",
                                                         "downloading", "ready",    "installPending", "failed"};
constexpr std::array<std::string_view, 7> kCodeTexts = {"OFFLINE", "SERVER",  "SIGNATURE", "DOWNLOAD",
                                                        "BUSY",    "INSTALL", "UNKNOWN"};

bool cancellable(UpdatePhase phase) {
  return phase == UpdatePhase::Idle || phase == UpdatePhase::Available || phase == UpdatePhase::Downloading ||
         phase == UpdatePhase::Failed;
}

}  // namespace

std::string_view update_phase_text(UpdatePhase phase) noexcept {
  const auto index = static_cast<std::size_t>(phase);
  return index < kPhaseTexts.size() ? kPhaseTexts[index] : kPhaseTexts[0];
}

json::Json update_status_json(const UpdateStatus& status) {
  json::Json out = json::Json::object();
  out["currentVersion"] = status.current_version;
  out["lastCheckedAt"] = status.last_checked_at ? json::Json(*status.last_checked_at) : json::Json(nullptr);
  out["phase"] = std::string(update_phase_text(status.phase));
  if (status.info) {
    json::Json info = json::Json::object();
    info["version"] = status.info->version;
    info["notes"] = status.info->notes ? json::Json(*status.info->notes) : json::Json(nullptr);
    info["pubDate"] = status.info->pub_date ? json::Json(*status.info->pub_date) : json::Json(nullptr);
    out["info"] = std::move(info);
  } else {
    out["info"] = nullptr;
  }
  out["received"] = status.received;
  out["total"] = status.total ? json::Json(*status.total) : json::Json(nullptr);
  if (status.code && *status.code < kCodeTexts.size()) {
    out["code"] = std::string(kCodeTexts[*status.code]);
  } else {
    out["code"] = nullptr;
  }
  out["dismissed"] = status.dismissed;
  return out;
}

UpdateStatus UpdateService::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool UpdateService::is_busy() const {
  std::lock_guard lock(mutex_);
  const auto phase = status_.phase;
  return phase == UpdatePhase::Checking || phase == UpdatePhase::Downloading || phase == UpdatePhase::Ready ||
         phase == UpdatePhase::InstallPending;
}

void UpdateService::set_current_version(std::string version) {
  std::lock_guard lock(mutex_);
  status_.current_version = std::move(version);
}

UpdateStatus UpdateService::cancel() {
  std::function<void()> hook;
  UpdateStatus copy;
  {
    std::lock_guard lock(mutex_);
    if (cancellable(status_.phase)) {
      ++generation_;
      package_.reset();
      status_.code.reset();
      status_.dismissed = true;
      status_.phase = UpdatePhase::Idle;
      status_.received = 0;
      status_.total.reset();
    }
    hook = std::move(abort_hook_);
    abort_hook_ = nullptr;
    copy = status_;
  }
  if (hook) hook();
  return copy;
}

std::pair<UpdateStatus, bool> UpdateService::request_install(bool idle) {
  std::lock_guard lock(mutex_);
  bool moved = false;
  if (status_.phase == UpdatePhase::Ready) {
    if (idle) {
      status_.phase = UpdatePhase::InstallPending;
      status_.code.reset();
      moved = true;
    } else {
      status_.code = update_code::kBusy;
    }
  }
  return {status_, moved};
}

void UpdateService::revert_install() {
  std::lock_guard lock(mutex_);
  if (status_.phase == UpdatePhase::InstallPending) {
    status_.phase = UpdatePhase::Ready;
    status_.code = update_code::kInstall;
  }
}

void UpdateService::withdraw_install() {
  std::lock_guard lock(mutex_);
  if (status_.phase == UpdatePhase::InstallPending) {
    status_.phase = UpdatePhase::Ready;
    status_.code = update_code::kBusy;
  }
}

std::optional<std::pair<PendingInstaller, std::vector<std::uint8_t>>> UpdateService::take_install_package(
    bool session_closed) {
  std::lock_guard lock(mutex_);
  if (!session_closed || status_.phase != UpdatePhase::InstallPending || !installer_ || !package_) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> package = std::move(*package_);
  package_.reset();
  status_.phase = UpdatePhase::Idle;
  return std::make_pair(installer_, std::move(package));
}

void UpdateService::set_state(UpdateStatus status, std::optional<std::vector<std::uint8_t>> package) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
  package_ = std::move(package);
}

void UpdateService::set_installer(PendingInstaller installer) {
  std::lock_guard lock(mutex_);
  installer_ = std::move(installer);
}

void UpdateService::set_abort_hook(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  abort_hook_ = std::move(hook);
}

std::uint64_t UpdateService::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace tovren::app
