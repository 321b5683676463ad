// The notice list that the durable file primitives, the open path, recovery
// and the write discipline fill: one entry per condition worth reporting, in
// the order produced. Only the code texts leave the process (in the next
// session event); the levels steer who reports what.
//
// Invariant: a code text always points to static storage (a literal or an
// entry of a code table), so entries are cheap to copy and never dangle.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tovren::durability {

// Levels: 0 a report of completed work, 1 a skipped directory flush, 2 a
// problem or a preserved leftover.
inline constexpr std::uint8_t kNoticeCompleted = 0;
inline constexpr std::uint8_t kNoticeSkippedFlush = 1;
inline constexpr std::uint8_t kNoticeProblem = 2;

// The notice of a folder flush the system refused with access denied.
inline constexpr std::string_view kParentFlushAccessDenied = "DURABILITY_PARENT_FLUSH_ACCESS_DENIED";

struct StartupNotice {
  std::string_view code;  // static text
  std::uint8_t level = kNoticeCompleted;
  friend bool operator==(const StartupNotice&, const StartupNotice&) = default;
};

using NoticeList = std::vector<StartupNotice>;

// Appends (code, level) unless an entry with the same code bytes and the same
// level is already in the list. `code` must point to static storage.
void push_notice_once(NoticeList& notices, std::string_view code, std::uint8_t level);

}  // namespace tovren::durability
