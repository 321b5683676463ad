// What every benchmark prints about a goal it measures: one line per goal,
// with the figure, the floor it is compared with (timed in the same run on
// the same machine), the ratio or the margin, the goal, whether it holds,
// the cores the process may use (its affinity mask: a run under
// `taskset -c 0-3` prints 4) and the peak resident memory of the process.
// scripts/bench.sh collects these lines from every benchmark into one table
// at the end of `make bench`; a benchmark that measures a new goal calls
// print_goal once per goal and nothing else is needed.
//
// Line form (fields separated by " | ", the first field is "GOAL"):
//   GOAL | work | figure 1.234 s | floor 0.400 s (what the floor is) |
//   ratio 3.09x | goal <= 3x | NOT MET | cores 8 | peak RSS 123.4 MiB
#pragma once

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <string_view>

#include "platform/thread.h"

namespace tovren::bench {

enum class GoalKind {
  Ratio,      // figure <= bound x floor
  FloorPlus,  // figure <= floor + bound seconds
  Absolute,   // figure <= bound seconds (no floor)
  Share,      // a part of a larger goal of `bound` x floor: the ratio is
              // printed, the goal is judged on the whole
};

struct GoalRow {
  std::string work;         // what the figure measures
  double seconds = 0;       // the figure
  std::string floor_name;   // what the floor measures (Ratio, FloorPlus, Share)
  double floor_seconds = 0;
  GoalKind kind = GoalKind::Ratio;
  double bound = 0;         // the ratio, the margin in seconds, or the seconds
  std::string whole;        // Share: the goal this figure is a part of
  unsigned cores = 0;       // the cores the figure was measured on, when not this process's
};

// A size in KiB from this process's status file (the line starting with
// `field`, such as "VmHWM:"), or -1.
inline long status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with(field)) continue;
    std::size_t at = field.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    long kib = -1;
    std::from_chars(line.data() + at, line.data() + line.size(), kib);
    return kib;
  }
  return -1;
}

// Peak resident size of this process in KiB (VmHWM), or -1.
inline long peak_rss_kib() { return status_kib("VmHWM:"); }

// Processor time of this process (every thread, user and system) in
// seconds: on a shared machine it moves less with the load than the wall
// time does.
inline double process_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Current resident size of this process in KiB (VmRSS), or -1.
inline long resident_kib() { return status_kib("VmRSS:"); }

// Starts a new peak-resident measurement from the current size (Linux: "5"
// written to clear_refs resets VmHWM).
inline void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

inline bool goal_met(const GoalRow& row) {
  switch (row.kind) {
    case GoalKind::Ratio:
      return row.seconds <= row.bound * row.floor_seconds;
    case GoalKind::FloorPlus:
      return row.seconds <= row.floor_seconds + row.bound;
    case GoalKind::Absolute:
      return row.seconds <= row.bound;
    case GoalKind::Share:
      return row.seconds <= row.bound * row.floor_seconds;
  }
  return false;
}

// Prints the GOAL line of `row`; the peak is this process's unless given.
inline void print_goal(const GoalRow& row, long peak_kib = -2) {
  if (peak_kib == -2) peak_kib = peak_rss_kib();
  char floor[160] = "floor -";
  char ratio[64] = "ratio -";
  char goal[160] = "";
  if (row.kind != GoalKind::Absolute) {
    std::snprintf(floor, sizeof floor, "floor %.3f s (%s)", row.floor_seconds, row.floor_name.c_str());
    if (row.floor_seconds > 0) std::snprintf(ratio, sizeof ratio, "ratio %.2fx", row.seconds / row.floor_seconds);
  }
  switch (row.kind) {
    case GoalKind::Ratio:
      std::snprintf(goal, sizeof goal, "goal <= %gx", row.bound);
      break;
    case GoalKind::FloorPlus:
      std::snprintf(ratio, sizeof ratio, "floor + %.3f s", row.seconds - row.floor_seconds);
      std::snprintf(goal, sizeof goal, "goal <= floor + %g s", row.bound);
      break;
    case GoalKind::Absolute:
      std::snprintf(goal, sizeof goal, "goal <= %g s", row.bound);
      break;
    case GoalKind::Share:
      std::snprintf(goal, sizeof goal, "part of <= %gx (%s)", row.bound, row.whole.c_str());
      break;
  }
  const char* verdict = row.kind == GoalKind::Share ? "share" : goal_met(row) ? "met" : "NOT MET";
  std::printf("GOAL | %s | figure %.3f s | %s | %s | %s | %s | cores %u | peak RSS %.1f MiB\n", row.work.c_str(),
              row.seconds, floor, ratio, goal, verdict, row.cores != 0 ? row.cores : platform::usable_cores(),
              static_cast<double>(peak_kib) / 1024.0);
  std::fflush(stdout);
}

// Prints the GOAL line of a memory budget: `peak_kib` against `budget_mib`.
inline void print_memory_goal(const std::string& work, long peak_kib, double budget_mib) {
  const double mib = static_cast<double>(peak_kib) / 1024.0;
  std::printf("GOAL | %s | figure %.1f MiB | floor - | ratio - | goal <= %g MiB | %s | cores %u | peak RSS %.1f MiB\n",
              work.c_str(), mib, budget_mib, mib <= budget_mib ? "met" : "NOT MET", platform::usable_cores(), mib);
  std::fflush(stdout);
}

}  // namespace tovren::bench
