// Argument decoding and the shared road of the preview commands of a sealed
// statement attempt: the session's services, the two handles, then the
// command's own arguments; the query runs as one blocking task through its
// host call and its reply object is written by the preview's JSON writer.
//
// Decoding refusals answer the shell's argument text (no code) and nothing
// else runs; value checks (filter vocabulary, basis, sort, cursor) belong to
// the host query and answer INVALID_FILTER or the cursor codes.
#pragma once

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "application/import/preview/preview_calls.h"
#include "application/import/preview/records_page.h"
#include "base/json.h"
#include "commands/import_frame.h"

namespace tovren::commands {

// `filter`: absent or null no filter; an object of the twelve filter keys,
// each null or text (any other key, or a value of another type, refused); or
// an array of at most twelve such values in key order (missing trailing
// values null). Nothing when refused.
std::optional<import_preview::RecordFilter> decode_record_filter(const json::Json& args);

// `selector`: an object of exactly `source_row` (unsigned 32-bit) and
// `basis` (text), or the array [source_row, basis]. Nothing when refused.
std::optional<import_preview::GroupSelector> decode_group_selector(const json::Json& args);

// An unsigned 32-bit argument: an integer JSON number from 0 to 4294967295
// (a negative, fractional or larger number, or another type, refused).
std::optional<std::uint32_t> decode_u32_argument(const json::Json& args, std::string_view key);

// The session and the two handles of a preview command.
struct PreviewCommand {
  ImportSession session;
  std::string attempt_handle;
  std::string preview_handle;
};

// Frame steps 1 to 3 with `attemptHandle` and `previewHandle`; nothing
// (after answering) when the services are missing or a handle does not
// decode.
std::optional<PreviewCommand> open_preview_command(app::CommandRequest& request);

// Runs `call` on the blocking pool behind the session lease and answers its
// result written by `writer`, through the frame's post-check.
template <typename Reply, typename Call>
void run_preview_query(app::CommandRequest request, PreviewCommand command, Call call,
                       json::Json (*writer)(const Reply&)) {
  ImportWork work = [attempt = std::move(command.attempt_handle), preview = std::move(command.preview_handle),
                     call = std::move(call), writer](const ImportSession& session) mutable -> ImportReply {
    const import_preview::PreviewTarget target{*session.host, attempt, preview};
    import_preview::PreviewResult<Reply> result = call(target);
    if (!result) return std::unexpected(std::move(result.error()));
    return writer(*result);
  };
  run_import_blocking(std::move(request), std::move(command.session), std::move(work));
}

}  // namespace tovren::commands
