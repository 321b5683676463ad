// bench-write-transaction [WRITES] [TRANSACTIONS] [OPENS]: the cost of the
// write discipline on a real keyed workspace.
//   1. A new workspace is created through the open path (version 0 to the
//      current schema) and WRITES single-row inserts into app_metadata are
//      timed one by one (each: "BEGIN IMMEDIATE;", the sequence and nonce,
//      the incremental digest, the pending anchor, "COMMIT;", the
//      acknowledged anchor). Prints the median and the spread.
//   2. TRANSACTIONS (default 100,000) statement transactions are written as
//      committed imports of 1,000 rows each (account, transaction, occurrence,
//      match result, 37 headers, summary, seal), one write per import; prints
//      the time taken and the file size, then times WRITES single-row inserts
//      again on the large workspace.
//   3. The workspace is reopened OPENS times, each in a fresh process of this
//      program (same files, the file cache warm), and open_workspace is timed
//      in the child; prints the median and the spread.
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
#include <thread>
#include <vector>

#include "bench_imports.h"
#include "import_rows.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/database/migration_runner.h"
#include "infrastructure/database/schema_inventory.h"
#include "infrastructure/durability/anchor_file.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/workspace_files/open_workspace.h"
#include "infrastructure/workspace_files/workspace_digest.h"
#include "infrastructure/workspace_files/write_transaction.h"
#include "platform/file_system.h"

namespace {

namespace fs = std::filesystem;
using namespace tovren;
using Clock = std::chrono::steady_clock;

// The one key for the whole run: it opens the database, derives the row-digest key, goes into the
// anchor key and is passed to open_workspace. Being a constant, the child process gets the same
// key without an argument for it.
constexpr std::array<std::uint8_t, 32> kKey = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                               12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Rows per import; the last import of a run may hold fewer. The import count printed by main is
// derived from this constant too, so both follow a change here.
constexpr int kImportSize = 1000;

// Works on the steady clock, so a change of the system time during a run cannot distort or reverse
// a measurement.
double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Being [[noreturn]], a failed check can be followed directly by a dereference of the checked
// value. std::exit does not unwind the stack, so locals of the callers are not destroyed and the
// scratch folder stays on disk after a failed run.
[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "bench-write-transaction: %s\n", what.c_str());
  std::exit(1);
}

// The session's lease, closing flag and event log, reduced to what one
// single-threaded writer needs.
class BenchAdmission final : public r5::WriteAdmission {
 public:
  // Borrows the cell; the caller keeps the workspace connection alive for as long as this object
  // and its leases are in use.
  explicit BenchAdmission(durability::WorkspaceConnectionCell& cell) : cell_(cell) {}
  std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> acquire_write_lease() override;
  durability::WorkspaceConnectionCell& cell_;
  int unknown_writes = 0;
};

// Refers back to its admission for the connection and the counter, so the admission must outlive
// the lease. The epoch stays 1 and the session never reports closing, which keeps both answers
// constant during a measurement.
struct BenchLease final : r5::WriteLease {
  explicit BenchLease(BenchAdmission& admission) : admission_(admission) {}
  durability::WorkspaceConnectionCell& connection() override { return admission_.cell_; }
  std::uint64_t epoch() const override { return 1; }
  bool session_closing() const override { return false; }
  void count_unknown_outcome_write() override { ++admission_.unknown_writes; }
  void record_session_event(r5::WriteEvent) override {}
  BenchAdmission& admission_;
};

// Defined after BenchLease because make_unique needs the complete type. It hands out a lease on
// every call and never refuses; nothing here excludes a second holder, which is enough while one
// thread writes.
std::expected<std::unique_ptr<r5::WriteLease>, domain::LeaseRefusal> BenchAdmission::acquire_write_lease() {
  return std::make_unique<BenchLease>(*this);
}

struct Paths {
  fs::path workspace;
  fs::path anchors;
};

// Fills the fields by hand, without wrapping a real key. The id, the salt and the generation must
// stay equal to the values that create_workspace_files puts into the anchor key and the anchor
// state.
durability::KeyMeta bench_keymeta() {
  durability::KeyMeta meta;
  meta.workspace_id.fill(0x5a);
  meta.cipher_salt.fill(0xa5);
  meta.keymeta_generation = 1;
  meta.dek_generation = 1;
  durability::KeySlot& p = meta.password_slot;
  p.kind = durability::kSlotKindPassword;
  p.algorithm = durability::kSlotAlgorithmArgon2id;
  p.memory_kib = 65536;
  p.iterations = 3;
  p.parallelism = 4;
  durability::KeySlot& r = meta.recovery_slot;
  r.kind = durability::kSlotKindRecovery;
  r.algorithm = durability::kSlotAlgorithmRecoveryHkdf;
  return meta;
}

