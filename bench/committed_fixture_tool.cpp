// tovren-bench-fixture [TRANSACTIONS] [--cache DIR] [--import-rows ROWS] [--schema VERSION]:
// the cached committed-workspace fixture of committed_fixture.h for the
// benchmarks that drive the programs themselves (the browser benchmarks):
// builds it when missing (by default 100,000 transactions, in the bench
// build folder's cache), then prints on its last two lines "appdata: " and
// the path of its application-data folder, and "password: " and the
// password its workspace opens with. The folder is the cache's own: a
// caller that opens the workspace works on a copy of it.
#include <cstdint>
#include <cstdio>

#include "committed_fixture.h"

namespace {

constexpr const char* kUsage = "tovren-bench-fixture [TRANSACTIONS] [--cache DIR] [--import-rows ROWS] [--schema VERSION]";

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Without a count the arguments name 100,000 first.
  const tovren::bench::CommittedBenchArgs args =
      tovren::bench::committed_bench_args(argc, argv, kUsage, TOVREN_BENCH_CACHE_DIR);
  const std::int64_t transactions = args.sizes.front();
  const auto appdata = tovren::bench::cached_committed_workspace(
      args.cache, transactions, tovren::bench::CommittedFixture{"tovren-bench-fixture", args.import_rows, 0, args.schema_version});
  std::printf("appdata: %s\n", appdata.c_str());
  std::printf("password: %.*s\n", static_cast<int>(tovren::bench::kCommittedFixturePassword.size()),
              tovren::bench::kCommittedFixturePassword.data());
  return 0;
}
