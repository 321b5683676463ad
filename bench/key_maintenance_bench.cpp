// bench-key-maintenance [TRANSACTIONS]: key rotation and backup creation on
// a real keyed workspace of TRANSACTIONS (default 100,000) committed
// statement transactions (imports of 1,000 rows each, written through the
// write discipline as the import commit writes them).
//   1. A verified backup of the workspace to a package file (live integrity
//      check, online-backup copy, copy checks, package, read-back and keyed
//      check of the extracted copy). Prints the time and the package size.
//   2. A rotation of the data key (fingerprints, export under the new key,
//      copy checks, staging and publication, reopen). Prints the time.
// Everything runs on one thread; the core count is printed for context. The
// scratch folder is removed at the end.

// GCC 12 reports a false -Wrestrict on short literal concatenations of
// strings at -O2 (its bug 105651); nothing here overlaps.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "bench_imports.h"
#include "import_rows.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"
#include "application/workspace/maintenance/backup_creation.h"
#include "application/workspace/maintenance/key_rotation.h"
#include "infrastructure/keys/recovery_key.h"
#include "infrastructure/workspace_files/open_workspace.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

// The one data key of the whole run: it encrypts the database, is sealed into the key slots,
// yields the row-digest key, protects the anchor and opens the workspace. These uses must agree,
// so change it only here.
constexpr std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Sealed into the key slots at creation and presented again for the rotation, so both places must
// read this constant.
constexpr std::string_view kPassword = "bench password";
constexpr int kImportSize = 1000;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// std::exit does not unwind main, so neither its locals nor the final remove_all run: after a
// failure the scratch folder stays at the path already printed.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-key-maintenance: %s\n", what.c_str());
  std::exit(1);
}

// Grants a lease on every request, so the imports can use the real write discipline without a
// session. It only refers to the connection cell, which must outlive it. acquire_write_lease is
// defined further down because it needs the complete BenchLease.
class BenchAdmission final : public r5::WriteAdmission {
 public:
  explicit BenchAdmission(durability::WorkspaceConnectionCell& cell) : cell_(cell) {}
  std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> acquire_write_lease() override;
  durability::WorkspaceConnectionCell& cell_;
};

// Answers with constants: the epoch stays 1 and the session is never closing, so a write meets no
// session change halfway. Reported events are dropped. The lease reaches the cell through its
// admission, which must therefore outlive it.
struct BenchLease final : r5::WriteLease {
  explicit BenchLease(BenchAdmission& admission) : admission_(admission) {}
  durability::WorkspaceConnectionCell& connection() override { return admission_.cell_; }
  std::uint64_t epoch() const override { return 1; }
  bool session_closing() const override { return false; }
  void count_unknown_outcome_write() override {}
  void record_session_event(r5::WriteEvent) override {}
  BenchAdmission& admission_;
};

// Keeps no record of leases already handed out, so it excludes nobody; the bench writes one import
// after another on one thread.
std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> BenchAdmission::acquire_write_lease() {
  return std::make_unique<BenchLease>(*this);
}

struct Paths {
  fs::path workspace;
  fs::path anchors;
};

// Builds the fixed 16-byte values. 0xa5 goes to the database key call, the slot request and the
// anchor key, 0x5a to the last two; a value changed in one place must change in the others.
std::array<std::uint8_t, 16> filled(std::uint8_t value) {
  std::array<std::uint8_t, 16> out{};
  out.fill(value);
  return out;
}

// A keyed "workspace.db" at schema 0, its key metadata sealed for the
// password (creation cost) and a recovery key, and its anchor.
void create_workspace_files(const Paths& paths, std::span<const std::uint8_t, 32> recovery_digest) {
  const fs::path db = paths.workspace / "workspace.db";
  {
    // The block closes this connection before the file is opened again below to compute the
    // anchor's digest.
    auto c = sqlite::Connection::open(db, {sqlite::OpenAccess::ReadWriteCreate});
    if (!c || !c->apply_key(kKey, filled(0xa5))) fail("cannot create the database");
    if (!c->exec("PRAGMA encoding='UTF-8'; PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; "
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;") ||
        !c->exec(database::kBootstrapTablesSql) || !database::create_schema_version_table(*c) ||
        !c->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                 "INSERT INTO tovren_txn VALUES(1, 0, x'00112233445566778899aabbccddeeff');")) {
      fail("cannot write the bootstrap tables");
    }
  }
  const std::span<const std::uint8_t> password(reinterpret_cast<const std::uint8_t*>(kPassword.data()),
                                               kPassword.size());
  keys::SlotSealRequest request{filled(0x5a), filled(0xa5), kKey, password, recovery_digest, 1, 1,
                                keys::kCreationArgon2};
  auto meta = keys::seal_key_slots(request);
  if (!meta) fail("cannot seal the key slots");
  // The same image is written to disk and digested for the anchor, so the anchor's digest
  // describes exactly these bytes.
  const durability::KeymetaImage image = durability::write_keymeta_image(*meta);
  {
    std::ofstream out(paths.workspace / "workspace.keymeta", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) fail("cannot write the key-metadata file");
  }
  // Replaces the mode instead of adding to it, so group and other bits left by the umask are
  // dropped.
  fs::permissions(paths.workspace / "workspace.keymeta", fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace);
  durability::AnchorState state;
  {
    // The transaction makes the digest and the transaction row come from one state of the
    // database; together they form the anchor's committed mark.
    auto c = database::open_keyed_database_file(db, kKey, database::KeyedAccess::kReadWrite);
    if (!c || !c->exec("BEGIN;")) fail("cannot reopen the database");
    auto key = r5::derive_row_digest_key(kKey);
    if (!key) fail("cannot derive the row-digest key");
    auto digest = r5::compute_full_workspace_digest(*c, key->span());
    auto row = database::read_r5_txn_row(*c);
    if (!digest || !row) fail("cannot read the database's mark");
    state.committed = durability::AnchorMark{row->seq, row->nonce, digest->digest, digest->item_count};
    (void)c->exec("COMMIT;");
  }
  state.keymeta_generation = 1;
  state.keymeta_digest = durability::keymeta_digest(image);
  durability::AnchorKey key{kKey, filled(0x5a), filled(0xa5)};
  durability::NoticeList notices;
  if (!durability::write_anchor(platform::real_file_system(), key, paths.anchors, state, notices,
                                database::inspect_workspace_entry)) {
    fail("cannot write the anchor");
  }
}

