// Entry of tovren-inspect: looks the first argument up in the subcommand
// table and hands it the rest.
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "inspect.h"

namespace tovren::inspect {
namespace {

struct Entry {
  std::string usage;
  CommandFn fn;
};

// A static inside the function is built on the first call, so registrations in other files find
// the map ready whatever order their static objects are constructed in. std::less<> lets find take
// a string_view without building a string.
std::map<std::string, Entry, std::less<>>& table() {
  static std::map<std::string, Entry, std::less<>> commands;
  return commands;
}

int usage() {
  std::fputs("usage: tovren-inspect COMMAND ARGS...\n", stderr);
  for (const auto& [name, entry] : table())
    std::fprintf(stderr, "  tovren-inspect %s %s\n", name.c_str(), entry.usage.c_str());
  return 2;
}

}  // namespace

Registration::Registration(std::string_view name, std::string_view usage_text, CommandFn fn) {
  // emplace keeps an existing entry, so a second registration under the same name changes nothing.
  table().emplace(std::string(name), Entry{std::string(usage_text), fn});
}

}  // namespace tovren::inspect

int main(int argc, char** argv) {
  using namespace tovren::inspect;
  if (argc < 2) return usage();
  auto it = table().find(std::string_view(argv[1]));
  if (it == table().end()) return usage();
  std::vector<std::string_view> args(argv + 2, argv + argc);
  return it->second.fn(args);
}
