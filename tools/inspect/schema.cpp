// tovren-inspect schema: creates a throwaway workspace database under a random
// key in a private temporary folder, brings it to the current schema exactly
// as workspace creation does, and prints one JSON object: user_version,
// application_id, the names of every table, view, index and trigger by kind
// with their counts, and the schema_version rows. The folder and the database
// are removed before the program answers; the key never leaves its buffer.
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <system_error>

#include "base/hex.h"
#include "base/json.h"
#include "base/secret.h"
#include "base/sqlite_connection.h"
#include "base/sqlite_query.h"
#include "infrastructure/database/workspace_schema.h"
#include "inspect.h"
#include "platform/random.h"

namespace tovren::inspect {
namespace {

// Failures go to standard output as a JSON object, as results do, so a caller reads one stream and
// tells them apart by the exit status or the error key.
int fail(const std::string& message) {
  json::Json out = json::Json::object();
  out["error"] = message;
  std::printf("%s\n", json::dump(out).c_str());
  return 1;
}

std::string database_failure(const database::DatabaseError& error) {
  std::string text = error.display_text();
  // The cause is a pointer that may be null; without one the display text stands alone.
  if (const auto* cause = error.database_cause()) text += ": " + cause->message;
  return text;
}

// Everything is read before the connection closes; answers the JSON object.
std::expected<json::Json, std::string> describe(sqlite::Connection& db) {
  json::Json out = json::Json::object();
  auto user_version = sqlite::query_int64(db, "PRAGMA main.user_version");
  auto application_id = sqlite::query_int64(db, "PRAGMA main.application_id");
  // Two layers are tested: a query may fail, or succeed without a value. Both must be ruled out
  // before the double dereference below.
  if (!user_version || !application_id || !*user_version || !*application_id) {
    return std::unexpected(std::string("the identity pragmas could not be read"));
  }
  out["user_version"] = **user_version;
  out["application_id"] = **application_id;
  struct Kind {
    const char* type;
    const char* key;
  };
  for (const Kind kind : {Kind{"table", "tables"}, Kind{"view", "views"}, Kind{"index", "indexes"},
                          Kind{"trigger", "triggers"}}) {
    // Names starting with sqlite_ are SQLite's own, such as automatic indexes, and are left out in
    // any letter case. The prefix is compared as text because an underscore in a LIKE pattern
    // matches any character. Binary collation fixes the order.
    auto statement = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = ?1 AND lower(substr(name, 1, 7)) <> 'sqlite_' "
        "ORDER BY name COLLATE BINARY");
    if (!statement || !statement->bind_text(1, kind.type)) return std::unexpected(std::string("the schema could not be read"));
    json::Json names = json::Json::array();
    while (true) {
      auto step = statement->step();
      if (!step) return std::unexpected(step.error().message);
      if (*step == sqlite::StepResult::Done) break;
      // SQLite may reuse a column's text at the next step, so each name is copied.
      names.push_back(std::string(statement->column_text(0)));
    }
    json::Json group = json::Json::object();
    // Counted first, since the next line moves the array away.
    group["count"] = names.size();
    group["names"] = std::move(names);
    out[kind.key] = std::move(group);
  }
  auto rows = sqlite::query_rows(db, "SELECT version, applied_at FROM schema_version ORDER BY version");
  if (!rows) return std::unexpected(rows.error().message);
  json::Json versions = json::Json::array();
  for (const auto& row : *rows) {
    json::Json entry = json::Json::object();
    // std::get throws when the column holds another type, so version must be an integer and
    // applied_at text in each row.
    entry["version"] = std::get<std::int64_t>(row[0]);
    entry["applied_at"] = std::get<std::string>(row[1]);
    versions.push_back(std::move(entry));
  }
  out["schema_version"] = std::move(versions);
  return out;
}

int inspect_schema(std::span<const std::string_view> args) {
  if (!args.empty()) {
    std::fputs("usage: tovren-inspect schema\n", stderr);
    return 2;
  }
  auto name = platform::random_bytes<16>();
  if (!name) return fail("random bytes are unavailable");
  std::error_code ec;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path(ec) / ("tovren-inspect-schema-" + hex_lower(*name));
  // create_directory answers false without an error when the folder already exists, so an existing
  // one is refused rather than reused and later deleted.
  if (ec || !std::filesystem::create_directory(dir, ec) || ec) return fail("the temporary folder could not be created");
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);

  // Every branch below assigns result, so this initial error never reaches the output.
  std::expected<json::Json, std::string> result = std::unexpected(std::string());
  {
    // The block ends the lifetimes of the connection and the key before the folder is removed;
    // result holds only JSON or text and outlives both.
    SecretBuffer<32> key;
    key.resize(32);
    sqlite::OpenOptions options;
    options.access = sqlite::OpenAccess::ReadWriteCreate;
    // Each step runs only if the one before it worked, and db stays in scope down the chain. The
    // key is applied before the schema is created, so the tables are written under it.
    if (!platform::fill_random(key.span())) {
      result = std::unexpected(std::string("random bytes are unavailable"));
    } else if (auto db = sqlite::Connection::open(dir / "workspace.db", options); !db) {
      result = std::unexpected(db.error().message);
    } else if (auto keyed = db->apply_key(std::span<const std::uint8_t, 32>(key.data(), 32)); !keyed) {
      result = std::unexpected(keyed.error().message);
    } else if (auto created = database::create_workspace_schema(*db); !created) {
      result = std::unexpected(database_failure(created.error()));
    } else {
      result = describe(*db);
    }
  }
  std::filesystem::remove_all(dir, ec);
  if (!result) return fail(result.error());
  std::printf("%s\n", json::dump(*result).c_str());
  return 0;
}

}  // namespace

TOVREN_INSPECT_COMMAND("schema", "", inspect_schema);

}  // namespace tovren::inspect
