// Pieces of work run side by side on helper connections that read the same
// state of a database file as the caller's connection, and on the caller's
// connection itself: the checks of the integrity check (the page checks, the
// digest's parts) each list their pieces, and the helpers and the caller take
// them, longest first, until none is left.
//
// Every helper opens a read-only keyed connection of its own on the file,
// begins its read while the caller's connection holds its shared lock (the
// caller has read from the file inside its open transaction, and a rollback
// journal keeps every write out while that lock is held), and proves that it
// reads the caller's state: the same counter row (seq and its random nonce)
// and the same page count. A helper that cannot be opened or proved stops the
// whole run: no piece is given out after that, so a piece either ran on a
// connection of the caller's state or not at all, and each check treats a
// piece that did not run as unknown.
//
// Threads: start() and finish() on the caller's thread, which owns the
// caller's connection; a piece's work runs on the thread of the connection it
// is given, one piece at a time per connection. Every helper has ended when
// finish() returns (and when the object is destroyed).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/database/connection.h"
#include "platform/thread.h"

namespace tovren::r5 {

// What a helper must see to count as reading the caller's state.
struct ReadState {
  database::TxnRow txn;
  std::int64_t page_count = 0;
  friend bool operator==(const ReadState&, const ReadState&) = default;
};

// A page-cache bound of `kib` KiB on a connection for one scope; the
// connection's own bound comes back afterwards (shrinking frees the pages).
// Only the cache changes: no stored byte, no result; a bound that cannot be
// set leaves the connection as it was.
class ScopedCacheSize {
 public:
  ScopedCacheSize(sqlite::Connection& connection, std::int64_t kib);
  ~ScopedCacheSize();
  ScopedCacheSize(const ScopedCacheSize&) = delete;
  ScopedCacheSize& operator=(const ScopedCacheSize&) = delete;

 private:
  sqlite::Connection& connection_;
  std::int64_t previous_ = 0;
  bool changed_ = false;
};

// The state `connection` reads now, or nothing when it cannot be read.
std::optional<ReadState> read_state(sqlite::Connection& connection);

struct ReadPiece {
  // The estimated cost in microseconds of one processor; only the order in
  // which the pieces are given out depends on it (the longest first).
  std::int64_t weight = 0;
  // Pieces that run statements the caller's connection may refuse (pragmas
  // with a value, the cipher pragmas: an authorizer may be installed there)
  // run on the helpers only.
  bool helpers_only = false;
  // The work, called at most once, on one connection inside the read. It
  // must not throw; it keeps its own result where its check reads it after
  // finish().
  std::function<void(sqlite::Connection&)> run;
  // What the piece checks, for the progress: the part of the check it
  // belongs to and how many pages or rows it reads.
  std::size_t part = 0;
  std::int64_t units = 0;
  // Pieces of one group (0: none) read many of the same pages: the
  // connection that takes the first of them takes them all and runs them one
  // after another, in the order they were listed, so that its page cache
  // reads each of those pages once for all of them.
  std::size_t group = 0;
};

class ReadHelpers {
 public:
  // The helpers' page-cache bound, and the caller's while it runs pieces.
  struct Options {
    unsigned helpers = 0;
    std::int64_t cache_kib = 2048;
    // Called once a piece has run (whether it passed or not), on the thread
    // that ran it, never by two threads at once.
    std::function<void(const ReadPiece&)> piece_done;
  };

  // Starts up to `options.helpers` helper threads on the main database file
  // of `connection` (inside its read transaction, after its first read, which
  // gave `state`), with the data key `key`, which must outlive the helpers.
  // Nothing when helpers cannot be used: a file they cannot share safely (not
  // a rollback journal, no file name) or no thread started. The pieces start
  // being taken at once.
  static std::unique_ptr<ReadHelpers> start(sqlite::Connection& connection, database::DataKeyView key,
                                            const ReadState& state, std::vector<ReadPiece> pieces,
                                            const Options& options);

  ReadHelpers(const ReadHelpers&) = delete;
  ReadHelpers& operator=(const ReadHelpers&) = delete;
  ~ReadHelpers();

  // The caller's share: runs the pieces it may on `connection` (with the
  // helpers' page-cache bound meanwhile) until none is left, then waits for
  // every helper.
  void finish(sqlite::Connection& connection);

  // After finish(): whether every helper read the caller's state (when not,
  // some pieces did not run).
  bool sound() const noexcept { return !stopped_.load(std::memory_order_acquire); }

 private:
  ReadHelpers(std::filesystem::path path, database::DataKeyView key, ReadState expected, std::vector<ReadPiece> pieces,
              const Options& options);

  void help() noexcept;
  void take_pieces(sqlite::Connection& connection, bool caller) noexcept;
  void join() noexcept;

  const std::filesystem::path path_;
  const database::DataKeyView key_;
  const ReadState expected_;
  const std::int64_t cache_kib_;
  const std::function<void(const ReadPiece&)> piece_done_;
  std::mutex progress_mutex_;
  // Longest first (a group by all its pieces, which stay together in their
  // order); a piece is taken once, under the mutex.
  std::vector<ReadPiece> pieces_;
  std::vector<bool> taken_;
  std::mutex mutex_;
  std::atomic<bool> stopped_{false};
  std::vector<platform::Thread> threads_;
};

}  // namespace tovren::r5
