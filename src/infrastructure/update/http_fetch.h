// One HTTP(S) GET through libcurl for the updater: redirects followed (never
// from https to plain http), the body collected in memory up to a cap, the
// announced Content-Length read, every body chunk reported, and an abort
// flag polled while the transfer runs (at least every 50 ms), so that a
// watchdog or a cancel ends a transfer whatever the server does.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovren::update {

// Set once to end a running transfer; safe from any thread.
class AbortFlag {
 public:
  void request() noexcept { requested_.store(true, std::memory_order_release); }
  bool requested() const noexcept { return requested_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> requested_{false};
};

struct FetchRequest {
  std::string url;
  std::string accept;  // the Accept header
  std::uint64_t max_bytes = 0;
  const AbortFlag* abort = nullptr;
  // Called for every body chunk with the bytes received so far (saturating)
  // and the announced total.
  std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_chunk;
};

struct FetchResponse {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> body;
};

enum class FetchFailureKind {
  Aborted,   // the abort flag was set
  Status,    // the server answered outside 200 to 299 (status set)
  TooLarge,  // the announced or received body passed max_bytes
  Connect,   // no connection: name resolution, refused, TLS set-up
  Timeout,   // the transfer's own time limit
  Transfer,  // the connection failed after it was made (for example cut short)
  Setup,     // the transfer could not be set up
};

struct FetchFailure {
  FetchFailureKind kind = FetchFailureKind::Setup;
  long status = 0;
  std::string text;  // libcurl's description, when it gave one
};

std::expected<FetchResponse, FetchFailure> http_get(const FetchRequest& request);

// A Content-Length value: an optional "+", then decimal digits fitting in 64
// bits (surrounding blanks allowed); nullopt otherwise.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace tovren::update
