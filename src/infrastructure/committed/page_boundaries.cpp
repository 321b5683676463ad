// The kept edges of results pages: lookup, keeping and the bounds.
#include "infrastructure/committed/page_boundaries.h"

#include <algorithm>

namespace tovren::committed {

// Call with mutex_ held: even a lookup changes the cache, since a state other than the kept one
// clears every listing and becomes the current state.
PageBoundaries::Listing* PageBoundaries::find(const database::TxnRow& state, const domain::CommittedFilter& filter) {
  if (!state_ || *state_ != state) {
    listings_.clear();
    state_ = state;
    return nullptr;
  }
  for (auto it = listings_.begin(); it != listings_.end(); ++it) {
    if (it->filter == filter) {
      // The splice relinks the node without copying its edges, and the loop is left at once
      // because the order has changed.
      listings_.splice(listings_.begin(), listings_, it);
      return &listings_.front();
    }
  }
  return nullptr;
}

NearestPageEdges PageBoundaries::nearest(const database::TxnRow& state, const domain::CommittedFilter& listing,
                                         std::int64_t first, std::int64_t last) {
  const std::lock_guard lock(mutex_);
  NearestPageEdges out;
  Listing* kept = find(state, listing);
  if (kept == nullptr) return out;
  // With edges at 0, 50 and 100, the window 60 to 80 gets 100 as `after` and 50 as `before`. An
  // edge exactly on `last` or `first` counts.
  auto after = kept->edges.lower_bound(last);
  if (after != kept->edges.end()) {
    after->second.second = ++clock_;
    out.after = PageEdge{after->first, after->second.first};
  }
  // upper_bound gives the first edge past `first`, so the one before it is wanted; at begin()
  // there is none to step back to.
  auto before = kept->edges.upper_bound(first);
  if (before != kept->edges.begin()) {
    --before;
    before->second.second = ++clock_;
    out.before = PageEdge{before->first, before->second.first};
  }
  return out;
}

void PageBoundaries::keep(const database::TxnRow& state, const domain::CommittedFilter& listing,
                          const std::vector<PageEdge>& edges) {
  const std::lock_guard lock(mutex_);
  Listing* kept = find(state, listing);
  if (kept == nullptr) {
    listings_.push_front(Listing{listing, {}});
    // The new listing is at the front, so the one dropped from the back is never the one about to
    // be filled.
    if (listings_.size() > kMaxListings) listings_.pop_back();
    kept = &listings_.front();
  }
  for (const PageEdge& edge : edges) {
    // A position already kept gets the new key and a fresh stamp. Later edges have higher stamps,
    // so an oversized batch loses its own earliest edges after the older ones.
    kept->edges.insert_or_assign(edge.position, std::pair{edge.key, ++clock_});
  }
  while (kept->edges.size() > kMaxEdges) {
    auto oldest = std::min_element(kept->edges.begin(), kept->edges.end(), [](const auto& a, const auto& b) {
      return a.second.second < b.second.second;
    });
    kept->edges.erase(oldest);
  }
}

void PageBoundaries::count_start(bool from_before) {
  const std::lock_guard lock(mutex_);
  ++(from_before ? from_before_ : from_after_);
}

std::uint64_t PageBoundaries::starts_from_before() const {
  const std::lock_guard lock(mutex_);
  return from_before_;
}

std::uint64_t PageBoundaries::starts_from_after() const {
  const std::lock_guard lock(mutex_);
  return from_after_;
}

// The start counters and the clock keep their values.
void PageBoundaries::forget() {
  const std::lock_guard lock(mutex_);
  listings_.clear();
  state_.reset();
}

}  // namespace tovren::committed
