// The workspace key presence of a key walk.
#include "application/import/analysis/workspace_key_presence.h"

#include "base/sqlite_statement.h"

namespace tovren::analysis {

// Answers from the remembered key and runs the statement only when that key has been passed or a
// smaller key is asked.
std::optional<bool> WorkspaceKeyPresence::has(sqlite::Connection& workspace, std::string_view key) {
  // Example: with B and D stored, A reads B, B needs no read, C reads D.
  if (!read_ || key < asked_ || (next_ && *next_ < key)) {
    auto s = workspace.prepare_cached(sql_);
    if (!s || !s->bind_text(1, key)) return std::nullopt;
    auto step = s->step();
    if (!step) return std::nullopt;
    next_.reset();
    if (*step == sqlite::StepResult::Row) {
      if (s->column_type(0) != sqlite::ColumnType::Text) return std::nullopt;
      next_ = std::string(s->column_text(0));
    }
    read_ = true;
  }
  asked_.assign(key);
  return next_ && *next_ == key;
}

}  // namespace tovren::analysis
