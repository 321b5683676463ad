// The process's replay of the embedded migrations, taken forward on demand.
//
// The replay database is taken out of the shared state while migrations are
// applied to it, without the lock: applying migration 7 runs its pre-flight,
// which asks for the list of six migrations, kept before the seventh was
// applied. A second caller meanwhile finds no database to take and replays
// on one of its own; the lists it keeps are the same.
#include "infrastructure/database/migration_replay.h"

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "base/poison_mutex.h"
#include "base/sqlite_heap.h"
#include "infrastructure/database/migration_list.h"
#include "infrastructure/database/migration_runner.h"

namespace tovren::database {
namespace {

struct ReplayState {
  PoisonMutex mutex;
  // The list after each count of migrations, without the bootstrap tables.
  std::map<std::size_t, SchemaObjectList> lists;
  // The bootstrap tables alone on a replay database.
  std::optional<SchemaObjectList> bootstrap;
  // The furthest replay database not in use, and its count.
  std::optional<sqlite::Connection> replay;
  std::size_t at = 0;
};

ReplayState& replay_state();

// The kept replay database is closed when the sanitized builds check, at
// the process's end, that no SQLite object was left open.
void close_kept_replay() {
  ReplayState& s = replay_state();
  PoisonGuard guard(s.mutex);
  s.replay.reset();
}

// Lives as long as the process: threads may still verify a schema while
// static objects are destroyed.
ReplayState& replay_state() {
  static ReplayState* const shared = [] {
    auto* state = new ReplayState;
    sqlite::release_before_heap_check(close_kept_replay);
    return state;
  }();
  return *shared;
}

std::optional<SchemaObjectList> kept_list(std::size_t count) {
  ReplayState& s = replay_state();
  PoisonGuard guard(s.mutex);
  if (auto it = s.lists.find(count); it != s.lists.end()) return it->second;
  return std::nullopt;
}

void keep_list(std::size_t count, const SchemaObjectList& list) {
  ReplayState& s = replay_state();
  PoisonGuard guard(s.mutex);
  s.lists.emplace(count, list);
}

// The kept replay database with the most migrations up to `count`, or a new
// one; `at` receives its count.
DatabaseResult<sqlite::Connection> take_replay(std::size_t count, std::size_t& at) {
  {
    ReplayState& s = replay_state();
    PoisonGuard guard(s.mutex);
    if (s.replay && s.at <= count) {
      at = s.at;
      sqlite::Connection taken = std::move(*s.replay);
      s.replay.reset();
      return taken;
    }
  }
  auto fresh = open_replay_database();
  if (!fresh) return std::unexpected(fresh.error());
  auto empty = schema_object_list(*fresh);
  if (!empty) return std::unexpected(empty.error());
  keep_list(0, *empty);
  at = 0;
  return std::move(*fresh);
}

void give_back(sqlite::Connection replay, std::size_t at) {
  ReplayState& s = replay_state();
  PoisonGuard guard(s.mutex);
  if (!s.replay || s.at < at) {
    s.replay.emplace(std::move(replay));
    s.at = at;
  }
}

// The replay database taken forward to `count` migrations, each count's list
// kept on the way.
DatabaseResult<sqlite::Connection> replay_to(const std::vector<Migration>& list, std::size_t count) {
  std::size_t at = 0;
  auto replay = take_replay(count, at);
  if (!replay) return std::unexpected(replay.error());
  while (at < count) {
    if (auto applied = apply_migration(*replay, list[at]); !applied) return std::unexpected(applied.error());
    ++at;
    auto objects = schema_object_list(*replay);
    if (!objects) return std::unexpected(objects.error());
    keep_list(at, *objects);
  }
  return std::move(*replay);
}

DatabaseResult<std::vector<Migration>> checked_list(std::size_t count) {
  auto list = embedded_migration_list();
  if (!list) return std::unexpected(list.error());
  if (count > list->size()) return std::unexpected(invalid_definition("replay past the embedded migrations"));
  return list;
}

DatabaseResult<SchemaObjectList> migrations_objects(std::size_t count) {
  if (auto kept = kept_list(count)) return std::move(*kept);
  auto list = checked_list(count);
  if (!list) return std::unexpected(list.error());
  auto replay = replay_to(*list, count);
  if (!replay) return std::unexpected(replay.error());
  give_back(std::move(*replay), count);
  auto kept = kept_list(count);
  if (!kept) return std::unexpected(make_error(DatabaseErrorKind::ReadDatabaseState));
  return std::move(*kept);
}

DatabaseResult<SchemaObjectList> bootstrap_objects() {
  {
    ReplayState& s = replay_state();
    PoisonGuard guard(s.mutex);
    if (s.bootstrap) return *s.bootstrap;
  }
  auto replay = open_replay_database();
  if (!replay) return std::unexpected(replay.error());
  if (auto r = replay->exec(kBootstrapTablesSql); !r) {
    return std::unexpected(sqlite_failure(DatabaseErrorKind::ReadDatabaseState, r.error()));
  }
  auto objects = schema_object_list(*replay);
  if (!objects) return std::unexpected(objects.error());
  ReplayState& s = replay_state();
  PoisonGuard guard(s.mutex);
  if (!s.bootstrap) s.bootstrap = *objects;
  return *s.bootstrap;
}

}  // namespace

DatabaseResult<SchemaObjectList> replayed_schema_objects(std::size_t count, bool bootstrap_tables) {
  auto objects = migrations_objects(count);
  if (!objects || !bootstrap_tables) return objects;
  auto bootstrap = bootstrap_objects();
  if (!bootstrap) return std::unexpected(bootstrap.error());
  // The bootstrap tables' entries depend on nothing the migrations create, and
  // the entries both lists share (the schema_version table's description) are
  // equal, so this is the list of the migrations followed by the tables.
  objects->insert(bootstrap->begin(), bootstrap->end());
  return objects;
}

DatabaseResult<void> with_complete_replay(const std::function<DatabaseResult<void>(sqlite::Connection&)>& body) {
  auto list = embedded_migration_list();
  if (!list) return std::unexpected(list.error());
  auto replay = replay_to(*list, list->size());
  if (!replay) return std::unexpected(replay.error());
  auto result = body(*replay);
  give_back(std::move(*replay), list->size());
  return result;
}

}  // namespace tovren::database
