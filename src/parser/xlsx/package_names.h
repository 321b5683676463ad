// The fixed identifiers of the workbook package: XML namespaces, relationship
// types and media types, and the byte rules the package readers share
// (package white space, ASCII case folding). Identifiers compare byte for
// byte; media types and part names compare under ASCII case folding.
#pragma once

#include <cstdint>
#include <string_view>

namespace tovren::xlsx {

// Supplies the package readers with compile-time constants and the byte rules they compare with.
// Elements are tested through is_element against the namespaces, and relationship types are
// matched as whole strings, so one altered byte in a constant makes valid parts stop matching. The
// two folding comparisons both rest on fold_ascii and must stay in step: compare_folded answers 0
// exactly when equals_folded answers true, so a sort and an equality test agree on which names are
// the same.
inline constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
inline constexpr std::string_view kStrictMainNamespace = "http://purl.oclc.org/ooxml/spreadsheetml/main";
inline constexpr std::string_view kContentTypesNamespace =
    "http://schemas.openxmlformats.org/package/2006/content-types";
inline constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/package/2006/relationships";
inline constexpr std::string_view kOfficeRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
inline constexpr std::string_view kExtendedPropertiesNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/extended-properties";
inline constexpr std::string_view kCorePropertiesNamespace =
    "http://schemas.openxmlformats.org/package/2006/metadata/core-properties";
inline constexpr std::string_view kDcTermsNamespace = "http://purl.org/dc/terms/";

inline constexpr std::string_view kRelOfficeDocument =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
// The strict form of the office-document type is listed so that a strict package can be
// recognised. The relationships reader keeps it as a known type and has_strict_office_document
// looks for it; if it were not kept, such a relationship would leave only its Id and that test
// would answer false.
inline constexpr std::string_view kRelOfficeDocumentStrict =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
inline constexpr std::string_view kRelWorksheet =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
inline constexpr std::string_view kRelSharedStrings =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings";
inline constexpr std::string_view kRelCoreProperties =
    "http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties";
inline constexpr std::string_view kRelExtendedProperties =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties";
inline constexpr std::string_view kRelStyles = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";

inline constexpr std::string_view kWorkbookMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml";
inline constexpr std::string_view kWorksheetMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
inline constexpr std::string_view kSharedStringsMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml";
inline constexpr std::string_view kStylesMediaType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
inline constexpr std::string_view kRelationshipsMediaType = "application/vnd.openxmlformats-package.relationships+xml";

// The lengths catch a dropped or doubled character at build time, though not one character swapped
// for another. For kMainNamespace, 34 bytes run through the slash after the host and
// "spreadsheetml/2006/main" adds 23, giving 57. Change a string and its number together.
static_assert(kMainNamespace.size() == 57 && kStrictMainNamespace.size() == 45);
static_assert(kContentTypesNamespace.size() == 60 && kRelationshipsNamespace.size() == 60);
static_assert(kOfficeRelationshipsNamespace.size() == 67 && kExtendedPropertiesNamespace.size() == 73);
static_assert(kCorePropertiesNamespace.size() == 71 && kDcTermsNamespace.size() == 25);
static_assert(kRelOfficeDocument.size() == 82 && kRelOfficeDocumentStrict.size() == 70);
static_assert(kRelWorksheet.size() == 77 && kRelSharedStrings.size() == 81);
static_assert(kRelCoreProperties.size() == 85 && kRelExtendedProperties.size() == 87);
static_assert(kWorkbookMediaType.size() == 74 && kWorksheetMediaType.size() == 73 &&
              kSharedStringsMediaType.size() == 77);

// Bytes outside "A".."Z" pass through unchanged, so multi-byte UTF-8 characters are left intact
// and the result does not depend on the locale.
constexpr char fold_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal length and equal under ASCII case folding ("A".."Z" only).
constexpr bool equals_folded(std::string_view a, std::string_view b) {
  // Folding keeps the length, so unequal sizes settle the answer at once, and the loop may index b
  // by the size of a.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold_ascii(a[i]) != fold_ascii(b[i])) return false;
  }
  return true;
}

// Byte order after folding "A".."Z"; a proper prefix sorts first.
constexpr int compare_folded(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    // The unsigned cast puts bytes from 0x80 up after ASCII whether or not plain char is signed.
    // Folding happens before ordering, which matters for the bytes between the two alphabets: "_"
    // (0x5F) sorts before "Z", because "Z" is compared as "z" (0x7A).
    const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
    const auto y = static_cast<unsigned char>(fold_ascii(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // Reached when the shorter text matches throughout. "XL" against "xl/a" compares two equal
  // bytes, then 2 < 4 gives -1.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// TAB, LF, FF, CR, SPACE: the only text the package parts allow between their
// elements.
constexpr bool is_package_whitespace_text(std::string_view text) {
  // An empty text passes, since there is no byte to refuse.
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\f' && c != '\r' && c != ' ') return false;
  }
  return true;
}

// The element is `name` in namespace `ns` (both byte for byte).
template <class Event>
constexpr bool is_element(const Event& ev, std::string_view ns, std::string_view name) {
  // An element without a namespace never matches, and the presence test must come before the
  // dereference. The prefix plays no part, so a document may bind any prefix to the namespace.
  return ev.local_name == name && ev.namespace_name && *ev.namespace_name == ns;
}

}  // namespace tovren::xlsx
