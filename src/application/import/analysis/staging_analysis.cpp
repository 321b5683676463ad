// The driver: lease and snapshot, the rechecks of the preflight, the state
// change, the steps of the source kind under the attempt's lock, and the
// closing checks of the lease.
#include "application/import/analysis/staging_analysis.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "application/import/analysis/account_policy.h"
#include "application/import/analysis/analysis_context.h"
#include "application/import/analysis/balance_chain.h"
#include "application/import/analysis/contacts_classification.h"
#include "application/import/analysis/number_groups.h"
#include "application/import/analysis/phone_rules.h"
#include "application/import/analysis/possible_duplicates.h"
#include "application/import/analysis/prior_import_links.h"
#include "application/import/analysis/restoration_candidates.h"
#include "application/import/analysis/scratch_access.h"
#include "application/import/analysis/similar_accounts.h"
#include "application/import/analysis/statement_matching.h"
#include "base/sqlite_query.h"
#include "domain/contact_change_request.h"
#include "infrastructure/committed/workspace_freshness.h"
#include "infrastructure/database/snapshot.h"
#include "infrastructure/durability/workspace_connection.h"

namespace tovren::analysis {
namespace {

using staging::AttemptFailure;
using staging::AttemptPipelineRecord;
using staging::ImportAttemptRecord;
using staging::ScratchDb;
namespace state = staging::staging_state;

using RunResult = std::expected<void, AttemptFailure>;

AttemptFailure plain(std::string_view code) { return AttemptFailure{std::string(code), false, {}, {}}; }

// A failure that ends the run: recorded under `label` unless it is empty.
struct RunFailure {
  std::string_view label;
  AttemptFailure failure;
};

RunFailure recorded(std::string_view label, AttemptFailure failure) { return {label, std::move(failure)}; }
RunFailure unrecorded(AttemptFailure failure) { return {{}, std::move(failure)}; }

RunResult finish(AttemptPipelineRecord& pipeline, RunFailure failure) {
  if (failure.label.empty()) return std::unexpected(std::move(failure.failure));
  return std::unexpected(staging::record_stage_failure(pipeline, failure.label, std::move(failure.failure)));
}

AttemptFailure outcome_of(std::string_view code, bool finding = false) {
  return AttemptFailure{std::string(code), finding, {}, {}};
}

staging::SealRuleBlock rule_block_of(const domain::RuleVersionRecord& record) {
  staging::SealRuleBlock block;
  block.running_rule_version = record.rule_set_name;
  block.workspace_active_rule_version = record.active_rule_version;
  block.running_fingerprint = record.current_fingerprint;
  block.workspace_fingerprint = record.matching_fingerprint;
  block.classified_fingerprint = record.classified_fingerprint;
  return block;
}

std::optional<staging::SeenSource> seen_source_of(const std::optional<domain::SourceIdentityMatch>& match) {
  if (!match) return std::nullopt;
  return staging::SeenSource{match->first_import_id, match->prior_count};
}

// The steps of the run, under the attempt's lock (held by the caller). A
// failure is returned with the label it is recorded under (or none).
class StepRunner {
 public:
  StepRunner(AttemptPipelineRecord& pipeline, ScratchDb& db, database::ReadSnapshot& snapshot,
             const domain::RuleSet& rules, const Sha256Digest& fingerprint, std::int64_t revision,
             AnalysisContext& context)
      : pipeline_(pipeline),
        db_(db),
        snapshot_(snapshot),
        rules_(rules),
        fingerprint_(fingerprint),
        revision_(revision),
        context_(context) {}