// A keyed "workspace.db" at schema version 0 (bootstrap tables and rows), its
// key-metadata file and its anchor sealed from the database's own mark; the
// open with new_workspace then builds the schema.
void create_workspace_files(const Paths& paths) {
  const fs::path db = paths.workspace / "workspace.db";
  {
    // The block closes this connection before the key-metadata file is written and the database is
    // opened again through the keyed open function.
    auto c = sqlite::Connection::open(db, {sqlite::OpenAccess::ReadWriteCreate});
    if (!c || !c->apply_key(kKey)) fail("cannot create the database");
    // The encoding is set first because SQLite fixes it once the database has content. The
    // conditions run from left to right and stop at the first failure, so the rows are inserted
    // only after their tables exist.
    if (!c->exec("PRAGMA encoding='UTF-8'; PRAGMA foreign_keys=ON; PRAGMA recursive_triggers=ON; "
                 "PRAGMA journal_mode=DELETE; PRAGMA synchronous=EXTRA;") ||
        !c->exec(database::kBootstrapTablesSql) || !database::create_schema_version_table(*c) ||
        !c->exec("INSERT INTO tovren_compat VALUES(1, 1);"
                 "INSERT INTO tovren_txn VALUES(1, 0, x'00112233445566778899aabbccddeeff');")) {
      fail("cannot write the bootstrap tables");
    }
  }
  // The same image is written to disk and digested for the anchor below, so the digest in the
  // anchor describes the bytes of the file.
  const durability::KeymetaImage image = durability::write_keymeta_image(bench_keymeta());
  {
    std::ofstream out(paths.workspace / "workspace.keymeta", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out) fail("cannot write the key-metadata file");
  }
  durability::AnchorState state;
  {
    auto c = database::open_keyed_database_file(db, kKey, database::KeyedAccess::kReadWrite);
    // One transaction spans the digest and the sequence row, so both are read from the same state
    // of the database.
    if (!c || !c->exec("BEGIN;")) fail("cannot reopen the database");
    auto key = r5::derive_row_digest_key(kKey);
    if (!key) fail("cannot derive the row-digest key");
    auto digest = r5::compute_full_workspace_digest(*c, key->span());
    auto row = database::read_r5_txn_row(*c);
    if (!digest || !row) fail("cannot read the database's mark");
    // The mark joins the sequence and nonce stored in the database with the digest and item count
    // just computed from its content. Changing the bootstrap rows needs no edit here, since
    // nothing in the mark is hard-coded.
    state.committed = durability::AnchorMark{row->seq, row->nonce, digest->digest, digest->item_count};
    (void)c->exec("COMMIT;");
  }
  state.keymeta_generation = 1;
  state.keymeta_digest = durability::keymeta_digest(image);
  // Repeats the id and salt bytes of bench_keymeta (0x5a and 0xa5). Change them in both places
  // together, or the anchor and the key-metadata file would describe different workspaces.
  durability::AnchorKey key{kKey, {}, {}};
  key.workspace_id.fill(0x5a);
  key.cipher_salt.fill(0xa5);
  durability::NoticeList notices;
  if (!durability::write_anchor(platform::real_file_system(), key, paths.anchors, state, notices,
                                database::inspect_workspace_entry)) {
    fail("cannot write the anchor");
  }
}

// Shared by the creating process and the timed child, so both go through the same request and
// differ only in the new_workspace flag.
std::expected<r5::OpenedWorkspace, r5::WorkspaceOpenFailure> open(const Paths& paths, bool new_workspace) {
  return r5::open_workspace(r5::WorkspaceOpenRequest{paths.workspace, paths.anchors, kKey, new_workspace});
}

std::string open_code(const std::expected<r5::OpenedWorkspace, r5::WorkspaceOpenFailure>& opened) {
  return opened ? "ok" : std::string(durability::r5_error_code(opened.error().code));
}

struct Spread {
  double min = 0, p10 = 0, median = 0, p90 = 0, max = 0;
};

