// The failure of a read of committed workspace data: the expected row is
// missing (NotFound), or anything else went wrong (Storage, with the engine's
// extended result code when the engine reported one). The two stay apart so
// that no caller mistakes a failed read for an answer.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>

#include "base/sqlite_error.h"

namespace tovren::committed {

struct WorkspaceReadError {
  enum class Kind : std::uint8_t { NotFound, Storage };
  Kind kind = Kind::Storage;
  std::optional<int> sqlite_code;  // Storage only, when the engine reported one

  static WorkspaceReadError not_found() { return {Kind::NotFound, std::nullopt}; }
  static WorkspaceReadError storage() { return {Kind::Storage, std::nullopt}; }
  static WorkspaceReadError storage(const sqlite::SqliteError& error) {
    return {Kind::Storage, error.extended_code != 0 ? error.extended_code : error.code};
  }
  bool operator==(const WorkspaceReadError&) const = default;
};

template <typename T>
using ReadResult = std::expected<T, WorkspaceReadError>;

}  // namespace tovren::committed
