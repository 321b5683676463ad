// Finding codes: numbers, names, severities, argument decoding, and the
// blocking findings listed for a staged row.
#include "domain/finding_codes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "domain/row_findings.h"

namespace tovren::domain {
namespace {

using Json = nlohmann::ordered_json;
using Finding = FindingCode;

TEST(FindingCodes, NumbersNamesAndSeverities) {
  // The rows sit on both sides of each change of severity: 8 and 9, 18 and 19, 33 and 34, 46 and
  // 47. Inserting or reordering a code shifts the numbers and breaks a row here.
  const struct {
    unsigned number;
    std::string_view name;
    // nullopt marks a code that carries no severity at all, as 47 and 58 do.
    std::optional<FindingSeverity> severity;
  } cases[] = {
      {0, "UNSUPPORTED_FILE", FindingSeverity::FileBlocking},
      {8, "MULTIPLE_ACCOUNTS_IN_FILE", FindingSeverity::FileBlocking},
      {9, "MALFORMED_TRANSACTION", FindingSeverity::RecordBlocking},
      {18, "TRANSACTION_ID_COLLISION", FindingSeverity::RecordBlocking},
      {19, "DUPLICATE_SOURCE_FILE", FindingSeverity::Warning},
      {29, "PHONE_INVALID", FindingSeverity::Warning},
      {33, "ZERO_AMOUNT", FindingSeverity::Warning},
      {34, "MATCHING_CONFLICT", FindingSeverity::Info},
      {46, "UNKNOWN_VCARD_PROPERTY", FindingSeverity::Info},
      {47, "RESOLUTION_NEEDS_REVIEW", std::nullopt},
      {58, "EXPORT_LIMIT_EXCEEDED", std::nullopt},
  };
  for (const auto& c : cases) {
    // Casting from the plain number, rather than naming the enumerator, is what pins the numeric
    // values.
    const auto code = static_cast<FindingCode>(c.number);
    EXPECT_EQ(finding_code_name(code), c.name);
    EXPECT_EQ(finding_code_from_name(c.name), code);
    EXPECT_EQ(finding_code_has_severity(code), c.severity.has_value());
    // The guard is required: finding_severity ends the process for a code without a severity, as
    // the death test below shows.
    if (c.severity) {
      EXPECT_EQ(finding_severity(code), *c.severity) << c.name;
    }
  }
}

TEST(FindingCodes, EveryNameRoundTrips) {
  // Going through each number below the count also shows that no two codes share a name, since a
  // shared name could lead back to only one of them.
  for (unsigned i = 0; i < kFindingCodeCount; ++i) {
    const auto code = static_cast<FindingCode>(i);
    EXPECT_EQ(finding_code_from_name(finding_code_name(code)), code) << i;
  }
}

TEST(FindingCodes, UnknownNamesCarryTheText) {
  // Names are compared exactly, so lower case and a trailing space are both unknown.
  // BLOCKING_FINDINGS is not a finding code either, although the row findings below use it as
  // their code text.
  for (const std::string_view bad :
       {"unsupported_file", "UNSUPPORTED_FILE ", "", "BLOCKING_FINDINGS"}) {
    const auto code = finding_code_from_name(bad);
    ASSERT_FALSE(code);
    EXPECT_EQ(code.error().text, bad);
  }
}

TEST(FindingCodesDeathTest, OutcomeCodesHaveNoSeverity) {
  // The second argument is a pattern looked for in the error output of the dying process, so
  // rewording that message breaks this test.
  EXPECT_DEATH(finding_severity(Finding::ImportCommitted),
               "interpretation findings always carry a severity");
}

TEST(FindingCodes, Deserialize) {
  using K = FindingCodeDecodeError::Kind;
  // Two shapes are accepted: the bare name, and an object whose single key is the name and whose
  // value is null.
  EXPECT_EQ(deserialize_finding_code(Json("ZERO_AMOUNT")), Finding::ZeroAmount);
  EXPECT_EQ(deserialize_finding_code(Json::parse(R"({"PHONE_INVALID":null})")), Finding::PhoneInvalid);
  // The shape is judged apart from the name. A right shape with an unfamiliar name gives
  // UnknownValue, while a wrong shape gives TypeMismatch even when it contains a valid name, as in
  // the array and the two-key object.
  const std::pair<Json, K> refused[] = {
      {Json("zero_amount"), K::UnknownValue},
      {Json::parse(R"({"NOPE":null})"), K::UnknownValue},
      {Json(33), K::TypeMismatch},
      {Json(nullptr), K::TypeMismatch},
      {Json::parse(R"(["ZERO_AMOUNT"])"), K::TypeMismatch},
      {Json::parse(R"({"ZERO_AMOUNT":1})"), K::TypeMismatch},
      {Json::parse(R"({"ZERO_AMOUNT":null,"NOTHING_NEW":null})"), K::TypeMismatch},
  };
  for (const auto& [value, kind] : refused) {
    const auto code = deserialize_finding_code(value);
    ASSERT_FALSE(code) << value.dump();
    EXPECT_EQ(code.error().kind, kind) << value.dump();
  }
  // The message for an unknown name has to list the valid ones. Codes 0 and 58 are looked for as
  // samples.
  const std::string message = deserialize_finding_code(Json("X")).error().message;
  EXPECT_NE(message.find("UNSUPPORTED_FILE"), std::string::npos);
  EXPECT_NE(message.find("EXPORT_LIMIT_EXCEEDED"), std::string::npos);
}

// Builds a finding for row 42, the row number the test passes in. Severity, location and count
// keep the values RowFinding starts with, and the loop at the end of the test checks those
// separately.
RowFinding expected(std::string code, std::optional<std::uint32_t> column,
                    std::optional<std::string> reason = std::nullopt) {
  RowFinding f;
  f.code = std::move(code);
  f.row = 42;
  f.column = column;
  f.reason = std::move(reason);
  return f;
}

TEST(RowFindings, BlockingFindingsOfARow) {
  // Interpreted columns count from 0 and reported ones from 1, so InvalidDate at 1 is expected at
  // 2 and InvalidMonetaryValue at 6 at 7. A finding for the whole row has no column in either
  // form.
  const struct {
    std::string_view name;
    std::int64_t outcome;
    std::vector<InterpretedFinding> interpretation;
    // Warnings are dropped from the result. When that leaves nothing, a single BLOCKING_FINDINGS
    // entry with a reason takes their place, so the list is not empty. A collision is listed first
    // and already fills the list, so a collision with only a warning gets no such entry.
    std::vector<RowFinding> findings;
  } cases[] = {
      {"collision alone", kStagedOutcomeCollision, {}, {expected("TRANSACTION_ID_COLLISION", 1u)}},
      {"collision with a warning",
       kStagedOutcomeCollision,
       {{Finding::ZeroAmount, 5u}},
       {expected("TRANSACTION_ID_COLLISION", 1u)}},
      {"only warnings",
       4,
       {{Finding::ZeroAmount, 7u}, {Finding::PhoneInvalid, 14u}},
       {expected("BLOCKING_FINDINGS", std::nullopt, "invalid_classification")}},
      {"nothing at all",
       4,
       {},
       {expected("BLOCKING_FINDINGS", std::nullopt, "invalid_classification")}},
      {"two blocking cells in order",
       4,
       {{Finding::InvalidDate, 1u}, {Finding::ZeroAmount, 3u}, {Finding::InvalidMonetaryValue, 6u}},
       {expected("INVALID_DATE", 2u), expected("INVALID_MONETARY_VALUE", 7u)}},
      {"row-wide finding has no column",
       4,
       {{Finding::MalformedTransaction, std::nullopt}},
       {expected("MALFORMED_TRANSACTION", std::nullopt)}},
      {"collision then interpretation",
       kStagedOutcomeCollision,
       {{Finding::InvalidDirection, 0u}},
       {expected("TRANSACTION_ID_COLLISION", 1u), expected("INVALID_DIRECTION", 1u)}},
  };
  for (const auto& c : cases) {
    // Names the case in every failure message below, including those from the inner loop, which
    // print no case name themselves.
    SCOPED_TRACE(std::string(c.name));
    const auto findings = record_findings_for_row(42, c.outcome, c.interpretation);
    EXPECT_EQ(findings, c.findings);
    for (const RowFinding& f : findings) {
      EXPECT_EQ(f.severity, "RecordBlocking");
      EXPECT_EQ(f.location, "row");
      EXPECT_EQ(f.count, 1u);
    }
  }
}

}  // namespace
}  // namespace tovren::domain