// Takes the samples by value so that sorting leaves the caller's order alone. The vector must not
// be empty: size() - 1 would wrap around and front() would be undefined. The callers meet this
// because parse_count never returns less than 1.
Spread spread_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  // Picks the nearest sample and does not interpolate. With 7 samples the median index is 0.5 * 6
  // + 0.5 = 3.5, cut to 3, and p90 is 0.9 * 6 + 0.5 = 5.9, cut to 5. With 200 samples the median
  // index is 100, the upper of the two middle ones.
  auto at = [&](double q) { return samples[static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1) + 0.5)]; };
  return {samples.front(), at(0.1), at(0.5), at(0.9), samples.back()};
}

void print_spread(const char* what, std::size_t n, const Spread& s, const char* unit) {
  std::printf("%s (n=%zu): median %.3f %s; min %.3f, p10 %.3f, p90 %.3f, max %.3f\n", what, n, s.median, unit, s.min,
              s.p10, s.p90, s.max);
}

// Times `count` single-row writes through the discipline, keys from `first`.
std::vector<double> time_single_row_writes(durability::WorkspaceConnectionCell& cell, int first, int count) {
  BenchAdmission admission(cell);
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (int i = first; i < first + count; ++i) {
    // The key text is built before the clock starts, so a sample holds the write and not the
    // string work.
    const std::string key = "bench-" + std::to_string(i);
    const auto start = Clock::now();
    auto written = r5::r5_write_transaction(admission, r5::WriteSite::W02,
                                            [&](sqlite::Connection& c) -> std::expected<int, int> {
                                              auto s = c.prepare("INSERT INTO app_metadata(key, value) VALUES(?1, 'x')");
                                              if (!s || !s->bind_text(1, key) || !s->step()) return std::unexpected(1);
                                              return 0;
                                            });
    // The time is taken as soon as the write returns, before its outcome is checked. A sample
    // therefore spans the whole call, from taking the lease to the final result.
    samples.push_back(ms_since(start));
    if (!written.committed()) fail("a single-row write was not committed");
  }
  return samples;
}

// Ids are consecutive across imports. For 2,500 transactions the imports start at ids 1, 1001 and
// 2001 with 1000, 1000 and 500 rows; next_id then becomes 2501 and the loop ends.
void write_imports(durability::WorkspaceConnectionCell& cell, int transactions) {
  BenchAdmission admission(cell);
  int next_id = 1;
  for (int import_id = 1; next_id <= transactions; ++import_id) {
    const int count = std::min(kImportSize, transactions - next_id + 1);
    const std::string sql = bench::import_sql(import_id, next_id, count);
    // The callback can return only an int, so the SQL message leaves through this captured string.
    // It stays empty when the write fails outside the callback, and then the error code of the
    // write is reported instead.
    std::string error;
    auto written = r5::r5_write_transaction(admission, r5::WriteSite::W01,
                                            [&](sqlite::Connection& c) -> std::expected<int, int> {
                                              auto done = c.exec(sql);
                                              if (!done) {
                                                error = done.error().message;
                                                return std::unexpected(1);
                                              }
                                              return 0;
                                            });
    if (!written.committed()) {
      fail("import " + std::to_string(import_id) + " was not committed: " +
           (error.empty() ? std::string(written.code ? durability::r5_error_code(*written.code) : "no code") : error));
    }
    next_id += count;
  }
}

// The child of step 3: one open_workspace, its time in milliseconds on stdout.
int open_once(const Paths& paths) {
  const auto start = Clock::now();
  auto opened = open(paths, false);
  // Read before the result is checked and while the workspace is still open, so closing it is not
  // part of the figure.
  const double elapsed = ms_since(start);
  if (!opened) {
    std::fprintf(stderr, "open failed: %s\n", open_code(opened).c_str());
    return 1;
  }
  // This number must stay the first line on stdout: the parent reads one line and converts it with
  // strtod. Errors go to stderr for that reason.
  std::printf("%.3f\n", elapsed);
  return 0;
}

