// The match results of the transactions a statement import brings back.
#include "application/import/commit/reactivated_matches.h"

#include <optional>
#include <string>
#include <vector>

#include "domain/match_outcome.h"
#include "domain/match_row_digest.h"
#include "domain/matching_type_predicate.h"
#include "domain/phone_key.h"
#include "domain/phone_rules.h"
#include "domain/transaction_type.h"
#include "infrastructure/committed/key_matching_state.h"
#include "infrastructure/committed/workspace_freshness.h"

namespace tovren::import_commit {
namespace {

using sqlite::ColumnType;
using sqlite::StepResult;

// Storage answers a failed statement, a missing transaction row or a column of the wrong type;
// Inconsistent answers values that were readable but contradict each other or are unknown to the
// matching.
constexpr auto kStorage = RowFailure::Storage;
constexpr auto kInconsistent = RowFailure::Inconsistent;

// The transaction's own inputs: its type, the raw texts of its introducing
// occurrence and its column-O phone with the phone's current evaluation.
struct TransactionInputs {
  // The label decides the type and through it the matching field; raw_c only enters the input
  // fingerprint.
  std::string transaction_type;
  std::string raw_c;
  std::string raw_o;
  std::optional<std::int64_t> phone_id;
  // Revision, state and reason are set together or stay none together; the key can be none beside
  // them.
  std::optional<std::int64_t> revision;
  std::optional<domain::PhoneState> state;
  std::optional<domain::PhoneReason> reason;
  std::optional<std::string> key;
};

// The introducing occurrence is joined strictly, the phone and its evaluation loosely: a
// transaction without a column-O phone still gives a row, with NULLs from column 3 on, while a
// missing transaction or occurrence gives none and ends as Storage.
RowResult<TransactionInputs> read_inputs(sqlite::Connection& workspace, std::int64_t transaction_id) {
  auto s = workspace.prepare_cached(
      "SELECT b.transaction_type,o.raw_c,o.raw_o,p.phone_id,e.revision,e.state,e.reason,e.normalized_key FROM "
      "business_transaction b JOIN transaction_occurrence o ON o.occurrence_id=b.introducing_occurrence_id LEFT JOIN "
      "phone_entry p ON p.transaction_id=b.transaction_id AND p.field_code='O' LEFT JOIN phone_evaluation e ON "
      "e.phone_id=p.phone_id WHERE b.transaction_id=?1;");
  if (!s || !s->bind_int64(1, transaction_id)) return std::unexpected(kStorage);
  auto step = s->step();
  if (!step || *step != StepResult::Row) return std::unexpected(kStorage);
  if (s->column_type(0) != ColumnType::Text || s->column_type(1) != ColumnType::Text ||
      s->column_type(2) != ColumnType::Text) {
    return std::unexpected(kStorage);
  }
  TransactionInputs in;
  in.transaction_type = std::string(s->column_text(0));
  in.raw_c = std::string(s->column_text(1));
  in.raw_o = std::string(s->column_text(2));
  if (s->column_type(3) == ColumnType::Integer) in.phone_id = s->column_int64(3);
  // The revision column stands for the presence of the whole evaluation row. When it is NULL the
  // phone stays without a state, which rematch refuses if the phone takes part in the matching.
  if (in.phone_id && s->column_type(4) != ColumnType::Null) {
    if (s->column_type(4) != ColumnType::Integer || s->column_type(5) != ColumnType::Text ||
        s->column_type(6) != ColumnType::Text) {
      return std::unexpected(kStorage);
    }
    in.revision = s->column_int64(4);
    auto state = domain::parse_phone_state(s->column_text(5));
    auto reason = domain::parse_phone_reason(s->column_text(6));
    if (!state || !reason) return std::unexpected(kInconsistent);
    in.state = *state;
    in.reason = *reason;
    // A NULL key is not judged here; whether it fits the state is decided in rematch.
    if (s->column_type(7) == ColumnType::Text) in.key = std::string(s->column_text(7));
  }
  return in;
}

// The ids come in ascending order, so the same holder set enters the match input in the same
// sequence. A key without holders gives an empty list, not a failure.
RowResult<std::vector<std::int64_t>> read_holders(sqlite::Connection& workspace, std::string_view key) {
  auto s = workspace.prepare_cached("SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;");
  if (!s || !s->bind_text(1, key)) return std::unexpected(kStorage);
  std::vector<std::int64_t> holders;
  for (;;) {
    auto step = s->step();
    if (!step) return std::unexpected(kStorage);
    if (*step == StepResult::Done) return holders;
    if (s->column_type(0) != ColumnType::Integer) return std::unexpected(kStorage);
    holders.push_back(s->column_int64(0));
  }
}

// The caller's text takes the running fingerprint as ?1 and the transaction as ?2. An integer
// other than 0 means current; a NULL verdict is not an integer and ends as Storage.
RowResult<bool> is_current(sqlite::Connection& workspace, const std::string& sql, const Sha256Digest& running,
                           std::int64_t transaction_id) {
  auto s = workspace.prepare_cached(sql);
  if (!s || !s->bind_blob(1, running) || !s->bind_int64(2, transaction_id)) return std::unexpected(kStorage);
  auto step = s->step();
  if (!step) return std::unexpected(kStorage);
  // A transaction absent from the freshness view counts as not current, so it is matched afresh.
  if (*step != StepResult::Row) return false;
  if (s->column_type(0) != ColumnType::Integer) return std::unexpected(kStorage);
  return s->column_int64(0) != 0;
}

// A missing value is bound as NULL explicitly, so the written column does not depend on what a
// cached statement held before.
RowResult<> bind_optional_text(sqlite::Statement& s, int index, const std::optional<std::string_view>& value) {
  if (!(value ? s.bind_text(index, *value) : s.bind_null(index))) return std::unexpected(kStorage);
  return {};
}

RowResult<> bind_optional_int(sqlite::Statement& s, int index, const std::optional<std::int64_t>& value) {
  if (!(value ? s.bind_int64(index, *value) : s.bind_null(index))) return std::unexpected(kStorage);
  return {};
}

// Matches one transaction from the workspace as it stands and writes its
// match result.
RowResult<> rematch(sqlite::Connection& workspace, const ReactivationContext& context, std::int64_t transaction_id) {
  // The reads fill one MatchInput step by step; the outcome and the input fingerprint are both
  // taken from the same readings, and only then is the row written.
  auto in = read_inputs(workspace, transaction_id);
  if (!in) return std::unexpected(in.error());
  const auto type = domain::transaction_type_from_label(in->transaction_type);
  if (!type) return std::unexpected(kInconsistent);
  const std::optional<std::size_t> field = context.rules.matching_field(*type);
  // No field is a valid answer and leads to an outcome without matching. A field other than column
  // O is refused, because read_inputs fetched only the column-O phone.
  if (field && *field != domain::kMatchingColumnO) return std::unexpected(kInconsistent);
  // The phone takes part only through the matching field; a phone entry
  // without an evaluation cannot be matched.
  const bool phone = field && in->phone_id;
  if (phone && !in->state) return std::unexpected(kInconsistent);

  // The defaults describe a type without a matching field: no phone, no key, no holders, and the
  // running fingerprint.
  domain::MatchInput input;
  input.row.type_text = in->raw_c;
  input.row.matching_fingerprint = context.running;
  // The variant moves from NoMatchingField to NotMatchable once the type has a field, and to Key
  // only for a Valid phone. A type with a field but no phone entry thus ends as NotMatchable with
  // the situation kInputNoPhone; a phone in another state ends as NotMatchable with that state's
  // number.
  domain::MatchInputVariant variant = domain::MatchInputVariant::NoMatchingField;
  std::uint8_t situation = domain::kInputNoPhone;
  std::optional<std::string> key;
  std::optional<std::int64_t> generation_id;
  std::optional<domain::ResolutionSummary> summary;
  if (field) {
    variant = domain::MatchInputVariant::NotMatchable;
    input.row.matching_field = domain::MatchRowField{domain::kMatchingFieldColumnO, in->raw_o};
  }
  if (phone) {
    // State and key must agree: a key beside a state other than Valid, or a Valid state without a
    // well-formed key, stops the rematch before anything is written.
    if (*in->state != domain::PhoneState::Valid) {
      situation = static_cast<std::uint8_t>(*in->state);
      if (in->key) return std::unexpected(kInconsistent);
    } else {
      if (!in->key || !domain::parse_phone_key(*in->key)) return std::unexpected(kInconsistent);
      variant = domain::MatchInputVariant::Key;
      key = in->key;
    }
    input.row.phone = domain::MatchRowPhone{static_cast<std::uint8_t>(*in->state),
                                            static_cast<std::uint8_t>(*in->reason), in->key};
  }
  // Without a key this block is skipped, so generation and resolution stay none and the holder
  // count is 0.
  if (key) {
    auto generation = committed::read_key_generation(workspace, *key);
    if (!generation) return std::unexpected(kStorage);
    // A key may have no generation yet; the input then keeps the running fingerprint. Otherwise
    // the generation's own fingerprint enters the digest, while the matching_fingerprint column
    // below is still bound to the running one.
    if (*generation) {
      generation_id = (*generation)->generation_id;
      input.row.matching_fingerprint = (*generation)->matching_fingerprint;
    }
    auto resolution = committed::read_key_resolution(workspace, *key);
    if (!resolution) return std::unexpected(kStorage);
    if (*resolution) {
      const auto state = domain::parse_resolution_state((*resolution)->state);
      // The row is read as the key's current resolution, so a Superseded state contradicts its
      // place and is refused like an unknown one.
      if (!state || *state == domain::ResolutionState::Superseded) return std::unexpected(kInconsistent);
      // The decision needs the selected contact and the state; the fingerprint input takes the
      // decision id and the state instead.
      summary = domain::ResolutionSummary{(*resolution)->selected_contact_id, *state};
      input.row.resolution = domain::MatchRowResolution{static_cast<std::uint64_t>((*resolution)->decision_id),
                                                        static_cast<std::uint8_t>(*state)};
    }
    auto holders = read_holders(workspace, *key);
    if (!holders) return std::unexpected(holders.error());
    input.holders = std::move(*holders);
  }
  input.holder_count = input.holders.size();
  const std::optional<std::int64_t> single =
      input.holders.size() == 1 ? std::optional(input.holders.front()) : std::nullopt;
  // The single holder is passed only when there is exactly one: holders {7} give count 1 and
  // contact 7, holders {7, 9} give count 2 and none.
  const domain::MatchOutcome outcome = domain::decide_match_outcome(static_cast<std::uint8_t>(variant), situation,
                                                                    input.holders.size(), single, summary);
  // The digest must come after the phone, resolution and holders are filled in; taken earlier it
  // would describe other inputs than those the outcome was decided from.
  auto fingerprint = domain::match_input_fingerprint(input);
  if (!fingerprint) return std::unexpected(kInconsistent);

  // A transaction has one match row. The upsert overwrites each column except the transaction id
  // and sets explicitly_stale to 0, so nothing of the former decision survives. A column added to
  // the insert list must be added to the update list too, or an existing row would keep its old
  // value there.
  auto upsert = workspace.prepare_cached(
      "INSERT INTO match_result(transaction_id,matching_field,phone_id,phone_revision,normalized_key,"
      "key_generation_id,matching_fingerprint,input_fingerprint,rule_version,status,conflict_state,reason,"
      "attributed_contact_id,holder_count,explicitly_stale,evaluated_at) VALUES "
      "(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13,?14,0,?15) ON CONFLICT(transaction_id) DO UPDATE SET "
      "matching_field=excluded.matching_field,phone_id=excluded.phone_id,phone_revision=excluded.phone_revision,"
      "normalized_key=excluded.normalized_key,key_generation_id=excluded.key_generation_id,matching_fingerprint="
      "excluded.matching_fingerprint,input_fingerprint=excluded.input_fingerprint,rule_version=excluded.rule_"
      "version,status=excluded.status,conflict_state=excluded.conflict_state,reason=excluded.reason,attributed_"
      "contact_id=excluded.attributed_contact_id,holder_count=excluded.holder_count,explicitly_stale=0,evaluated_at="
      "excluded.evaluated_at;");
  if (!upsert) return std::unexpected(kStorage);
  // The absence of a conflict is stored as NULL, not as a name.
  const std::optional<std::string_view> conflict =
      outcome.conflict == domain::ConflictState::None
          ? std::nullopt
          : std::optional<std::string_view>(domain::conflict_state_name(outcome.conflict));
  // The first bind that fails leaves the lambda with its failure, so the statement is not stepped
  // with part of its values.
  const auto bound = [&]() -> RowResult<> {
    if (!upsert->bind_int64(1, transaction_id)) return std::unexpected(kStorage);
    if (auto b = bind_optional_text(*upsert, 2, field ? std::optional<std::string_view>("O") : std::nullopt); !b) return b;
    // Phone id and revision are written only when the phone took part: a transaction with a phone
    // entry but a type without a matching field gets NULL in both.
    if (auto b = bind_optional_int(*upsert, 3, phone ? in->phone_id : std::nullopt); !b) return b;
    if (auto b = bind_optional_int(*upsert, 4, phone ? in->revision : std::nullopt); !b) return b;
    if (auto b = bind_optional_text(*upsert, 5, key ? std::optional<std::string_view>(*key) : std::nullopt); !b) return b;
    if (auto b = bind_optional_int(*upsert, 6, key ? generation_id : std::nullopt); !b) return b;
    if (!upsert->bind_blob(7, context.running) || !upsert->bind_blob(8, *fingerprint) ||
        !upsert->bind_text(9, context.rule_version) ||
        !upsert->bind_text(10, domain::match_status_name(outcome.status))) {
      return std::unexpected(kStorage);
    }
    if (auto b = bind_optional_text(*upsert, 11, conflict); !b) return b;
    if (!upsert->bind_text(12, outcome.reason)) return std::unexpected(kStorage);
    if (auto b = bind_optional_int(*upsert, 13, outcome.attributed_contact); !b) return b;
    if (!upsert->bind_int64(14, static_cast<std::int64_t>(input.holder_count)) ||
        !upsert->bind_text(15, context.committed_at)) {
      return std::unexpected(kStorage);
    }
    return {};
  }();
  if (!bound) return bound;
  // The step's error is sorted by failure_of_execute rather than answered as Storage outright, so
  // that a refusal by a constraint can be told from a failing database.
  if (auto step = upsert->step(); !step) return std::unexpected(failure_of_execute(step.error()));
  return {};
}

}  // namespace

// Gathers the ids, tests each one's cached match and rewrites those not current. The first failure
// ends the pass with the earlier rewrites already made, so the enclosing transaction has to undo
// them. With five transactions brought back and three current, the answer is 2.
RowResult<std::int64_t> rematch_reactivated_transactions(sqlite::Connection& workspace,
                                                         const ReactivationContext& context) {
  // The ids first, then one transaction at a time: the rewrites do not touch
  // what the id query reads, but a statement is not stepped across writes.
  std::vector<std::int64_t> reactivated;
  {
    // The inner scope ends this statement's life before the first rewrite below.
    auto ids = workspace.prepare(kReactivatedTransactionsSql);
    if (!ids || !ids->bind_int64(1, context.import_id)) return std::unexpected(kStorage);
    for (;;) {
      auto step = ids->step();
      if (!step) return std::unexpected(kStorage);
      if (*step == StepResult::Done) break;
      if (ids->column_type(0) != ColumnType::Integer) return std::unexpected(kStorage);
      reactivated.push_back(ids->column_int64(0));
    }
  }
  // The common import that brings nothing back ends here, before the predicate text is built.
  if (reactivated.empty()) return 0;
  // Whether a transaction's cached match is current: the predicate every
  // freshness read of the workspace asks, for one transaction.
  const std::string current_sql =
      "SELECT " + domain::matching_type_predicate(committed::match_freshness_predicate(), context.rules) +
      " FROM match_freshness_base WHERE transaction_id=?2;";
  std::int64_t rewritten = 0;
  for (const std::int64_t transaction_id : reactivated) {
    // The text is the same for each transaction, so the cached statement can be reused with
    // another id bound. The test comes right before the rewrite and reads the workspace as the
    // earlier rewrites left it.
    auto current = is_current(workspace, current_sql, context.running, transaction_id);
    if (!current) return std::unexpected(current.error());
    if (*current) continue;
    if (auto done = rematch(workspace, context, transaction_id); !done) return std::unexpected(done.error());
    ++rewritten;
  }
  return rewritten;
}

}  // namespace tovren::import_commit
