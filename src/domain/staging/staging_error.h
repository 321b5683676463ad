// The one-byte failure kind of every operation on an attempt's scratch
// database after its creation: the stage summary, the acknowledgements, the
// snapshot encoding and the seal all report one of these values.
#pragma once

#include <cstdint>
#include <expected>

namespace tovren::domain::staging {

enum class StagingError : std::uint8_t {
  Unavailable = 0,         // aborted flag set, or no open connection
  AlreadySealed = 1,       // a seal row exists, or the seal row cannot be written
  NotSealed = 2,           // an acknowledgement while no seal row exists
  MissingRow = 3,          // no single header row
  DatabaseFailure = 4,     // prepare/bind/step/read failed, or the plan guard refused
  RowCountMismatch = 5,    // a section wrote more or fewer rows than announced
  AckRefused = 9,          // an acknowledgement that may not be stored
  InvalidStoredValue = 10, // a stored value breaks a rule
  SchemaMismatch = 11,     // user_version or the freeze triggers are wrong
  BadTimestamp = 12,       // a time text is not an offset timestamp
  Cancelled = 13,          // the cancellation flag was found set
  Aborted = 16,            // the scratch database's aborted flag is set
};

template <typename T>
using StagingResult = std::expected<T, StagingError>;

inline std::uint8_t staging_error_code(StagingError error) { return static_cast<std::uint8_t>(error); }

}  // namespace tovren::domain::staging
