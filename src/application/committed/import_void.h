// The import void and its preview as a session runs them. Both take, in this
// order and without waiting, the security backend's operation lock (held or
// left poisoned by a failed holder: WORKSPACE_BUSY; skipped when the
// application has no backend), the exclusive reservation of the workspace
// (acquire_exclusive_workspace: WORKSPACE_BUSY), and the workspace lease:
// the preview in read mode (waiting its turn up to 3 s) for one read
// snapshot, the void in writer mode (never waiting) for its write
// transaction with the site tag WRITE_IMPORT_VOID. Everything is released in
// the reverse order on every path.
//
// Lease and session refusals answer WORKSPACE_LOCKED, WORKSPACE_BUSY or
// APP_CLOSING; a busy database WORKSPACE_BUSY; the body's own refusals
// (IMPORT_NOT_FOUND, IMPORT_NOT_VOIDABLE, ALREADY_VOIDED, PREVIEW_STALE)
// themselves; a write whose outcome is in doubt, a fenced connection and
// every other failure PERSISTENCE_UNAVAILABLE. Every error carries the query
// message. Nothing here relies on what the exclusive reservation does to
// other work beyond refusing while it runs.
//
// Threads: runs on the calling thread (a blocking-pool thread of the
// command).
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "app/session_controller.h"
#include "domain/view_error.h"
#include "infrastructure/committed/import_void.h"
#include "infrastructure/workspace_files/write_transaction.h"

namespace tovren::app {
class Application;
}

namespace tovren::committed_services {

struct ImportVoidOptions {
  // The write's options (tests: a fault file system, fault points).
  r5::WriteOptions write;
  // The voided_at text; empty: the local clock, rendered as the 29-character
  // timestamp with milliseconds and offset.
  committed::VoidClock clock;
};

// The preview's read and the void's write transaction alone, for a caller
// that holds the locks above itself.
std::expected<committed::ImportVoidPreview, domain::ViewError> read_import_void_preview(
    const app::SessionTicket& ticket, std::int64_t import_id);
std::expected<committed::ImportVoidOutcome, domain::ViewError> commit_import_void(
    const app::SessionTicket& ticket, std::int64_t import_id, std::string_view token,
    const ImportVoidOptions& options = {});

// The locks, then the read or the write.
std::expected<committed::ImportVoidPreview, domain::ViewError> preview_import_void(app::Application& app,
                                                                                  const app::SessionTicket& ticket,
                                                                                  std::int64_t import_id);

std::expected<committed::ImportVoidOutcome, domain::ViewError> void_import(app::Application& app,
                                                                          const app::SessionTicket& ticket,
                                                                          std::int64_t import_id,
                                                                          std::string_view token,
                                                                          const ImportVoidOptions& options = {});

}  // namespace tovren::committed_services
