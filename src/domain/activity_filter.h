// The values that select and page the activity feed: the eleven activity
// kinds with their names and ranks, the filter (scope, kinds, period,
// subject), the position key of a feed row and the cursor that carries a
// filter with the key of the last row shown. Pure values; the JSON forms
// live with the activity commands, the feed query with the activity reader.
//
// Feed order: by instant descending, then rank descending, then source id
// descending (integers by value, texts byte by byte). Within one rank every
// source id has the same type, so keys are unique and totally ordered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tovren::domain {

// Ordinal 0 to 10; the rank is the ordinal plus one.
enum class ActivityKind : std::uint8_t {
  ImportCommitted = 0,
  AccountActivated = 1,
  AccountRenamed = 2,
  ExportSaved = 3,
  ReevaluationRun = 4,
  ConflictDecision = 5,
  InstantSaleApproved = 6,
  InstantSaleRevoked = 7,
  InstantSaleBulkApproved = 8,
  InstantSaleNumberIgnored = 9,
  ContactsChanged = 10,
};
inline constexpr std::size_t kActivityKindCount = 11;

std::string_view activity_kind_name(ActivityKind kind);
// The exact, case-sensitive name; nothing for any other text.
std::optional<ActivityKind> parse_activity_kind(std::string_view name);
inline constexpr std::uint8_t activity_kind_rank(ActivityKind kind) { return static_cast<std::uint8_t>(kind) + 1; }
// Ranks 9 and 10 carry a text source id, every other rank an integer one.
inline constexpr bool activity_rank_has_text_id(std::uint8_t rank) { return rank == 9 || rank == 10; }

// The largest identifier the feed hands out or accepts (2^53 - 1).
inline constexpr std::int64_t kMaxActivityId = 9'007'199'254'740'991;
inline constexpr bool is_activity_id(std::int64_t id) { return id >= 1 && id <= kMaxActivityId; }

struct ActivityScopeAll {
  bool operator==(const ActivityScopeAll&) const = default;
};
struct ActivityScopeWorkspace {
  bool operator==(const ActivityScopeWorkspace&) const = default;
};
struct ActivityScopeAccount {
  std::int64_t account_id = 0;
  bool operator==(const ActivityScopeAccount&) const = default;
};
using ActivityScope = std::variant<ActivityScopeAll, ActivityScopeWorkspace, ActivityScopeAccount>;

struct ActivitySubjectTransaction {
  std::int64_t account_id = 0;
  std::int64_t transaction_id = 0;
  bool operator==(const ActivitySubjectTransaction&) const = default;
};
struct ActivitySubjectContact {
  std::int64_t contact_id = 0;
  bool operator==(const ActivitySubjectContact&) const = default;
};
using ActivitySubject = std::variant<ActivitySubjectTransaction, ActivitySubjectContact>;

// 29-character stamp texts; `from` inclusive, `to` exclusive.
struct ActivityPeriod {
  std::optional<std::string> from;
  std::optional<std::string> to;
  bool operator==(const ActivityPeriod&) const = default;
};

// In normal form: kinds ascending without repeats (empty: every kind), no
// period without a bound.
struct ActivityFilter {
  ActivityScope scope = ActivityScopeAll{};
  std::vector<ActivityKind> kinds;
  std::optional<ActivityPeriod> period;
  std::optional<ActivitySubject> subject;
  bool operator==(const ActivityFilter&) const = default;

  // True when the kinds are empty or list `kind`.
  bool selects(ActivityKind kind) const;
};

using SourceId = std::variant<std::int64_t, std::string>;

struct ActivityKey {
  std::int64_t instant_ms = 0;
  std::uint8_t rank = 0;
  SourceId source_id = std::int64_t{0};
  bool operator==(const ActivityKey&) const = default;
};

struct ActivityCursor {
  std::uint8_t version = 1;
  ActivityFilter filter;
  ActivityKey last;
  bool operator==(const ActivityCursor&) const = default;
};

// The 29-byte shape YYYY-MM-DDTHH:MM:SS.mmm±HH:MM, position by position
// (digits everywhere else); says nothing of the calendar.
bool has_activity_stamp_shape(std::string_view text);

}  // namespace tovren::domain
