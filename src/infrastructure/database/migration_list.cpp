// Builds the migration list from the embedded texts and validates lists.
#include "infrastructure/database/migration_list.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string>

#include "infrastructure/database/embedded_migrations.h"

namespace tovren::database {
namespace {

// The longest int64 takes 20 characters with its sign, so 24 are enough, the conversion cannot
// fail and its error code can be dropped.
std::string number_text(std::int64_t value) {
  std::array<char, 24> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  (void)ec;
  // to_chars writes no terminating zero, so the string is built from the written range.
  return std::string(buffer.data(), end);
}

// An empty text counts as blank too; a text holding just an SQL comment does not.
bool is_blank_text(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

}  // namespace

std::vector<Migration> migration_sql_texts() {
  std::vector<Migration> list;
  for (const EmbeddedMigration& m : embedded_migrations()) {
    // The view points at the embedded bytes themselves; nothing is copied.
    list.push_back(Migration{m.version, std::string_view(reinterpret_cast<const char*>(m.bytes), m.size)});
  }
  return list;
}

DatabaseResult<std::vector<Migration>> sorted_migration_list(std::span<const Migration> definitions) {
  std::vector<Migration> list(definitions.begin(), definitions.end());
  // Sorting first makes the caller's order irrelevant and puts equal versions next to each other,
  // which the neighbour comparison below relies on.
  std::stable_sort(list.begin(), list.end(),
                   [](const Migration& a, const Migration& b) { return a.version < b.version; });
  for (const Migration& m : list) {
    if (m.version <= 0) return std::unexpected(invalid_definition("version " + number_text(m.version) + " must be positive"));
    if (is_blank_text(m.sql)) return std::unexpected(invalid_definition("version " + number_text(m.version) + " has empty SQL"));
  }
  // Runs before the contiguity check so that 1, 2, 2 is reported as a duplicate, not as "expected
  // 3 but found 2".
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (list[i].version == list[i - 1].version) {
      return std::unexpected(invalid_definition("duplicate version " + number_text(list[i].version)));
    }
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Position i must hold version i + 1: for 1, 3 the second entry gives k = 2 and the error
    // names 2 and 3.
    const auto k = static_cast<std::int64_t>(i + 1);
    if (list[i].version != k) {
      return std::unexpected(invalid_definition("expected contiguous version " + number_text(k) + " but found " +
                                                number_text(list[i].version)));
    }
  }
  return list;
}

DatabaseResult<std::vector<Migration>> embedded_migration_list() {
  const std::vector<Migration> texts = migration_sql_texts();
  return sorted_migration_list(texts);
}

std::string_view migration_text(std::int32_t version) {
  for (const EmbeddedMigration& m : embedded_migrations()) {
    if (m.version == version) return std::string_view(reinterpret_cast<const char*>(m.bytes), m.size);
  }
  return {};
}

}  // namespace tovren::database
