// A command dispatcher: matches a request's name byte for byte (length first)
// against its table and starts the command's body. An asynchronous body is
// started as a detached task on the runtime's worker pool and the dispatcher
// returns at once; an inline body runs to completion on the calling thread and
// answers before the dispatcher returns. An unknown name is left unanswered
// and reported not handled, so that the shell answers with its own failure.
//
// The secure dispatcher and the main dispatcher are two instances over their
// own tables. A dispatcher keeps no state beyond its table and never blocks
// (apart from an inline body).
#pragma once

#include <span>

#include "app/command_request.h"
#include "app/dispatch_table.h"

namespace tovren::app {

enum class Handled { Yes, No };

class CommandDispatcher {
 public:
  explicit CommandDispatcher(std::span<const CommandEntry> table) : table_(table) {}

  // On a match the request is moved into the body (inline) or into the
  // task; otherwise it is left untouched.
  Handled dispatch(CommandRequest& request) const;

  const CommandEntry* find(std::string_view name) const;

 private:
  std::span<const CommandEntry> table_;
};

}  // namespace tovren::app
