// bench-unlock [TRANSACTIONS] [UNLOCKS] [--keep DIR]: the unlock of a
// workspace holding TRANSACTIONS (default 100,000) committed statement
// transactions, against one Argon2id derivation with the production cost.
//   1. A workspace is created through the life cycle (production key-slot
//      cost) and locked; the transactions are then written into its database
//      as committed imports of 1,000 rows in one transaction, the sequence
//      row advanced, and the anchor moved to the database's new mark (so the
//      files are those the write discipline would have left).
//   2. UNLOCKS (default 5) times, in a fresh process of this program (warm
//      file cache): one Argon2id derivation with the production cost (the
//      floor), then unlock_with_password, then the orderly close.
// The unlock's integrity check proves the pages and reads the larger tables'
// digest parts on up to seven helper connections (one fewer than the cores)
// beside the caller's own steps: the figure depends on the cores free.
// Prints the medians and the GOAL line (unlock <= floor + 0.5 s), with the
// child's peak resident memory. With --keep DIR the workspace is built in
// DIR once and reused by later runs; otherwise a temporary folder is removed
// at the end.

// GCC 12 reports a false -Wrestrict on short literal concatenations of
// strings at -O2 (its bug 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/security_backend.h"
#include "app/session_controller.h"
#include "base/poison_mutex.h"
#include "application/workspace/lifecycle/lifecycle_environment.h"
#include "application/workspace/lifecycle/unlock.h"
#include "application/workspace/lifecycle/workspace_creation.h"
#include "bench_imports.h"
#include "bench_report.h"
#include "domain/rule_set.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/restore_file_set.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kPassword = "bench password";
constexpr int kImportSize = 1000;

std::span<const std::uint8_t> password_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-unlock: %s\n", what.c_str());
  std::exit(1);
}

keys::LifecycleEnvironment environment_at(const fs::path& appdata) {
  keys::LifecycleEnvironment env;
  env.environment = [appdata](std::string_view name) -> std::optional<std::string> {
    if (name == "LOCALAPPDATA") return appdata.string();
    return std::nullopt;
  };
  return env;
}

fs::path database_path(const fs::path& appdata) { return appdata / "Tovren" / "workspace" / "workspace.db"; }

void close_session(app::SessionController& controller) {
  auto guard = controller.begin_close();
  if (!guard || !guard->commit()) fail("the session did not close");
}

// Writes `transactions` committed statement transactions into the locked
// workspace at `appdata` and moves its anchor to the new mark.
void fill_workspace(const fs::path& appdata, const keys::LifecycleEnvironment& env, int transactions) {
  const fs::path path = database_path(appdata);
  const fs::path dir = path.parent_path();
  auto meta = durability::read_keymeta(dir, database::inspect_workspace_entry);
  if (!meta) fail("cannot read the key metadata");
  auto data_key = keys::unwrap_workspace_key(*meta, keys::WorkspaceSecret::password(password_bytes()));
  if (!data_key) fail("cannot open the password slot");
  const std::span<const std::uint8_t, 32> key(data_key->data(), 32);
  auto c = database::open_keyed_database_file(path, key, database::KeyedAccess::kReadWrite);
  if (!c || !c->exec("PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; BEGIN;")) fail("cannot open the database");
  int next_id = 1;
  for (int import_id = 1; next_id <= transactions; ++import_id) {
    const int count = std::min(kImportSize, transactions - next_id + 1);
    if (auto done = c->exec(bench::import_sql(import_id, next_id, count)); !done) {
      fail("import " + std::to_string(import_id) + ": " + done.error().message);
    }
    next_id += count;
  }
  if (!c->exec("UPDATE tovren_txn SET seq = seq + 1, nonce = randomblob(16) WHERE id = 1;")) fail("cannot advance");
  auto row_key = r5::derive_row_digest_key(key);
  if (!row_key) fail("cannot derive the row-digest key");
  auto digest = r5::compute_full_workspace_digest(*c, row_key->span());
  auto row = database::read_r5_txn_row(*c);
  if (!digest || !row || !c->exec("COMMIT;")) fail("cannot read the database's mark");
  c->close();

  auto anchors = r5::prepare_anchor_dir(platform::real_file_system(), env.env(), meta->workspace_id);
  if (!anchors) fail("cannot find the anchor folder");
  const durability::AnchorKey anchor_key{key, meta->workspace_id, meta->cipher_salt};
  auto state = durability::read_anchor_file(anchor_key, anchors->anchor_dir, database::inspect_workspace_entry);
  if (!state || !*state) fail("cannot read the anchor");
  (*state)->committed = durability::AnchorMark{row->seq, row->nonce, digest->digest, digest->item_count};
  durability::NoticeList notices;
  if (!durability::write_anchor(platform::real_file_system(), anchor_key, anchors->anchor_dir, **state, notices,
                                database::inspect_workspace_entry)) {
    fail("cannot write the anchor");
  }
}

