// Name facts and file-name parts. Letters and digits are the general
// categories L and Nd of the embedded Unicode tables; case is compared after
// the embedded Latin case folding.
#include "infrastructure/xlsx_export/writer/export_name_facts.h"

#include <array>
#include <charconv>

#include "domain/latin_fold.h"
#include "domain/unicode_categories.h"
#include "domain/utf8.h"
#include "infrastructure/xlsx_export/presentation/export_values.h"

namespace tovren::xlsx_export {
namespace {

// Gathers what an export's file name and its change check need from a stream of rows, and turns
// free text into parts a file name can hold. Rows pass through collect_export_name_facts, which
// widens the date range, takes the account part from the first row and feeds the digest;
// export_account_label then closes the digest and yields the finished facts. Two finished sets are
// compared to tell whether the rows differ. The text rules work on decoded code points, and a
// label chosen as the account part goes through them before it is stored.
constexpr std::array<std::string_view, 9> kReviewStatusLabels = {
    "مطابق",          "محلول بقرارك",       "تعارض",
    "يحتاج إعادة تأكيد", "بيع فوري مكتمل",     "بانتظار قرار",
    "غير قابل للمطابقة", "لا تحتاج مطابقة", "غير محدّثة",
};

constexpr std::string_view kSeveralAccounts = "عدة حسابات";
constexpr std::string_view kAccountPrefix = "حساب ";
// Counted in UTF-16 units by truncate_utf16. One unit stands for at most three UTF-8 bytes, so a
// label part stays within 120 bytes.
constexpr std::size_t kLabelPartUnits = 40;

// The longest value, "-9223372036854775808", takes 20 characters, so the buffer suffices and the
// error code of to_chars needs no look.
std::string signed_text(std::int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// Unicode White_Space.
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Directional marks go because they can make a name read differently from its stored order. Tabs
// and line breaks are removed, not turned into blanks: "a", tab, "b" becomes "ab".
bool is_dropped(char32_t cp) {
  if (cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F)) return true;
  switch (cp) {
    case U'<': case U'>': case U':': case U'"': case U'/': case U'\\': case U'|': case U'?': case U'*':
    case 0x200E: case 0x200F:
      return true;
    default:
      return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  }
}

bool is_letter_or_digit(char32_t cp) {
  const auto cls = domain::class_of(cp);
  return cls == domain::UnicodeClass::L || cls == domain::UnicodeClass::Nd;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(domain::next_code_point(text, pos));
  return out;
}

std::string utf8_of(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) domain::append_utf8(out, cp);
  return out;
}

// Leaves out separators, so that a key written "AB-12" can be found in a label written "ab 12"
// once both are folded.
std::u32string letters_and_digits(std::string_view text) {
  std::u32string out;
  for (char32_t cp : code_points(text))
    if (is_letter_or_digit(cp)) out.push_back(cp);
  return out;
}

std::u32string folded(std::u32string text) {
  for (char32_t& cp : text) cp = domain::fold_latin(cp);
  return text;
}

// Only ASCII letters are raised, so "com1" matches as "COM1" does. The digit must be the whole
// rest after the prefix: "COM0" and "COM10" are ordinary names.
bool is_reserved_device_name(std::u32string_view stem) {
  std::string upper;
  for (char32_t cp : stem) {
    if (cp >= U'a' && cp <= U'z') cp = cp - U'a' + U'A';
    domain::append_utf8(upper, cp);
  }
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == name) return true;
  for (std::string_view prefix : {"COM", "LPT"}) {
    if (!upper.starts_with(prefix)) continue;
    const std::string_view rest = std::string_view(upper).substr(prefix.size());
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    // A superscript digit takes two bytes in UTF-8, so the one-byte test above cannot match it.
    if (rest == "\u00B9" || rest == "\u00B2" || rest == "\u00B3") return true;
  }
  return false;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The first ten characters when they form a valid Gregorian date.
std::optional<std::string> date_part(std::string_view text) {
  // What follows the tenth character is not looked at: "2024-03-05 14:20" gives "2024-03-05".
  if (text.size() < 10) return std::nullopt;
  const std::string_view d = text.substr(0, 10);
  auto digits = [&](std::size_t from, std::size_t count, int& out) {
    out = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      if (d[i] < '0' || d[i] > '9') return false;
      out = out * 10 + (d[i] - '0');
    }
    return true;
  };
  int year = 0, month = 0, day = 0;
  if (!digits(0, 4, year) || d[4] != '-' || !digits(5, 2, month) || d[7] != '-' || !digits(8, 2, day)) {
    return std::nullopt;
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be known to be 1 to 12 before it indexes kDays.
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  // "2024-02-29" passes with last = 29; "2023-02-29" fails against 28.
  const int last = kDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0);
  if (day > last) return std::nullopt;
  return std::string(d);
}

}  // namespace

