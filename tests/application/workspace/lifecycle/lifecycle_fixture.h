// A workspace location in a temporary application-data folder, the backend
// and controller over it, an injected monotonic clock, and the cheapest
// Argon2 cost the key slots accept, so that each creation or unlock costs one
// small derivation.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "base/secret.h"
#include "domain/rule_set.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/recovery_kit_state.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "infrastructure/keys/recovery_key.h"
#include "temp_dir.h"

namespace tovren::keys::test {

inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class LifecycleFixture : public ::testing::Test {
 protected:
  void SetUp() override { use_root(temp_.path() / "appdata"); }

  // Points everything at the application-data folder `root`.
  void use_root(const std::filesystem::path& root) {
    root_ = root;
    std::filesystem::create_directories(root_ / "Tovren");
    std::filesystem::permissions(root_ / "Tovren", std::filesystem::perms::owner_all);
    database_ = root_ / "Tovren" / "workspace" / "workspace.db";
    controller_ = app::SessionController::create();
    backend_ = std::make_unique<app::SecurityBackend>(database_, controller_, false);
    env_.environment = [root = root_](std::string_view name) -> std::optional<std::string> {
      if (name == "LOCALAPPDATA") return root.string();
      return std::nullopt;
    };
    env_.clock = [this] { return now_; };
    env_.creation_argon2 = Argon2Settings{19456, 2, 1};
  }

  void advance(std::chrono::milliseconds by) { now_ += by; }

  // A workspace created once per test program under kTemplatePassword and
  // then locked: its whole application-data folder, copied into this test's
  // folder (which becomes the current root).
  static constexpr std::string_view kTemplatePassword = "correct horse";
  struct Template {
    tovren::testing::TempDir dir;
    std::string recovery_key;  // the 30 characters
  };
  // Removed when the program ends.
  static const Template& workspace_template() {
    static const std::unique_ptr<Template> built = [] {
      auto made = std::make_unique<Template>();
      LifecycleEnvironment env;
      const std::filesystem::path root = made->dir.path() / "appdata";
      std::filesystem::create_directories(root / "Tovren");
      env.environment = [root](std::string_view name) -> std::optional<std::string> {
        if (name == "LOCALAPPDATA") return root.string();
        return std::nullopt;
      };
      env.creation_argon2 = Argon2Settings{19456, 2, 1};
      auto controller = app::SessionController::create();
      app::SecurityBackend backend(root / "Tovren" / "workspace" / "workspace.db", controller, false);
      RecoveryKey key = std::move(*generate_recovery_key());
      made->recovery_key = std::string(key.text());
      auto created = create_workspace_session(backend, bytes_of(kTemplatePassword), key, "2026-01-02T03:04:05",
                                              domain::built_in_rule_set(), env);
      EXPECT_TRUE(created.has_value());
      auto guard = controller->begin_close();
      EXPECT_TRUE(guard.has_value() && guard->commit().has_value());
      return made;
    }();
    return *built;
  }
  void copy_template(const std::filesystem::path& root) {
    std::filesystem::copy(workspace_template().dir.path() / "appdata", root,
                          std::filesystem::copy_options::recursive);
    use_root(root);
  }
  RecoveryKey template_key() { return std::move(*parse_recovery_key(workspace_template().recovery_key)); }

  RecoveryKey fresh_key() { return std::move(*generate_recovery_key()); }

  // Creates the workspace under `password` with `key`; the session is open.
  void create(std::string_view password, const RecoveryKey& key) {
    auto created = create_workspace_session(*backend_, bytes_of(password), key, "2026-01-02T03:04:05",
                                            domain::built_in_rule_set(), env_);
    ASSERT_TRUE(created.has_value()) << static_cast<int>(created.error().kind) << " " << last_codes();
  }

  // Closes the open session and returns the controller to state 0.
  void lock_session() {
    auto guard = controller_->begin_close();
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(guard->commit().has_value());
    ASSERT_TRUE(controller_->reset_if_idle().has_value());
    backend_->unlocked = false;
    backend_->release_retained_secrets();
  }

  std::expected<void, app::SecurityCommandError> unlock(std::string_view password) {
    return unlock_with_password(*backend_, bytes_of(password), env_);
  }

  // The codes of the last session event, space separated.
  std::string last_codes() const {
    const auto events = controller_->session_events();
    if (events.empty()) return {};
    std::string joined;
    for (const std::string& code : events.back().codes) joined += code + " ";
    return joined;
  }

  bool any_event_has(std::string_view code) const {
    for (const auto& event : controller_->session_events()) {
      for (const std::string& c : event.codes) {
        if (c == code) return true;
      }
    }
    return false;
  }

  tovren::testing::TempDir temp_;
  std::filesystem::path root_;
  std::filesystem::path database_;
  std::shared_ptr<app::SessionController> controller_;
  std::unique_ptr<app::SecurityBackend> backend_;
  LifecycleEnvironment env_;
  MonotonicInstant now_ = platform::monotonic_now();
};

}  // namespace tovren::keys::test
