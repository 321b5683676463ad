// The subcommand table of tovren-inspect, a diagnostic program that prints
// one JSON object per input on standard output. Each subcommand lives in a
// file of its own in this folder and registers itself with
// TOVREN_INSPECT_COMMAND; the folder's files are compiled into the program
// directly, so every registration is linked.
#pragma once

#include <functional>
#include <span>
#include <string_view>

namespace tovren::inspect {

// Runs the subcommand with the arguments after its name; answers the exit
// status (0 success, 1 a refused input, 2 a usage error).
using CommandFn = int (*)(std::span<const std::string_view> args);

struct Registration {
  Registration(std::string_view name, std::string_view usage, CommandFn fn);
};

}  // namespace tovren::inspect

#define TOVREN_INSPECT_CONCAT2(a, b) a##b
#define TOVREN_INSPECT_CONCAT(a, b) TOVREN_INSPECT_CONCAT2(a, b)
#define TOVREN_INSPECT_COMMAND(name, usage, fn)                                           \
  static const ::tovren::inspect::Registration TOVREN_INSPECT_CONCAT(inspect_reg_, __LINE__)( \
      name, usage, fn)
