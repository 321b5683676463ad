// The one walk of the staged statement rows and the lookups its steps share.
#include "application/import/commit/self_check_statement_walk.h"

#include <algorithm>

namespace tovren::import_commit::self_check {

Checked<bool> WalkCaches::matching_state_is_current() {
  if (!matching_state_) {
    matching_state_ = self_check::matching_state_is_current(context_.workspace, context_.matching_fingerprint);
  }
  return *matching_state_;
}

const Checked<std::int64_t>& RowLookups::new_transaction_id() {
  if (!new_transaction_id_) {
    new_transaction_id_ = read_new_transaction_id(context_.workspace, context_.import_id, row_.source_row);
  }
  return *new_transaction_id_;
}

const Checked<std::vector<StagedPhone>>& RowLookups::staged_phones() {
  if (!staged_phones_) staged_phones_ = read_staged_txn_phones(context_.scratch, row_.source_row);
  return *staged_phones_;
}

const Checked<MatchRow>& RowLookups::match_result(std::int64_t transaction_id) {
  if (!match_result_ || match_result_->first != transaction_id) {
    match_result_.emplace(transaction_id, read_match_result(context_.workspace, transaction_id));
  }
  return match_result_->second;
}

std::expected<std::int64_t, CurrentGeneration::Failure> RowLookups::current_generation(const std::string& key) {
  for (const auto& [known, generation] : generations_) {
    if (known == key) return generation;
  }
  generations_.emplace_back(key, read_current_generation(context_.workspace, key));
  return generations_.back().second;
}

Checked<std::optional<CurrentResolution>> RowLookups::current_resolution(const std::string& key) {
  for (const auto& [known, resolution] : resolutions_) {
    if (known == key) return resolution;
  }
  resolutions_.emplace_back(key, read_current_resolution(context_.workspace, key));
  return resolutions_.back().second;
}

namespace {

struct StepOfWalk {
  RowCheck check;
  Byte mismatch;
};

constexpr std::array<StepOfWalk, kWalkSteps> kStepsOfWalk = {{
    {ownership_row, 1},
    {duplicate_texts_row, 2},
    {classification_row, 3},
    {phone_entries_row, 6},
    {generation_row_check, 8},
    {outcome_row, 9},
    {provenance_row, 10},
}};

}  // namespace

WalkAnswers walk_statement_rows(const SelfCheckContext& context, std::span<const WalkStep> steps) {
  struct Running {
    std::size_t index;
    bool differs = false;
    std::optional<Byte> failed;
  };
  std::vector<Running> running;
  for (const WalkStep step : steps) running.push_back(Running{static_cast<std::size_t>(step), false, std::nullopt});
  WalkCaches caches(context);
  StagedTransactions rows(context.scratch);
  for (;;) {
    auto next = rows.next();
    if (!next) {
      // A row that cannot be read ends every step still walking, also one
      // that found a difference before.
      for (Running& r : running) {
        if (!r.failed) r.failed = next.error();
      }
      break;
    }
    if (!*next) break;
    RowLookups lookups(context, **next, caches);
    for (Running& r : running) {
      if (r.failed || r.differs) continue;
      auto agrees = kStepsOfWalk[r.index].check(context, lookups);
      if (!agrees) {
        r.failed = agrees.error();
      } else if (!*agrees) {
        r.differs = true;
      }
    }
    // Once every step has ended on a failure no row matters any more; a step
    // that only found a difference still reads the rows to the end.
    if (std::all_of(running.begin(), running.end(), [](const Running& r) { return r.failed.has_value(); })) break;
  }
  WalkAnswers answers;
  for (const Running& r : running) {
    answers[r.index] = r.failed ? *r.failed : r.differs ? kStepsOfWalk[r.index].mismatch : kPass;
  }
  return answers;
}

Byte walk_one(const SelfCheckContext& context, WalkStep step) {
  const WalkStep steps[] = {step};
  return *walk_statement_rows(context, steps)[static_cast<std::size_t>(step)];
}

}  // namespace tovren::import_commit::self_check
