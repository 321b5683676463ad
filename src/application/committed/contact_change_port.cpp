// The contact-change port's read operations in the committed read frame.
#include "application/committed/contact_change_port.h"

#include <utility>
#include <variant>

#include "app/leased_read.h"
#include "app/workspace_lease.h"
#include "application/workspace/lifecycle/session_write_admission.h"
#include "base/sqlite_query.h"
#include "domain/contact_request_rules.h"
#include "infrastructure/committed/contact_change_plan_sql.h"
#include "infrastructure/committed/matching_state.h"

namespace tovren::committed_services {
namespace {

namespace cc = domain::contact_change;

// Carries a contact change from preview to confirmation and answers questions about it afterwards.
// preview plans the change or rebuilds the plan from an existing batch; prepare plans again on a
// detached snapshot and notes the state it read; confirm applies the change under a write lease,
// reusing the prepared plan if that state still stands. recheck and precheck test a stored preview
// without writing, and resolve_outcome looks for the request's batch. Reads finish with a session
// check whose refusal replaces what they found.
committed::ContactChangeError from_frame(const ViewError& error) {
  return committed::ContactChangeError{error.code, error.message, std::nullopt};
}

std::unexpected<committed::ContactChangeError> code_error(std::string_view code) {
  return std::unexpected(committed::contact_change_error(code));
}

// Runs `reads` on a committed read frame of `port` and answers what they
// answered; the frame's own refusal replaces it.
template <typename T, typename Reads>
committed::ContactChangeResult<T> framed_read(const app::SessionTicket& ticket, const CommittedReadPort& port,
                                              Reads&& reads) {
  // The outer optional tells reads that did not run from reads that ran and answered an error.
  std::optional<committed::ContactChangeResult<T>> answer;
  auto framed = run_committed_read(
      ticket, port,
      [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
        // An error from the reads is stored and the frame still gets success. Sent through the
        // frame it would have to become a ViewError, and the extra field of ContactChangeError
        // would be lost.
        answer = reads(frame.snapshot.connection());
        return {};
      },
      MatchingCheck::Skip);
  if (!framed) return std::unexpected(from_frame(framed.error()));
  if (!answer) return code_error("PERSISTENCE_UNAVAILABLE");
  return std::move(*answer);
}

// One slot for the whole process, created on first use and empty until a hook is set.
std::function<void()>& prepare_hook() {
  static std::function<void()> hook;
  return hook;
}

// Runs `reads` on a detached snapshot (app::open_detached_snapshot) and
// answers what they answered, unless the session was closed or replaced
// meanwhile; the snapshot is closed before the session is checked again.
template <typename T, typename Reads>
committed::ContactChangeResult<T> detached_read(const app::SessionTicket& ticket, const CommittedReadPort& port,
                                                const app::WriteReservation& reservation, Reads&& reads) {
  std::optional<committed::ContactChangeResult<T>> answer;
  // The epoch is copied out of the block because the opened snapshot is gone by the time the
  // session is checked against it.
  std::uint64_t epoch = 0;
  {
    // No gate is passed on from here: preview takes its shared hold before calling, and prepare
    // comes with the port built without one.
    app::LeasedReadOptions options = app::committed_read_options(nullptr);
    options.rule_set = port.rule_set;
    auto opened = app::open_detached_snapshot(ticket, "PERSISTENCE_UNAVAILABLE", reservation, options);
    if (!opened) return code_error(opened.error());
    epoch = opened->epoch;
    answer = reads(opened->snapshot.connection(), opened->state);
  }
  // The ticket does not keep the controller alive, so a failed lock means the session object is
  // gone and the reads' answer is dropped.
  std::shared_ptr<app::SessionController> controller = ticket.controller.lock();
  if (!controller) return code_error("WORKSPACE_LOCKED");
  if (auto still = app::check_workspace_lease(*controller, epoch); !still) {
    return code_error(app::session_check_outcome_code(still.error()).value_or("PERSISTENCE_UNAVAILABLE"));
  }
  // The slot needs no test: the one path that leaves it unset has already returned with the
  // opening error.
  return std::move(*answer);
}

// The plan of a request whose batch exists, rebuilt from the batch.
committed::ContactChangeResult<committed::ContactChangePlan> replayed_plan(sqlite::Connection& c,
                                                                           const committed::ChangeRequest& request,
                                                                           const committed::BatchOutcome& batch) {
  // The figures come from the recorded batch, not from planning again, because the committed state
  // already contains this change.
  committed::ContactChangePlan plan;
  committed::ContactChangePreview& preview = plan.preview;
  preview.request_id = request.request_id;
  preview.revision = request.revision;
  preview.action = request.action;
  preview.matching_relevant = batch.matching_relevant;
  // Without a recorded impact the preview keeps its default one, and both counts below are taken
  // from that.
  if (batch.outcome.impact) preview.impact = *batch.outcome.impact;
  preview.affected_contact_count = preview.impact.contacts_affected;
  preview.affected_transaction_count = preview.impact.transactions_affected;
  if (!batch.outcome.batch_id) return code_error("PERSISTENCE_UNAVAILABLE");
  auto linked = committed::plan_sql::single(c, "SELECT linked_contact_count FROM contact_change_scope WHERE batch_id=?1",
                                            {*batch.outcome.batch_id});
  if (!linked) return std::unexpected(linked.error());
  // Tested before the cast to unsigned, where -1 would turn into 18446744073709551615.
  if (*linked < 0) return code_error("PERSISTENCE_UNAVAILABLE");
  preview.linked_contact_count = static_cast<std::uint64_t>(*linked);
  // The phrase carries the recorded count: a batch that affected 12 contacts gives REMOVE ALL
  // CONTACTS 12.
  if (std::holds_alternative<cc::RemoveAll>(request.action)) {
    preview.remove_all_confirmation =
        "REMOVE ALL CONTACTS " + cc::decimal_text(static_cast<std::int64_t>(preview.impact.contacts_affected));
  }
  auto digest = cc::contact_request_digest(request);
  if (!digest) return code_error(digest.error());
  plan.request_digest = *digest;
  plan.matching_relevant = batch.matching_relevant;
  return plan;
}

}  // namespace

// Passing an empty function removes the hook, since prepare tests it before calling.
void set_contact_change_prepare_hook(std::function<void()> hook) { prepare_hook() = std::move(hook); }

// Two ports over the same rules: port_ takes the gate in its frames, unheld_ has none. The rules
// are copied into the first and moved into the second, which relies on port_ being initialized
// first. The session ticket is what confirm later takes its lease through.
ContactChangePort::ContactChangePort(std::shared_ptr<app::WorkspaceAccessGate> gate,
                                     std::shared_ptr<const domain::RuleSet> rules,
                                     std::optional<app::SessionTicket> session)
    : port_(CommittedReadPort::of(std::move(gate), rules)),
      unheld_(CommittedReadPort::of(nullptr, std::move(rules))),
      session_(std::move(session)) {}

committed::ContactChangeResult<committed::ContactChangePlan> ContactChangePort::preview(
    const app::SessionTicket& ticket, const committed::ChangeRequest& request,
    const app::WriteReservation* reservation) const {
  // Computed before any frame is opened, so a request that has no digest is refused without taking
  // the gate or a lease.
  auto digest = cc::contact_request_digest(request);
  if (!digest) return code_error(digest.error());
  const auto plan = [&](sqlite::Connection& c) -> committed::ContactChangeResult<committed::ContactChangePlan> {
    // The lookup comes before planning so that a repeated request is answered from its batch and
    // does not reach plan_contact_change, which would work on a state that already includes the
    // change.
    auto found = committed::find_batch_by_request(c, request.request_id, *digest);
    if (!found) return std::unexpected(found.error());
    if (*found) return replayed_plan(c, request, **found);
    return committed::plan_contact_change(c, request, *port_.rule_set, "VIEW_STALE");
  };
  if (reservation == nullptr) return framed_read<committed::ContactChangePlan>(ticket, port_, plan);
  // A shared hold for the whole read, as the read frame takes one.
  app::AccessGateHold hold(port_.access_gate, app::AccessGateHold::Mode::Shared);
  // A port without a gate has nothing to hold, so an empty hold counts as a refusal only when a
  // gate exists. The hold lives until this method returns, after the detached snapshot has closed.
  if (port_.access_gate && !hold.held()) return code_error("WORKSPACE_BUSY");
  return detached_read<committed::ContactChangePlan>(
      ticket, port_, *reservation, [&](sqlite::Connection& c, const database::TxnRow&) { return plan(c); });
}

committed::ContactChangeResult<PreparedChange> ContactChangePort::prepare(const app::SessionTicket& ticket,
                                                                          const committed::StoredPreview& preview,
                                                                          const app::WriteReservation& reservation,
                                                                          committed::ChangeProgress* progress) const {
  return detached_read<PreparedChange>(
      ticket, unheld_, reservation,
      [&](sqlite::Connection& c, const database::TxnRow& state) -> committed::ContactChangeResult<PreparedChange> {
        // The state is kept with the plan because confirm compares its sequence and nonce before
        // relying on the plan.
        PreparedChange prepared{std::nullopt, state};
        auto found = committed::find_batch_by_request(c, preview.request.request_id, preview.request_digest);
        if (!found) return std::unexpected(found.error());
        // The change is already applied, so the result goes back without a plan; that is a
        // success, not an error.
        if (*found) return prepared;
        auto plan = committed::plan_contact_change(c, preview.request, *port_.rule_set, "STALE_PREVIEW", progress);
        if (!plan) return std::unexpected(plan.error());
        // The new plan must match what was previewed before it is handed on, so a changed effect
        // stops here and not inside the write.
        if (auto same = committed::check_preview_unchanged(preview, *plan); !same) return std::unexpected(same.error());
        prepared.plan = std::move(*plan);
        // Runs with the plan complete and the snapshot still open.
        if (const std::function<void()>& hook = prepare_hook()) hook();
        return prepared;
      });
}

committed::ContactChangeResult<> ContactChangePort::recheck(const app::SessionTicket& ticket,
                                                            const committed::StoredPreview& preview) const {
  // Makes the same comparison as prepare, but in a leased frame, and throws the plan away. An
  // existing batch counts as success, since nothing is left to compare.
  return framed_read<void>(ticket, unheld_, [&](sqlite::Connection& c) -> committed::ContactChangeResult<> {
    auto found = committed::find_batch_by_request(c, preview.request.request_id, preview.request_digest);
    if (!found) return std::unexpected(found.error());
    if (*found) return {};
    auto plan = committed::plan_contact_change(c, preview.request, *port_.rule_set, "STALE_PREVIEW");
    if (!plan) return std::unexpected(plan.error());
    return committed::check_preview_unchanged(preview, *plan);
  });
}

committed::ContactChangeResult<> ContactChangePort::precheck(const app::SessionTicket& ticket,
                                                             const committed::StoredPreview& preview) const {
  // A lighter test than recheck: it compares revisions and plans nothing, so a pass says nothing
  // about the change's effect.
  return framed_read<void>(ticket, unheld_, [&](sqlite::Connection& c) -> committed::ContactChangeResult<> {
    auto found = committed::find_batch_by_request(c, preview.request.request_id, preview.request_digest);
    if (!found) return std::unexpected(found.error());
    if (*found) return {};
    auto identity = committed::read_rule_identity(c);
    if (!identity) return std::unexpected(identity.error());
    // The revision is compared as text: with the workspace at 42, a preview made at 41 is answered
    // STALE_PREVIEW.
    if (cc::decimal_text(identity->preview_revision) != preview.request.revision) return code_error("STALE_PREVIEW");
    return {};
  });
}

committed::ContactChangeResult<committed::ContactChangeOutcome> ContactChangePort::confirm(
    const ConfirmInput& input) const {
  // Without a session ticket there is nothing to take a lease with, and the preview and progress
  // pointers are dereferenced further down without another test.
  if (!session_ || input.preview == nullptr || input.progress == nullptr) return code_error("PERSISTENCE_UNAVAILABLE");
  // 1. The lease through the port's own ticket, never waiting; a refusal is
  // recorded by take_workspace_lease.
  auto lease = app::take_workspace_lease(*session_, app::kLeaseModeWrite, input.lease_wait, input.reservation);
  if (!lease) {
    switch (lease.error().refusal) {
      case domain::LeaseRefusal::WorkspaceLocked:
      case domain::LeaseRefusal::SessionStaleEpoch: return code_error("WORKSPACE_LOCKED");
      case domain::LeaseRefusal::SessionBusy: return code_error("WORKSPACE_BUSY");
      case domain::LeaseRefusal::SessionClosing: return code_error("APP_CLOSING");
      default: return code_error("PERSISTENCE_UNAVAILABLE");
    }
  }
  // A lease can be granted while no open workspace stands behind it; it is given back before the
  // refusal is answered.
  if (!lease->workspace() || !lease->workspace()->connection) {
    app::release_workspace_lease(std::move(*lease));
    return code_error("WORKSPACE_LOCKED");
  }
  // The prepared plan stands for the write's own when the write begins from
  // the write it was made on: planning is a pure function of the request and
  // the committed state, and no write can commit while this lease is held.
  const committed::ContactChangePlan* planned = nullptr;
  // Both parts must match: sequence 18 with a different nonce is another state, and the plan is
  // left unused. A connection that cannot be locked has the same effect. The lock ends with this
  // block, before the write transaction begins.
  if (input.prepared && input.prepared->plan) {
    auto record = lease->workspace()->connection->lock();
    if (record && (*record)->anchor_state.committed.seq == input.prepared->state.seq &&
        (*record)->anchor_state.committed.nonce == input.prepared->state.nonce) {
      // Points into the caller's input, which outlives the transaction below.
      planned = &*input.prepared->plan;
    }
  }
  const domain::RuleSet& rules = *port_.rule_set;
  auto admission = keys::admission_over_lease(*lease);
  auto outcome = r5::r5_write_transaction(
      *admission, r5::WriteSite::W07,
      [&](sqlite::Connection& connection) {
        return committed::apply_contact_change(connection, *input.preview, rules, *input.progress, input.clock,
                                               [&connection] { (void)r5::fold_change_log_so_far(connection); },
                                               planned);
      },
      input.write_options);
  // The admission was built over the lease, so it goes before the lease is moved away.
  admission.reset();
  app::release_workspace_lease(std::move(*lease));
  // The commit is settled first. An unknown outcome gets its own code ahead of the error cases,
  // because the change may have been stored; resolve_outcome can then look for the batch.
  if (outcome.committed()) return std::move(*outcome.value);
  if (outcome.unknown()) return code_error("COMMIT_OUTCOME_UNKNOWN");
  if (outcome.body_error) return std::unexpected(std::move(*outcome.body_error));
  if (outcome.refusal) {
    return code_error(*outcome.refusal == domain::LeaseRefusal::SessionBusy ? "WORKSPACE_BUSY"
                                                                             : "PERSISTENCE_UNAVAILABLE");
  }
  if (outcome.busy()) return code_error("WORKSPACE_BUSY");
  return code_error("PERSISTENCE_UNAVAILABLE");
}

committed::ContactChangeResult<std::string> ContactChangePort::current_revision(const app::SessionTicket& ticket,
                                                                               bool caller_holds_gate) const {
  // A caller that already holds the gate gets the port without one, so the frame does not try for
  // a second hold.
  return framed_read<std::string>(ticket, caller_holds_gate ? unheld_ : port_,
                                  [](sqlite::Connection& c) -> committed::ContactChangeResult<std::string> {
                                    auto identity = committed::read_rule_identity(c);
                                    if (!identity) return std::unexpected(identity.error());
                                    return cc::decimal_text(identity->preview_revision);
                                  });
}

committed::ContactChangeResult<committed::PhoneValidation> ContactChangePort::validate_phone(
    const app::SessionTicket& ticket, std::int64_t revision, std::string_view text,
    std::optional<std::int64_t> contact_id) const {
  std::optional<committed::ContactChangeResult<committed::PhoneValidation>> answer;
  // Unlike framed_read, this frame keeps the default matching check, so a failure of that check
  // also refuses the validation.
  auto framed = run_committed_read(ticket, port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    answer = committed::validate_phone_reads(frame.snapshot.connection(), *port_.rule_set, revision, text, contact_id);
    return {};
  });
  // The frame's own refusal (a lost session replaces the reads' answer too).
  if (!framed) return std::unexpected(from_frame(framed.error()));
  if (!answer) return std::unexpected(committed::contact_change_error("PERSISTENCE_UNAVAILABLE"));
  return std::move(*answer);
}

