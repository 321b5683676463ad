// The closed list of finding codes and their severities. The number of a
// code is its identity inside the program and decides its severity (0-8
// FileBlocking, 9-18 RecordBlocking, 19-33 Warning, 34-46 Info); 47-58 are
// outcome codes that never occur as findings. Outside the program a code is
// always its exact upper-case name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "domain/unknown_name.h"

namespace tovren::domain {

enum class FindingCode : std::uint8_t {
  UnsupportedFile = 0,
  UnsupportedEncoding = 1,
  MalformedFile = 2,
  LayoutMismatch = 3,
  HeaderMismatch = 4,
  ResourceLimitExceeded = 5,
  SourceUnreadable = 6,
  SourceReplayMismatch = 7,
  MultipleAccountsInFile = 8,
  MalformedTransaction = 9,
  MissingRequiredField = 10,
  InvalidMonetaryValue = 11,
  UnsupportedCurrency = 12,
  InvalidDate = 13,
  InvalidDirection = 14,
  UnknownTransactionType = 15,
  UnsupportedReversal = 16,
  MalformedContact = 17,
  TransactionIdCollision = 18,
  DuplicateSourceFile = 19,
  NothingNew = 20,
  InFileDuplicate = 21,
  PossibleDuplicate = 22,
  IdenticalContactContent = 23,
  UnexpectedIdentifierShape = 24,
  SimilarAccountIdentities = 25,
  UnreconciledBalance = 26,
  BalanceChainBreak = 27,
  HiddenContent = 28,
  PhoneInvalid = 29,
  PhoneUnsupported = 30,
  PhoneAmbiguous = 31,
  SenderFieldsDiffer = 32,
  ZeroAmount = 33,
  MatchingConflict = 34,
  AdditionalKeyHolders = 35,
  UnobservedFieldPopulated = 36,
  UnobservedFieldEmpty = 37,
  UnobservedValue = 38,
  SenderAccountDiffers = 39,
  AmountTotalDiffer = 40,
  DirectionPatternDeviation = 41,
  FeePatternDeviation = 42,
  ReconciliationUnverifiable = 43,
  EmptyRowSkipped = 44,
  EmptyCardSkipped = 45,
  UnknownVcardProperty = 46,
  ResolutionNeedsReview = 47,
  ImportInProgress = 48,
  StalePreview = 49,
  PersistenceFailure = 50,
  ImportRolledBack = 51,
  ImportCancelled = 52,
  ImportCommitted = 53,
  MatchStateNotCurrent = 54,
  ExportCompleted = 55,
  ExportCancelled = 56,
  ExportFailed = 57,
  ExportLimitExceeded = 58,
};

inline constexpr std::size_t kFindingCodeCount = 59;

enum class FindingSeverity : std::uint8_t {
  FileBlocking = 0,
  RecordBlocking = 1,
  Warning = 2,
  Info = 3
};

// The code's name (static text).
std::string_view finding_code_name(FindingCode code);

// The code whose name equals the whole text exactly (case-sensitive); any
// other text, the empty one included, fails carrying a copy of the text.
std::expected<FindingCode, UnknownName> finding_code_from_name(std::string_view name);

// The severity by the number range. Asking for a code numbered 47-58 is a
// broken invariant and stops the process.
FindingSeverity finding_severity(FindingCode code);

// True for the codes 0-46, the ones that can occur as findings.
bool finding_code_has_severity(FindingCode code);

// "FileBlocking", "RecordBlocking", "Warning", "Info".
std::string_view finding_severity_name(FindingSeverity severity);

struct FindingCodeDecodeError {
  enum class Kind : std::uint8_t { UnknownValue, TypeMismatch };
  Kind kind = Kind::TypeMismatch;
  std::string message;  // an unknown value's message lists the 59 accepted names
};

// Reads a code from a command argument: a JSON string that is exactly one of
// the names, or a one-member object {NAME: null}. Another name fails as an
// unknown value, any other JSON form as a type mismatch.
std::expected<FindingCode, FindingCodeDecodeError> deserialize_finding_code(
    const nlohmann::ordered_json& value);

}  // namespace tovren::domain
