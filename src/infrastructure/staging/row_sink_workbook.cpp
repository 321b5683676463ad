// Adapters between the workbook reader's row views and the row sink, and the
// staging pass's read with the reader ahead of the store.
#include "infrastructure/staging/row_sink_workbook.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace tovren::staging {

domain::interpretation::StatementRow to_statement_row(const xlsx::StatementRow& row) {
  domain::interpretation::StatementRow out;
  copy_statement_row(row, out);
  return out;
}

void copy_statement_row(const xlsx::StatementRow& row, domain::interpretation::StatementRow& out) {
  for (std::size_t i = 0; i < out.cells.size(); ++i) out.cells[i].assign(row.cells[i]);
  out.row_number = row.row;
  out.present = row.present;
  out.hidden = row.hidden;
  out.out_of_range_column.reset();
  if (row.trailing_content) out.out_of_range_column = row.trailing_column;
}

XlsxResult<void> StagingRowSink::accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) {
  xlsx::count_statement_row(row, state);
  if (!stage_statement_row(context_, to_statement_row(row), stats_))
    return std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()));
  return {};
}

XlsxResult<void> MetadataRowSink::accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) {
  xlsx::count_statement_row(row, state);
  if (!count_metadata_row(context_, to_statement_row(row), stats_))
    return std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()));
  return {};
}

namespace {

// Rows travel in chunks, so the two threads meet once per chunk, and at most
// kChunksAhead chunks wait: the rows in flight stay a few hundred whatever
// the workbook's length.
constexpr std::size_t kRowsPerChunk = 64;
constexpr std::size_t kChunksAhead = 4;

using Read = std::expected<xlsx::StatementWorkbook, xlsx::StatementReadFailure>;

// A chunk of prepared rows: the first `used` items are the chunk's rows;
// the items keep their storage when the chunk comes back to the reader, so
// the texts of a row are written into strings that already have room
// instead of being allocated on one thread and freed on the other.
template <typename Item>
struct Chunk {
  std::vector<Item> items;
  std::size_t used = 0;
};

// The hand-over of prepared rows between the reader's thread and the
// calling thread, and of used chunks back.
template <typename Item>
class RowPipe {
 public:
  // Reader: hands `chunk` over and replaces it with a used one (or a new
  // one), waiting for room; false once the caller has stopped.
  bool push(Chunk<Item>& chunk) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || chunks_.size() < kChunksAhead; });
    if (stopped_) return false;
    chunks_.push_back(std::move(chunk));
    if (!spare_.empty()) {
      chunk = std::move(spare_.back());
      spare_.pop_back();
    } else {
      chunk = Chunk<Item>{};
    }
    chunk.used = 0;
    lock.unlock();
    ready_.notify_one();
    return true;
  }
  // Reader: nothing more comes.
  void finish() {
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    ready_.notify_one();
  }
  // Caller: gives `chunk` back and takes the next one in order, waiting for
  // it; false once the reader has finished and every chunk has been taken.
  bool pop(Chunk<Item>& chunk) {
    std::unique_lock lock(mutex_);
    if (!chunk.items.empty()) spare_.push_back(std::move(chunk));
    chunk = Chunk<Item>{};
    ready_.wait(lock, [&] { return finished_ || !chunks_.empty(); });
    if (chunks_.empty()) return false;
    chunk = std::move(chunks_.front());
    chunks_.pop_front();
    lock.unlock();
    room_.notify_one();
    return true;
  }
  // Caller: refuses every later chunk; `cancelled` when a cancel request was
  // the reason.
  void stop(bool cancelled) {
    if (cancelled) cancelled_.store(true, std::memory_order_release);
    stopped_flag_.store(true, std::memory_order_release);
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    room_.notify_all();
  }
  bool stopped() const { return stopped_flag_.load(std::memory_order_acquire); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Chunk<Item>> chunks_;
  std::vector<Chunk<Item>> spare_;
  bool finished_ = false;
  bool stopped_ = false;
  std::atomic<bool> stopped_flag_{false};
  std::atomic<bool> cancelled_{false};
};

