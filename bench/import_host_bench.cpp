// bench-import-host [ROWS]: the road from a chosen file to a ready preview
// through a session's import host, for a statement workbook of 100,000 data
// rows (or ROWS) on an empty workspace.
//   1. A workspace is created through the life cycle (with a cheap key-slot
//      cost: no derivation lies on the measured road) and stays unlocked;
//      the session's import host is built as the session services build it.
//   2. The floor: the SQLCipher bulk insert of the same rows' 37 texts in one
//      transaction.
//   3. The attempt is started as the start command starts it (slot reserved,
//      write-lease permit, host thread spawned) and timed until its state is
//      preview: intake, identification and hashing, preflight, staging
//      (read, row sink, findings), the analysis and the seal. The time at
//      which each phase begins is printed.
// Prints the GOAL line (preview ready <= 3 x floor) with the peak resident
// memory of the process from the start of the attempt (the generated
// workbook included).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "app/clock_port.h"
#include "app/security_backend.h"
#include "app/session_controller.h"
#include "application/import/host/attempt_operations.h"
#include "application/import/host/import_host.h"
#include "application/import/host/import_worker.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "base/poison_mutex.h"
#include "bench_floors.h"
#include "bench_report.h"
#include "bench_statement_workbook.h"
#include "domain/rule_set.h"
#include "infrastructure/keys/recovery_key.h"
#include "platform/random.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = "bench password";

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-import-host: %s\n", what.c_str());
  std::exit(1);
}

const char* phase_name(std::uint8_t phase) {
  switch (phase) {
    case import_host::attempt_phase::kIdentifying: return "identifying";
    case import_host::attempt_phase::kStaging: return "staging";
    case import_host::attempt_phase::kClassifying: return "classifying";
    case import_host::attempt_phase::kSealing: return "sealing";
    default: return "other";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::uint32_t rows = argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 100000;
  auto suffix = platform::random_bytes<8>();
  if (!suffix) fail("no random bytes");
  std::string name = "tovren-import-host-bench-";
  for (auto b : *suffix) name += "0123456789abcdef"[b & 15];
  const fs::path root = fs::temp_directory_path() / name;
  const fs::path appdata = root / "appdata";
  fs::create_directories(appdata / "Tovren");
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  fs::permissions(appdata / "Tovren", fs::perms::owner_all, fs::perm_options::replace);
  const fs::path database = appdata / "Tovren" / "workspace" / "workspace.db";
  std::printf("bench-import-host: %u rows, cores: %u; folder %s\n", rows, std::thread::hardware_concurrency(),
              root.c_str());

  keys::LifecycleEnvironment env;
  env.environment = [appdata](std::string_view variable) -> std::optional<std::string> {
    if (variable == "LOCALAPPDATA") return appdata.string();
    return std::nullopt;
  };
  env.creation_argon2 = keys::Argon2Settings{19456, 2, 1};
  auto controller = app::SessionController::create();
  app::SecurityBackend backend(database, controller, false);
  {
    auto recovery = keys::generate_recovery_key();
    if (!recovery) fail("cannot make a recovery key");
    const std::span<const std::uint8_t> password(reinterpret_cast<const std::uint8_t*>(kPassword.data()),
                                                 kPassword.size());
    if (!keys::create_workspace_session(backend, password, *recovery, "2026-01-02T03:04:05",
                                        domain::built_in_rule_set(), env)) {
      fail("the workspace creation failed");
    }
  }
  auto gate = controller->snapshot();
  auto ticket = controller->capture();
  if (!gate || !*gate || !ticket) fail("no open session");

  auto deps = std::make_shared<import_host::ImportHostDependencies>();
  deps->workspace_path = database;
  deps->ticket = *ticket;
  deps->gate = *gate;
  deps->admission_token = (*gate)->token();
  deps->clock = [] { return app::SystemClock::reading(); };
  deps->environment = env.environment;
  deps->rules = &domain::built_in_rule_set();
  auto host = std::make_shared<import_host::ImportHost>(deps);

  const fs::path source = root / "statement.xlsx";
  {
    const auto workbook = bench::make_statement_workbook(rows);
    std::ofstream(source, std::ios::binary)
        .write(reinterpret_cast<const char*>(workbook.data()), static_cast<std::streamsize>(workbook.size()));
    std::printf("workbook: %.1f MiB deflated\n", static_cast<double>(workbook.size()) / 1048576.0);
  }
  const fs::path floor_folder = root / "floor";
  fs::create_directories(floor_folder);
  const double floor = bench::sqlcipher_bulk_insert_seconds(floor_folder, rows, [](std::uint32_t n, bench::RowTexts& t) {
    const auto row = bench::make_statement_row(n);
    for (std::size_t i = 0; i < t.size(); ++i) t[i] = row.cells[i];
  });
  std::printf("insert floor: %.2f s (SQLCipher bulk insert of %u rows x 37 texts, one transaction)\n", floor, rows);

  bench::reset_peak_rss();
  const auto start = Clock::now();
  {
    PoisonGuard lock(host->slot_mutex());
    host->slot().kind = import_host::HostSlot::Kind::Reserved;
  }
  auto permit = (*gate)->admit((*gate)->token(), app::admission_kind::kWriteLease);
  if (!permit) fail("the write lease was not admitted");
  auto spawned = import_host::spawn_import_worker(
      import_host::ImportStartRecord{*host, source::SourceKind::Workbook, std::move(*permit), source});
  if (!spawned || !*spawned) fail("the attempt did not start");
  const std::string handle = **spawned;
  auto entry = import_host::find_import_attempt(*host, handle);
  if (!entry) fail("the attempt is not found");
  import_host::AttemptShared& shared = *(*entry)->shared;

  // Polls the state and phase every millisecond; prints each phase's start.
  std::uint8_t phase = 255;
  std::uint8_t state = shared.state.load();
  while (state == import_host::attempt_state::kProcessing) {
    const std::uint8_t now = shared.phase.load();
    if (now != phase) {
      std::printf("  %-12s from %6.2f s\n", phase_name(now), bench::seconds_since(start));
      phase = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    state = shared.state.load();
  }
  const double ready = bench::seconds_since(start);
  const long peak = bench::peak_rss_kib();
  if (state != import_host::attempt_state::kPreview) {
    std::string why = "state " + std::to_string(state);
    {
      PoisonGuard lock(shared.outcome_mutex);
      if (shared.outcome) why += ": " + shared.outcome->code + " at " + shared.outcome->step.value_or("-");
    }
    fail("the attempt did not reach its preview (" + why + ")");
  }
  std::printf("preview ready: %.2f s, %.0f rows/s\n", ready, rows / ready);
  std::printf("peak RSS: %.1f MiB (from the start of the attempt)\n", static_cast<double>(peak) / 1024.0);
  bench::print_goal({"file chosen -> preview ready of " + std::to_string(rows) +
                         " rows through the import host (intake, read, staging, analysis, seal)",
                     ready, "SQLCipher bulk insert of the rows' 37 texts, one transaction", floor,
                     bench::GoalKind::Ratio, 3, ""},
                    peak);

  entry->reset();
  if (!import_host::close_import_attempt(*host, handle)) fail("the attempt did not close");
  host.reset();
  if (!deps->threads->wait_idle(std::chrono::seconds(20))) fail("a host thread is still running");
  {
    auto guard = controller->begin_close();
    if (!guard || !guard->commit()) fail("the session did not close");
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
