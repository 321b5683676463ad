// Host calls: how a command hands work to an attempt's import host thread and
// waits for the one reply.
//
// A host call boxes a HostJob (the reply sender, copies of the attempt's
// preview handle, session epoch and admission token, and the command's job
// body with its payload captured), tries to send it on the attempt's request
// channel (room for 16 jobs; a full channel or an ended host thread answers
// HOST_BUSY at once), and waits without a time limit for the reply (a job
// dropped without replying answers HOST_UNAVAILABLE). On the host thread the
// job runs its preamble (session epoch, closed attempt, preview handle and,
// for jobs that read the staged data, the staging state), then the body,
// then the reply gate: a reply computed after the session's admission gate
// closed (or under another token) is replaced by WORKSPACE_LOCKED.
//
// Writing a new command's host call:
//
//   auto entry = find_import_attempt(host, attempt_handle);      // or resolve_sealed_preview
//   if (!entry) return std::unexpected(entry.error());
//   auto page = call_import_host<MyPage>(*entry, JobPreamble::StagedData,
//       [arguments](HostContext& context) -> std::expected<MyPage, domain::ImportError> {
//         // runs on the host thread after the preamble; the staged data is
//         // context.staging->record() (take its mutex) and context.staging->pipeline
//         return build_page(context, arguments);
//       });
//
// The body is a one-shot function; it may capture move-only values. It must
// not block on another host call of the same attempt.
//
// Threads: callers on any thread; bodies on the host thread only. The caller
// holds no lock while it waits, only its shared reference to the entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "application/import/host/attempt_shared.h"
#include "application/import/host/host_channel.h"
#include "application/import/host/host_context.h"
#include "domain/outcome_codes.h"

namespace tovren::import_host {

inline constexpr std::size_t kRequestChannelRoom = 16;

// One unit of work for the host thread; consumed exactly once (or dropped
// without running when the channel refuses it or the thread ends first).
class HostJob {
 public:
  HostJob() = default;
  HostJob(const HostJob&) = delete;
  HostJob& operator=(const HostJob&) = delete;
  virtual ~HostJob() = default;
  virtual void run(HostContext& context) = 0;
};
using HostJobBox = std::unique_ptr<HostJob>;

// The base fields every replying job carries.
struct HostJobHeader {
  std::string preview_handle;
  std::uint64_t session_epoch = 0;
  std::uint64_t admission_token = 0;
};

// The command side's record of an attempt, immutable once built: the only
// way to give the host thread a job. When the last reference is gone the
// request channel has no sender left and the host thread ends.
struct AttemptEntry {
  AttemptEntry(RequestSender<HostJobBox> request_sender, std::string handle, app::SessionTicket session_ticket,
               std::shared_ptr<AttemptShared> shared_state)
      : sender(std::move(request_sender)),
        attempt_handle(std::move(handle)),
        ticket(std::move(session_ticket)),
        session_epoch(ticket.epoch),
        ticket_epoch(ticket.epoch),
        shared(std::move(shared_state)) {}
  AttemptEntry(const AttemptEntry&) = delete;
  AttemptEntry& operator=(const AttemptEntry&) = delete;

  const RequestSender<HostJobBox> sender;
  const std::string attempt_handle;  // 48 lower-case hexadecimal characters
  const app::SessionTicket ticket;
  const std::uint64_t session_epoch;  // recorded when the attempt was spawned
  // The epoch of the ticket as the entry sees it now; lookups and replies
  // require it to equal session_epoch.
  std::atomic<std::uint64_t> ticket_epoch;
  const std::shared_ptr<AttemptShared> shared;

