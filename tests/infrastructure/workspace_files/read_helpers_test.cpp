// The helper connections of one read on a small keyed file: every piece runs
// once, on a connection that reads the caller's state; the pieces of a group
// run one after another on one connection, in the order they were listed;
// the caller never runs a piece (or a group with one) kept for the helpers;
// every piece that ran is told once to the progress.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "infrastructure/workspace_files/read_helpers.h"
#include "write_fixture.h"

namespace tovren::r5::test {
namespace {

struct Ran {
  const sqlite::Connection* connection = nullptr;
  int order = 0;  // when it ran, counted over every connection
};

TEST(ReadHelpers, GroupsRunTogetherInTheirOrderAndEveryPieceOnce) {
  tovren::testing::TempDir dir;
  const fs::path db = fs::canonical(dir.path()) / "workspace.db";
  {
    auto created = sqlite::Connection::open(db, {sqlite::OpenAccess::ReadWriteCreate});
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->apply_key(kKey).has_value());
    ASSERT_TRUE(created->exec(workspace_sql(4)).has_value());
  }
  auto opened = database::open_keyed_database_file(db, kKey, database::KeyedAccess::kReadWrite);
  ASSERT_TRUE(opened.has_value());
  sqlite::Connection& caller = *opened;
  ASSERT_TRUE(caller.exec("BEGIN;"));
  auto state = read_state(caller);
  ASSERT_TRUE(state.has_value());

  // 40 pieces: groups of one to five (every fourth group kept for the
  // helpers), between pieces of no group (some kept for the helpers).
  struct Planned {
    std::size_t group = 0;
    bool helpers_only = false;
  };
  std::vector<Planned> planned;
  std::size_t group = 0;
  while (planned.size() < 40) {
    planned.push_back({0, planned.size() % 3 == 0});
    ++group;
    for (std::size_t i = 0; i <= group % 5; ++i) planned.push_back({group, group % 4 == 0});
  }
  std::mutex mutex;
  std::map<std::size_t, std::vector<Ran>> ran;  // by listed position
  int order = 0;
  std::vector<ReadPiece> pieces;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    pieces.push_back({static_cast<std::int64_t>((i * 7919) % 13 + 1), planned[i].helpers_only,
                      [&, i](sqlite::Connection& connection) {
                        std::lock_guard<std::mutex> held(mutex);
                        ran[i].push_back({&connection, order++});
                      },
                      0, 1, planned[i].group});
  }
  std::multiset<std::size_t> told;
  ReadHelpers::Options options{3, 2048, [&](const ReadPiece& piece) { told.insert(piece.group); }};
  auto helpers = ReadHelpers::start(caller, database::DataKeyView(kKey), *state, std::move(pieces), options);
  ASSERT_NE(helpers, nullptr);
  helpers->finish(caller);
  EXPECT_TRUE(helpers->sound());
  ASSERT_EQ(ran.size(), planned.size());
  std::multiset<std::size_t> groups;
  for (const Planned& p : planned) groups.insert(p.group);
  EXPECT_EQ(told, groups);
  std::map<std::size_t, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < planned.size(); ++i) {
    ASSERT_EQ(ran[i].size(), 1u) << i;
    if (planned[i].helpers_only) {
      EXPECT_NE(ran[i][0].connection, &caller) << i;
    }
    if (planned[i].group != 0) members[planned[i].group].push_back(i);
  }
  for (const auto& [each, listed] : members) {
    for (std::size_t k = 0; k + 1 < listed.size(); ++k) {
      const Ran& a = ran[listed[k]][0];
      const Ran& b = ran[listed[k + 1]][0];
      EXPECT_EQ(a.connection, b.connection) << "group " << each;
      EXPECT_LT(a.order, b.order) << "group " << each;
    }
    // A group kept for the helpers is never the caller's.
    if (each % 4 == 0) {
      EXPECT_NE(ran[listed[0]][0].connection, &caller) << "group " << each;
    }
  }
  ASSERT_TRUE(caller.exec("ROLLBACK;"));
}

}  // namespace
}  // namespace tovren::r5::test
