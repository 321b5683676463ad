// The committed-workspace fixture of the benchmarks that read committed
// data: a workspace of N committed statement transactions in one account,
// built once and kept in a cache folder (one folder per size and layout,
// "committed-<N>-schema<S>-layout<L>-imports<ROWS>", with a "ready" marker
// written last; a folder without it is built again).
//   The workspace is created through the life cycle (with a small key-slot
// cost), unlocked, then filled through the write transaction with committed
// statement imports of ROWS (10,000) rows of account 1, written by direct
// inserts (children first, the sealing row last; the row inserts prepared
// once per import and bound per row) with match results current under the
// running rules: a tenth "Administration" credits (not applicable), a tenth
// "Pay to merchant" debits and three tenths credits without a phone (not
// matchable), and half credits whose phone key has no holder (unmatched),
// over 200 keys (or one number paying a given share of them, see
// CommittedFixture), each with the input fingerprint the matching computes
// for it and every key's generation with the fingerprint of its empty holder
// set, so that the workspace's matching is current as it stands. Every row is 20.00 ILS with balances 100.00 -> 120.00,
// so the balance chain breaks at every link after the first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/security_backend.h"
#include "app/session_controller.h"

// The cache folder of the benchmarks on the fixture when the build names
// none.
#ifndef TOVREN_BENCH_CACHE_DIR
#define TOVREN_BENCH_CACHE_DIR "bench-cache"
#endif

namespace tovren::bench {

// The number of phone keys the fixture's transactions carry, and the phone
// (in local form) of key `key` (0 to kCommittedFixtureKeys - 1).
inline constexpr int kCommittedFixtureKeys = 200;

// The password the fixture's workspace is created under.
inline constexpr std::string_view kCommittedFixturePassword = "bench password";
std::string committed_fixture_phone(int key);

struct CommittedFixture {
  std::string program;      // the name the fixture's messages start with
  int import_rows = 10000;  // rows per committed import
  // When 1 to 10: the rows of the last `hot_key_tenths` kinds of every ten
  // (6: kinds 4 to 9, 60 % of the rows) are instead "Pay to merchant"
  // credits paid from the phone of key 0, so that one number pays that share
  // of every transaction (the folder's name says so).
  int hot_key_tenths = 0;
  // When set: the workspace is made and filled as the program of that
  // schema version left it (the migration benchmark's older workspace; the
  // folder's name says so). Opening it with this program migrates it.
  int schema_version = 0;
  // When set: the rows' times follow their transaction numbers, ten minutes
  // apart, the last at 2023-05-31 23:50, so that each import holds one
  // stretch of its account's chain (the folder's name says so); otherwise
  // they are spread over 2024, every import's rows among every other's.
  bool in_date_order = false;
};

// The application-data folder of the cached workspace of `transactions`
// transactions in `cache`, built first when it is missing (exits the
// program with a message on any failure).
std::filesystem::path cached_committed_workspace(const std::filesystem::path& cache, std::int64_t transactions,
                                                 const CommittedFixture& fixture);

// An unlocked session of the workspace at `appdata`; closed when dropped.
struct CommittedSession {
  std::shared_ptr<app::SessionController> controller;
  std::unique_ptr<app::SecurityBackend> backend;
  app::SessionTicket ticket;

  CommittedSession() = default;
  CommittedSession(const CommittedSession&) = delete;
  CommittedSession& operator=(const CommittedSession&) = delete;
  ~CommittedSession();
};

// The fixture's workspace at `appdata` unlocked with its password, or null.
std::unique_ptr<CommittedSession> unlock_committed_workspace(const std::filesystem::path& appdata);

// The application-data folder of a workspace prepared once from the cached
// fixture and kept in `folder` of the cache: when `folder` is not marked
// ready, the fixture is copied into it (owner-only), unlocked as the
// session given to `prepare`, which adds what the benchmark needs and
// answers what it did ("three contacts imported"), then marked ready with
// its time printed. Exits the program with a message on any failure.
std::filesystem::path prepared_committed_workspace(
    const std::filesystem::path& folder, const std::filesystem::path& cache, std::int64_t transactions,
    const CommittedFixture& fixture, const std::function<std::string(CommittedSession&)>& prepare);

// Prints the heading of the size, then the cached workspace of
// `transactions` (built when missing) unlocked, with the unlock's time; exits
// with a message when it does not unlock.
std::unique_ptr<CommittedSession> open_committed_workspace(const std::filesystem::path& cache,
                                                           std::int64_t transactions, const CommittedFixture& fixture);

// The command line of a benchmark on the fixture: "[TRANSACTIONS ...]
// [--runs RUNS] [--cache DIR] [--import-rows ROWS] [--schema VERSION]" (by default 100,000 and
// 1,000,000 transactions, 5 runs, `default_cache`, 10,000 rows per import);
// a bad count prints `usage` and exits. The cache folder is created.
struct CommittedBenchArgs {
  std::vector<std::int64_t> sizes;
  int runs = 5;
  std::filesystem::path cache;
  int import_rows = 10000;
  int schema_version = 0;  // --schema VERSION: CommittedFixture::schema_version
};
CommittedBenchArgs committed_bench_args(int argc, char** argv, const char* usage,
                                        const std::filesystem::path& default_cache);

// The median of `v` (not empty).
double median(std::vector<double> v);

// How a view's time grows with the fixture: each view's median is kept per
// size as it is measured; print() then writes, for every view timed at both
// 100,000 and 1,000,000 transactions, a GOAL row of the time at 1,000,000 ÷
// the time at 100,000 against the view's bound (3 for a page, 11 for a
// count), with the larger peak resident memory of the two sizes.
class ScaleGoals {
 public:
  void add(const std::string& view, double bound, std::int64_t transactions, double seconds, long peak_kib);
  void print() const;

 private:
  struct Figure {
    std::string view;
    double bound = 0;
    std::int64_t transactions = 0;
    double seconds = 0;
    long peak_kib = 0;
  };
  std::vector<Figure> figures_;
};

}  // namespace tovren::bench
