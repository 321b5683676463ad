// A workspace whose index no longer holds the entries its rows give, changed
// behind the program's back (the index rebuilt under another definition,
// then its own definition put back: the rows, the schema's text, every
// digest and anchor stay as they were), is refused by the unlock of a real
// tovren-headless as unreadable and stays locked: an entry with another key,
// an entry whose rowid column holds another value than its rowid, and a
// partial index holding an entry for a row outside its condition (which
// SQLite's own check does not look for). The same workspace untouched
// unlocks.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "headless_driver.h"
#include "imported_workspace.h"
#include "infrastructure/database/connection.h"
#include "infrastructure/database/file_set.h"
#include "infrastructure/durability/keymeta_file.h"
#include "infrastructure/keys/key_slots.h"

namespace tovren::views_e2e {
namespace damaged_index_e2e {
namespace {

namespace fs = std::filesystem;
using J = nlohmann::ordered_json;

class DamagedIndexEndToEnd : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  fs::path database() const { return workspace_root() / "Tovren" / "workspace" / "workspace.db"; }

  // A keyed connection of the test's own on the workspace's file.
  sqlite::Connection open_file() {
    auto meta = durability::read_keymeta(database().parent_path(), database::inspect_workspace_entry);
    EXPECT_TRUE(meta.has_value());
    auto key = keys::unwrap_workspace_key(*meta, keys::WorkspaceSecret::password(tovren::testing::password_bytes(kPassword)));
    EXPECT_TRUE(key.has_value());
    auto opened = database::open_keyed_database_file(database(), std::span<const std::uint8_t, 32>(key->data(), 32),
                                                      database::KeyedAccess::kReadWrite);
    EXPECT_TRUE(opened.has_value());
    return std::move(*opened);
  }

  static std::string text_of(sqlite::Connection& c, const std::string& sql) {
    auto statement = c.prepare(sql);
    EXPECT_TRUE(statement.has_value()) << sql;
    auto row = statement->step();
    EXPECT_TRUE(row.has_value() && *row == sqlite::StepResult::Row) << sql;
    return std::string(statement->column_text(0));
  }

  static std::string literal(std::string_view text) {
    std::string quoted = "'";
    for (const char ch : text) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    return quoted + "'";
  }

  // The stored definition of `index` is replaced by `built` for a rebuild
  // and then put back, each step on a connection of its own.
  void rebuild_as(const std::string& index, const std::string& built) {
    std::string definition;
    {
      sqlite::Connection c = open_file();
      definition = text_of(c, "SELECT sql FROM sqlite_schema WHERE name=" + literal(index));
      ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" + literal(built) +
                         " WHERE name=" + literal(index) + ";"));
    }
    {
      sqlite::Connection c = open_file();
      ASSERT_TRUE(c.exec("REINDEX " + index + ";"));
    }
    sqlite::Connection c = open_file();
    ASSERT_TRUE(c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql=" + literal(definition) +
                       " WHERE name=" + literal(index) + ";"));
  }

  J unlock() {
    e2e::Headless program(workspace_root());
    EXPECT_TRUE(program.started());
    J answer = program.call("security_unlock", {{"password", std::string(kPassword)}});
    J state = program.call("security_status");
    return J{{"unlock", answer}, {"workspace", state["ok"]["workspace"]}};
  }
};

TEST_F(DamagedIndexEndToEnd, AnIndexThatDoesNotHoldItsRowsEntriesIsRefused) {
  struct Case {
    const char* name;
    const char* index;
    std::string built;
  };
  std::string unmatchable;
  {
    sqlite::Connection c = open_file();
    unmatchable = text_of(c, "SELECT transaction_id FROM match_result WHERE normalized_key IS NULL LIMIT 1");
  }
  const std::vector<Case> cases = {
      {"an entry with another key", "ix_tx_time",
       "CREATE INDEX ix_tx_time ON business_transaction(transaction_number, interpreted_at)"},
      {"an entry whose rowid column holds another value", "ix_tx_possible_raw",
       "CREATE INDEX ix_tx_possible_raw ON business_transaction(other_fields_raw_hash, account_id)"},
      {"a partial index holding a row outside its condition", "ix_match_key",
       "CREATE INDEX ix_match_key ON match_result(normalized_key, transaction_id) WHERE normalized_key IS NOT NULL "
       "OR transaction_id=" + unmatchable},
  };
  close_session();
  const fs::path pristine = workspace_root().parent_path() / "pristine";
  fs::copy(workspace_root(), pristine, fs::copy_options::recursive);
  const J refused{{"unlock", e2e::error_code("WORKSPACE_UNREADABLE")}, {"workspace", "locked"}};
  for (const Case& each : cases) {
    SCOPED_TRACE(each.name);
    fs::remove_all(workspace_root());
    fs::copy(pristine, workspace_root(), fs::copy_options::recursive);
    rebuild_as(each.index, each.built);
    EXPECT_EQ(unlock(), refused);
    // Refused again the next time: nothing was changed.
    EXPECT_EQ(unlock(), refused);
  }
  fs::remove_all(workspace_root());
  fs::copy(pristine, workspace_root(), fs::copy_options::recursive);
  EXPECT_EQ(unlock(), (J{{"unlock", e2e::ok_null()}, {"workspace", "unlocked"}}));
}

}  // namespace
}  // namespace damaged_index_e2e
}  // namespace tovren::views_e2e
