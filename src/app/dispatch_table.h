// The shape of a command table: each command's name, whether its body runs
// inline on the delivering thread or as a detached task, and the body. A body
// takes the whole request and answers it exactly once.
#pragma once

#include <span>
#include <string_view>

#include "app/command_request.h"

namespace tovren::app {

using CommandBody = void (*)(CommandRequest request);

enum class DispatchStyle { Async, Inline };

struct CommandEntry {
  std::string_view name;
  DispatchStyle style;
  CommandBody body;
};

// The bodies the gateway starts itself for the update commands.
struct UpdateCommandBodies {
  CommandBody check = nullptr;
  CommandBody download = nullptr;
};

// What start-up hands to the gateway: the secure group's table, the main
// dispatcher's table, and the two update bodies.
struct CommandTables {
  std::span<const CommandEntry> secure;
  std::span<const CommandEntry> main;
  UpdateCommandBodies update;
};

}  // namespace tovren::app
