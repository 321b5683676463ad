// The migration definitions: the twelve embedded texts as (version, SQL) and
// the validation every complete list goes through before it is used.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "infrastructure/database/database_error.h"

namespace tovren::database {

struct Migration {
  std::int32_t version = 0;
  std::string_view sql;  // points into static storage (or the caller's text)
};

// The twelve embedded definitions in version order, unchanged byte for byte.
std::vector<Migration> migration_sql_texts();

// Sorted by version (stable) and validated: every version positive, every text
// non-empty after trimming white space, no version twice, versions contiguous
// from 1. Otherwise InvalidMigrationDefinition with the reason.
DatabaseResult<std::vector<Migration>> sorted_migration_list(std::span<const Migration> definitions);

// The validated embedded list (its failure would be a build fault).
DatabaseResult<std::vector<Migration>> embedded_migration_list();

// The embedded text of one version; empty when the program defines none.
std::string_view migration_text(std::int32_t version);

}  // namespace tovren::database
