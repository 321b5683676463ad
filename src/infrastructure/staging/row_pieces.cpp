// The spans of a read in pieces, its readers and their threads.
#include "infrastructure/staging/row_pieces.h"

#include <algorithm>

namespace tovren::staging {
namespace {

// Cuts a row range into spans, chooses how many readers share them and starts the threads on which
// read_in_pieces runs its loop.
constexpr std::size_t kReaderStackBytes = 2 * 1024 * 1024;
constexpr unsigned kMostReaders = 4;

}  // namespace

std::vector<RowSpan> split_rows(std::int64_t first, std::int64_t last, std::int64_t rows_per_piece) {
  std::vector<RowSpan> spans;
  if (last < first || rows_per_piece < 1) return spans;
  for (std::int64_t start = first;;) {
    // With rows 1 to 2500 and 1024 per piece, room is 2499, 1475, then 451, giving the spans [1,
    // 1025), [1025, 2049) and [2049, 2501).
    const std::int64_t room = last - start;  // rows after `start`, never negative here
    if (room < rows_per_piece) {
      spans.push_back(RowSpan{start, last + 1});
      return spans;
    }
    spans.push_back(RowSpan{start, start + rows_per_piece});
    start += rows_per_piece;
  }
}

PieceReaders piece_readers_for(const ScratchDb& db, std::uint64_t rows) {
  const unsigned cores = platform::usable_cores();
  // The threshold is 4096 rows; a count of 0 makes read_in_pieces use the caller's connection.
  if (cores < 2 || rows < static_cast<std::uint64_t>(4 * kRowsPerPiece)) return PieceReaders{&db, 0};
  return PieceReaders{&db, std::min(cores, kMostReaders)};
}

namespace detail {

bool start_reader(std::vector<platform::Thread>& threads, std::function<void()> body) {
  auto thread = platform::Thread::start("scratch-read", kReaderStackBytes, std::move(body));
  // The caller then carries on with the readers already started.
  if (!thread) return false;
  threads.push_back(std::move(*thread));
  return true;
}

}  // namespace detail
}  // namespace tovren::staging