  bool epochs_agree() const { return ticket_epoch.load(std::memory_order_acquire) == session_epoch; }
};

enum class JobPreamble : std::uint8_t {
  Base,        // epoch, closed attempt, preview handle
  StagedData,  // and the staging session with its staging state (5, 6 or 10)
};

// The preamble of every job body. Base: WORKSPACE_LOCKED (another session
// epoch), ATTEMPT_NOT_FOUND (closed), PREVIEW_NOT_FOUND (another preview
// handle). StagedData adds: no staging session or a staging state 0 to 4
// NOT_SEALED, a poisoned attempt record INTERNAL_ERROR, 7
// COMMIT_IN_PROGRESS, 8 COMMIT_OUTCOME_UNKNOWN, 9, 11 and 12 ALREADY_TERMINAL.
std::expected<void, domain::ImportError> run_job_preamble(const HostJobHeader& header, HostContext& context,
                                                          JobPreamble preamble);

// Whether a reply may be sent as computed: the job's epoch is still the
// session's, the gate's token is still the job's, and the gate is neither
// closing nor closed.
bool reply_gate_open(const HostJobHeader& header, const HostContext& context);

// The WORKSPACE_LOCKED body with its own message.
domain::ImportError workspace_locked_error();

template <typename Reply>
using HostJobReply = std::expected<Reply, domain::ImportError>;
template <typename Reply>
using HostJobBody = std::move_only_function<HostJobReply<Reply>(HostContext&)>;

// A job that replies: preamble, body, reply gate, one send.
template <typename Reply>
class ReplyingJob final : public HostJob {
 public:
  ReplyingJob(HostJobHeader header, JobPreamble preamble, ReplySender<HostJobReply<Reply>> reply,
              HostJobBody<Reply> body)
      : header_(std::move(header)), preamble_(preamble), reply_(std::move(reply)), body_(std::move(body)) {}

  void run(HostContext& context) override {
    HostJobReply<Reply> answer = [&]() -> HostJobReply<Reply> {
      if (auto ready = run_job_preamble(header_, context, preamble_); !ready) return std::unexpected(ready.error());
      return body_(context);
    }();
    if (!reply_gate_open(header_, context)) answer = std::unexpected(workspace_locked_error());
    reply_.send(std::move(answer));
  }

 private:
  HostJobHeader header_;
  JobPreamble preamble_;
  ReplySender<HostJobReply<Reply>> reply_;
  HostJobBody<Reply> body_;
};

// The header of a job for `entry`: its current preview handle (HOST_UNAVAILABLE
// when the preview mutex is poisoned), its recorded epoch and its token.
std::expected<HostJobHeader, domain::ImportError> job_header_for(const AttemptEntry& entry);

// Sends `job` without waiting: HOST_BUSY when the channel is full or the
// host thread has ended (the job is dropped).
std::expected<void, domain::ImportError> send_host_job(const AttemptEntry& entry, HostJobBox job);

// The host call: steps 2 to 9 of every command instance (the gate and the
// lookup that found `entry` are the caller's). Answers the body's reply, or
// HOST_UNAVAILABLE, HOST_BUSY, WORKSPACE_LOCKED.
template <typename Reply>
HostJobReply<Reply> call_import_host(const std::shared_ptr<AttemptEntry>& entry, JobPreamble preamble,
                                     HostJobBody<Reply> body) {
  const std::shared_ptr<AttemptEntry> held = entry;
  auto header = job_header_for(*held);
  if (!header) return std::unexpected(std::move(header.error()));
  ReplyChannel<HostJobReply<Reply>> reply = make_reply_channel<HostJobReply<Reply>>();
  auto sent = send_host_job(
      *held, std::make_unique<ReplyingJob<Reply>>(std::move(*header), preamble, std::move(reply.sender), std::move(body)));
  if (!sent) return std::unexpected(std::move(sent.error()));
  std::optional<HostJobReply<Reply>> answer = reply.receiver.receive();
  if (!answer) return std::unexpected(import_error("HOST_UNAVAILABLE"));
  if (!held->epochs_agree()) return std::unexpected(workspace_locked_error());
  return std::move(*answer);
}

// A job without data and without a reply.
class PlainJob final : public HostJob {
 public:
  explicit PlainJob(std::move_only_function<void(HostContext&)> body) : body_(std::move(body)) {}
  void run(HostContext& context) override { body_(context); }

 private:
  std::move_only_function<void(HostContext&)> body_;
};

}  // namespace tovren::import_host
