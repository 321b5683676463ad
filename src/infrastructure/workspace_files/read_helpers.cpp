// The helper connections of one read and the pieces they share.
#include "infrastructure/workspace_files/read_helpers.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "base/sqlite_query.h"

namespace tovren::r5 {
namespace {

constexpr std::size_t kHelperStackBytes = 1024 * 1024;

}  // namespace

ScopedCacheSize::ScopedCacheSize(sqlite::Connection& connection, std::int64_t kib) : connection_(connection) {
  auto previous = sqlite::query_int64(connection, "PRAGMA cache_size");
  if (!previous || !*previous) return;
  previous_ = **previous;
  changed_ = connection.exec("PRAGMA cache_size=" + std::to_string(-kib)).has_value();
}

ScopedCacheSize::~ScopedCacheSize() {
  if (changed_) (void)connection_.exec("PRAGMA cache_size=" + std::to_string(previous_));
}

std::optional<ReadState> read_state(sqlite::Connection& connection) {
  auto txn = database::read_r5_txn_row(connection);
  if (!txn) return std::nullopt;
  auto pages = sqlite::query_int64(connection, "PRAGMA main.page_count");
  if (!pages || !*pages) return std::nullopt;
  return ReadState{*txn, **pages};
}

ReadHelpers::ReadHelpers(std::filesystem::path path, database::DataKeyView key, ReadState expected,
                         std::vector<ReadPiece> pieces, const Options& options)
    : path_(std::move(path)),
      key_(key),
      expected_(expected),
      cache_kib_(options.cache_kib),
      piece_done_(options.piece_done),
      pieces_(std::move(pieces)),
      taken_(pieces_.size(), false) {
  // A group sorts by the weight of all its pieces and keeps them together,
  // in the order they came.
  std::map<std::size_t, std::int64_t> groups;
  for (const ReadPiece& piece : pieces_) {
    if (piece.group != 0) groups[piece.group] += piece.weight;
  }
  const auto weight_of = [&groups](const ReadPiece& piece) {
    return piece.group != 0 ? groups[piece.group] : piece.weight;
  };
  std::stable_sort(pieces_.begin(), pieces_.end(), [&](const ReadPiece& a, const ReadPiece& b) {
    const std::int64_t wa = weight_of(a);
    const std::int64_t wb = weight_of(b);
    if (wa != wb) return wa > wb;
    return a.group < b.group;
  });
}

ReadHelpers::~ReadHelpers() { join(); }

std::unique_ptr<ReadHelpers> ReadHelpers::start(sqlite::Connection& connection, database::DataKeyView key,
                                                const ReadState& state, std::vector<ReadPiece> pieces,
                                                const Options& options) {
  if (options.helpers == 0) return nullptr;
  // Only a rollback journal keeps a write out while the shared lock is held.
  auto journal = database::read_journal_mode(connection);
  if (!journal || *journal != "delete") return nullptr;
  const char* file = sqlite3_db_filename(connection.native_handle(), "main");
  if (file == nullptr || *file == '\0') return nullptr;
  std::unique_ptr<ReadHelpers> helpers(
      new ReadHelpers(std::filesystem::path(file), key, state, std::move(pieces), options));
  for (unsigned i = 0; i < options.helpers; ++i) {
    ReadHelpers* raw = helpers.get();
    auto thread = platform::Thread::start("integrity-check", kHelperStackBytes, [raw] { raw->help(); });
    if (!thread) break;
    helpers->threads_.push_back(std::move(*thread));
  }
  if (helpers->threads_.empty()) return nullptr;
  return helpers;
}

void ReadHelpers::help() noexcept {
  try {
    // Opened through the library alone: a file descriptor of this process
    // opened and closed on the file outside it would drop the caller's lock
    // with it. The caller's connection already proved the file an encrypted
    // database.
    auto opened = database::open_keyed_connection(path_, key_, database::KeyedAccess::kReadOnly);
    if (!opened) {
      stopped_.store(true, std::memory_order_release);
      return;
    }
    sqlite::Connection connection = std::move(*opened);
    // The caller's shared lock is held until every helper has ended, so this
    // first read sees the state the caller reads.
    if (!connection.exec("PRAGMA query_only=ON; PRAGMA cache_size=" + std::to_string(-cache_kib_) + "; BEGIN;")) {
      stopped_.store(true, std::memory_order_release);
      return;
    }
    auto state = read_state(connection);
    if (!state || *state != expected_) {
      stopped_.store(true, std::memory_order_release);
      return;
    }
    take_pieces(connection, false);
    (void)connection.exec("ROLLBACK;");
  } catch (...) {
    stopped_.store(true, std::memory_order_release);
  }
}

void ReadHelpers::take_pieces(sqlite::Connection& connection, bool caller) noexcept {
  // The pieces taken and not yet run: one piece, or a whole group.
  std::vector<ReadPiece*> queue;
  for (;;) {
    if (queue.empty()) {
      std::lock_guard<std::mutex> held(mutex_);
      if (stopped_.load(std::memory_order_acquire)) return;
      for (std::size_t i = 0; i < pieces_.size() && queue.empty(); ++i) {
        if (taken_[i]) continue;
        const std::size_t group = pieces_[i].group;
        const auto refused = [&](const ReadPiece& p) { return caller && p.helpers_only; };
        if (group == 0) {
          if (refused(pieces_[i])) continue;
          taken_[i] = true;
          queue.push_back(&pieces_[i]);
          continue;
        }
        // A group's pieces stand together after its first.
        std::size_t end = i;
        bool allowed = true;
        for (; end < pieces_.size() && pieces_[end].group == group; ++end) {
          if (refused(pieces_[end])) allowed = false;
        }
        if (!allowed) {
          i = end - 1;
          continue;
        }
        for (std::size_t j = i; j < end; ++j) {
          taken_[j] = true;
          queue.push_back(&pieces_[j]);
        }
      }
      if (queue.empty()) return;
      std::reverse(queue.begin(), queue.end());
    }
    ReadPiece* piece = queue.back();
    queue.pop_back();
    if (stopped_.load(std::memory_order_acquire)) return;
    try {
      piece->run(connection);
    } catch (...) {
      // The piece keeps no result: its check treats it as not run.
    }
    if (piece_done_) {
      std::lock_guard<std::mutex> held(progress_mutex_);
      try {
        piece_done_(*piece);
      } catch (...) {
        // Progress that cannot be told is dropped.
      }
    }
  }
}

void ReadHelpers::finish(sqlite::Connection& connection) {
  {
    ScopedCacheSize cache(connection, cache_kib_);
    take_pieces(connection, true);
  }
  join();
}

void ReadHelpers::join() noexcept {
  for (platform::Thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace tovren::r5
