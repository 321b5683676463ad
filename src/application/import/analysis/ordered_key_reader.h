// The ordered key readers of the shared-key merge: one row stream of (key
// text, id) rows ordered by key, with a one-row lookahead so that the merge
// can look at the next key of each stream before consuming its row. The
// staged stream carries card ordinals (unsigned 32-bit), the committed stream
// contact ids (signed 64-bit).
//
// Contract: the reader owns its statement (prepared and bound by the caller,
// ordered by key) for one run of the merge, on the thread of the statement's
// connection. A failure to step the stream or to read either column is kept
// in the slot; peeking again returns it unchanged.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "base/sqlite_statement.h"
#include "infrastructure/committed/database_failure.h"

namespace tovren::analysis {

template <typename Id>
struct KeyStreamRow {
  std::string key;
  Id id{};
  bool operator==(const KeyStreamRow&) const = default;
};

template <typename Id>
struct KeyReaderSlot {
  enum class State : std::uint8_t { NotRead, Row, End, Failure };
  State state = State::NotRead;
  KeyStreamRow<Id> row;                       // State::Row
  std::optional<committed::DatabaseFailure> failure;  // State::Failure
};

template <typename Id>
class OrderedKeyReader {
 public:
  explicit OrderedKeyReader(sqlite::Statement rows) : rows_(std::move(rows)) {}

  // Reads the next row into an empty slot; a filled slot is returned as it is.
  const KeyReaderSlot<Id>& peek() {
    if (slot_.state == KeyReaderSlot<Id>::State::NotRead) read_next();
    return slot_;
  }
  // Empties the slot, so the next peek reads the next row.
  void consume() { slot_ = KeyReaderSlot<Id>{}; }
  // Resets the statement and discards the slot.
  void release() {
    (void)rows_.reset();
    slot_ = KeyReaderSlot<Id>{};
  }

 private:
  void fail(committed::DatabaseFailure failure) {
    slot_.state = KeyReaderSlot<Id>::State::Failure;
    slot_.failure = std::move(failure);
  }

  void read_next() {
    using committed::DatabaseFailure;
    using committed::DatabaseFailureKind;
    auto step = rows_.step();
    if (!step) return fail(DatabaseFailure::sqlite(step.error()));
    if (*step != sqlite::StepResult::Row) {
      slot_.state = KeyReaderSlot<Id>::State::End;
      return;
    }
    if (rows_.column_type(0) != sqlite::ColumnType::Text) {
      return fail(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, 0));
    }
    if (rows_.column_type(1) != sqlite::ColumnType::Integer) {
      return fail(DatabaseFailure::of(DatabaseFailureKind::UnexpectedType, 1));
    }
    const std::int64_t id = rows_.column_int64(1);
    if constexpr (std::is_unsigned_v<Id>) {
      if (id < 0 || static_cast<std::uint64_t>(id) > std::numeric_limits<Id>::max()) {
        return fail(DatabaseFailure::of(DatabaseFailureKind::OutOfRange, 1));
      }
    }
    slot_.state = KeyReaderSlot<Id>::State::Row;
    slot_.row = KeyStreamRow<Id>{std::string(rows_.column_text(0)), static_cast<Id>(id)};
  }

  sqlite::Statement rows_;
  KeyReaderSlot<Id> slot_;
};

// (key text, card ordinal) rows of the staged cards.
using StagedKeyReader = OrderedKeyReader<std::uint32_t>;
// (key text, contact id) rows of the committed contacts.
using CommittedKeyReader = OrderedKeyReader<std::int64_t>;

inline const KeyReaderSlot<std::uint32_t>& peek_staged_key_row(StagedKeyReader& reader) { return reader.peek(); }
inline const KeyReaderSlot<std::int64_t>& peek_committed_key_row(CommittedKeyReader& reader) { return reader.peek(); }

}  // namespace tovren::analysis
