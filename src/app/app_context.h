// The configuration compiled into the program: identity, the one main window,
// the content-security policy of the served pages, the shell commands the page
// may use, the updater's settings and the embedded web assets. There is no
// configuration file.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/asset_table.h"

namespace tovren::app {

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; style-src 'self' 'unsafe-inline'; connect-src 'self' ipc: http://ipc.localhost";

struct MainWindowConfig {
  std::string label;
  std::string page;  // the embedded page the window shows
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// The updater's settings: the address of the release manifest, the minisign
// public key every package must verify against (the base64 text of the
// two-line public-key file) and the program that installs a package that is
// not an AppImage (given the package's path). Build settings
// (TOVREN_UPDATE_ENDPOINT, TOVREN_UPDATE_PUBLIC_KEY,
// TOVREN_UPDATE_INSTALL_COMMAND); all empty unless the build sets them, and
// then every check fails with SERVER. No address or key is built in.
struct UpdaterConfig {
  std::string endpoint;
  std::string public_key;
  std::string install_command;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  std::string description;
  MainWindowConfig window;
  std::string content_security_policy;
  // The shell's own commands the main window may invoke; every other one is
  // denied.
  std::vector<std::string> permissions;
  UpdaterConfig updater;
  std::span<const platform::shell::EmbeddedAsset> assets;
};

struct AppContextError {
  std::string message;
};

// Builds the compiled-in context. Needs a deep stack in its full form (it
// expands the asset table): start-up runs it on a thread with 8 MiB.
std::expected<AppContext, AppContextError> generate_app_context();

// The embedded asset table (generated from the web application's build).
std::span<const platform::shell::EmbeddedAsset> embedded_assets();

}  // namespace tovren::app