// A label's position in the array is its code, so code 2 gives "تعارض"; inserting or reordering
// entries changes the labels of existing codes and the digests built from them.
std::string_view review_status_label(std::uint8_t code) {
  return code < kReviewStatusLabels.size() ? kReviewStatusLabels[code] : std::string_view();
}

std::string export_account_part(const ExportRow& row) {
  const std::u32string key_alnum = letters_and_digits(row.account_key);
  if (row.account_label) {
    const std::string label = sanitize_file_name_part(*row.account_label);
    const std::u32string label_alnum = letters_and_digits(*row.account_label);
    std::size_t digits = 0;
    for (char32_t cp : label_alnum)
      if (domain::class_of(cp) == domain::UnicodeClass::Nd) ++digits;
    // A label is refused when it would show the account number: with five or more digits, or when
    // it contains the whole key whatever the case and separators. Key "AB-12" and label "Savings
    // ab12" compare as "ab12" within "savingsab12", so the label is not used.
    if (!label.empty() && digits < 5 &&
        (key_alnum.empty() || folded(label_alnum).find(folded(key_alnum)) == std::u32string::npos)) {
      // The cut can end just after a blank or a full stop, so the shortened label is sanitized
      // again.
      return sanitize_file_name_part(truncate_utf16(label, kLabelPartUnits));
    }
  }
  if (key_alnum.size() < 5) return std::string(kAccountPrefix) + signed_text(row.account_id);
  // At least five characters are left here, so the subtraction cannot wrap and the part never
  // shows the whole key: "AB-12345" ends as "2345".
  return std::string(kAccountPrefix) + utf8_of(std::u32string_view(key_alnum).substr(key_alnum.size() - 4));
}

void collect_export_name_facts(ExportNameFacts& facts, const ExportRow& row) {
  ++facts.row_count;
  if (auto date = date_part(row.interpreted[0])) {
    // Texts of the fixed form YYYY-MM-DD sort in date order, so plain string comparison finds the
    // range. Rows without a valid date leave it as it is.
    if (!facts.earliest_date || *date < *facts.earliest_date) facts.earliest_date = *date;
    if (!facts.latest_date || *date > *facts.latest_date) facts.latest_date = *date;
  }
  // Relies on row_count having been raised above: the first row sets the account the later ones
  // are compared with.
  if (facts.row_count == 1) {
    facts.account_part = export_account_part(row);
    facts.first_account_id = row.account_id;
  } else if (row.account_id != facts.first_account_id) {
    facts.several_accounts = true;
  }
  // The order of these fields is part of the digest. Recorded facts and those of a later pass
  // agree only if both were fed in the same field order and row order.
  Sha256& h = facts.digest;
  hash_framed_text(h, signed_text(row.transaction_id));
  hash_framed_text(h, signed_text(row.account_id));
  hash_framed_text(h, signed_text(row.first_import_id));
  hash_framed_text(h, row.account_key);
  hash_framed_text(h, row.account_label.value_or(std::string()));
  hash_framed_text(h, review_status_label(row.review_status_code));
  for (const auto& t : row.raw) hash_framed_text(h, t);
  for (const auto& t : row.interpreted) hash_framed_text(h, t);
  for (const auto& t : row.review) hash_framed_text(h, t);
  // The marker text keeps a row without an occurrence distinct from one that has it.
  if (!row.occurrence) {
    hash_framed_text(h, "filtered");
  } else {
    hash_framed_text(h, "occurrence");
    hash_framed_text(h, signed_text(row.occurrence->import_id));
    hash_framed_text(h, signed_text(row.occurrence->source_row));
    hash_framed_text(h, row.occurrence->file_name);
    hash_framed_text(h, row.occurrence->classification);
  }
}