  // True when every step ran; false when the run stops, successfully, for the
  // restoration choice.
  std::expected<bool, RunFailure> run() {
    const bool statement = pipeline_.seal_inputs.source_kind == staging::SealSourceKind::StatementWorkbook;
    // 3.
    if (statement) {
      auto policy = classify_account_policy(db_, context_, snapshot_);
      if (!policy) return std::unexpected(step_failure("classify_account_policy", policy.error()));
      pipeline_.account_policy = std::move(*policy);
    }
    // 4.
    if (!db_.available()) return std::unexpected(recorded("classify_phone_rules", plain("INTERNAL_ERROR")));
    if (statement) {
      // The statement steps' many single-row writes run without the freeze
      // triggers of the tables they write, which cannot fire before the seal,
      // and without the indexes of findings, which no step reads; both are
      // back before this run gives the database up, whatever its end.
      auto aside = scratch::set_aside_for_analysis(db_);
      if (!aside) return std::unexpected(step_failure("classify_phone_rules", aside.error()));
      if (!*aside) return statement_run();
      auto ran = statement_run();
      auto restored = scratch::restore_after_analysis(db_);
      if (!ran || restored) return ran;
      return std::unexpected(step_failure("evaluate_matching", restored.error()));
    }
    // The contact steps' many single-row writes likewise run without the
    // freeze triggers of the tables they write and the indexes of findings.
    const auto contacts_run = [this] { return phone_rules_then([this] { return contacts_branch(); }); };
    auto aside = scratch::set_aside_for_analysis(db_, scratch::AnalysisWrites::Contacts);
    if (!aside) return std::unexpected(step_failure("classify_phone_rules", aside.error()));
    if (!*aside) return contacts_run();
    auto ran = contacts_run();
    auto restored = scratch::restore_after_analysis(db_, scratch::AnalysisWrites::Contacts);
    if (!ran || restored) return ran;
    return std::unexpected(step_failure("run_contacts_classify", restored.error()));
  }

 private:
  static RunFailure step_failure(std::string_view label, const AnalysisError& error) {
    return recorded(label, attempt_failure_of(error));
  }

  std::expected<bool, RunFailure> statement_run() {
    return phone_rules_then([this] { return statement_steps(); });
  }

  template <typename Next>
  std::expected<bool, RunFailure> phone_rules_then(Next&& next) {
    // One scratch transaction for the pass: nothing else reads the scratch
    // database before its seal, and the rows updated before a failure stay
    // updated as they would one by one.
    const bool statement_phones_current = pipeline_.seal_inputs.source_kind == staging::SealSourceKind::StatementWorkbook &&
                                          pipeline_.statement_phones_rules == &rules_;
    if (auto phones = scratch::in_scratch_transaction(db_, [&]() -> AnalysisResult<void> {
          return classify_phone_rules(*db_.connection(), rules_, context_, statement_phones_current);
        });
        !phones) {
      return std::unexpected(step_failure("classify_phone_rules", phones.error()));
    }
    // 5, 6.
    return next();
  }

  std::expected<bool, RunFailure> statement_steps() {
    if (auto done = classify_number_groups(db_, snapshot_, context_); !done) {
      return std::unexpected(step_failure("classify_number_groups", done.error()));
    }
    if (auto done = detect_possible_duplicates(db_, snapshot_, context_); !done) {
      return std::unexpected(step_failure("detect_possible_duplicates", done.error()));
    }
    if (auto done = detect_similar_accounts(db_, snapshot_, context_); !done) {
      return std::unexpected(step_failure("detect_similar_accounts", done.error()));
    }
    if (auto done = check_balance_chain(db_, context_); !done) {
      return std::unexpected(step_failure("check_balance_chain", done.error()));
    }
    if (auto done = evaluate_matching(db_, snapshot_, context_, rules_); !done) {
      return std::unexpected(step_failure("evaluate_matching", done.error()));
    }
    return true;
  }