committed::ContactChangeResult<ResolvedOutcome> ContactChangePort::resolve_outcome(const app::SessionTicket& ticket,
                                                                                 std::string_view request_id,
                                                                                 bool caller_holds_gate) const {
  // Doubt is returned as a value labelled Unknown with its cause, so callers must read the label
  // and not take a successful result as a settled one.
  const auto unknown = [](committed::ContactChangeError because) {
    return ResolvedOutcome{"Unknown", std::nullopt, std::move(because)};
  };
  std::optional<committed::ContactChangeResult<ResolvedOutcome>> answer;
  auto framed = run_committed_read(ticket, caller_holds_gate ? unheld_ : port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    sqlite::Connection& c = frame.snapshot.connection();
    const auto not_sound = [&] { answer = unknown(committed::contact_change_error("PERSISTENCE_UNAVAILABLE")); };
    // SQLite answers a sound database with a single row holding ok, and anything else counts as
    // unsound. This runs before the lookup so that a missing batch in a damaged database is not
    // reported as NotApplied.
    auto integrity = sqlite::query_rows(c, "PRAGMA integrity_check");
    if (!integrity || integrity->size() != 1 || integrity->front().size() != 1 ||
        !std::holds_alternative<std::string>(integrity->front()[0]) ||
        std::get<std::string>(integrity->front()[0]) != "ok") {
      not_sound();
      return {};
    }
    auto foreign = sqlite::query_rows(c, "PRAGMA foreign_key_check");
    if (!foreign || !foreign->empty()) {
      not_sound();
      return {};
    }
    // No digest is passed, since the caller supplies just the request id.
    auto found = committed::find_batch_by_request(c, request_id, std::nullopt);
    if (!found) {
      // This code goes out as an error; other lookup failures leave the question open and become
      // Unknown.
      if (found.error().code == "CONTACT_ACTION_INVALID") {
        answer = std::unexpected(found.error());
      } else {
        answer = unknown(found.error());
      }
    } else if (!*found) {
      // Reached only when the lookup itself succeeded and found no batch.
      answer = ResolvedOutcome{"NotApplied", std::nullopt, std::nullopt};
    } else {
      answer = ResolvedOutcome{"Applied", std::move((*found)->outcome), std::nullopt};
    }
    return {};
  });
  // A refused frame yields Unknown even if the lookup had already produced an answer.
  if (!framed) return unknown(from_frame(framed.error()));
  if (!answer) return unknown(committed::contact_change_error("PERSISTENCE_UNAVAILABLE"));
  return std::move(*answer);
}

committed::ContactChangeResult<committed::ContactHistoryPage> ContactChangePort::history_page(
    const app::SessionTicket& ticket, std::int64_t contact_id, const domain::contact_change::PageRequest& page) const {
  std::optional<committed::ContactChangeResult<committed::ContactHistoryPage>> answer;
  auto framed = run_committed_read(ticket, port_, [&](CommittedReadFrame& frame) -> std::expected<void, ViewError> {
    // A failed page read stays in the slot as its own error, while a frame refusal is converted by
    // from_frame below.
    answer = committed::read_contact_history_page(frame.snapshot.connection(), contact_id, page);
    return {};
  });
  if (!framed) return std::unexpected(from_frame(framed.error()));
  if (!answer) return std::unexpected(committed::contact_change_error("PERSISTENCE_UNAVAILABLE"));
  return std::move(*answer);
}

}  // namespace tovren::committed_services