// atoi gives 0 for text that is not a number, so such text, zero and negative values all select
// the fallback. Passing 0 therefore does not switch a step off; it runs with the default count.
int parse_count(const char* text, int fallback) {
  if (text == nullptr) return fallback;
  const int value = std::atoi(text);
  return value > 0 ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the normal arguments are parsed and before anything is printed, because the
  // parent expects nothing but the time on the child's stdout.
  if (argc == 4 && std::string(argv[1]) == "--open-once") return open_once(Paths{argv[2], argv[3]});
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each result as it is measured

  const int writes = parse_count(argc > 1 ? argv[1] : nullptr, 200);
  const int transactions = parse_count(argc > 2 ? argv[2] : nullptr, 100000);
  const int opens = parse_count(argc > 3 ? argv[3] : nullptr, 7);
  // On Linux this link names the running executable, so the children run this same program
  // whatever the current directory or the way it was started.
  const fs::path self = fs::read_symlink("/proc/self/exe");

  // The clock value gives separate runs different folder names. The permissions set below limit
  // the folder to its owner.
  const fs::path root = fs::temp_directory_path() /
                        ("tovren-bench-write-" + std::to_string(Clock::now().time_since_epoch().count()));
  const Paths paths{root / "workspace", root / "anchors"};
  fs::create_directories(paths.workspace);
  fs::create_directories(paths.anchors);
  fs::permissions(root, fs::perms::owner_all);
  const fs::path db = paths.workspace / "workspace.db";

  std::printf("cores: %u (hardware_concurrency); all work on one thread\n", std::thread::hardware_concurrency());
  std::printf("scratch folder: %s\n", root.c_str());

  create_workspace_files(paths);
  // Started after the bootstrap files are written, so the creation time covers the open that
  // builds the schema and not the preparation.
  auto start = Clock::now();
  auto created = open(paths, true);
  if (!created) fail("creating the workspace failed: " + open_code(created));
  std::printf("create workspace (schema 0 -> %d through the open path): %.1f ms\n", r5::kCurrentSchemaVersion,
              ms_since(start));

  {
    const std::vector<double> samples = time_single_row_writes(*created->connection, 0, writes);
    print_spread("single-row write, new workspace", samples.size(), spread_of(samples), "ms");
  }

  start = Clock::now();
  write_imports(*created->connection, transactions);
  const double build_ms = ms_since(start);
  // Division rounded up, to match the loop in write_imports: 2,500 transactions give (2500 + 999)
  // / 1000 = 3 imports.
  const int imports = (transactions + kImportSize - 1) / kImportSize;
  std::printf("build %d transactions as %d committed imports of up to %d (one write each): %.1f s (%.0f transactions/s, "
              "%.1f ms per import write)\n",
              transactions, imports, kImportSize, build_ms / 1000.0, transactions / (build_ms / 1000.0),
              build_ms / imports);

  {
    // Starts at the key number where the first series stopped, so no key repeats. With 200 writes
    // the series use 0 to 199 and 200 to 399.
    const std::vector<double> samples = time_single_row_writes(*created->connection, writes, writes);
    print_spread("single-row write, large workspace", samples.size(), spread_of(samples), "ms");
  }
  // The connection is released before the file is measured and before the children open the same
  // workspace.
  created->connection.reset();
  std::printf("workspace.db size: %.1f MiB (%ju bytes)\n", static_cast<double>(fs::file_size(db)) / (1024.0 * 1024.0),
              static_cast<std::uintmax_t>(fs::file_size(db)));

  std::vector<double> open_ms;
  std::vector<double> process_ms;
  const std::string command = "'" + self.string() + "' --open-once '" + paths.workspace.string() + "' '" +
                              paths.anchors.string() + "'";
  for (int i = 0; i < opens; ++i) {
    const auto process_start = Clock::now();
    FILE* child = ::popen(command.c_str(), "r");
    if (child == nullptr) fail("cannot start the open child");
    char line[64] = {};
    const bool read = std::fgets(line, sizeof line, child) != nullptr;
    // pclose waits for the child to end, so the process time below includes its exit, and also the
    // shell that popen starts to run the command. A nonzero status covers a failed open as well as
    // an abnormal end.
    const int status = ::pclose(child);
    process_ms.push_back(ms_since(process_start));
    if (!read || status != 0) fail("the open child failed");
    open_ms.push_back(std::strtod(line, nullptr));
  }
  print_spread("open_workspace, fresh process, warm file cache", open_ms.size(), spread_of(open_ms), "ms");
  print_spread("whole open child process (start, open, close, exit)", process_ms.size(), spread_of(process_ms), "ms");

  std::error_code ignored;
  // The error_code overload does not throw, so a folder that cannot be removed does not turn a
  // finished measurement into a failure.
  fs::remove_all(root, ignored);
  return 0;
}
