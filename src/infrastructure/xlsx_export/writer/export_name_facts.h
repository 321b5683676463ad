// The name facts of an export (its date range, the account part of its file
// name, its row count and a digest of its contents) and the text rules for
// the parts of a file name. The destination choice builds the suggested
// file name from the finished facts; the export job collects them again in
// each pass and compares, so that a workspace that changed between the
// choice and the export is noticed.
//
// File names on Linux hold at most 255 bytes, and the temporary workbook
// adds kTemporaryNameSuffixBytes to the destination's stem: names are cut by
// UTF-8 bytes, never inside a character, and a suggested name stays within
// kMaxSuggestedNameBytes so that the temporary name always fits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/sha256.h"
#include "infrastructure/xlsx_export/writer/export_row.h"
#include "platform/file_status.h"

namespace tovren::xlsx_export {

inline constexpr std::size_t kMaxFileNameBytes = platform::kMaxFileNameBytes;
// A path the kernel takes holds fewer bytes than this (PATH_MAX).
inline constexpr std::size_t kMaxPathBytes = platform::kMaxPathBytes;
// ".tovren-incomplete-", 32 hexadecimal digits and ".xlsx".
inline constexpr std::size_t kTemporaryNameSuffixBytes = 19 + 32 + 5;
inline constexpr std::size_t kMaxSuggestedNameBytes = kMaxFileNameBytes - kTemporaryNameSuffixBytes;  // 199

// The label of each review status code 0 to 8 ("مطابق" ... "غير محدّثة");
// empty for any other code.
std::string_view review_status_label(std::uint8_t code);

struct ExportNameFacts {
  std::uint64_t row_count = 0;
  std::optional<std::string> earliest_date;  // "YYYY-MM-DD"
  std::optional<std::string> latest_date;
  std::optional<std::string> account_part;  // from the first row
  std::int64_t first_account_id = 0;
  bool several_accounts = false;
  Sha256 digest;
};

struct FinishedNameFacts {
  std::optional<std::string> earliest_date;
  std::optional<std::string> latest_date;
  // "عدة حسابات" with several accounts; none when no row was seen.
  std::optional<std::string> account_part;
  std::uint64_t row_count = 0;
  Sha256Digest digest{};
  bool several_accounts = false;
};

void collect_export_name_facts(ExportNameFacts& facts, const ExportRow& row);
// Finishes the digest; `facts` must not be fed afterwards.
FinishedNameFacts export_account_label(ExportNameFacts& facts);
// Row count, both dates, account part and digest.
bool name_facts_equal(const FinishedNameFacts& a, const FinishedNameFacts& b);
// True when the pass's facts differ from those recorded with the
// destination.
bool export_label_changed(ExportNameFacts& pass_facts, const FinishedNameFacts& recorded);

// The account part of a row: its label when that names the account in
// words, else "حساب " with the last four letters or digits of the key (or
// with the account id when the key has fewer than five).
std::string export_account_part(const ExportRow& row);

// Drops control, directional-formatting and the characters < > : " / \ | ? *,
// trims white space and trailing full stops and blanks; a reserved device
// name ("CON", "LPT1", "COM²", also before a full stop) gives the empty text.
std::string sanitize_file_name_part(std::string_view text);
// The longest prefix of whole characters that holds at most `limit` UTF-16
// code units.
std::string truncate_utf16(std::string_view text, std::size_t limit);
// The longest prefix of whole characters that holds at most `limit` bytes.
std::string truncate_utf8(std::string_view text, std::size_t limit);

// The save dialog's choice as an export's destination: unchanged when its
// name already ends in ".xlsx" (the extension in any case, after a
// non-empty name); otherwise the name with ".xlsx" added (a trailing full
// stop takes the extension alone), so that the workbook is always written
// under a name that says what it is ("report" + U+202E + "xslx.exe" becomes
// that name with ".xlsx" after it). A path without a name is unchanged.
std::filesystem::path with_xlsx_extension(const std::filesystem::path& chosen);

}  // namespace tovren::xlsx_export
