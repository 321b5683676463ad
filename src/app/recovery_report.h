// What start-up recovery found, read later by the notices command. Start-up
// places it empty (every field zero or false); the recovery subsystem fills
// its fields.
#pragma once

namespace tovren::app {

struct RecoveryReport {};

}  // namespace tovren::app
