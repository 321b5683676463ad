// The self-check of a commit timed on its own: a hook that, when the commit
// reaches its self-check, first runs the whole check three times and then each of
// its steps on its own, printing the time and answer of each, before the
// commit's own self-check runs as always. The commit gets slower by the
// check's time twice over; what it writes and answers stays the same, as
// every step only reads.
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>

#include "application/import/commit/self_check_steps.h"
#include "application/import/commit/self_check_test_hook.h"

namespace tovren::bench {

// The self-check timed alone and step by step; called from the hook.
inline void run_self_check_steps(const import_commit::SelfCheckContext& context) {
  static bool inside = false;  // the hook runs again inside the timed whole check
  if (inside) return;
  inside = true;
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
  };
  std::printf("self-check: timed alone from here\n");
  // Three runs: on a shared machine the quickest says most.
  auto start = Clock::now();
  // The processor time of this thread as well: it moves less than the
  // wall time with the load of the machine.
  const auto thread_seconds = [] {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
  };
  for (int run = 0; run < 3; ++run) {
    start = Clock::now();
    const double cpu = thread_seconds();
    const int whole = import_commit::commit_self_check(context);
    std::printf("self-check: %.2f s, processor %.2f s (answer %d)\n", seconds(start), thread_seconds() - cpu,
                whole);
  }
  using Step = std::uint8_t (*)(const import_commit::SelfCheckContext&);
  struct Named {
    const char* name;
    Step step;
  };
  namespace ic = import_commit;
  static constexpr Named kSteps[] = {{"classification counts", ic::check_classification_counts},
                                     {"account totals", ic::check_account_totals},
                                     {"transaction ownership", ic::check_transaction_ownership},
                                     {"duplicate raw texts", ic::check_duplicate_raw_texts},
                                     {"record classifications", ic::check_record_classifications},
                                     {"card occurrences", ic::check_card_occurrences},
                                     {"duplicate cards", ic::check_duplicate_cards},
                                     {"restoration choice", ic::check_restoration_choice},
                                     {"phone entries", ic::check_phone_entries},
                                     {"transaction summaries", ic::check_transaction_summaries},
                                     {"phone summaries (with the above)", ic::check_phone_summaries},
                                     {"key generations", ic::check_key_generations},
                                     {"match outcomes", ic::check_match_outcomes},
                                     {"match provenance", ic::check_match_provenance},
                                     {"unlinked rows", ic::check_unlinked_rows},
                                     {"import record", ic::check_import_record},
                                     {"warning acknowledgements", ic::check_warning_acknowledgements},
                                     {"activation chain", ic::check_activation_chain}};
  for (const Named& named : kSteps) {
    start = Clock::now();
    const int answer = named.step(context);
    std::printf("  %-34s %6.2f s (answer %d)\n", named.name, seconds(start), answer);
  }
  start = Clock::now();
  const int references = import_commit::check_import_references(context.workspace, context.import_id);
  std::printf("  %-34s %6.2f s (answer %d)\n", "import references", seconds(start), references);
  inside = false;
}

inline void time_self_check_steps() { import_commit::set_self_check_hook(run_self_check_steps); }

// The commit's own inserts timed in place: from the moment a statement
// commit starts writing the import's rows to the start of its self-check
// (the rows, their findings, acknowledgements and summaries, nothing else of
// the commit). The figure of the last commit, in seconds, is read with
// commit_inserts_seconds(); with `steps`, the self-check is then also timed
// step by step as time_self_check_steps() does (after the inserts' end is
// taken, so the figure stays the same).
inline double& commit_inserts_seconds() {
  static double seconds = 0;
  return seconds;
}

inline void time_commit_inserts(bool steps) {
  using Clock = std::chrono::steady_clock;
  static Clock::time_point started{};
  static bool open = false;
  import_commit::set_row_writes_hook([] {
    started = Clock::now();
    open = true;
  });
  import_commit::set_self_check_hook([steps](const import_commit::SelfCheckContext& context) {
    if (open) {
      commit_inserts_seconds() = std::chrono::duration<double>(Clock::now() - started).count();
      open = false;
    }
    if (steps) run_self_check_steps(context);
  });
}

}  // namespace tovren::bench