// The reader's side: counts the row for the reader, prepares it into the
// chunk's next item and passes it on a chunk at a time.
template <typename Item, typename Prepare>
class AheadRowSink final : public xlsx::StatementRowSink {
 public:
  AheadRowSink(RowPipe<Item>& pipe, Prepare& prepare) : pipe_(pipe), prepare_(prepare) {}
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    if (pipe_.stopped()) return stopped();
    if (chunk_.used == chunk_.items.size()) chunk_.items.emplace_back();
    prepare_(row, chunk_.items[chunk_.used++]);
    if (chunk_.used == kRowsPerChunk && !pipe_.push(chunk_)) return stopped();
    return {};
  }
  bool cancelled() const override { return pipe_.cancelled(); }
  // Passes on the rows of the last, partial chunk.
  void flush() {
    if (chunk_.used > 0) (void)pipe_.push(chunk_);
  }

 private:
  static XlsxResult<void> stopped() {
    return std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()));
  }
  RowPipe<Item>& pipe_;
  Prepare& prepare_;
  Chunk<Item> chunk_;
};

// The reader's thread of a read ahead: reads the workbook into `pipe`
// through `prepare` ((xlsx::StatementRow, Item&) writes the row's item),
// keeps the reader's answer in `read` or what it threw in `thrown`, and ends
// the pipe.
template <typename Item, typename Prepare>
void read_into(zip::RandomAccessInput& source, RowPipe<Item>& pipe, Prepare& prepare, std::optional<Read>& read,
               std::exception_ptr& thrown) {
  try {
    AheadRowSink<Item, Prepare> sink(pipe, prepare);
    Read result = xlsx::read_statement_workbook(source, sink);
    sink.flush();
    read.emplace(std::move(result));
  } catch (...) {
    thrown = std::current_exception();
  }
  pipe.finish();
}

// The calling thread's side of a read ahead: `take` (Item& -> false to
// stop) gets the items of `pipe` in order; the first it refuses stops the
// pipe, with `cancelled` saying whether a cancel request stopped it.
// Answers whether every item was taken.
template <typename Item, typename Take>
bool take_ahead(RowPipe<Item>& pipe, Take& take, const bool& cancelled) {
  Chunk<Item> chunk;
  while (pipe.pop(chunk)) {
    for (std::size_t i = 0; i < chunk.used; ++i) {
      if (!take(chunk.items[i])) {
        pipe.stop(cancelled);
        return false;
      }
    }
  }
  return true;
}

// A read ahead's answer once its threads have ended: a stopped take ends the
// read where it stopped, whatever the reader met after that row (the answer
// of a sink that stops the reader itself).
Read ahead_answer(std::optional<Read>& read, bool taken, const bool& cancelled) {
  if (!taken) {
    return std::unexpected(
        xlsx::StatementReadFailure{cancelled, XlsxError::malformed("sink_abort", XlsxLocation::none())});
  }
  return std::move(*read);
}

// The read with `prepare` on the reader's thread ahead of `take` on the
// calling thread (see take_ahead and ahead_answer).
template <typename Item, typename Prepare, typename Take>
Read read_ahead(zip::RandomAccessInput& source, Prepare prepare, Take take, const bool& cancelled) {
  RowPipe<Item> pipe;
  std::optional<Read> read;
  std::exception_ptr thrown;
  std::thread reader([&] { read_into(source, pipe, prepare, read, thrown); });
  // However the caller's side ends, the reader is stopped and waited for
  // before anything it uses goes.
  struct Join {
    RowPipe<Item>& pipe;
    std::thread& reader;
    ~Join() {
      pipe.stop(false);
      reader.join();
    }
  };
  bool taken = false;
  {
    Join join{pipe, reader};
    taken = take_ahead(pipe, take, cancelled);
  }
  if (thrown) std::rethrow_exception(thrown);
  return ahead_answer(read, taken, cancelled);
}