  std::expected<bool, RunFailure> contacts_branch() {
    const auto& identity = pipeline_.seal_inputs.source_identity;
    const bool has_prior = identity && *identity;
    const std::int64_t earliest = has_prior ? (*identity)->first : 0;
    // 1.
    auto options = count_restoration_candidates(snapshot_, has_prior, earliest, revision_);
    if (!options) {
      return std::unexpected(unrecorded(plain(
          options.error() == RestorationFailure::TooManyCandidates ? "CONTACT_LIMIT_EXCEEDED" : "INTERNAL_ERROR")));
    }
    const std::int64_t candidates = options->candidate_count;
    pipeline_.restoration_options = std::move(*options);
    if (candidates > 0) {
      if (!pipeline_.restoration_choice) {
        // 3. Link the cards to the earlier import, then wait for the choice.
        if (has_prior) {
          if (!db_.available()) return std::unexpected(unrecorded(plain("INTERNAL_ERROR")));
          auto linked = link_cards_to_prior_import(*db_.connection(), snapshot_, earliest,
                                                   [this] { return analysis_tick(context_); });
          if (!linked) return std::unexpected(unrecorded(plain("INTERNAL_ERROR")));
        }
        return false;
      }
      // 4.
      const auto choice = *pipeline_.restoration_choice;
      if (candidates > domain::staging::restoration_candidate_limit(choice)) {
        return std::unexpected(unrecorded(plain("CONTACT_LIMIT_EXCEEDED")));
      }
      if (!db_.available()) return std::unexpected(unrecorded(plain("INTERNAL_ERROR")));
      auto staged = stage_restoration_candidates(db_, snapshot_, earliest, choice, rules_, context_);
      if (!staged) {
        switch (staged.error()) {
          case RestorationFailure::TooManyCandidates:
            return std::unexpected(unrecorded(plain("CONTACT_LIMIT_EXCEEDED")));
          case RestorationFailure::Cancelled: return std::unexpected(unrecorded(plain("IMPORT_CANCELLED")));
          case RestorationFailure::Storage: break;
        }
        return std::unexpected(unrecorded(plain("INTERNAL_ERROR")));
      }
    }
    // 5.
    constexpr std::string_view kLabel = "run_contacts_classify";
    if (!db_.available()) return std::unexpected(recorded(kLabel, plain("INTERNAL_ERROR")));
    ContactsContext contacts;
    contacts.rule_set_name = std::string(rules_.rule_version());
    contacts.cancelled = context_.cancelled;
    contacts.current_fingerprint = fingerprint_;
    contacts.source_byte_size = pipeline_.seal_inputs.byte_size;
    contacts.source_sha256 = pipeline_.seal_inputs.sha256.value_or(Sha256Digest{});
    // One scratch transaction for the classification, as for the phone
    // rules: its many short writes (one per card, key and contact) would each
    // be a transaction of their own, and nobody reads the scratch database
    // before its seal.
    auto in_transaction = scratch::in_scratch_transaction(db_, [&]() -> AnalysisResult<ContactsResult<void>> {
      return run_contacts_classify(*db_.connection(), snapshot_, contacts);
    });
    if (!in_transaction) return std::unexpected(recorded(kLabel, plain("INTERNAL_ERROR")));
    const ContactsResult<void>& classified = *in_transaction;
    if (!classified) {
      switch (classified.error()) {
        case ContactsFailure::Cancelled: return std::unexpected(recorded(kLabel, plain("IMPORT_CANCELLED")));
        case ContactsFailure::MatchStateNotCurrent:
          return std::unexpected(recorded(kLabel, outcome_of("MATCH_STATE_NOT_CURRENT")));
        case ContactsFailure::SourceReplayMismatch:
          return std::unexpected(recorded(kLabel, outcome_of("SOURCE_REPLAY_MISMATCH", true)));
        case ContactsFailure::Storage: break;
      }
      return std::unexpected(recorded(kLabel, plain("INTERNAL_ERROR")));
    }
    // 6. The workspace must stay within the bounds in which its contacts can
    // still be corrected: the effective contacts and their phones now, plus
    // the file's new cards and their phones, plus the contacts a restoration
    // brings back.
    const std::int64_t restored =
        candidates > 0 && pipeline_.restoration_choice == domain::staging::RestorationPolicy::RestoreAll ? candidates
                                                                                                         : 0;
    auto within = within_contact_bounds(restored);
    if (!within) return std::unexpected(recorded("contact_bounds", plain("INTERNAL_ERROR")));
    if (!*within) return std::unexpected(unrecorded(plain("CONTACT_LIMIT_EXCEEDED")));
    return true;
  }

