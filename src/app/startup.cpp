// The start-up sequence.
#include "app/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/command_gateway.h"
#include "platform/app_data.h"
#include "platform/file_status.h"
#include "platform/file_system.h"
#include "platform/owner_only.h"
#include "platform/platform_error.h"
#include "platform/thread.h"

namespace tovren::app {
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;
constexpr std::chrono::milliseconds kStartupUpdateCheckDelay{15'000};

// A folder on the way to the product folder that exists but is not a folder
// (following links: an existing ancestor may be a link to a folder, as a
// user's home often is), or the product folder itself as a link or anything
// but a folder: named, with what to do.
std::optional<StartupError> wrong_kind(const std::filesystem::path& folder, bool own) {
  if (own) {
    auto status = platform::status_no_follow(folder);
    if (!status) return std::nullopt;
    if (status->type == platform::FileType::kSymlink) {
      return StartupError::product_folder_unusable(folder, ProductFolderProblem::Link);
    }
    if (status->type != platform::FileType::kDirectory) {
      return StartupError::product_folder_unusable(folder, ProductFolderProblem::NotAFolder);
    }
    return std::nullopt;
  }
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (error || !std::filesystem::exists(status) || std::filesystem::is_directory(status)) return std::nullopt;
  return StartupError::product_folder_unusable(folder, ProductFolderProblem::NotAFolder);
}

// Why `folder` could not be made in its parent: a parent the user may not
// write to names that parent (the user's own, or another user's); anything
// else names the product folder with the system's text.
StartupError not_made(const std::filesystem::path& product, const std::filesystem::path& folder,
                      const platform::PlatformError& failure) {
  const std::filesystem::path parent = folder.parent_path();
  auto writable = platform::can_write_into(parent);
  if (writable && !*writable) {
    auto status = platform::status_following(parent);
    const bool own = status && platform::is_owned_by_effective_user(*status);
    return StartupError::product_folder_not_made(
        product, own ? ProductFolderProblem::ParentNotWritable : ProductFolderProblem::ParentOwnedByAnotherUser,
        parent);
  }
  return StartupError::product_folder_not_made(product, ProductFolderProblem::CannotBeMade, {},
                                               platform::system_error_text(failure));
}

// Creates the product folder and its missing ancestors, a new level 0700.
// What keeps it from being made, or a product folder that is a link or not
// a folder, is named.
std::optional<StartupError> make_product_folder(platform::FileSystem& fs, const std::filesystem::path& product) {
  std::filesystem::path current;
  for (const auto& part : product) {
    current /= part;
    if (current == current.root_path() || current.empty()) continue;
    const bool own = current == product;
    if (auto wrong = wrong_kind(current, own)) return wrong;
    std::error_code error;
    if (own ? platform::status_no_follow(current).has_value() : std::filesystem::is_directory(current, error)) {
      continue;
    }
    auto created = fs.create_directory(current);
    if (created) continue;
    if (created.error().kind == platform::PlatformErrorKind::kExists) {
      if (auto wrong = wrong_kind(current, own)) return wrong;
      continue;
    }
    return not_made(product, current, created.error());
  }
  return std::nullopt;
}

bool is_plain_folder(const std::filesystem::path& folder, bool may_be_missing) {
  auto status = platform::status_no_follow(folder);
  if (!status) return may_be_missing && status.error().kind == platform::PlatformErrorKind::kNotFound;
  return status->type == platform::FileType::kDirectory;
}

// The product folder, which exists by now, can serve: it is the user's own,
// the user may write to it and nobody else may; other bits (a copy's 0755)
// are taken away. Every later step makes its files there, so one that cannot
// serve stops the program here with its name, instead of every command
// failing later.
std::optional<StartupError> check_product_folder(const std::filesystem::path& folder) {
  auto verdict = platform::keep_product_folder_usable(folder);
  if (!verdict) return StartupError::location_unavailable();
  const auto refused = [&folder](ProductFolderProblem problem) {
    return StartupError::product_folder_unusable(folder, problem);
  };
  switch (*verdict) {
    case platform::OwnerOnlyVerdict::kOwnerOnly:
    case platform::OwnerOnlyVerdict::kMadeOwnerOnly:
      return std::nullopt;
    case platform::OwnerOnlyVerdict::kNotOfItsKind:
      return refused(ProductFolderProblem::NotAFolder);
    case platform::OwnerOnlyVerdict::kLink:
      return refused(ProductFolderProblem::Link);
    case platform::OwnerOnlyVerdict::kNotWritable:
      return refused(ProductFolderProblem::NotWritable);
    case platform::OwnerOnlyVerdict::kOwnedByAnotherUser:
      return refused(ProductFolderProblem::OwnedByAnotherUser);
    case platform::OwnerOnlyVerdict::kWritableByOthers:
      return refused(ProductFolderProblem::WritableByOthers);
  }
  return std::nullopt;
}

// The location of the workspace in the local application-data folder `root`.
WorkspaceLocation location_in(const std::filesystem::path& root) {
  WorkspaceLocation location;
  location.app_data_root = root;
  location.product_folder = root / platform::kProductFolderName;
  location.workspace_folder = location.product_folder / "workspace";
  location.database_path = location.workspace_folder / "workspace.db";
  return location;
}

// Whether the product folder of `location`, and the deepest paths the program
// makes in it, fit in a path.
bool fits_in_paths(const StartupPorts& ports, const WorkspaceLocation& location) {
  if (location.product_folder.native().size() >= platform::kMaxPathBytes) return false;
  if (ports.deepest_product_paths) {
    for (const std::filesystem::path& deepest : ports.deepest_product_paths(location.product_folder)) {
      if (deepest.native().size() >= platform::kMaxPathBytes) return false;
    }
  }
  return true;
}

}  // namespace

bool verify_workspace_dir_chain(const std::filesystem::path& database_path) {
  const auto workspace_folder = database_path.parent_path();
  const auto product_folder = workspace_folder.parent_path();
  return is_plain_folder(product_folder, false) && is_plain_folder(workspace_folder, true);
}

bool workspace_files_present(const std::filesystem::path& database_path) {
  if (platform::status_no_follow(database_path)) return true;
  return static_cast<bool>(platform::status_no_follow(database_path.parent_path() / "workspace.keymeta"));
}

StartupPorts default_startup_ports() {
  StartupPorts ports;
  ports.environment = platform::process_environment();
  ports.file_system = &platform::real_file_system();
  ports.verify_workspace_dir_chain = &verify_workspace_dir_chain;
  // The programs replace this with the sweep of the key maintenance layer
  // (commands/startup_ports.h); the host alone has nothing to sweep.
  ports.sweep_appdata = [](const std::filesystem::path&, const std::filesystem::path&) { return true; };
  return ports;
}

AppContext build_app_context_on_thread() {
  std::optional<std::expected<AppContext, AppContextError>> result;
  auto thread = platform::Thread::start("app-context", kContextStackBytes, [&result] {
    result = generate_app_context();
  });
  if (!thread) {
    std::fputs("Tovren: unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  thread->join();
  if (!result || !*result) {
    std::fputs("Tovren: the generated application context failed during creation.\n", stderr);
    std::exit(101);
  }
  return std::move(**result);
}

std::expected<std::shared_ptr<Application>, StartupError> start_application(const StartupPorts& ports,
                                                                           const CommandTables& tables) {
  auto given = platform::resolve_app_data_root(ports.environment);
  if (!given || given->empty()) return std::unexpected(StartupError::location_unavailable());
  // A relative LOCALAPPDATA names no folder of its own: it is refused by its
  // path before anything is made relative to the folder the program runs in.
  const WorkspaceLocation given_location = location_in(*given);
  if (!given->is_absolute()) return std::unexpected(StartupError::path_not_absolute(given_location.database_path));

  // A folder too deep for the program's own files stops it here, before it
  // makes anything: every later step would fail on a name too long.
  if (!fits_in_paths(ports, given_location)) return std::unexpected(StartupError::location_unavailable());

  // Only the product folder is made here; the workspace folder is made when
  // a workspace is created.
  if (auto unmade = make_product_folder(*ports.file_system, given_location.product_folder)) {
    return std::unexpected(std::move(*unmade));
  }
  // The data folder exists now: from here on it is named by its canonical
  // path, as every later reader of the environment resolves it, so that a
  // link above the product folder (or "." and ".." in the variable) is
  // followed once and never met again by the checks that refuse links.
  auto root = platform::resolve_app_data_root(ports.environment);
  if (!root || root->empty()) return std::unexpected(StartupError::location_unavailable());
  WorkspaceLocation location = location_in(*root);
  if (!fits_in_paths(ports, location)) return std::unexpected(StartupError::location_unavailable());
  if (platform::status_no_follow(location.product_folder)) {
    if (auto unusable = check_product_folder(location.product_folder)) return std::unexpected(std::move(*unusable));
    // A workspace folder that is a link or not a folder is named too.
    if (auto wrong = wrong_kind(location.workspace_folder, true)) return std::unexpected(std::move(*wrong));
    if (!ports.verify_workspace_dir_chain(location.database_path)) {
      return std::unexpected(StartupError::location_unavailable());
    }
    auto root_again = platform::resolve_app_data_root(ports.environment);
    if (!root_again || root_again->empty()) return std::unexpected(StartupError::location_unavailable());
    if (!ports.sweep_appdata(location.database_path, *root_again)) {
      return std::unexpected(StartupError::location_unavailable());
    }
  }
  const bool present = workspace_files_present(location.database_path);

  AppContext context = build_app_context_on_thread();
  if (ports.updater) context.updater = *ports.updater;
  auto app = std::make_shared<Application>(std::move(context), std::move(location), present,
                                           std::make_unique<Runtime>(ports.runtime));
  app->install_gateway(std::make_unique<CommandGateway>(CommandDispatcher(tables.secure), app->session_controller(),
                                                        CommandDispatcher(tables.main), tables.update));
  return app;
}

void on_setup(const std::shared_ptr<Application>& app, const platform::EnvironmentReader& environment,
              std::function<void(const std::shared_ptr<Application>&)> startup_update_check) {
  app->update_service()->set_current_version(app->context().version);
  const auto disabled = environment("TOVREN_UPDATER_DISABLED");
  if (disabled && *disabled == "1") return;
  if (!startup_update_check) return;
  std::weak_ptr<Application> weak = app;
  app->start_delayed_task("update-check", kStartupUpdateCheckDelay,
                          [weak, check = std::move(startup_update_check)] {
                            if (auto strong = weak.lock()) {
                              strong->runtime().spawn([strong, check] { check(strong); });
                            }
                          });
}

}  // namespace tovren::app
