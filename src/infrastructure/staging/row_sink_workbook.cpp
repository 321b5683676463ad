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
  for (std::size_t i = 0; i < out.cells.size(); ++i) out.cells[i].assign(row.cells[i]);
  out.row_number = row.row;
  out.present = row.present;
  out.hidden = row.hidden;
  if (row.trailing_content) out.out_of_range_column = row.trailing_column;
  return out;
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

using Chunk = std::vector<PreparedRow>;

// The hand-over between the reader's thread and the store.
class RowPipe {
 public:
  // Reader: hands `chunk` over (leaving it empty), waiting for room; false
  // once the store has stopped.
  bool push(Chunk& chunk) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return stopped_ || chunks_.size() < kChunksAhead; });
    if (stopped_) return false;
    chunks_.push_back(std::move(chunk));
    chunk.clear();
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
  // Store: the next chunk in order, waiting for it; false once the reader
  // has finished and every chunk has been taken.
  bool pop(Chunk& out) {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return finished_ || !chunks_.empty(); });
    if (chunks_.empty()) return false;
    out = std::move(chunks_.front());
    chunks_.pop_front();
    lock.unlock();
    room_.notify_one();
    return true;
  }
  // Store: refuses every later chunk; `cancelled` when a cancel request was
  // the reason.
  void stop(bool cancelled) {
    if (cancelled) cancelled_.store(true, std::memory_order_release);
    stopped_flag_.store(true, std::memory_order_release);
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
      chunks_.clear();
    }
    room_.notify_all();
  }
  bool stopped() const { return stopped_flag_.load(std::memory_order_acquire); }
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::condition_variable room_;
  std::deque<Chunk> chunks_;
  bool finished_ = false;
  bool stopped_ = false;
  std::atomic<bool> stopped_flag_{false};
  std::atomic<bool> cancelled_{false};
};

// The reader's side: counts the row for the reader, prepares it and passes
// it on a chunk at a time.
class AheadRowSink final : public xlsx::StatementRowSink {
 public:
  AheadRowSink(RowPipe& pipe, const domain::RuleSet& rules, KeptRowFindings* kept, SheetRowStats& stats)
      : pipe_(pipe), rules_(rules), kept_(kept), stats_(stats) {
    chunk_.reserve(kRowsPerChunk);
  }
  XlsxResult<void> accept_row(const xlsx::StatementRow& row, xlsx::StatementSheetState& state) override {
    xlsx::count_statement_row(row, state);
    if (pipe_.stopped()) return stopped();
    chunk_.push_back(prepare_statement_row(to_statement_row(row), rules_, kept_, stats_));
    if (chunk_.size() == kRowsPerChunk && !pipe_.push(chunk_)) return stopped();
    return {};
  }
  bool cancelled() const override { return pipe_.cancelled(); }
  // Passes on the rows of the last, partial chunk.
  void flush() {
    if (!chunk_.empty()) (void)pipe_.push(chunk_);
  }

 private:
  static XlsxResult<void> stopped() {
    return std::unexpected(XlsxError::malformed("sink_abort", XlsxLocation::none()));
  }
  RowPipe& pipe_;
  const domain::RuleSet& rules_;
  KeptRowFindings* kept_;
  SheetRowStats& stats_;
  Chunk chunk_;
};

}  // namespace

std::expected<xlsx::StatementWorkbook, xlsx::StatementReadFailure> read_and_stage_statement_workbook(
    zip::RandomAccessInput& source, SinkContext& context, SheetRowStats& stats) {
  using Read = std::expected<xlsx::StatementWorkbook, xlsx::StatementReadFailure>;
  RowPipe pipe;
  std::optional<Read> read;
  std::exception_ptr thrown;
  const domain::RuleSet& rules = *context.rules;
  KeptRowFindings* kept = context.kept;
  std::thread reader([&] {
    try {
      AheadRowSink sink(pipe, rules, kept, stats);
      Read result = xlsx::read_statement_workbook(source, sink);
      sink.flush();
      read.emplace(std::move(result));
    } catch (...) {
      thrown = std::current_exception();
    }
    pipe.finish();
  });
  // However the store ends, the reader is stopped and waited for before the
  // context, the source and the pipe go.
  struct Join {
    RowPipe& pipe;
    std::thread& reader;
    ~Join() {
      pipe.stop(false);
      reader.join();
    }
  };
  {
    Join join{pipe, reader};
    Chunk chunk;
    bool storing = true;
    while (storing && pipe.pop(chunk)) {
      for (const PreparedRow& row : chunk) {
        if (!store_prepared_row(context, row)) {
          pipe.stop(context.was_cancelled);
          storing = false;
          break;
        }
      }
    }
  }
  if (thrown) std::rethrow_exception(thrown);
  // A store that stopped ends the read where it stopped, whatever the reader
  // met after that row: the answer of a sink that stops the reader itself.
  if (context.stopped)
    return std::unexpected(xlsx::StatementReadFailure{
        context.was_cancelled, XlsxError::malformed("sink_abort", XlsxLocation::none())});
  return std::move(*read);
}

}  // namespace tovren::staging
