// The sort keys at the edges of results pages already read, kept in memory so
// that a page next to one already shown (the user paging on or back, or
// jumping near where they were) starts its walk from the nearest known row
// instead of from an end of the listing: SQLite's b-trees carry no counts, so
// reaching offset k from an end walks k index entries.
//
// A kept edge is exact: it names the position of one row in one listing and
// that row's sort key, and every sort ends in the transaction number, which no
// two transactions share, so the rows after (or before) the key are exactly
// the rows after (or before) that position.
//
// Invariants: a listing is one filter (account, filters, sort) read by one
// reader (one rule set) in one committed state of the workspace, named by
// the write sequence and nonce of tovren_txn: every write raises the sequence
// and draws a fresh random nonce, and so does every unlock, so an edge is
// only ever served in the very state it was read in. Only the latest state's
// edges are kept (a read in another state drops them all). Memory is
// bounded: at most kMaxListings listings, the least recently used dropped,
// each with at most kMaxEdges edges, the least recently used dropped.
//
// Thread-safe: every member takes the one mutex.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/committed_filter.h"
#include "infrastructure/database/connection.h"

namespace tovren::committed {

// The sort key of one row of a listing: its time and transaction number, the
// terms every sort ends in, and for an amount order its amount (minor units
// as stored), which that order sorts by first (by length, then bytes).
struct PageSortKey {
  std::string interpreted_at;
  std::string transaction_number;
  std::string amount_minor;  // empty in time order
  bool operator==(const PageSortKey&) const = default;
};

// One row of a listing: its position (0 for the first row) and its key.
struct PageEdge {
  std::int64_t position = 0;
  PageSortKey key;
  bool operator==(const PageEdge&) const = default;
};

// The kept edges nearest to a window: the last at or before its first row,
// and the first at or after its last row.
struct NearestPageEdges {
  std::optional<PageEdge> before;
  std::optional<PageEdge> after;
};

class PageBoundaries {
 public:
  static constexpr std::size_t kMaxListings = 8;
  static constexpr std::size_t kMaxEdges = 256;

  // The kept edges of `listing` in `state` nearest to the window of rows
  // first .. last (last >= first); none where no edge is kept there.
  NearestPageEdges nearest(const database::TxnRow& state, const domain::CommittedFilter& listing, std::int64_t first,
                           std::int64_t last);
  // Keeps `edges` of `listing`, read in `state`.
  void keep(const database::TxnRow& state, const domain::CommittedFilter& listing, const std::vector<PageEdge>& edges);

  // How many windows started from a kept edge before or after them (for the
  // tests and the benchmarks, which show that paging used them).
  void count_start(bool from_before);
  std::uint64_t starts_from_before() const;
  std::uint64_t starts_from_after() const;
  // Drops every kept edge (a benchmark's cold read).
  void forget();

 private:
  struct Listing {
    domain::CommittedFilter filter;
    // Position -> the row's key and when it was last used.
    std::map<std::int64_t, std::pair<PageSortKey, std::uint64_t>> edges;
  };
  // The listing of `filter`, moved to the front (most recently used), or none.
  Listing* find(const database::TxnRow& state, const domain::CommittedFilter& filter);

  mutable std::mutex mutex_;
  std::optional<database::TxnRow> state_;
  std::list<Listing> listings_;  // most recently used first
  std::uint64_t clock_ = 0;
  std::uint64_t from_before_ = 0;
  std::uint64_t from_after_ = 0;
};

}  // namespace tovren::committed
