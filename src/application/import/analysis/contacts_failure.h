// The failure of the classification of a contact file and of each of its
// steps, with the outcome code the driver reports for it.
#pragma once

#include <cstdint>
#include <expected>

namespace tovren::analysis {

enum class ContactsFailure : std::uint8_t {
  Storage,               // INTERNAL_ERROR
  Cancelled,             // IMPORT_CANCELLED
  MatchStateNotCurrent,  // MATCH_STATE_NOT_CURRENT
  SourceReplayMismatch,  // SOURCE_REPLAY_MISMATCH
};

template <typename T>
using ContactsResult = std::expected<T, ContactsFailure>;

}  // namespace tovren::analysis
