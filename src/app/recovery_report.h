// What start-up recovery found, read later by the notices command. Start-up
// places it empty (every field zero or false); the recovery subsystem fills
// its fields. Fields are atomics: read by commands on any thread.
#pragma once

#include <atomic>

namespace tovren::app {

struct RecoveryReport {
  // An unfinished import was discarded during recovery.
  std::atomic<bool> unfinished_import_discarded{false};
};

}  // namespace tovren::app
