// The start of an import attempt and the body of its host thread.
//
// spawn_import_worker builds the attempt's shared state and entry, starts its
// host thread "import-attempt" (detached: the program's end waits for every
// such thread, wait_for_import_host_threads) and makes the
// attempt the host's Active one. The thread prepares the attempt on disk (the
// staging root, the lock that admits one attempt per workspace, the attempt
// folder with its marker, the scratch database, the opened source file),
// runs the import pipeline, and then serves the attempt's jobs one at a time
// until the last entry reference is gone. Every failure of the preparation is
// published as the failed state with its error, never answered to the start.
//
// A job that ends the thread abnormally (an exception) is that thread's
// panic: the attempt is marked finished, the jobs still queued are dropped
// (their callers learn HOST_UNAVAILABLE) and later calls answer HOST_BUSY.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/admission_gate.h"
#include "application/import/host/import_host.h"
#include "domain/outcome_codes.h"
#include "infrastructure/source/source_content.h"

namespace tovren::import_host {

inline constexpr std::string_view kHostThreadName = "import-attempt";
inline constexpr std::size_t kHostThreadStackBytes = 2 * 1024 * 1024;

// 48 lower-case hexadecimal characters from 24 bytes of the system random
// generator (INTERNAL_ERROR when it fails): the form of attempt, preview and
// cursor handles.
std::expected<std::string, domain::ImportError> new_random_handle();

// What a start hands over: the host, the kind the user chose, the permit the
// start obtained (passed to the attempt) and the chosen source (none when the
// dialog was cancelled).
struct ImportStartRecord {
  ImportHost& host;
  source::SourceKind kind = source::SourceKind::Workbook;
  app::AdmissionPermit permit;
  std::optional<std::filesystem::path> source_path;
};

// None (no file chosen: the permit is released, no thread starts), the new
// attempt's handle, or INTERNAL_ERROR (the thread could not start, the slot
// mutex is poisoned) or the handle generator's error. The caller owns the
// slot's Reserved state and returns it to Empty when no attempt was made.
std::expected<std::optional<std::string>, domain::ImportError> spawn_import_worker(ImportStartRecord start);

}  // namespace tovren::import_host
