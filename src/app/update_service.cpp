// The update state's operations.
#include "app/update_service.h"

#include <array>
#include <nlohmann/json.hpp>

#include "base/timestamp.h"

namespace tovren::app {
namespace {

// Takes one update from check through download to installation, where the package is handed out
// once, after the session has closed. The backend's check runs outside the lock; meanwhile the
// phase checking keeps a second check or a download from starting. A running download reports with
// the generation number that begin_download gave it, and its progress, result or abandonment
// counts only while that number is current and the phase is still downloading. Abort hooks are
// called only after the lock is released.
constexpr std::array<std::string_view, 8> kPhaseTexts = {"idle",        "checking", "upToDate", "available",
                                                         "downloading", "ready",    "installPending", "failed"};

bool busy_phase(UpdatePhase phase) {
  return phase == UpdatePhase::Checking || phase == UpdatePhase::Downloading || phase == UpdatePhase::Ready ||
         phase == UpdatePhase::InstallPending;
}

// Checking, up to date, ready and install pending are left out: cancel then leaves status, package
// and generation as they are.
bool cancellable(UpdatePhase phase) {
  return phase == UpdatePhase::Idle || phase == UpdatePhase::Available || phase == UpdatePhase::Downloading ||
         phase == UpdatePhase::Failed;
}

}  // namespace

// The ordinal is the index into the table, so the order of the texts must follow the enum: Ready
// is 5 and finds "ready". A value of 8 or more gives "idle".
std::string_view update_phase_text(UpdatePhase phase) noexcept {
  const auto index = static_cast<std::size_t>(phase);
  return index < kPhaseTexts.size() ? kPhaseTexts[index] : kPhaseTexts[0];
}

std::string last_checked_text(std::int64_t unix_ms) {
  // Offset 0 makes the text UTC; its first 19 characters, as in 2025-01-31T08:15:42, end at the
  // seconds, so whatever follows them is cut off before the Z.
  return format_timestamp_with_offset(unix_ms, 0).substr(0, 19) + "Z";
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
  const std::string_view code =
      status.code ? update::update_error_code_text(static_cast<update::UpdateErrorCode>(*status.code)) : "";
  out["code"] = code.empty() ? json::Json(nullptr) : json::Json(std::string(code));
  out["dismissed"] = status.dismissed;
  return out;
}

UpdateService::UpdateService(Clock clock) : clock_(std::move(clock)) {
  // An empty function passed in is replaced too; calling it would throw in the middle of check and
  // leave the phase at checking.
  if (!clock_) clock_ = platform::now_with_local_offset;
}

UpdateStatus UpdateService::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

bool UpdateService::is_busy() const {
  std::lock_guard lock(mutex_);
  return busy_phase(status_.phase);
}

void UpdateService::set_current_version(std::string version) {
  std::lock_guard lock(mutex_);
  status_.current_version = std::move(version);
}

UpdateStatus UpdateService::check(update::UpdateBackend& backend) {
  {
    std::lock_guard lock(mutex_);
    // Test and change happen under one lock, so of two checks started together only one reaches
    // the backend.
    if (busy_phase(status_.phase)) return status_;
    status_.phase = UpdatePhase::Checking;
    status_.code.reset();
  }
  update::UpdateCheckOutcome outcome;
  // An exception must become an outcome: leaving here with the phase at checking would keep the
  // service busy and refuse later checks and downloads.
  try {
    outcome = backend.check();
  } catch (...) {
    outcome = update::UpdateCheckOutcome::failed(update::UpdateErrorCode::Unknown);
  }
  std::lock_guard lock(mutex_);
  package_.reset();
  status_.received = 0;
  status_.total.reset();
  if (outcome.kind == update::UpdateCheckOutcome::Kind::Failed) {
    status_.phase = UpdatePhase::Failed;
    status_.code = static_cast<std::uint8_t>(outcome.code);
    return status_;
  }
  if (auto reading = clock_()) status_.last_checked_at = last_checked_text(reading->unix_ms);
  if (outcome.kind == update::UpdateCheckOutcome::Kind::UpToDate) {
    status_.info.reset();
    pending_.reset();
    status_.phase = UpdatePhase::UpToDate;
  } else {
    status_.info = std::move(outcome.info);
    pending_ = std::move(outcome.handle);
    status_.phase = UpdatePhase::Available;
  }
  return status_;
}

std::optional<UpdateService::DownloadStart> UpdateService::begin_download() {
  std::lock_guard lock(mutex_);
  const auto phase = status_.phase;
  // Idle is allowed because cancel keeps pending_: a cancelled update can be downloaded again
  // without a new check.
  if ((phase != UpdatePhase::Idle && phase != UpdatePhase::Available && phase != UpdatePhase::Failed) || !pending_) {
    return std::nullopt;
  }
  ++generation_;
  status_.phase = UpdatePhase::Downloading;
  status_.code.reset();
  status_.received = 0;
  status_.total.reset();
  package_.reset();
  return DownloadStart{generation_, pending_};
}

// The hook comes after begin_download, so a cancel can fall in between. Example: the download
// starts as generation 3, cancel makes it 4, and the hook attached for 3 is called at once,
// although cancel itself found no hook to call.
void UpdateService::attach_download_abort(std::uint64_t generation, AbortHook hook) {
  AbortHook released;
  {
    std::lock_guard lock(mutex_);
    if (generation_ == generation && status_.phase == UpdatePhase::Downloading) {
      released = std::exchange(abort_hook_, std::move(hook));  // the old one is dropped, not triggered
      // A moved-from std::function has an unspecified state; without this line the stored hook
      // might also be called below.
      hook = nullptr;
    }
  }
  released = nullptr;
  if (hook) hook();
}

bool UpdateService::record_download_progress(
    std::uint64_t generation, std::uint64_t received, std::optional<std::uint64_t> total,
    const std::function<void(std::uint64_t, std::optional<std::uint64_t>)>& accepted) {
  std::lock_guard lock(mutex_);
  // The phase is tested too, since finishing does not advance the generation: progress that
  // arrives after the result is refused.
  if (generation_ != generation || status_.phase != UpdatePhase::Downloading) return false;
  status_.received = received;
  status_.total = total;
  if (accepted) accepted(received, total);
  return true;
}

void UpdateService::finish_download(std::uint64_t generation,
                                    std::expected<std::vector<std::uint8_t>, std::uint8_t> result) {
  // Declared before the lock and so destroyed after it: whatever the hook owns is freed with the
  // mutex released.
  AbortHook released;
  std::lock_guard lock(mutex_);
  if (generation_ != generation || status_.phase != UpdatePhase::Downloading) return;  // overtaken: dropped
  released = std::move(abort_hook_);
  abort_hook_ = nullptr;
  if (result) {
    package_ = std::move(*result);
    status_.phase = UpdatePhase::Ready;
  } else {
    package_.reset();
    status_.phase = UpdatePhase::Failed;
    status_.code = result.error();
  }
}

void UpdateService::abandon_download(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  // After finish_download the phase is no longer downloading, so a call that follows a normal end
  // changes nothing.
  if (generation_ != generation || status_.phase != UpdatePhase::Downloading) return;
  abort_hook_ = nullptr;
  package_.reset();
  status_.phase = UpdatePhase::Failed;
  status_.code = update_code::kUnknown;
}

UpdateStatus UpdateService::cancel() {
  AbortHook hook;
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
  // The test keeps a late call from turning idle, after the package was taken, back into ready
  // without a package.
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

std::optional<std::pair<UpdateService::PendingUpdate, std::vector<std::uint8_t>>> UpdateService::take_install_package(
    bool session_closed) {
  std::lock_guard lock(mutex_);
  if (!session_closed || status_.phase != UpdatePhase::InstallPending || !pending_ || !package_) return std::nullopt;
  std::vector<std::uint8_t> package = std::move(*package_);
  // Moving the bytes out leaves the optional engaged with a moved-from vector; the reset makes it
  // hold nothing.
  package_.reset();
  status_.phase = UpdatePhase::Idle;
  return std::make_pair(pending_, std::move(package));
}

void UpdateService::set_state(UpdateStatus status, std::optional<std::vector<std::uint8_t>> package,
                              PendingUpdate pending) {
  std::lock_guard lock(mutex_);
  status_ = std::move(status);
  package_ = std::move(package);
  pending_ = std::move(pending);
}

void UpdateService::set_abort_hook(AbortHook hook) {
  std::lock_guard lock(mutex_);
  abort_hook_ = std::move(hook);
}

std::uint64_t UpdateService::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace tovren::app
