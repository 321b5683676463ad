// The import host as a service of a session: built with the session's
// registry, over its workspace path, ticket and admission gate, and
// registered both as ImportHost (for the import commands) and as
// app::ImportHostPort (for the session close, the exclusive reservation and
// the update install check).
#pragma once

#include <memory>

#include "app/session_services.h"
#include "application/import/host/import_host.h"

namespace tovren::import_host {

// The host's dependencies for the session of `scope`: its workspace path,
// ticket, gate and token, the wall clock with the local offset, the build
// environment's file system and environment, and the built-in rule set.
std::shared_ptr<const ImportHostDependencies> import_host_dependencies(const app::SessionServiceScope& scope);

// Inserts a new ImportHost for the session under both types.
void add_import_host_service(app::ServiceMap& map, const app::SessionServiceScope& scope);

}  // namespace tovren::import_host
