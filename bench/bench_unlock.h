// The unlock of a cached committed-workspace fixture as the program runs it,
// for the benchmarks that time it: the fixture's password, its database
// path, its key metadata, one derivation of the password slot's key alone,
// and the unlock through the security backend followed by the session's
// close. Failures are texts for the benchmark to print.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/unlock.h"
#include "base/poison_mutex.h"
#include "bench_report.h"
#include "committed_fixture.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"

namespace tovren::bench {

inline std::span<const std::uint8_t> fixture_password_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kCommittedFixturePassword.data()), kCommittedFixturePassword.size()};
}

inline std::filesystem::path fixture_database_path(const std::filesystem::path& appdata) {
  return appdata / "Tovren" / "workspace" / "workspace.db";
}

// The lifecycle's environment with LOCALAPPDATA at `appdata`.
inline keys::LifecycleEnvironment fixture_environment(const std::filesystem::path& appdata) {
  keys::LifecycleEnvironment env;
  env.environment = [appdata](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return appdata.string();
    return std::nullopt;
  };
  return env;
}

inline std::expected<durability::KeyMeta, std::string> fixture_keymeta(const std::filesystem::path& appdata) {
  auto meta = durability::read_keymeta(fixture_database_path(appdata).parent_path(), database::inspect_workspace_entry);
  if (!meta) return std::unexpected(std::string("cannot read the key metadata"));
  return *meta;
}

// Seconds of one derivation of the password slot's key with the slot's own
// cost.
inline std::expected<double, std::string> derivation_seconds(const durability::KeyMeta& meta) {
  const durability::KeySlot& slot = meta.password_slot;
  const auto start = std::chrono::steady_clock::now();
  auto kek = keys::derive_password_kek(fixture_password_bytes(), slot.salt,
                                       keys::Argon2Settings{slot.memory_kib, slot.iterations, slot.parallelism});
  const double seconds = seconds_since(start);
  if (!kek) return std::unexpected(std::string("the derivation failed"));
  return seconds;
}

// Unlocks the workspace at `appdata` with `env` as the program does and
// closes the session again; answers the unlock's seconds, counted from
// `started`, which is set just before the backend is made (a progress
// callback in `env` may read it).
inline std::expected<double, std::string> timed_unlock(const std::filesystem::path& appdata,
                                                       const keys::LifecycleEnvironment& env,
                                                       std::chrono::steady_clock::time_point& started) {
  started = std::chrono::steady_clock::now();
  auto controller = app::SessionController::create();
  app::SecurityBackend backend(fixture_database_path(appdata), controller, true);
  std::expected<void, app::SecurityCommandError> unlocked;
  {
    PoisonGuard held(backend.lock());
    unlocked = keys::unlock_with_password(backend, fixture_password_bytes(), env);
  }
  const double seconds = seconds_since(started);
  if (!unlocked) return std::unexpected("the unlock failed with kind " + std::to_string(static_cast<int>(unlocked.error().kind)));
  auto guard = controller->begin_close();
  if (!guard || !guard->commit()) return std::unexpected(std::string("the session did not close"));
  return seconds;
}

}  // namespace tovren::bench
