// Materialisation of one staged record for the records and group pages.
#include "application/import/preview/staged_record.h"

#include "domain/finding_codes.h"
#include "domain/interpretation/row_interpretation.h"

namespace tovren::import_preview {

// Turns one fetched row into a page record, reading its phones and stored findings through two
// prepared statements that the caller lends. Stored integers become names by their position in the
// tables here, so the order of the entries is part of the data format. A stored value that fails
// its check makes the whole record PREVIEW_UNAVAILABLE instead of leaving a gap in it. Long texts
// are cut, amounts are put into canonical form, and for two outcomes findings are derived again
// from the raw cells and placed ahead of the stored ones.
const std::array<std::string_view, 6> kOutcomeNames = {"New",       "Duplicate", "InFileDuplicate",
                                                       "Collision", "Invalid",   "Empty"};
const std::array<std::string_view, 3> kTxnTypeNames = {"PayToMerchant", "Administration",
                                                       "PayToMerchantForBusiness"};
const std::array<std::string_view, 2> kDirectionNames = {"Credit", "Debit"};
// Indexed directly in materialize_staged_record after a written-out check for 0 to 4; a new entry
// needs that bound raised too. The conflict states below have the same kind of check, 0 to 3.
const std::array<std::string_view, 5> kMatchStatusNames = {"Matched", "Unmatched", "Conflict", "NotMatchable",
                                                           "NotApplicable"};
const std::array<std::string_view, 4> kConflictStateNames = {"None", "Unresolved", "Resolved", "NeedsReview"};
const std::array<std::string_view, 4> kPhoneStateNames = {"Valid", "Invalid", "UnsupportedFormat", "Ambiguous"};
const std::array<std::string_view, 13> kPhoneReasonNames = {
    "Eligible",         "Empty",        "ControlCharacter",           "NoDigits",
    "ContainsLetters",  "MalformedPlus", "ServiceOrDialCode",         "UnsupportedCharacters",
    "TooFewDigits",     "ForeignNumber", "UnrecognizedForm",          "MissingInternationalPrefix",
    "TrunkPrefixAfterCountryCode"};
// The stored number is a position in this list, not a column index: 3 gives "AE".
const std::array<std::string_view, 4> kPhoneColumnNames = {"O", "P", "Z", "AE"};

namespace {

PreviewResult<StagedRecord> unavailable() { return std::unexpected(preview_error("PREVIEW_UNAVAILABLE")); }

// Negative values are tested before the unsigned cast, which would otherwise turn them into large
// numbers. The bound follows the table's size, so a longer table needs no change here.
template <std::size_t N>
std::optional<std::string> name_of(const std::array<std::string_view, N>& names, std::int64_t value) {
  if (value < 0 || static_cast<std::uint64_t>(value) >= N) return std::nullopt;
  return std::string(names[static_cast<std::size_t>(value)]);
}

// Spreadsheet-style letters from a zero-based index, built from the last letter to the first.
// Index 25 gives "z"; index 26 starts with c = 27, yields "a", continues with c = 1, yields "a"
// again and ends as "aa". Subtracting 1 in each round is needed because this numbering has no zero
// digit.
std::string column_letters(std::size_t index) {
  std::string letters;
  for (std::size_t c = index + 1; c > 0; c = (c - 1) / 26)
    letters.insert(letters.begin(), static_cast<char>('a' + (c - 1) % 26));
  return letters;
}

// Separates null from empty text. It does not reject other types, so callers check the column type
// first.
std::optional<std::string> optional_text(const sqlite::Statement& s, int column) {
  if (s.column_type(column) == sqlite::ColumnType::Null) return std::nullopt;
  return std::string(s.column_text(column));
}

}  // namespace

// The reverse of name_of: exact, case-sensitive comparison, so "new" does not find "New".
std::optional<std::size_t> lookup_name_index(std::span<const std::string_view> names, std::string_view text) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == text) return i;
  return std::nullopt;
}

// Yields raw_a, raw_b and so on, passing from raw_z to raw_aa, without a separator at either end.
// Its order defines which cell each raw index means.
std::string raw_column_list(std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < kRawColumnCount; ++i) {
    if (i > 0) out += separator;
    out += "raw_";
    out += column_letters(i);
  }
  return out;
}

