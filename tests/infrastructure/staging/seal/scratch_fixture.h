// A fresh staging root with one attempt folder and its scratch database, for
// the tests of the staging store and seal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/sqlite_query.h"
#include "infrastructure/staging/attempt_dir.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace tovren::staging::test {

inline AttemptDir make_attempt(const std::filesystem::path& root, std::uint8_t seed = 1) {
  AttemptId id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(seed + i);
  WorkspaceBinding binding{};
  auto dir = create_attempt_dir(platform::real_file_system(), root, id, binding);
  EXPECT_TRUE(dir.has_value());
  return std::move(*dir);
}

class ScratchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_ / "staging";
    std::filesystem::create_directory(root_);
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    auto db = create_scratch_db(make_attempt(root_), root_);
    ASSERT_TRUE(db.has_value()) << static_cast<int>(db.error().step) << " " << db.error().label;
    db_.emplace(std::move(*db));
  }

  sqlite::Connection& conn() { return *db_->connection(); }
  void exec(std::string_view sql) {
    auto r = conn().exec(sql);
    ASSERT_TRUE(r.has_value()) << r.error().message << "\n" << sql;
  }
  // The message of a statement expected to fail ("" when it succeeded).
  std::string failure_of(std::string_view sql) {
    auto r = conn().exec(sql);
    return r ? std::string() : r.error().message;
  }
  std::int64_t count(std::string_view sql) { return sqlite::query_int64(conn(), sql).value().value(); }

  testing::TempDir temp_;
  std::filesystem::path root_;
  std::optional<ScratchDb> db_;
};

}  // namespace tovren::staging::test
