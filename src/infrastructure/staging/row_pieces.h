// Reads of every staged row in pieces of consecutive source rows, on read
// connections of the scratch database beside the attempt's own, each on a
// thread of its own, with every piece handed back to the caller's thread in
// row order: a pass over the rows whose work per row is reading and checking
// runs on several cores, and what the caller does with each row (hashing it
// in order, adding it up) sees the rows exactly as one walk in row order
// would.
//
// Contract: called on the attempt's import host thread, which owns the
// scratch database and writes nothing to it until the call returns (the
// readers see what it has committed). `read` runs on the reader threads (or
// on the calling thread when no reader can be had) and must not throw past
// its piece; `take` runs on the calling thread in span order. Every reader
// thread has ended and every reader connection is closed when the call
// returns, on every path.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "base/sqlite_connection.h"
#include "infrastructure/staging/scratch_database.h"
#include "platform/thread.h"

namespace tovren::staging {

// The source rows first <= row < end.
struct RowSpan {
  std::int64_t first = 0;
  std::int64_t end = 0;
  friend bool operator==(const RowSpan&, const RowSpan&) = default;
};

// Consecutive spans of `rows_per_piece` rows (the last one shorter) that hold
// every row from `first` to `last` once, in order; none when last < first.
std::vector<RowSpan> split_rows(std::int64_t first, std::int64_t last, std::int64_t rows_per_piece);

// Where a read in pieces takes its reader connections from, and how many it
// uses at most (none: the read runs on the caller's connection alone).
struct PieceReaders {
  const ScratchDb* db = nullptr;
  unsigned count = 0;
};

// The readers a pass over `rows` rows of this process uses: one per core it
// may run on, at most four, none on one core or for fewer rows than a few
// pieces hold (opening the connections would cost more than it saves).
PieceReaders piece_readers_for(const ScratchDb& db, std::uint64_t rows);

// The rows a piece of a read holds, and the page cache of each reader's
// connection in KiB (each reads its pieces' pages once, in order).
inline constexpr std::int64_t kRowsPerPiece = 1024;
inline constexpr std::int64_t kReaderCacheKib = 2048;

// How a read in pieces ended.
enum class PiecesRead : std::uint8_t {
  Done,     // every piece was read and taken
  Stopped,  // `take` answered false: the pieces after it were dropped
  Broken,   // a reader's piece could not be made (it threw): nothing more taken
};

namespace detail {

// Runs `body` on a new reader thread; false when none could be started.
bool start_reader(std::vector<platform::Thread>& threads, std::function<void()> body);

}  // namespace detail

// Reads every span: `read(connection, span, piece)` fills a `Piece` for it,
// `take(piece)` answers whether to go on. At most two pieces per reader are
// read ahead of the one the caller takes.
template <typename Piece, typename Read, typename Take>
PiecesRead read_in_pieces(sqlite::Connection& own, const PieceReaders& readers, std::span<const RowSpan> spans,
                          Read&& read, Take&& take) {
  // Every piece read on the caller's own connection, one after the other.
  const auto read_alone = [&]() {
    for (const RowSpan& span : spans) {
      Piece piece;
      read(own, span, piece);
      if (!take(piece)) return PiecesRead::Stopped;
    }
    return PiecesRead::Done;
  };
  std::vector<sqlite::Connection> connections;
  if (readers.db != nullptr && spans.size() > 1) {
    for (unsigned i = 0; i < readers.count; ++i) {
      auto opened = readers.db->open_reader(kReaderCacheKib);
      if (!opened) break;
      connections.push_back(std::move(*opened));
    }
  }
  if (connections.empty()) return read_alone();

  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::optional<Piece>> slots;  // piece k waits in slot k % slots.size()
    std::vector<bool> broken;
    std::size_t next = 0;   // the next span a reader starts
    std::size_t taken = 0;  // the spans taken
    bool stop = false;
  } shared;
  const std::size_t window = 2 * connections.size();
  shared.slots.resize(window);
  shared.broken.assign(window, false);

  std::vector<platform::Thread> threads;
  // Stops and joins the readers on every path out.
  struct Join {
    Shared& shared;
    std::vector<platform::Thread>& threads;
    ~Join() {
      {
        std::lock_guard<std::mutex> held(shared.mutex);
        shared.stop = true;
      }
      shared.changed.notify_all();
      for (platform::Thread& thread : threads)
        if (thread.joinable()) thread.join();
    }
  } join{shared, threads};

  for (sqlite::Connection& connection : connections) {
    const bool started = detail::start_reader(threads, [&shared, &connection, &read, spans, window] {
      for (;;) {
        std::size_t k = 0;
        {
          std::unique_lock<std::mutex> held(shared.mutex);
          shared.changed.wait(held, [&] {
            return shared.stop || shared.next >= spans.size() || shared.next < shared.taken + window;
          });
          if (shared.stop || shared.next >= spans.size()) return;
          k = shared.next++;
        }
        std::optional<Piece> piece;
        bool failed = false;
        try {
          piece.emplace();
          read(connection, spans[k], *piece);
        } catch (...) {
          failed = true;
          piece.reset();
        }
        {
          std::lock_guard<std::mutex> held(shared.mutex);
          shared.slots[k % window] = std::move(piece);
          shared.broken[k % window] = failed;
        }
        shared.changed.notify_all();
        if (failed) return;
      }
    });
    if (!started) break;
  }
  // No reader thread: the caller reads every piece itself.
  if (threads.empty()) return read_alone();

  for (std::size_t k = 0; k < spans.size(); ++k) {
    Piece piece;
    {
      std::unique_lock<std::mutex> held(shared.mutex);
      shared.changed.wait(held, [&] { return shared.slots[k % window].has_value() || shared.broken[k % window]; });
      if (shared.broken[k % window]) return PiecesRead::Broken;
      piece = std::move(*shared.slots[k % window]);
      shared.slots[k % window].reset();
      shared.taken = k + 1;
    }
    shared.changed.notify_all();
    if (!take(piece)) return PiecesRead::Stopped;
  }
  return PiecesRead::Done;
}

}  // namespace tovren::staging
