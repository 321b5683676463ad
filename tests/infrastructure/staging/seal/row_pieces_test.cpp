// The seal's passes over the staged rows read in pieces on reader
// connections side by side: the same digest bytes, totals, checks, progress
// and failures as one walk, whatever piece a broken row lies in.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "infrastructure/staging/row_pieces.h"
#include "infrastructure/staging/seal.h"
#include "infrastructure/staging/seal_snapshot.h"
#include "infrastructure/staging/stage_summary.h"
#include "staging_helpers.h"

namespace tovren::staging::test {
namespace {

using domain::staging::SnapshotProgress;
using domain::staging::StagingError;

TEST(RowPiecesTest, SpansHoldEveryRowOnceInOrder) {
  struct Case {
    std::int64_t first, last, rows;
    std::vector<RowSpan> spans;
  };
  const Case cases[] = {
      {1, 1, 1024, {{1, 2}}},
      {1, 1024, 1024, {{1, 1025}}},
      {1, 1025, 1024, {{1, 1025}, {1025, 1026}}},
      {3, 3000, 1024, {{3, 1027}, {1027, 2051}, {2051, 3001}}},
      {5, 4, 1024, {}},
      {7, 9, 1, {{7, 8}, {8, 9}, {9, 10}}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_rows(c.first, c.last, c.rows), c.spans) << c.first << ".." << c.last;
}

// The read itself: every piece taken once and in span order whatever reader
// made it, on the readers' connections; a piece whose read throws ends the
// read as broken with nothing from it or after it taken; a take that answers
// false drops the pieces after it; without readers the caller's connection
// reads every piece.
class ReadInPiecesTest : public ScratchFixture {};

TEST_F(ReadInPiecesTest, PiecesComeInOrderAndAFailedPieceEndsTheRead) {
  struct Case {
    const char* name;
    unsigned readers;
    std::size_t throw_at;  // the piece whose read throws (none past the end)
    std::size_t stop_at;   // the piece whose take answers false
    PiecesRead result;
    std::size_t taken;
  };
  constexpr std::size_t kPieces = 37;
  constexpr std::size_t kNone = kPieces;
  const Case cases[] = {
      {"all pieces", 3, kNone, kNone, PiecesRead::Done, kPieces},
      {"one reader", 1, kNone, kNone, PiecesRead::Done, kPieces},
      {"the first piece throws", 3, 0, kNone, PiecesRead::Broken, 0},
      {"a middle piece throws", 3, 17, kNone, PiecesRead::Broken, 17},
      {"the last piece throws", 2, kPieces - 1, kNone, PiecesRead::Broken, kPieces - 1},
      {"a take stops", 3, kNone, 9, PiecesRead::Stopped, 10},
      {"a take stops before a throw", 3, 20, 9, PiecesRead::Stopped, 10},
      {"no readers", 0, kNone, kNone, PiecesRead::Done, kPieces},
  };
  const std::vector<RowSpan> spans = split_rows(1, static_cast<std::int64_t>(kPieces) * 10, 10);
  ASSERT_EQ(spans.size(), kPieces);
  sqlite::Connection& own = conn();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Piece {
      RowSpan span;
      bool on_own = false;
    };
    std::atomic<unsigned> on_own{0};
    std::vector<RowSpan> taken;
    const PiecesRead result = read_in_pieces<Piece>(
        own, PieceReaders{&*db_, c.readers}, spans,
        [&](sqlite::Connection& reader, RowSpan span, Piece& piece) {
          if (c.throw_at < kPieces && span == spans[c.throw_at]) throw std::runtime_error("piece failed");
          piece.span = span;
          piece.on_own = &reader == &own;
          if (piece.on_own) ++on_own;
        },
        [&](Piece& piece) {
          taken.push_back(piece.span);
          return taken.size() != c.stop_at + 1;
        });
    EXPECT_EQ(result, c.result);
    ASSERT_EQ(taken.size(), c.taken);
    for (std::size_t k = 0; k < taken.size(); ++k) EXPECT_EQ(taken[k], spans[k]) << k;
    if (c.readers == 0) {
      EXPECT_EQ(on_own.load(), kPieces);
    } else {
      EXPECT_EQ(on_own.load(), 0u);
    }
  }
}

class RowPiecesSealTest : public ScratchFixture {
 protected:
  static constexpr std::uint32_t kRows = 3 * 1024 + 300;  // four pieces, the last one short