void build_workspace(const fs::path& appdata, int transactions) {
  fs::create_directories(appdata / "Tovren");
  fs::permissions(appdata / "Tovren", fs::perms::owner_all, fs::perm_options::replace);
  const keys::LifecycleEnvironment env = environment_at(appdata);
  auto start = Clock::now();
  {
    auto controller = app::SessionController::create();
    app::SecurityBackend backend(database_path(appdata), controller, false);
    auto recovery = keys::generate_recovery_key();
    if (!recovery) fail("cannot make a recovery key");
    auto created = keys::create_workspace_session(backend, password_bytes(), *recovery, "2026-01-02T03:04:05",
                                                  domain::built_in_rule_set(), env);
    if (!created) fail("the workspace creation failed");
    close_session(*controller);
  }
  std::printf("create workspace through the life cycle: %.2f s\n", bench::seconds_since(start));
  start = Clock::now();
  fill_workspace(appdata, env, transactions);
  std::printf("write %d transactions as %d-row committed imports: %.1f s; workspace.db %.1f MiB\n", transactions,
              kImportSize, bench::seconds_since(start),
              static_cast<double>(fs::file_size(database_path(appdata))) / 1048576.0);
}

// The child: "argon2 seconds, unlock seconds, peak KiB" on stdout.
int unlock_once(const fs::path& appdata) {
  const keys::LifecycleEnvironment env = environment_at(appdata);
  const fs::path path = database_path(appdata);
  auto meta = durability::read_keymeta(path.parent_path(), database::inspect_workspace_entry);
  if (!meta) fail("cannot read the key metadata");
  auto start = Clock::now();
  auto kek = keys::derive_password_kek(password_bytes(), meta->password_slot.salt, keys::kCreationArgon2);
  const double argon2 = bench::seconds_since(start);
  if (!kek) fail("the derivation failed");

  auto controller = app::SessionController::create();
  app::SecurityBackend backend(path, controller, true);
  start = Clock::now();
  std::expected<void, app::SecurityCommandError> unlocked;
  {
    PoisonGuard held(backend.lock());
    unlocked = keys::unlock_with_password(backend, password_bytes(), env);
  }
  const double unlock = bench::seconds_since(start);
  if (!unlocked) fail("the unlock failed with kind " + std::to_string(static_cast<int>(unlocked.error().kind)));
  close_session(*controller);
  std::printf("%.6f %.6f %ld\n", argon2, unlock, bench::peak_rss_kib());
  return 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == "--unlock-once") return unlock_once(argv[2]);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::vector<std::string> args(argv + 1, argv + argc);
  fs::path keep;
  for (std::size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--keep") {
      keep = args[i + 1];
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i), args.begin() + static_cast<std::ptrdiff_t>(i) + 2);
      break;
    }
  }
  const int transactions = args.size() > 0 ? std::max(1, std::atoi(args[0].c_str())) : 100000;
  const int unlocks = args.size() > 1 ? std::max(1, std::atoi(args[1].c_str())) : 5;
  const fs::path root = keep.empty() ? fs::temp_directory_path() /
                                           ("tovren-bench-unlock-" +
                                            std::to_string(Clock::now().time_since_epoch().count()))
                                     : keep;
  fs::create_directories(root);
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path appdata = root / "appdata";
  std::printf("bench-unlock: %d transactions, %d unlocks, the page checks and digest parts on up to 7 helper "
              "threads; folder %s\n",
              transactions, unlocks, root.c_str());
  if (!fs::exists(database_path(appdata))) build_workspace(appdata, transactions);

  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string command = "'" + self.string() + "' --unlock-once '" + appdata.string() + "'";
  std::vector<double> argon2, unlock;
  long peak = 0;
  for (int i = 0; i < unlocks; ++i) {
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) fail("cannot start the unlock child");
    double a = 0, u = 0;
    long p = 0;
    const int read = std::fscanf(child, "%lf %lf %ld", &a, &u, &p);
    if (::pclose(child) != 0 || read != 3) fail("the unlock child failed");
    argon2.push_back(a);
    unlock.push_back(u);
    peak = std::max(peak, p);
  }
  std::printf("Argon2id (65536 KiB, 3 passes, 1 lane), median of %d: %.3f s\n", unlocks, median(argon2));
  std::printf("unlock with password, fresh process, warm file cache, median of %d: %.3f s\n", unlocks, median(unlock));
  bench::print_goal({"unlock of a workspace of " + std::to_string(transactions) + " transactions", median(unlock),
                     "one Argon2id derivation, production cost", median(argon2), bench::GoalKind::FloorPlus, 0.5},
                    peak);
  if (keep.empty()) {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  return 0;
}
