// The committed read frame as the committed reader and the committed views
// run it over a real workspace: one snapshot with its revision and matching
// state handed to the closure, the closure's own error passed on, the gate's
// exclusive hold refusing at once without a lease or a record, a workspace
// whose stored matching results were classified under other rules read as
// not current, a session that began to close while the read ran replacing
// the result, and the page revision of a view.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/workspace_lease.h"
#include "application/committed/committed_reader.h"
#include "application/committed/committed_views.h"
#include "base/sqlite_query.h"
#include "domain/rule_set.h"
#include "imported_workspace.h"

namespace tovren::committed_services {
namespace committed_reader_test {
namespace {

class CommittedReadFrameTest : public tovren::testing::ImportedWorkspaceFixture {
 protected:
  std::shared_ptr<app::WorkspaceAccessGate> gate_ = std::make_shared<app::WorkspaceAccessGate>();
  CommittedReader reader_{gate_, domain::shared_built_in_rule_set()};
  CommittedViews views_{gate_, domain::shared_built_in_rule_set()};

  std::int64_t stored_revision() {
    std::int64_t revision = -1;
    read_workspace([&](sqlite::Connection& c) {
      revision = sqlite::query_int64(c, "SELECT preview_revision FROM workspace_state")->value_or(-1);
    });
    return revision;
  }
};

TEST_F(CommittedReadFrameTest, BothFacesSeeOneSnapshotWithItsRevisionAndMatchingState) {
  const std::int64_t revision = stored_revision();
  int runs = 0;
  auto done = reader_.with_query_snapshot(ticket(), [&](committed::CommittedQueries& q) -> std::expected<void, ViewError> {
    ++runs;
    EXPECT_TRUE(q.snapshot().matching_current());
    EXPECT_EQ(q.workspace_state(), revision);
    EXPECT_EQ(q.snapshot().freshness_predicate(), committed::rule_freshness_predicate(domain::built_in_rule_set()));
    return {};
  });
  EXPECT_TRUE(done.has_value());
  EXPECT_EQ(runs, 1);
  auto latest = read_committed_browse<std::int64_t>(reader_, ticket(), [](committed::CommittedBrowse& b)
                                                                           -> std::expected<std::int64_t, ViewError> {
    auto found = b.latest_statement_import();
    if (!found) return std::unexpected(found.error());
    return (*found)->import_id;
  });
  EXPECT_EQ(latest, 3);
  // Every hold and the lease are given back.
  EXPECT_EQ(gate_->shared_holders(), 0U);
  EXPECT_FALSE(app::lease_occupancy(controller()).held);

  // The closure's own error comes back unchanged.
  auto refused = read_committed_query<int>(reader_, ticket(), [](committed::CommittedQueries&)
                                                                  -> std::expected<int, ViewError> {
    return std::unexpected(domain::view_error("NOT_FOUND"));
  });
  EXPECT_EQ(refused.error(), domain::view_error("NOT_FOUND"));
}

TEST_F(CommittedReadFrameTest, AnExclusiveHoldRefusesAtOnceWithoutLeaseOrRecord) {
  ASSERT_TRUE(gate_->try_acquire_exclusive());
  const std::size_t events = controller().session_events().size();
  bool ran = false;
  auto refused = reader_.with_browse_snapshot(ticket(), [&](committed::CommittedBrowse&) -> std::expected<void, ViewError> {
    ran = true;
    return {};
  });
  EXPECT_EQ(refused.error(), domain::view_error("WORKSPACE_BUSY"));
  EXPECT_EQ(views_.read_view(ticket(), nullptr, [&](ViewFrame&) -> std::expected<void, ViewError> {
    ran = true;
    return {};
  }).error().code, "WORKSPACE_BUSY");
  EXPECT_FALSE(ran);
  EXPECT_EQ(controller().session_events().size(), events);
  gate_->release_exclusive();
  EXPECT_TRUE(reader_.with_query_snapshot(ticket(), [](committed::CommittedQueries&) -> std::expected<void, ViewError> {
    return {};
  }));
}

TEST_F(CommittedReadFrameTest, MatchResultsClassifiedUnderOtherRulesAreNotCurrent) {
  write("UPDATE workspace_state SET classified_fingerprint=zeroblob(32) WHERE singleton=1;");
  auto current = read_committed_query<bool>(reader_, ticket(), [](committed::CommittedQueries& q)
                                                                   -> std::expected<bool, ViewError> {
    return q.snapshot().matching_current();
  });
  EXPECT_EQ(current, false);
  views_.read_view(ticket(), nullptr, [](ViewFrame& frame) -> std::expected<void, ViewError> {
    EXPECT_FALSE(frame.matching_current);
    return {};
  });
}

TEST_F(CommittedReadFrameTest, ASessionThatBeganToCloseReplacesTheResult) {
  std::optional<app::SessionCloseGuard> closing;
  const auto begin_close = [&] {
    auto guard = controller().begin_close();
    EXPECT_TRUE(guard.has_value());
    if (guard) closing.emplace(std::move(*guard));
  };
  auto done = reader_.with_query_snapshot(ticket(), [&](committed::CommittedQueries& q) -> std::expected<void, ViewError> {
    EXPECT_TRUE(q.workspace_state().has_value());
    begin_close();
    return {};
  });
  EXPECT_EQ(done.error(), domain::view_error("APP_CLOSING"));
  closing.reset();  // the close is called off: the session is open again

  // An error of the body is replaced as well.
  auto body_error = views_.read_view(ticket(), nullptr, [&](ViewFrame&) -> std::expected<void, ViewError> {
    begin_close();
    return std::unexpected(domain::view_error("NOT_FOUND"));
  });
  EXPECT_EQ(body_error.error().code, "APP_CLOSING");
  // A read that starts while the session closes is refused by the lease.
  EXPECT_EQ(views_.read_view(ticket(), nullptr, [](ViewFrame&) -> std::expected<void, ViewError> { return {}; })
                .error()
                .code,
            "APP_CLOSING");
  closing.reset();
  EXPECT_EQ(gate_->shared_holders(), 0U);
}

TEST_F(CommittedReadFrameTest, APageRevisionOtherThanTheWorkspacesIsStale) {
  const std::int64_t revision = stored_revision();
  const auto page_at = [](std::optional<std::int64_t> at) {
    domain::PageDefinition page;
    page.revision = at;
    page.limit = 1;
    return page;
  };
  const auto read_page = [&](const domain::PageDefinition& page) {
    std::int64_t seen = -1;
    auto done = views_.read_view(ticket(), &page, [&](ViewFrame& frame) -> std::expected<void, ViewError> {
      seen = frame.preview_revision;
      return {};
    });
    return done ? std::to_string(seen) : done.error().code;
  };
  EXPECT_EQ(read_page(page_at(revision)), std::to_string(revision));
  EXPECT_EQ(read_page(page_at(std::nullopt)), std::to_string(revision));
  EXPECT_EQ(read_page(page_at(revision - 1)), "VIEW_STALE");
  EXPECT_EQ(read_page(page_at(revision + 1)), "VIEW_STALE");

  domain::PageDefinition window = page_at(revision);
  window.offset = 40;
  window.limit = 20;
  committed::SqlParams params{std::int64_t{7}};
  EXPECT_EQ(page_window(params, window), std::string("LIMIT ?2 OFFSET ?3"));
  EXPECT_EQ(params, (committed::SqlParams{std::int64_t{7}, std::int64_t{20}, std::int64_t{40}}));
  window.offset = std::uint64_t{1} << 63;
  EXPECT_EQ(page_window(params, window).error().code, "INVALID_PAGE");
}

}  // namespace
}  // namespace committed_reader_test
}  // namespace tovren::committed_services