// The read of read_ahead with a third stage between the reader and the
// caller: the reader's thread only copies each row out of the reader's views
// (copy_statement_row), a preparing thread turns the copies into items in
// row order (`prepare`, (StatementRow&, Item&)), and the caller takes them
// as read_ahead's caller does. The reader's parse of the sheet and the
// rows' interpretation and digests then no longer add up on one thread,
// which was the slower of the two. A stopped take stops the preparer, which
// stops the reader; each thread is ended and waited for before anything it
// uses goes, and an exception on either is thrown again on the calling
// thread (the reader's first).
template <typename Item, typename Prepare, typename Take>
Read read_prepare_ahead(zip::RandomAccessInput& source, Prepare prepare, Take take, const bool& cancelled) {
  using Copied = domain::interpretation::StatementRow;
  RowPipe<Copied> copies;
  RowPipe<Item> prepared;
  std::optional<Read> read;
  std::exception_ptr thrown;
  std::exception_ptr thrown_preparing;
  const auto copy = [](const xlsx::StatementRow& row, Copied& out) { copy_statement_row(row, out); };
  // Set up before either thread starts: a thread that cannot start (its
  // constructor throws) leaves the other one stopped and waited for too.
  struct Join {
    RowPipe<Copied>& copies;
    RowPipe<Item>& prepared;
    std::thread& reader;
    std::thread& preparer;
    ~Join() {
      prepared.stop(false);
      if (preparer.joinable()) preparer.join();
      copies.stop(false);
      if (reader.joinable()) reader.join();
    }
  };
  std::thread reader;
  std::thread preparer;
  bool taken = false;
  {
    Join join{copies, prepared, reader, preparer};
    reader = std::thread([&] { read_into(source, copies, copy, read, thrown); });
    preparer = std::thread([&] {
      try {
        Chunk<Copied> in;
        Chunk<Item> out;
        bool passing = true;
        while (passing && copies.pop(in)) {
          for (std::size_t i = 0; i < in.used; ++i) {
            if (out.used == out.items.size()) out.items.emplace_back();
            prepare(in.items[i], out.items[out.used++]);
            if (out.used == kRowsPerChunk && !prepared.push(out)) {
              passing = false;
              break;
            }
          }
        }
        if (passing && out.used > 0) (void)prepared.push(out);
      } catch (...) {
        thrown_preparing = std::current_exception();
      }
      // The reader stops with the caller's answer to the rows (a cancel
      // request included); after a whole read this changes nothing.
      copies.stop(prepared.cancelled());
      prepared.finish();
    });
    taken = take_ahead(prepared, take, cancelled);
  }
  if (thrown) std::rethrow_exception(thrown);
  if (thrown_preparing) std::rethrow_exception(thrown_preparing);
  return ahead_answer(read, taken, cancelled);
}

}  // namespace

Read read_and_stage_statement_workbook(zip::RandomAccessInput& source, SinkContext& context, SheetRowStats& stats,
                                       StagingReadMode mode) {
  const domain::RuleSet& rules = *context.rules;
  KeptRowFindings* kept = context.kept;
  bool storing = mode.store;
  return read_prepare_ahead<PreparedRow>(
      source,
      [&rules, kept, &stats](const domain::interpretation::StatementRow& row, PreparedRow& out) {
        out = prepare_statement_row(row, rules, kept, stats);
      },
      [&context, &storing, mode](PreparedRow& row) {
        if (storing) {
          if (store_prepared_row(context, row)) return true;
          if (!mode.read_past_store_failure || context.was_cancelled) return false;
          storing = false;
          return true;
        }
        // Nothing is stored any more: the metadata pass's cancellation check.
        if (context.cancelled && context.cancelled()) {
          context.was_cancelled = true;
          context.stopped = true;
          return false;
        }
        return true;
      },
      context.was_cancelled);
}

Read read_statement_workbook_metadata_rows(zip::RandomAccessInput& source, MetadataContext& context,
                                           SheetRowStats& stats) {
  return read_ahead<domain::interpretation::StatementRow>(
      source, [](const xlsx::StatementRow& row, domain::interpretation::StatementRow& out) {
        copy_statement_row(row, out);
      },
      [&context, &stats](domain::interpretation::StatementRow& row) {
        return count_metadata_row(context, row, stats).has_value();
      },
      context.stopped);
}

}  // namespace tovren::staging
