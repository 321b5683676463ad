// The compiled-in application configuration.
#include "app/app_context.h"

#include "app/update_settings.h"

namespace tovren::app {

std::expected<AppContext, AppContextError> generate_app_context() {
  AppContext context;
  context.product_name = "Tovren";
  context.version = "1.0.0";
  context.identifier = "com.tovren.app";
  context.package_name = "tovren";
  context.description = "Offline-first desktop auditing of mobile-wallet statement data.";
  context.window = MainWindowConfig{"main", "index.html", "Tovren", 1280, 800, 1024, 680};
  context.content_security_policy = std::string(kContentSecurityPolicy);
  context.permissions = {"plugin:event|listen", "plugin:event|unlisten", "plugin:window|close"};
  context.updater = UpdaterConfig{std::string(kBuildUpdateEndpoint), std::string(kBuildUpdatePublicKey),
                                  std::string(kBuildUpdateInstallCommand)};
  context.assets = embedded_assets();
  if (context.assets.empty()) return std::unexpected(AppContextError{"the embedded asset table is empty"});
  return context;
}

}  // namespace tovren::app
