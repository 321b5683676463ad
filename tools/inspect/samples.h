// The sample files a new user imports first: a statement workbook of one
// merchant account and a phone-style contact file of its customers, both
// invented (made-up names, synthetic numbers of the 0100 range, outside the
// mobile ranges) and made the same, byte for byte, on every run.
//
// The two files meet on the customers' numbers: most cards hold a number
// that statement rows carry in their sender column, two cards share one of
// them, one card writes its number in a form the phone rules do not accept
// and some statement customers have no card.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace tovren::inspect::samples {

inline constexpr const char* kStatementFileName = "sample-statement.xlsx";
inline constexpr const char* kContactsFileName = "sample-contacts.vcf";

// The merchant's account (column D) and the customers' numbers.
inline constexpr const char* kMerchantAccount = "0100000000";
inline constexpr std::uint32_t kCustomers = 48;
// The customer whose number two cards share.
inline constexpr std::uint32_t kSharedCustomer = 30;
// The customer whose card writes the number with spaces.
inline constexpr std::uint32_t kSpacedCustomer = 32;

// Customer k's number as the statement writes it: "0100000101" onwards.
std::string customer_number(std::uint32_t k);

// The statement workbook's bytes, written with the export's XLSX writer in
// a private folder below `scratch_parent`; an error text on failure.
std::expected<std::vector<std::uint8_t>, std::string> statement_workbook(
    const std::filesystem::path& scratch_parent);

// The contact file's bytes: vCard 2.1 as a phone exports it (CRLF line
// ends, Arabic names in UTF-8 under quoted-printable with soft line breaks).
std::vector<std::uint8_t> contact_file();

}  // namespace tovren::inspect::samples
