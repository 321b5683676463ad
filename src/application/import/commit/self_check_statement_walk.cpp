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

StagedPhoneStream::StagedPhoneStream(sqlite::Connection& scratch)
    : phones_(scratch,
              "SELECT source_row, phone_column, state, reason, normalized_key FROM transaction_phones ORDER BY "
              "source_row ASC, phone_column ASC;") {}

Checked<bool> StagedPhoneStream::advance() {
  auto row = phones_.next();
  if (!row) return fail(kQuery);
  if (!*row) {
    at_end_ = true;
    return false;
  }
  // A source row is an INTEGER of a STRICT table.
  current_row_ = phones_.integer(0);
  if (!phones_.decoded()) return fail(kQuery);
  return true;
}

Checked<std::vector<StagedPhone>> StagedPhoneStream::phones_of(std::int64_t source_row) {
  if (!started_) {
    started_ = true;
    if (auto first = advance(); !first) return fail(first.error());
  }
  while (!at_end_ && current_row_ < source_row) {
    if (auto next = advance(); !next) return fail(next.error());
  }
  std::vector<StagedPhone> phones;
  while (!at_end_ && current_row_ == source_row) {
    StagedPhone phone;
    phone.phone_column = phones_.integer(1);
    phone.state = phones_.integer(2);
    phone.reason = phones_.integer(3);
    phone.normalized_key = phones_.optional_text(4);
    if (!phones_.decoded()) return fail(kQuery);
    phones.push_back(std::move(phone));
    if (auto next = advance(); !next) return fail(next.error());
  }
  return phones;
}

const Checked<RowLookups::Occurrence>& RowLookups::occurrence() {
  if (!occurrence_) {
    Query q(context_.workspace,
            "SELECT classification, transaction_id FROM transaction_occurrence WHERE import_id=?1 AND "
            "source_record=?2;");
    q.bind(context_.import_id).bind(row_.source_row);
    auto found = q.next();
    if (!found) {
      occurrence_ = fail(kQuery);
    } else {
      Occurrence o;
      if (*found) {
        o.classification = q.text(0);
        if (!q.decoded()) o.classification.reset();
        if (!q.is_null(1)) {
          const bool was_decoded = q.decoded();
          o.transaction_id = q.integer(1);
          if (was_decoded && !q.decoded()) o.transaction_id.reset();
        }
      }
      occurrence_ = std::move(o);
    }
  }
  return *occurrence_;
}

Checked<std::string_view> RowLookups::occurrence_classification() {
  const auto& o = occurrence();
  if (!o) return fail(o.error());
  if (!o->classification) return fail(kQuery);
  return std::string_view(*o->classification);
}

Checked<std::int64_t> RowLookups::new_transaction_id() {
  const auto& o = occurrence();
  if (!o) return fail(o.error());
  if (!o->classification || *o->classification != "New" || !o->transaction_id) return fail(kQuery);
  return *o->transaction_id;
}

const Checked<std::vector<StagedPhone>>& RowLookups::staged_phones() {
  if (!staged_phones_) staged_phones_ = caches_.phones().phones_of(row_.source_row);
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
