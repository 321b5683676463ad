// The update command bodies started by the gateway ("update_check" and
// "update_download"; the other three the gateway answers itself), the
// start-up update check, and the updater built from the application's
// settings for each check. Every body answers its request exactly once with
// the update status JSON; refusals are not errors.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "app/command_request.h"
#include "infrastructure/update/update_backend.h"

namespace tovren::app {
class Application;
class ShellPort;
}  // namespace tovren::app

namespace tovren::commands {

inline constexpr std::string_view kUpdateProgressEvent = "update-progress";
inline constexpr std::chrono::milliseconds kProgressSpacing{100};

// The updater for one check: the application's updater settings and
// version, this build's platform key, and the installer port (the running
// AppImage named by APPIMAGE, the install command, the system temporary
// folder).
std::unique_ptr<update::UpdateBackend> make_update_backend(const app::Application& app);

// Runs the check on a blocking thread and answers the status after it.
void update_check(app::CommandRequest request);
// Starts a download unless the service refuses one (then answers the status
// at once), waits for it to end on a blocking thread, and answers the status
// after it; progress goes out as "update-progress" events.
void update_download(app::CommandRequest request);

// The start-up check, started 15 seconds after set-up: nothing unless the
// phase is idle and no update was dismissed; a failed check writes
// "Tovren: automatic update check unavailable." on standard error, unless
// the build has no update server (its check always fails; nothing is said).
void run_startup_update_check(const std::shared_ptr<app::Application>& app);

// One download's progress events: the first always, then at most one per
// 100 ms (an event that comes sooner is skipped). Emitted with the update
// service's lock held, so it never calls back into the service.
class ProgressEmitter {
 public:
  explicit ProgressEmitter(std::shared_ptr<app::ShellPort> shell) : shell_(std::move(shell)) {}
  void emit(std::uint64_t received, std::optional<std::uint64_t> total);

 private:
  std::shared_ptr<app::ShellPort> shell_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace tovren::commands
