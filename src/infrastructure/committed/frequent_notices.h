// Frequent-number notices: the phone keys with at least 6 active credit
// transactions whose latest instant-sale review approved them, whose current
// match result is Unmatched under that key and fresh, that no contact holds
// and that were not ignored; paged by a (count, key) keyset in the order
// count descending, key ascending. And the ignore body, which records one
// key for good in instant_sale_ignore (a key already there answers success
// and writes nothing).
//
// A workspace whose classification is not current, or whose ignore rows
// name a rule version the running rules cannot vouch for, answers an empty
// page, not an error. Every failure is PERSISTENCE_UNAVAILABLE with the
// workspace query's message.
//
// Contract: the read runs on a read snapshot's connection inside its open
// transaction, the ignore body on the write connection inside the write
// transaction its caller opened; both on the caller's thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/sqlite_connection.h"
#include "domain/rule_set.h"
#include "domain/view_error.h"
#include "infrastructure/committed/instant_sale_review.h"

namespace tovren::committed {

inline constexpr std::uint32_t kMaxNoticePageLimit = 200;
inline constexpr std::int64_t kNoticeThreshold = 6;

struct NoticeCursor {
  std::int64_t count = 0;  // 6 .. 2^53 - 1
  std::string key;         // a normalized phone key
  bool operator==(const NoticeCursor&) const = default;
};

struct NoticeCandidate {
  std::string phone_key;
  std::int64_t approved_transaction_count = 0;
  bool operator==(const NoticeCandidate&) const = default;
};

struct NoticePage {
  std::vector<NoticeCandidate> candidates;
  std::string revision;
  std::optional<NoticeCursor> next_after;
  bool operator==(const NoticePage&) const = default;
};

struct NoticeIgnoreResult {
  std::string phone_key;
  bool ignored = true;
  bool operator==(const NoticeIgnoreResult&) const = default;
};

// Exactly ten bytes: "0", one of "1"-"9", eight of "0"-"9".
bool is_notice_key(std::string_view text);

// `limit` 1 .. 200, then the cursor's count 6 .. 2^53 - 1 and its key's
// shape: INVALID_FILTER otherwise.
std::expected<void, domain::ViewError> check_notice_request(std::uint32_t limit,
                                                            const std::optional<NoticeCursor>& after);

std::expected<NoticePage, domain::ViewError> read_notice_candidates(sqlite::Connection& connection,
                                                                   const domain::RuleSet& rules, std::uint32_t limit,
                                                                   const std::optional<NoticeCursor>& after);

std::expected<NoticeIgnoreResult, domain::ViewError> ignore_number_body(sqlite::Connection& connection,
                                                                       std::string_view phone_key,
                                                                       const DecisionTime& decision_time);

}  // namespace tovren::committed
