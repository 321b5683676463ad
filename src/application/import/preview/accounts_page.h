// The accounts page of a sealed statement preview: for each account text of
// column D, in ascending byte order, its staged rows (outcome 0-4) by
// classification, its first and last transaction time and the sums of its
// new records. At most 100 accounts and 65,280 bytes of row JSON a page; the
// next page's cursor holds the full text of the page's last account, so it
// continues with the first account that sorts after it.
//
// Threads: the attempt's import host thread.
#pragma once

#include <optional>
#include <string>

#include "application/import/preview/preview_access.h"
#include "application/import/preview/preview_replies.h"

namespace tovren::import_preview {

inline constexpr std::size_t kAccountsPageRows = 100;
inline constexpr std::string_view kAccountsCursorPayload = "accounts";

// The job body after the base preamble.
PreviewResult<StagedAccountsPage> query_staged_accounts_page(HostContext& context,
                                                             const std::optional<std::string>& cursor_handle);

}  // namespace tovren::import_preview
