// A background job the operation tests steer: it publishes progress, then
// waits until it is let go (or, when it honours cancels, until it is
// cancelled) and answers as told. Everything is polled: the job never blocks
// a test for long.
#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "application/committed/operation_host.h"

namespace tovren::operations::steered {

struct Steering {
  std::atomic<bool> running{false};
  std::atomic<bool> go{false};
  std::atomic<bool> honour_cancel{true};
  std::atomic<bool> throw_instead{false};
  std::atomic<std::uint8_t> past_cancel_point{0};  // 0, or the phase to move to before waiting
  std::atomic<bool> entered_phase{false};
  std::atomic<std::uint64_t> progress{0};
  std::string thread_name;
  app::OperationJobResult result = app::OperationJobResult::completed("TEST_COMPLETED");
};

inline app::OperationJob steered_job(std::shared_ptr<Steering> steering) {
  return [steering](const std::shared_ptr<app::OperationRecord>& record) -> app::OperationJobResult {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    steering->thread_name = name;
    if (const std::uint8_t target = steering->past_cancel_point.load()) {
      steering->entered_phase = enter_phase(*record, target);
    }
    steering->running = true;
    for (;;) {
      record->progress_done.store(steering->progress.load());
      if (steering->go.load()) break;
      if (steering->honour_cancel.load() && record->state.load() == app::operation_phase::kCancelling) {
        return app::OperationJobResult::cancelled("TEST_CANCELLED");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (steering->throw_instead.load()) throw std::runtime_error("the test job failed hard");
    return steering->result;
  };
}

}  // namespace tovren::operations::steered
