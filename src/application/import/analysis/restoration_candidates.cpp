// Counting the restoration candidates with the limits of each choice, and
// staging the chosen restoration.
#include "application/import/analysis/restoration_candidates.h"

#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "application/import/analysis/contact_content.h"
#include "application/import/analysis/contacts_sql.h"
#include "base/sha256.h"
#include "infrastructure/committed/contact_state.h"

namespace tovren::analysis {
namespace {

using domain::staging::RestorationOptions;
using domain::staging::RestorationPolicy;
using Sql = detail::SqlSteps<RestorationFailure, RestorationFailure::Storage>;

// Counts the removed contacts that an earlier import created, decides which choices the limits
// allow, and stages the chosen one in the scratch database. Staging runs the count again on its
// own snapshot, then walks the candidates in contact order, feeding a digest and inserting rows as
// it reads. Under RestoreAll it also evaluates each retained phone again from its raw text. The
// workspace is only read here; the writes go to the scratch database. The selection row is written
// last, so it exists only after every candidate and phone went in without a failure.
constexpr std::string_view kCountSql =
    "SELECT count(*) FROM (SELECT DISTINCT c.contact_id FROM card_occurrence o JOIN contact_effective_state c ON "
    "c.contact_id=o.contact_id WHERE o.import_id=?1 AND c.origin='VcfImport' AND c.removed=1)";
// The LEFT JOIN keeps candidates without retained phones, and counting entry_id gives them 0. Two
// candidates with 3 and 0 phones give the sum 3 and the maximum 3; no candidates give 0 and 0
// through coalesce.
constexpr std::string_view kPhoneSumsSql =
    "SELECT coalesce(sum(n),0),coalesce(max(n),0) FROM (SELECT c.contact_id,count(p.entry_id) n FROM (SELECT "
    "DISTINCT c.contact_id FROM card_occurrence o JOIN contact_effective_state c ON c.contact_id=o.contact_id WHERE "
    "o.import_id=?1 AND c.origin='VcfImport' AND c.removed=1) c LEFT JOIN contact_retained_phone p "
    "USING(contact_id) GROUP BY c.contact_id)";
constexpr std::string_view kRevisionSql = "SELECT preview_revision FROM workspace_state WHERE singleton=1";
// The filter must stay the same as in kCountSql: the selection row stores that query's count
// beside the digest of these rows. The order by contact id makes the digest independent of the
// order of the cards.
constexpr std::string_view kCandidatesSql =
    "SELECT DISTINCT c.contact_id,c.head_event_id FROM card_occurrence o JOIN contact_effective_state c ON "
    "c.contact_id=o.contact_id WHERE o.import_id=?1 AND c.origin='VcfImport' AND c.removed=1 ORDER BY c.contact_id";
constexpr std::string_view kInsertCandidateSql = "INSERT INTO restoration_candidates VALUES (?1,?2,?3)";
// A NULL revision is read as 0, which staged_revision takes as a phone that has none yet.
constexpr std::string_view kPhonesSql =
    "SELECT entry_kind,entry_id,ordinal,raw_value,state,reason,normalized_key,coalesce(revision,0) FROM "
    "contact_retained_phone WHERE contact_id=?1 ORDER BY ordinal";
constexpr std::string_view kInsertPhoneSql = "INSERT INTO restoration_phones VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9)";
constexpr std::string_view kInsertSelectionSql = "INSERT INTO restoration_selection VALUES (1,?1,?2,?3,?4)";

std::unexpected<RestorationFailure> limit_exceeded() {
  return std::unexpected(RestorationFailure::TooManyCandidates);
}

// The longest 64-bit value, -9223372036854775808, takes 20 characters, so the buffer always
// suffices and the error code needs no test.
std::string decimal(std::int64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

// Feeds the value as eight bytes, highest first: 258 becomes six zero bytes, then 1 and 2. The
// fixed width keeps neighbouring numbers from running together in the digest, and the unsigned
// cast keeps the shifts free of sign bits.
void put_u64(Sha256& digest, std::int64_t value) {
  std::uint8_t bytes[8];
  const auto v = static_cast<std::uint64_t>(value);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(v >> (56 - 8 * i));
  digest.update(std::span<const std::uint8_t>(bytes, 8));
}

// Asked again before each write instead of keeping one pointer, so a database that becomes
// unavailable during staging ends it with Storage.
Sql::Result<sqlite::Connection*> scratch_connection(staging::ScratchDb& db) {
  if (!db.available()) return Sql::storage();
  return db.connection();
}

// The revision a re-evaluated phone is staged with.
Sql::Result<std::int64_t> staged_revision(std::int64_t old_revision, const std::optional<std::string>& old_state,
                                          const std::optional<std::string>& old_reason,
                                          const std::optional<std::string>& old_key,
                                          const domain::PhoneEvaluation& now, const std::optional<std::string>& key) {
  if (old_revision == 0) return 1;
  // State and reason must both be stored and equal, while two absent keys count as equal. A phone
  // at revision 4 stays at 4 when all three match and goes to 5 when, say, only its key differs.
  const bool unchanged = old_state && *old_state == domain::phone_state_name(now.state) && old_reason &&
                         *old_reason == domain::phone_reason_name(now.reason) && old_key == key;
  if (unchanged) return old_revision;
  std::int64_t next = 0;
  // The largest revision cannot be raised, so it fails instead of wrapping to a negative number.
  if (__builtin_add_overflow(old_revision, 1, &next)) return Sql::storage();
  return next;
}

}  // namespace

std::expected<RestorationOptions, RestorationFailure> count_restoration_candidates(database::ReadSnapshot& snapshot,
                                                                                  bool has_prior_import,
                                                                                  std::int64_t earliest_import_id,
                                                                                  std::int64_t revision) {
  return count_restoration_candidates(snapshot.connection(), has_prior_import, earliest_import_id, revision);
}

std::expected<RestorationOptions, RestorationFailure> count_restoration_candidates(sqlite::Connection& workspace,
                                                                                  bool has_prior_import,
                                                                                  std::int64_t earliest_import_id,
                                                                                  std::int64_t revision) {
  RestorationOptions options;
  options.revision = decimal(revision);
  // Can be set before counting, because a count beyond the KeepRemoved limit fails the whole call
  // and no options are returned.
  options.keep_removed_within_limit = true;
  // 1.
  if (!has_prior_import) {
    options.candidate_count = 0;
    options.choice_required = false;
    options.restore_all_within_limit = true;
    return options;
  }
  options.earliest_import_id = earliest_import_id;
  // 2.
  ANALYSIS_TRY(count, Sql::single_integer(workspace, kCountSql, earliest_import_id));
  // 3, 4.
  bool restore_all = true;
  // The tests run from cheap to costly: too many candidates alone rule out restoring, and the
  // workspace totals and phone sums are then not read.
  if (count > kRestoreContactLimit) {
    restore_all = false;
  } else if (count > 0) {
    auto totals = count_workspace_totals(workspace);
    if (!totals) return Sql::storage();
    // The limits are inclusive: 49,990 effective contacts and 10 candidates make 50,000 and pass,
    // 11 candidates do not.
    if (totals->contacts + count > kRestoreContactLimit || totals->transactions > kRestoreTransactionLimit ||
        totals->phones > kRestorePhoneLimit) {
      restore_all = false;
    } else {
      ANALYSIS_TRY(sums, Sql::query(workspace, kPhoneSumsSql, earliest_import_id));
      ANALYSIS_TRY(row, Sql::next(sums));
      // An aggregate without GROUP BY gives one row even over no input, so a missing row is a
      // storage failure.
      if (!row) return Sql::storage();
      ANALYSIS_TRY(sum, Sql::integer(sums, 0));
      ANALYSIS_TRY(most, Sql::integer(sums, 1));
      // With 499,000 phones present, 1,000 retained ones still fit. One candidate with 5,001
      // phones rules out restoring even when the sum fits.
      restore_all = totals->phones + sum <= kRestorePhoneLimit && most <= kRestorePhonesPerCandidateLimit;
    }
  }
  // 5.
  if (count > domain::staging::kKeepRemovedCandidateLimit) return limit_exceeded();
  options.candidate_count = count;
  options.choice_required = count > 0;
  options.restore_all_within_limit = count <= kRestoreContactLimit && restore_all;
  return options;
}

std::expected<void, RestorationFailure> stage_restoration_candidates(staging::ScratchDb& db,
                                                                     database::ReadSnapshot& snapshot,
                                                                     std::int64_t earliest_import_id,
                                                                     RestorationPolicy policy,
                                                                     const domain::RuleSet& rules,
                                                                     AnalysisContext& context) {
  sqlite::Connection& workspace = snapshot.connection();
  // Checked before anything is read, so an unavailable scratch database fails even when there are
  // no candidates.
  ANALYSIS_CHECK(scratch_connection(db));
  // 1.
  ANALYSIS_TRY(revision, Sql::single_integer(workspace, kRevisionSql));
  auto options = count_restoration_candidates(workspace, true, earliest_import_id, revision);
  if (!options) return Sql::storage();
  const std::int64_t count = options->candidate_count;
  // 2.
  if (count == 0) return {};
  // 3.
  if (count > domain::staging::restoration_candidate_limit(policy)) return limit_exceeded();
  const bool restore = policy == RestorationPolicy::RestoreAll;
  // 4, 5.
  Sha256 digest;
  std::int64_t staged_phones = 0;
  {
    ANALYSIS_TRY(candidates, Sql::query(workspace, kCandidatesSql, earliest_import_id));
    while (true) {
      ANALYSIS_TRY(row, Sql::next(candidates));
      if (!row) break;
      if (analysis_tick(context)) return std::unexpected(RestorationFailure::Cancelled);
      ANALYSIS_TRY(contact, Sql::integer(candidates, 0));
      ANALYSIS_TRY(head, Sql::integer(candidates, 1));
      auto witness = committed::read_contact_phone_snapshot(workspace, contact);
      if (!witness) return Sql::storage();
      // The digest covers contact id, head event and witness, in that order for each candidate.
      // Neither policy nor phones enter it, so both policies give the same digest for the same
      // candidates.
      put_u64(digest, contact);
      put_u64(digest, head);
      digest.update(std::span<const std::uint8_t>(*witness));
      ANALYSIS_TRY(scratch, scratch_connection(db));
      ANALYSIS_CHECK(Sql::execute(*scratch, kInsertCandidateSql, contact, head, *witness));
      if (!restore) continue;
      ANALYSIS_TRY(phones, Sql::query(workspace, kPhonesSql, contact));
      std::int64_t candidate_phones = 0;
      while (true) {
        ANALYSIS_TRY(phone, Sql::next(phones));
        if (!phone) break;
        if (analysis_tick(context)) return std::unexpected(RestorationFailure::Cancelled);
        // Tested before the row is written: the 5,000th phone of a candidate is staged, the
        // 5,001st fails.
        if (candidate_phones >= kRestorePhonesPerCandidateLimit) return limit_exceeded();
        if (++staged_phones > kRestorePhoneLimit) return limit_exceeded();
        ANALYSIS_TRY(entry_kind, Sql::text(phones, 0));
        ANALYSIS_TRY(entry_id, Sql::integer(phones, 1));
        ANALYSIS_TRY(ordinal, Sql::integer(phones, 2));
        ANALYSIS_TRY(raw_value, Sql::text(phones, 3));
        ANALYSIS_TRY(old_state, Sql::optional_text(phones, 4));
        ANALYSIS_TRY(old_reason, Sql::optional_text(phones, 5));
        ANALYSIS_TRY(old_key, Sql::optional_text(phones, 6));
        ANALYSIS_TRY(old_revision, Sql::integer(phones, 7));
        // Starts from the raw text rather than the stored key, so a phone stored under older rules
        // gets the result of the running ones.
        const domain::PhoneEvaluation now = rules.evaluate_phone(raw_value);
        std::optional<std::string> key;
        if (now.key) key = rules.matching_key(*now.key).to_string();
        ANALYSIS_TRY(staged, staged_revision(old_revision, old_state, old_reason, old_key, now, key));
        ANALYSIS_TRY(target, scratch_connection(db));
        ANALYSIS_CHECK(Sql::execute(*target, kInsertPhoneSql, contact, entry_kind, entry_id, ordinal, raw_value,
                                    domain::phone_state_name(now.state), domain::phone_reason_name(now.reason), key,
                                    staged));
        ++candidate_phones;
      }
    }
  }
  // 6.
  if (restore) {
    // Checked here with the number of phones really staged, which is known only after the loop.
    auto totals = count_workspace_totals(workspace);
    if (!totals) return Sql::storage();
    if (totals->contacts + count > kRestoreContactLimit || totals->phones + staged_phones > kRestorePhoneLimit ||
        totals->transactions > kRestoreTransactionLimit) {
      return limit_exceeded();
    }
  }
  // 7.
  const Sha256Digest candidate_digest = digest.finish();
  ANALYSIS_TRY(scratch, scratch_connection(db));
  return Sql::execute(*scratch, kInsertSelectionSql, static_cast<std::int64_t>(policy), earliest_import_id, count,
                      candidate_digest);
}

}  // namespace tovren::analysis