FinishedNameFacts export_account_label(ExportNameFacts& facts) {
  FinishedNameFacts out;
  out.earliest_date = facts.earliest_date;
  out.latest_date = facts.latest_date;
  out.several_accounts = facts.several_accounts;
  out.account_part = facts.several_accounts ? std::optional<std::string>(std::string(kSeveralAccounts))
                                            : facts.account_part;
  out.row_count = facts.row_count;
  out.digest = facts.digest.finish();
  return out;
}

// several_accounts is not compared by itself; the account ids it comes from are already in the
// digest.
bool name_facts_equal(const FinishedNameFacts& a, const FinishedNameFacts& b) {
  return a.row_count == b.row_count && a.earliest_date == b.earliest_date && a.latest_date == b.latest_date &&
         a.account_part == b.account_part && a.digest == b.digest;
}

// Finishes the digest of pass_facts on the way, so call it once, after the pass's last row.
bool export_label_changed(ExportNameFacts& pass_facts, const FinishedNameFacts& recorded) {
  return !name_facts_equal(export_account_label(pass_facts), recorded);
}

// Characters are dropped before trimming, so a blank hidden behind a dropped mark is still
// trimmed. "Report . " loses its last blank, then the full stop and the blank before it, and gives
// "Report".
std::string sanitize_file_name_part(std::string_view text) {
  std::u32string kept;
  for (char32_t cp : code_points(text))
    if (!is_dropped(cp)) kept.push_back(cp);
  std::size_t begin = 0;
  while (begin < kept.size() && is_white_space(kept[begin])) ++begin;
  std::size_t end = kept.size();
  while (end > begin && is_white_space(kept[end - 1])) --end;
  while (end > begin && (kept[end - 1] == U'.' || kept[end - 1] == U' ')) --end;
  const std::u32string_view part = std::u32string_view(kept).substr(begin, end - begin);

  // The reserved name is looked for before the first full stop and without blanks at its end, so
  // "con .txt" is refused as "con" is.
  std::u32string_view stem = part.substr(0, part.find(U'.'));
  while (!stem.empty() && is_white_space(stem.back())) stem.remove_suffix(1);
  if (is_reserved_device_name(stem)) return std::string();
  return utf8_of(part);
}

std::string truncate_utf16(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t units = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = domain::next_code_point(text, pos);
    // Code points from U+10000 up take a surrogate pair. With limit 3, two letters and an emoji
    // count 4 units, so only the letters stay.
    units += cp >= 0x10000 ? 2 : 1;
    if (units > limit) break;
    domain::append_utf8(out, cp);
  }
  return out;
}

std::string truncate_utf8(std::string_view text, std::size_t limit) {
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    domain::next_code_point(text, pos);
    // pos already lies past the character just read, while kept is the last boundary within the
    // limit. "aé" with limit 2 reaches pos 3 and keeps "a".
    if (pos > limit) break;
    kept = pos;
  }
  return std::string(text.substr(0, kept));
}

std::filesystem::path with_xlsx_extension(const std::filesystem::path& chosen) {
  if (!chosen.has_filename()) return chosen;
  const std::string name = chosen.filename().native();
  const std::size_t dot = name.rfind('.');
  // The length test asks for a full stop and four characters: "a.XLSX" has 6 - 1 = 5. A name that
  // is only ".xlsx" has its full stop at 0 and becomes ".xlsx.xlsx".
  if (dot != std::string::npos && dot != 0 && name.size() - dot == 5) {
    std::string extension = name.substr(dot + 1);
    for (char& c : extension)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (extension == "xlsx") return chosen;
  }
  std::string extended = name;
  // "report." becomes "report.xlsx", while "report.xls" keeps its ending and becomes
  // "report.xls.xlsx". The name is not empty here, as has_filename was checked first.
  if (extended.back() != '.') extended += '.';
  extended += "xlsx";
  return chosen.parent_path() / extended;
}

}  // namespace tovren::xlsx_export
