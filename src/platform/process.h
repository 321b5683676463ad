// This process's id, and starting another program that outlives this one
// (the update installer).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform_error.h"

namespace tovren::platform {

// getpid of this process.
std::int64_t current_process_id();

// Starts `program` (an absolute path, or a name looked up in PATH) with
// `arguments` after its own name, in a session of its own, standard input and
// output on /dev/null and standard error shared. Nothing goes through a
// shell. The child is not waited for. Fails when the program cannot be
// started (for example when it does not exist or may not be run).
Status spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& arguments);

}  // namespace tovren::platform
