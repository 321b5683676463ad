// Statement rows for the staging tests: a clean "Pay to merchant" row that
// raises no finding, and helpers to change single cells.
#pragma once

#include <string>

#include "domain/interpretation/statement_row.h"

namespace tovren::staging::test {

namespace col = domain::interpretation::column;

inline const std::string kCredit = "\xD8\xAF\xD8\xA7\xD8\xA6\xD9\x86";    // دائن
inline const std::string kDebit = "\xD9\x85\xD8\xAF\xD9\x8A\xD9\x86";     // مدين
inline const std::string kMerchant = "\xD8\xAA\xD8\xA7\xD8\xAC\xD8\xB1";  // تاجر

// Direction 0 (credit), H 100.00 + F 20.00 = I 120.00, a valid phone in O and P.
inline domain::interpretation::StatementRow clean_row(std::uint32_t number, std::string id = "1234567890123") {
  domain::interpretation::StatementRow row;
  row.row_number = number;
  auto& c = row.cells;
  c[col::A] = std::move(id);
  c[col::B] = "05/03/2024 09:07";
  c[col::C] = "Pay to merchant";
  c[col::D] = "ACC-1";
  c[col::E] = "20.00";
  c[col::F] = "20.00";
  c[col::G] = "ILS";
  c[col::H] = "100.00";
  c[col::I] = "120.00";
  c[col::O] = "0521234567";
  c[col::P] = "0521234567";
  c[col::Q] = "q";
  c[col::R] = "r";
  c[col::Z] = "z";
  c[col::AA] = "aa";
  c[col::AB] = kMerchant;
  c[col::AG] = "ag";
  c[col::AH] = kCredit;
  return row;
}

}  // namespace tovren::staging::test