  void SetUp() override {
    ScratchFixture::SetUp();
    std::vector<domain::interpretation::StatementRow> rows;
    for (std::uint32_t i = 1; i <= kRows; ++i) {
      auto row = clean_row(i + 1, id_of(i));
      row.cells[col::E] = std::to_string(i % 97 + 1) + ".00";  // amounts, accounts and phones that differ
      row.cells[col::F] = row.cells[col::E];
      row.cells[col::I] = std::to_string(100 + i % 97 + 1) + ".00";
      row.cells[col::D] = i % 3 == 0 ? "ACC-1" : "ACC-2";
      if (i % 5 == 0) row.cells[col::P] = "123";
      rows.push_back(row);
    }
    stage_rows(*db_, rows);
    classify_all_new(conn());
    ASSERT_TRUE(insert_scratch_header(*db_, workbook_header()));
  }

  PieceReaders readers() const { return PieceReaders{&*db_, 3}; }

  struct Encoded {
    domain::staging::StagingResult<Sha256Digest> digest;
    std::vector<std::uint8_t> transcript;
    std::uint64_t done = 0;
  };
  Encoded encode(const PieceReaders& with, std::uint64_t cancel_after = 0) {
    Encoded out{std::unexpected(StagingError::DatabaseFailure), {}, 0};
    SnapshotProgress progress;
    if (cancel_after > 0) progress.cancelled = [&progress, cancel_after] { return progress.done >= cancel_after; };
    out.digest = encode_snapshot_core(conn(), progress, &out.transcript, with);
    out.done = progress.done;
    return out;
  }
};

TEST_F(RowPiecesSealTest, TheDigestInPiecesIsTheWalksByteForByte) {
  const Encoded walk = encode({});
  const Encoded pieces = encode(readers());
  ASSERT_TRUE(walk.digest.has_value()) << static_cast<int>(walk.digest.error());
  ASSERT_TRUE(pieces.digest.has_value()) << static_cast<int>(pieces.digest.error());
  EXPECT_EQ(*pieces.digest, *walk.digest);
  EXPECT_EQ(pieces.transcript, walk.transcript);
  EXPECT_EQ(pieces.done, walk.done);
  EXPECT_EQ(walk.done, kRows);
}

// A row that breaks a rule fails both alike, at the same row, in the first,
// a middle and the last piece and at a piece's edge; so does a cancellation
// at the same tick.
TEST_F(RowPiecesSealTest, ABrokenRowOrACancellationStopsThePiecesWhereItStopsTheWalk) {
  struct Case {
    std::uint32_t row;  // the source row changed
    const char* column;
    const char* value;
  };
  const Case cases[] = {
      {2, "interpreted_timestamp", "'31/04/2024 10:00'"},
      {1500, "amount_minor", "'1.5'"},
      {1025, "rowgen_hash", "NULL"},
      {1026, "fee_minor", "'--1'"},
      {kRows + 1, "total_minor", "'x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    SCOPED_TRACE(c.row);
    const std::string where = " WHERE source_row = " + std::to_string(c.row) + ";";
    const std::string kept =
        sqlite::query_text(conn(), "SELECT quote(" + std::string(c.column) + ") FROM transactions" + where)
            .value()
            .value();
    exec("UPDATE transactions SET " + std::string(c.column) + " = " + c.value + where);
    const Encoded walk = encode({});
    const Encoded pieces = encode(readers());
    ASSERT_FALSE(walk.digest.has_value());
    EXPECT_EQ(walk.digest.error(), StagingError::InvalidStoredValue);
    ASSERT_FALSE(pieces.digest.has_value());
    EXPECT_EQ(pieces.digest.error(), walk.digest.error());
    EXPECT_EQ(pieces.done, walk.done);
    EXPECT_EQ(walk.done, c.row - 1);
    EXPECT_EQ(pieces.transcript, walk.transcript);
    exec("UPDATE transactions SET " + std::string(c.column) + " = " + kept + where);
  }
  ASSERT_TRUE(encode(readers()).digest.has_value());
  for (const std::uint64_t at : {64u, 1024u, 2048u + 64u, static_cast<unsigned>(kRows / 64 * 64)}) {
    SCOPED_TRACE(at);
    const Encoded walk = encode({}, at);
    const Encoded pieces = encode(readers(), at);
    ASSERT_FALSE(walk.digest.has_value());
    EXPECT_EQ(walk.digest.error(), StagingError::Cancelled);
    ASSERT_FALSE(pieces.digest.has_value());
    EXPECT_EQ(pieces.digest.error(), StagingError::Cancelled);
    EXPECT_EQ(pieces.done, walk.done);
    EXPECT_EQ(pieces.done, at);
  }
}

// The stage summary in pieces writes the walk's totals (a second summary of
// the same rows compares them and finds them equal), and a broken row fails
// both alike after the same progress.
TEST_F(RowPiecesSealTest, TheSummaryInPiecesIsTheWalks) {
  SnapshotProgress first;
  ASSERT_TRUE(summarize_stage(conn(), first, readers()).has_value());
  EXPECT_EQ(first.done, kRows);
  const auto written = sqlite::query_rows(conn(), "SELECT * FROM txn_summaries ORDER BY account").value();
  ASSERT_EQ(written.size(), 2U);
  EXPECT_EQ(count("SELECT txn_new FROM header"), kRows);
  EXPECT_EQ(count("SELECT sum(entry_count) FROM phone_summaries WHERE state <> 0"),
            count("SELECT count(*) FROM transaction_phones WHERE state <> 0"));
  EXPECT_GT(count("SELECT count(*) FROM phone_summaries"), 2);
  SnapshotProgress walk;
  ASSERT_TRUE(summarize_stage(conn(), walk, {}).has_value());
  EXPECT_EQ(walk.done, first.done);
  // The walk writes the same totals into a database with none.
  exec("DELETE FROM txn_summaries; DELETE FROM phone_summaries; UPDATE header SET records_read = 0;");
  SnapshotProgress again;
  ASSERT_TRUE(summarize_stage(conn(), again, {}).has_value());
  EXPECT_EQ(sqlite::query_rows(conn(), "SELECT * FROM txn_summaries ORDER BY account").value(), written);

  exec("UPDATE transactions SET interpreted_timestamp = '31/04/2024 10:00' WHERE source_row = 2100;");
  SnapshotProgress broken_walk;
  SnapshotProgress broken_pieces;
  EXPECT_EQ(summarize_stage(conn(), broken_walk, {}).error(), StagingError::InvalidStoredValue);
  EXPECT_EQ(summarize_stage(conn(), broken_pieces, readers()).error(), StagingError::InvalidStoredValue);
  EXPECT_EQ(broken_pieces.done, broken_walk.done);
  EXPECT_EQ(broken_walk.done, 2100u - 1);
}

// The seal of a statement large enough to be read in pieces: its digests
// are those of the walk, and a broken row fails the seal with the walk's
// error and leaves no seal row.
class PiecesSealTest : public ScratchFixture {
 protected:
  static constexpr std::uint32_t kRows = 4 * 1024 + 50;

  void SetUp() override {
    ScratchFixture::SetUp();
    std::vector<domain::interpretation::StatementRow> rows;
    for (std::uint32_t i = 1; i <= kRows; ++i) rows.push_back(clean_row(i + 1, id_of(i)));
    stage_rows(*db_, rows);
    classify_all_new(conn());
    ASSERT_TRUE(insert_scratch_header(*db_, workbook_header()));
  }
};

TEST_F(PiecesSealTest, TheSealOfManyRowsIsTheWalksAndFailsWhereItFails) {
  const std::string kept =
      sqlite::query_text(conn(), "SELECT quote(fee_minor) FROM transactions WHERE source_row = 3000").value().value();
  exec("UPDATE transactions SET fee_minor = '--1' WHERE source_row = 3000;");
  SnapshotProgress broken;
  auto refused = store_seal(*db_, seal_times(), broken);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), StagingError::InvalidStoredValue);
  EXPECT_EQ(count("SELECT COUNT(*) FROM seal"), 0);
  exec("UPDATE transactions SET fee_minor = " + kept + " WHERE source_row = 3000;");

  SnapshotProgress progress;
  auto record = store_seal(*db_, seal_times(), progress);
  ASSERT_TRUE(record.has_value()) << static_cast<int>(record.error());
  EXPECT_EQ(progress.done, progress.total);
  EXPECT_EQ(progress.total, 2u * kRows);
  SnapshotProgress walk;
  EXPECT_EQ(encode_snapshot_core(conn(), walk, nullptr, {}).value(), record->core_digest);
  EXPECT_EQ(count("SELECT txn_new FROM header"), kRows);
}

}  // namespace
}  // namespace tovren::staging::test