  // None when a count cannot be read.
  std::optional<bool> within_contact_bounds(std::int64_t restored) {
    if (!db_.available()) return std::nullopt;
    sqlite::Connection& workspace = snapshot_.connection();
    sqlite::Connection& scratch = *db_.connection();
    const auto count = [](sqlite::Connection& c, std::string_view sql) -> std::optional<std::int64_t> {
      auto value = sqlite::query_int64(c, sql);
      if (!value || !*value) return std::nullopt;
      return **value;
    };
    const auto contacts = count(workspace, "SELECT count(*) FROM contact_effective");
    const auto phones = count(workspace, "SELECT count(*) FROM contact_effective_phone");
    const auto cards = count(scratch, "SELECT count(*) FROM contact_cards WHERE classification=0");
    const auto card_phones = count(scratch,
                                   "SELECT count(*) FROM card_phone_entries p JOIN contact_cards c USING(card_ordinal) "
                                   "WHERE c.classification=0");
    if (!contacts || !phones || !cards || !card_phones) return std::nullopt;
    return *contacts + *cards + restored <= domain::contact_change::kMaxEffectiveContacts &&
           *phones + *card_phones <= domain::contact_change::kMaxEffectiveContactPhones;
  }

  AttemptPipelineRecord& pipeline_;
  ScratchDb& db_;
  database::ReadSnapshot& snapshot_;
  const domain::RuleSet& rules_;
  const Sha256Digest& fingerprint_;
  const std::int64_t revision_;
  AnalysisContext& context_;
};

// Everything between the opened snapshot and its closing.
RunResult analyse(AttemptPipelineRecord& pipeline, database::ReadSnapshot& snapshot, const domain::RuleSet& rules) {
  ImportAttemptRecord& attempt = *pipeline.attempt;
  staging::SealPipelineInputs& in = pipeline.seal_inputs;
  sqlite::Connection& workspace = snapshot.connection();
  const Sha256Digest fingerprint = rules.matching_fingerprint();

  // The rechecks of what the preflight saw.
  auto current = committed::read_workspace_state(workspace);
  if (!current) return finish(pipeline, recorded("read_workspace_state", plain("INTERNAL_ERROR")));
  const std::int64_t revision = std::max<std::int64_t>(current->preview_revision, 0);
  if (!pipeline.preflight_revision || *pipeline.preflight_revision != revision) {
    return finish(pipeline, recorded("d8_revision_changed", plain("INTERNAL_ERROR")));
  }
  auto rule_record = committed::read_rule_versions(workspace, rules.rule_version(), fingerprint);
  if (!rule_record) return finish(pipeline, recorded("read_rule_versions", plain("INTERNAL_ERROR")));
  if (!pipeline.preflight_rules || *pipeline.preflight_rules != *rule_record) {
    return finish(pipeline, recorded("d8_rules_changed", plain("INTERNAL_ERROR")));
  }
  auto fresh = committed::check_matching_freshness(workspace, fingerprint, rules);
  if (!fresh) return finish(pipeline, recorded("d8_matching_freshness", plain("INTERNAL_ERROR")));
  if (!*fresh) return finish(pipeline, recorded("d8_matching_freshness", outcome_of("MATCH_STATE_NOT_CURRENT")));
  if (!in.sha256) return finish(pipeline, recorded("d8_source_identity_recheck", plain("INTERNAL_ERROR")));
  auto lookup = committed::source_identity_lookup(workspace, *in.sha256, in.byte_size);
  if (!lookup) return finish(pipeline, recorded("d8_source_identity_recheck", plain("INTERNAL_ERROR")));

  // Check 8: the source identity against the stored one and the
  // acknowledgement. A missing stored identity counts as "not found".
  const std::optional<staging::SeenSource> now = seen_source_of(*lookup);
  const std::optional<staging::SeenSource> stored = in.source_identity ? *in.source_identity : std::nullopt;
  const bool acknowledged = in.duplicate_continued;
  const bool passes = (now && acknowledged && stored == now) || (!now && !acknowledged && !stored);
  if (!passes) {
    in.source_identity = now;
    if (now) {
      in.duplicate_continued = false;
      PoisonGuard lock(attempt.mutex());
      if (!lock.poisoned()) attempt.state() = state::kDuplicatePending;
      return std::unexpected(staging::attempt_failure(staging::failure_kind::kSourceCommitted));
    }
    return finish(pipeline, recorded("d8_recheck", plain("INTERNAL_ERROR")));
  }
  in.sealed_revision = static_cast<std::uint64_t>(revision);
  in.rules = rule_block_of(*rule_record);
  in.source_identity = now;

  // The attempt moves into the analysis and sealing step.
  if (staging::read_attempt_state(attempt) != state::kClassified) {
    if (auto moved = staging::advance_attempt_phase(attempt, state::kClassified); !moved) {
      return std::unexpected(std::move(moved.error()));
    }
  }

  // The steps. 1.
  pipeline.account_policy.reset();
  std::optional<RunFailure> failure;
  {
    PoisonGuard lock(attempt.mutex());
    if (lock.poisoned() || !attempt.scratch()) return std::unexpected(plain("INTERNAL_ERROR"));
    // 2.
    AnalysisContext context([cancel = attempt.cancel] { return cancel->load(std::memory_order_acquire) != 0; },
                            attempt.progress);
    StepRunner steps(pipeline, *attempt.scratch(), snapshot, rules, fingerprint, revision, context);
    auto ran = steps.run();
    if (!ran) {
      failure = std::move(ran.error());
    } else if (*ran) {
      // 7.
      context.report_units();
      in.analysed = true;
    }
    // The lock is given back here, before a failure is recorded.
  }
  if (failure) return finish(pipeline, std::move(*failure));
  return {};
}

AttemptFailure lease_refusal_outcome(domain::LeaseRefusal refusal) {
  switch (refusal) {
    case domain::LeaseRefusal::WorkspaceLocked:
    case domain::LeaseRefusal::SessionStaleEpoch:
    case domain::LeaseRefusal::SessionClosing: return plain("STALE_PREVIEW");
    case domain::LeaseRefusal::SessionBusy: return plain("WORKSPACE_BUSY");
    case domain::LeaseRefusal::WriteUnacknowledged:
    case domain::LeaseRefusal::SessionStorageFailed: break;
  }
  return plain("INTERNAL_ERROR");
}

}  // namespace

RunResult run_staging_analysis(AttemptPipelineRecord& pipeline, const app::SessionTicket& session,
                               const domain::RuleSet& rules, const StagingAnalysisOptions& options) {
  const staging::SealSourceKind kind = pipeline.seal_inputs.source_kind;
  if (!pipeline.attempt ||
      (kind != staging::SealSourceKind::StatementWorkbook && kind != staging::SealSourceKind::ContactFile)) {
    return std::unexpected(plain("INTERNAL_ERROR"));
  }
  // 1. The lease; a refusal is logged in the session's events.
  auto lease = app::take_workspace_lease(session, app::kLeaseModeRead, options.lease_wait);
  if (!lease) return std::unexpected(lease_refusal_outcome(lease.error().refusal));

  RunResult result = std::unexpected(plain("INTERNAL_ERROR"));
  if (const auto& cell = lease->workspace()->connection) {
    // 2. The session connection, locked until the snapshot is closed.
    if (auto record = cell->lock()) {
      // 3, 4. A snapshot that cannot be opened fences the session.
      const std::shared_ptr<const domain::RuleSet> rule_set(std::shared_ptr<const domain::RuleSet>(), &rules);
      auto snapshot = database::open_read_snapshot(**record, database::never_stopped(), rule_set);
      if (snapshot) result = analyse(pipeline, *snapshot, rules);
      // The snapshot closes here, before the connection is unlocked.
    }
  }
  // Closing: a lease no longer valid overrides every result.
  if (auto still = app::check_workspace_lease(lease->controller(), lease->epoch()); !still) {
    result =
        std::unexpected(plain(still.error() == domain::LeaseRefusal::SessionBusy ? "WORKSPACE_BUSY" : "STALE_PREVIEW"));
  }
  app::release_workspace_lease(std::move(*lease));
  return result;
}

}  // namespace tovren::analysis
