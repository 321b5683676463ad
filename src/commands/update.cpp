// The update command bodies, the start-up check and the updater they use.
#include "commands/update.h"

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "app/application.h"
#include "infrastructure/update/release_manifest.h"
#include "platform/environment.h"
#include "platform/file_system.h"

namespace tovren::commands {
namespace {

// Runs one download to its end on the calling thread and records one of three outcomes with the
// service, under the start's generation: a payload, an error code or an abandonment.
// update_download reads the status as soon as this returns, so every path has to record its
// outcome first, a throwing download included.
void run_download(app::Application& app, app::UpdateService::DownloadStart start) {
  app::UpdateService& service = *app.update_service();
  // Shared because the hook handed to the service keeps its own reference, so the flag stays valid
  // even if the hook outlives this call.
  auto abort = std::make_shared<update::AbortFlag>();
  // A cancel between the start and this call triggers the hook at once, so
  // the download below ends before it fetches anything.
  service.attach_download_abort(start.generation, [abort] { abort->request(); });
  ProgressEmitter emitter(app.shell());
  const auto sink = [&service, &emitter, generation = start.generation](std::uint64_t received,
                                                                       std::optional<std::uint64_t> total) {
    service.record_download_progress(generation, received, total,
                                     [&emitter](std::uint64_t r, std::optional<std::uint64_t> t) { emitter.emit(r, t); });
  };
  std::optional<update::DownloadResult> result;
  try {
    if (!abort->requested()) result = start.update->download(sink, *abort);
  } catch (...) {
    result.reset();  // the download's panic: no result
  }
  // Reached when a cancel came before the download, when the download threw, or when it failed
  // without an error code. The later branches dereference the result and its error, so this test
  // must come before them.
  if (!result || (!*result && !result->error())) {
    service.abandon_download(start.generation);
    return;
  }
  if (*result) {
    service.finish_download(start.generation, std::move(**result));
  } else {
    service.finish_download(start.generation, std::unexpected(static_cast<std::uint8_t>(*result->error())));
  }
}

}  // namespace

// Spacing is measured from the last event let through, not from the last call. With calls at 0,
// 60, 100 and 150 ms, those at 0 and 100 go out and the other two are skipped. A skipped count is
// not sent later, so a listener may never see the final one.
void ProgressEmitter::emit(std::uint64_t received, std::optional<std::uint64_t> total) {
  const auto now = std::chrono::steady_clock::now();
  if (last_ && now - *last_ < kProgressSpacing) return;
  // Set before the shell is tried, so an event that fails to go out still uses up its interval.
  last_ = now;
  if (!shell_) return;
  json::Json payload = json::Json::object();
  payload["received"] = received;
  // Null means the size is unknown; a known total of 0 is sent as 0.
  payload["total"] = total ? json::Json(*total) : json::Json(nullptr);
  try {
    shell_->emit_event(kUpdateProgressEvent, payload);
  } catch (...) {
    // A progress event that cannot be delivered is dropped.
  }
}

std::unique_ptr<update::UpdateBackend> make_update_backend(const app::Application& app) {
  const app::UpdaterConfig& config = app.context().updater;
  update::UpdaterSettings settings;
  settings.endpoint = config.endpoint;
  settings.public_key = config.public_key;
  settings.current_version = app.update_service()->status().current_version;
  settings.target = std::string(update::release_target());

  update::InstallerSettings installer;
  // An empty APPIMAGE counts as unset, which leaves running_appimage without a value.
  if (auto appimage = platform::read_process_environment("APPIMAGE"); appimage && !appimage->empty()) {
    installer.running_appimage = std::filesystem::path(*appimage);
  }
  installer.install_command = config.install_command;
  // With an error_code the lookup reports failure instead of throwing, so a missing temporary
  // folder falls back to /tmp.
  std::error_code error;
  installer.temp_folder = std::filesystem::temp_directory_path(error);
  if (error) installer.temp_folder = "/tmp";
  return std::make_unique<update::UpdaterBackend>(
      std::move(settings),
      std::make_shared<update::SystemPackageInstaller>(platform::real_file_system(), std::move(installer)));
}

void update_check(app::CommandRequest request) {
  // Copied before the request is moved from, since the refused path below still needs the
  // application.
  auto app = request.app;
  auto shared = std::make_shared<app::CommandRequest>(std::move(request));
  const bool started = app->runtime().spawn_blocking([shared] {
    auto backend = make_update_backend(*shared->app);
    shared->responder.resolve(app::update_status_json(shared->app->update_service()->check(*backend)));
  });
  if (!started) shared->responder.resolve(app::update_status_json(app->update_service()->status()));
}

void update_download(app::CommandRequest request) {
  auto app = request.app;
  auto start = app->update_service()->begin_download();
  if (!start) {
    request.responder.resolve(app::update_status_json(app->update_service()->status()));
    return;
  }
  auto shared = std::make_shared<app::CommandRequest>(std::move(request));
  // Taken before start moves into the closure; a refused spawn needs it to abandon the right
  // download.
  const auto generation = start->generation;
  const bool started = app->runtime().spawn_blocking([shared, start = std::move(*start)]() mutable {
    run_download(*shared->app, std::move(start));
    shared->responder.resolve(app::update_status_json(shared->app->update_service()->status()));
  });
  // begin_download has already succeeded here, so the download is abandoned before the status is
  // read for the answer.
  if (!started) {
    app->update_service()->abandon_download(generation);
    shared->responder.resolve(app::update_status_json(app->update_service()->status()));
  }
}

// The check runs on the calling thread, which is blocked until it ends.
void run_startup_update_check(const std::shared_ptr<app::Application>& app) {
  app::UpdateService& service = *app->update_service();
  if (service.status().phase != app::UpdatePhase::Idle) return;
  if (service.status().dismissed) return;
  auto backend = make_update_backend(*app);
  // A build without an update server cannot but fail the check: the status
  // says so to whoever asks, and the terminal hears nothing of it.
  const bool configured = !app->context().updater.endpoint.empty();
  if (service.check(*backend).phase == app::UpdatePhase::Failed && configured) {
    std::fputs("Tovren: automatic update check unavailable.\n", stderr);
  }
}

}  // namespace tovren::commands