// Splits the total into imports with consecutive ids. For 2,500 transactions: ids 1 to 1000, 1001
// to 2000, then 2001 to 2500, after which next_id is 2501 and the loop ends.
void write_imports(durability::WorkspaceConnectionCell& cell, int transactions) {
  BenchAdmission admission(cell);
  int next_id = 1;
  for (int import_id = 1; next_id <= transactions; ++import_id) {
    // The last import takes what is left: with next_id 2001 of 2,500 that is min(1000, 500) = 500.
    const int count = std::min(kImportSize, transactions - next_id + 1);
    const std::string sql = bench::import_sql(import_id, next_id, count);
    auto written = r5::r5_write_transaction(admission, r5::WriteSite::W01,
                                            [&](sqlite::Connection& c) -> std::expected<int, int> {
                                              // The error value only marks the failure; the caller
                                              // looks at committed() alone.
                                              if (!c.exec(sql)) return std::unexpected(1);
                                              return 0;
                                            });
    if (!written.committed()) fail("import " + std::to_string(import_id) + " was not committed");
    next_id += count;
  }
}

// atoi gives 0 for text without a leading number, so "abc", "0" and "-5" all yield the fallback,
// while "12x" counts as 12.
int parse_count(const char* text, int fallback) {
  if (text == nullptr) return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  // Line buffering shows each result as it is printed, even when the output goes to a pipe or a
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int transactions = parse_count(argc > 1 ? argv[1] : nullptr, 100000);
  // The clock's tick count gives separate runs separate folders.
  const fs::path root = fs::temp_directory_path() /
                        ("tovren-bench-keys-" + std::to_string(Clock::now().time_since_epoch().count()));
  const Paths paths{root / "workspace", root / "anchors"};
  fs::create_directories(paths.workspace);
  fs::create_directories(paths.anchors);
  fs::create_directories(root / "backups");
  for (const fs::path& p : {root, paths.workspace, paths.anchors, root / "backups"}) {
    fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace);
  }
  std::printf("cores: %u (hardware_concurrency); all work on one thread\n", std::thread::hardware_concurrency());
  std::printf("scratch folder: %s\n", root.c_str());

  auto recovery = keys::generate_recovery_key();
  if (!recovery) fail("cannot make a recovery key");
  // Must precede open_workspace, which is given these folders and the same key. The opened result
  // then supplies the connection for the imports, the backup and the rotation.
  create_workspace_files(paths, recovery->digest());
  auto opened = r5::open_workspace(r5::WorkspaceOpenRequest{paths.workspace, paths.anchors, kKey, true});
  if (!opened) fail(std::string("creating the workspace failed: ") + std::string(durability::r5_error_code(opened.error().code)));
  auto start = Clock::now();
  write_imports(*opened->connection, transactions);
  std::printf("write %d transactions (%d-row imports): %.1f ms; database %.1f MiB\n", transactions, kImportSize,
              ms_since(start), static_cast<double>(fs::file_size(paths.workspace / "workspace.db")) / 1048576.0);

  durability::NoticeList notices;
  start = Clock::now();
  auto backup = keys::maintenance::create_backup(*opened->connection, root / "backups" / "bench.tovrenbak",
                                                 "2026-12-15T22:00:00", notices);
  // Taken before the result is checked and printed, so only create_backup is measured.
  const double backup_ms = ms_since(start);
  if (!backup) fail("the backup failed with kind " + std::to_string(static_cast<int>(backup.error())));
  std::printf("verified backup creation: %.1f ms; package %.1f MiB\n", backup_ms,
              static_cast<double>(backup->size) / 1048576.0);

  // Reading the metadata back from disk and making the next recovery key happen before the clock
  // restarts, so neither counts as rotation time.
  auto meta = durability::read_keymeta(paths.workspace, database::inspect_workspace_entry);
  auto next_recovery = keys::generate_recovery_key();
  if (!meta || !next_recovery) fail("cannot read the key metadata");
  const std::span<const std::uint8_t> password(reinterpret_cast<const std::uint8_t*>(kPassword.data()),
                                               kPassword.size());
  start = Clock::now();
  // Declared outside the block so the result outlives the guard.
  keys::KeyChangeResult rotated;
  {
    // The rotation works on the bare connection, so the cell is locked here and held until it
    // returns; create_backup was given the cell itself.
    auto guard = opened->connection->lock();
    if (!guard) fail("the connection is poisoned");
    rotated = keys::maintenance::rotate_data_key(**guard, *meta, password, next_recovery->digest());
  }
  const double rotation_ms = ms_since(start);
  if (rotated.failure) fail(std::string("the rotation failed: ") + std::string(durability::r5_error_code(*rotated.failure)));
  std::printf("key rotation (re-encrypt, verify, publish, reopen): %.1f ms\n", rotation_ms);

  // Lets go of the database before its folder is deleted.
  opened->connection.reset();
  std::error_code ec;
  // The error_code overload does not throw on a file system error, so a failed cleanup leaves the
  // exit status at 0.
  fs::remove_all(root, ec);
  return 0;
}