// Interprets the raw cells again under the given rules, so the result depends on the rule set
// passed in as well as on the row.
std::vector<domain::RowFinding> derived_row_findings(std::int64_t source_row, std::int64_t outcome,
                                                     std::span<const std::string> raw, const domain::RuleSet& rules) {
  domain::interpretation::StatementRow row;
  // Keeps the low 32 bits; row numbers up to 4,294,967,295 pass unchanged.
  row.row_number = static_cast<std::uint32_t>(static_cast<std::uint64_t>(source_row) & 0xFFFF'FFFFu);
  // Stops at the shorter of the two lists; cells without a raw value keep their default.
  for (std::size_t i = 0; i < row.cells.size() && i < raw.size(); ++i) row.cells[i] = raw[i];
  const auto interpretation = domain::interpretation::interpret_transaction_type(row, rules);
  const auto findings = domain::interpretation::interpreted_findings(interpretation);
  return domain::record_findings_for_row(row.row_number, outcome, findings);
}

// Has three results: absent text succeeds with an empty optional, a decimal succeeds with its
// canonical form, and anything else is an error. Callers must test the outer result before they
// read the inner one.
PreviewResult<std::optional<std::string>> canonical_minor_text(const std::optional<std::string>& text) {
  if (!text) return std::optional<std::string>();
  std::optional<std::string> canonical = canonical_decimal(*text);
  if (!canonical) return std::unexpected(preview_error("PREVIEW_UNAVAILABLE"));
  return canonical;
}

// Both statements are borrowed and reused from row to row, so they are reset and rebound here;
// each must take the source row as parameter 1 and return its columns in the order read below.
PreviewResult<StagedRecord> materialize_staged_record(const FetchedRow& row, sqlite::Statement& phones,
                                                      sqlite::Statement& findings, const domain::RuleSet& rules) {
  StagedRecord out;
  out.source_row = row.source_row;
  // 1.
  out.raw.reserve(kRawColumnCount);
  for (std::size_t i = 0; i < kRawColumnCount; ++i) {
    CutText cut = cut_text(row.raw[i], kRawCellCutBytes);
    // Records the index of each shortened cell, so the reader can tell a cut value from a complete
    // one.
    if (cut.truncated) out.raw_truncated.push_back(static_cast<std::uint8_t>(i));
    out.raw.push_back(std::move(cut.text));
  }
  {
    // The fourth raw cell, raw_d, also serves as the account, cut to the same limit as in the raw
    // list.
    CutText account = cut_text(row.raw[3], kRawCellCutBytes);
    out.account = std::move(account.text);
    out.account_truncated = account.truncated;
  }
  // 2.
  phones.reset();
  // An earlier call that failed may have stopped in the middle of its rows. SQLite refuses to bind
  // on a statement still in progress, so the reset has to come before the bind.
  phones.clear_bindings();
  if (!phones.bind_int64(1, row.source_row)) return unavailable();
  for (;;) {
    auto step = phones.step();
    if (!step) return unavailable();
    if (*step == sqlite::StepResult::Done) break;
    for (const int c : {0, 1, 2})
      if (phones.column_type(c) != sqlite::ColumnType::Integer) return unavailable();
    auto column = name_of(kPhoneColumnNames, phones.column_int64(0));
    auto state = name_of(kPhoneStateNames, phones.column_int64(1));
    auto reason = name_of(kPhoneReasonNames, phones.column_int64(2));
    // One unknown number among the three rejects the record, not just this phone.
    if (!column || !state || !reason) return unavailable();
    // The key may be missing, but a number or blob in its place is rejected, since optional_text
    // would read it as text.
    const auto key_type = phones.column_type(3);
    if (key_type != sqlite::ColumnType::Null && key_type != sqlite::ColumnType::Text) return unavailable();
    out.phones.push_back(StagedPhone{std::move(*column), std::move(*state), std::move(*reason), optional_text(phones, 3)});
  }
  phones.reset();
  // 3.
  if (row.outcome == 3 || row.outcome == 4) {
    // Reached for outcomes 3 (Collision) and 4 (Invalid). These entries come first in the list and
    // count towards the limit of 16 tested below.
    for (domain::RowFinding& f : derived_row_findings(row.source_row, row.outcome, row.raw, rules)) {
      StagedFinding finding;
      finding.code = std::move(f.code);
      // Set here for derived findings; the stored ones below can only be Warning or Info.
      finding.severity = "RecordBlocking";
      finding.column = f.column;
      finding.count = 1;
      finding.reason = std::move(f.reason);
      out.findings.push_back(std::move(finding));
    }
  }
  // 4.
  findings.reset();
  findings.clear_bindings();
  if (!findings.bind_int64(1, row.source_row)) return unavailable();
  for (;;) {
    auto step = findings.step();
    if (!step) return unavailable();
    if (*step == sqlite::StepResult::Done) break;
    // Tested after the end of rows, so exactly 16 findings are not marked as truncated; the flag
    // needs a further stored row. With 2 derived findings, 14 stored ones fit and the next sets
    // it.
    if (out.findings.size() == 16) {
      out.findings_truncated = true;
      break;
    }
    if (findings.column_type(0) != sqlite::ColumnType::Text || findings.column_type(2) != sqlite::ColumnType::Integer ||
        findings.column_type(5) != sqlite::ColumnType::Integer)
      return unavailable();
    // Goes from name to code and back, so a name the domain does not know is rejected and the
    // output uses the domain's own spelling.
    auto code = domain::finding_code_from_name(findings.column_text(0));
    if (!code) return unavailable();
    StagedFinding finding;
    finding.code = std::string(domain::finding_code_name(*code));
    const std::int64_t severity = findings.column_int64(2);
    if (severity == 0) finding.severity = "Warning";
    else if (severity == 1) finding.severity = "Info";
    else return unavailable();
    // Column 3 holds the finding's column and column 4 its related row. Either may be null and
    // then stays unset; zero is accepted.
    for (const int c : {3, 4}) {
      const auto type = findings.column_type(c);
      if (type == sqlite::ColumnType::Null) continue;
      if (type != sqlite::ColumnType::Integer) return unavailable();
      const std::int64_t value = findings.column_int64(c);
      if (value < 0 || value > 4'294'967'295LL) return unavailable();
      (c == 3 ? finding.column : finding.related_row) = static_cast<std::uint32_t>(value);
    }
    const std::int64_t count = findings.column_int64(5);
    if (count < 0) return unavailable();
    finding.count = static_cast<std::uint64_t>(count);
    // Types are settled for all three optional texts before optional_text reads them.
    for (const int c : {1, 6, 7}) {
      const auto type = findings.column_type(c);
      if (type != sqlite::ColumnType::Null && type != sqlite::ColumnType::Text) return unavailable();
    }
    if (auto reason = optional_text(findings, 1)) finding.reason = cut_text(*reason, kShortTextCutBytes).text;
    // Unlike the reason, these amounts are not cut, as a shortened number would be a different
    // number.
    auto expected = canonical_minor_text(optional_text(findings, 6));
    auto actual = canonical_minor_text(optional_text(findings, 7));
    if (!expected || !actual) return unavailable();
    finding.expected = std::move(*expected);
    finding.actual = std::move(*actual);
    out.findings.push_back(std::move(finding));
  }
  // Also ends the read when the loop stopped at the limit with rows still waiting.
  findings.reset();
  // 5.
  if (row.match_status && (*row.match_status < 0 || *row.match_status > 4)) return unavailable();
  // The range checks come before the test for presence below, so a bad value is refused even when
  // its partner is null and no match would be built.
  if (row.match_conflict_state && (*row.match_conflict_state < 0 || *row.match_conflict_state > 3)) return unavailable();
  if (row.match_holder_count && *row.match_holder_count < 0) return unavailable();
  // A match needs both states. With only one of them the record carries no match; a missing reason
  // becomes empty text and a missing holder count 0.
  if (row.match_status && row.match_conflict_state) {
    StagedMatch match;
    match.status = std::string(kMatchStatusNames[static_cast<std::size_t>(*row.match_status)]);
    match.conflict_state = std::string(kConflictStateNames[static_cast<std::size_t>(*row.match_conflict_state)]);
    match.reason = row.match_reason ? cut_text(*row.match_reason, kShortTextCutBytes).text : std::string();
    match.holder_count = row.match_holder_count ? static_cast<std::uint64_t>(*row.match_holder_count) : 0;
    match.key = row.match_key;
    out.match = std::move(match);
  }
  // 6.
  auto classification = name_of(kOutcomeNames, row.outcome);
  if (!classification) return unavailable();
  out.classification = std::move(*classification);
  // 7.
  StagedInterpretation& interpreted = out.interpreted;
  interpreted.timestamp = row.interpreted_timestamp;
  if (row.txn_type) {
    interpreted.transaction_type = name_of(kTxnTypeNames, *row.txn_type);
    // An absent type is allowed, but a present one without a name is an error; the direction below
    // follows the same rule.
    if (!interpreted.transaction_type) return unavailable();
  }
  if (row.direction) {
    interpreted.direction = name_of(kDirectionNames, *row.direction);
    if (!interpreted.direction) return unavailable();
  }
  interpreted.currency_is_ils = row.currency_is_ils;
  // 8.
  std::array<std::optional<std::string>, 9> amounts;
  // The nine positions are fixed by the fetched row: 0 to 3 are amount, total and the two
  // balances, 4 to 7 the commissions, 8 the fee. So commissions[2] comes from position 6.
  for (std::size_t i = 0; i < amounts.size(); ++i) {
    auto canonical = canonical_minor_text(row.amounts[i]);
    if (!canonical) return unavailable();
    amounts[i] = std::move(*canonical);
  }
  interpreted.amount = std::move(amounts[0]);
  interpreted.total = std::move(amounts[1]);
  interpreted.balance_before = std::move(amounts[2]);
  interpreted.balance_after = std::move(amounts[3]);
  for (std::size_t i = 0; i < 4; ++i) interpreted.commissions[i] = std::move(amounts[4 + i]);
  interpreted.fee = std::move(amounts[8]);
  out.first_staged_row = row.first_staged_row;
  out.related_committed_transaction_id = row.related_committed_transaction_id;
  return out;
}

}  // namespace tovren::import_preview
