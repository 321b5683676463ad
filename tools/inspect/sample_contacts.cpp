// The sample contact file: 37 cards in vCard 2.1 as a phone exports its
// address book (CRLF line ends; N and FN of Arabic names in UTF-8 under
// quoted-printable, long lines broken with soft line breaks; TEL with its
// type). The numbers are the sample statement's customers written in every
// form the phone rules accept (0100000101, +972100000102, 0100-000-103,
// 00970100000104, 100000105); two cards share one number, written in two
// forms; one card writes its number with spaces, which the rules do not
// accept; two cards hold numbers the statement does not carry.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "samples.h"

namespace tovren::inspect::samples {
namespace {

inline constexpr std::size_t kLineLimit = 76;

inline constexpr std::array<std::string_view, 30> kGivenNames = {
    "سامر", "ليلى", "رامي", "هدى", "كريم", "نور", "وسيم", "ريم", "فادي", "سلمى",
    "باسل", "دانا", "ماجد", "رنا", "طارق", "منى", "عمر", "سارة", "زياد", "لينا",
    "حازم", "جنى", "يزن", "تالا", "أنس", "ميار", "قيس", "رهف", "معتز", "غدير"};
// Family names that no family carries: "the example", "the sample", "the model".
inline constexpr std::array<std::string_view, 3> kFamilyNames = {"المثال", "العينة", "النموذج"};

bool is_ascii(std::string_view text) {
  for (const char ch : text) {
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  }
  return true;
}

// One property line; a value that is not ASCII goes out as UTF-8 under
// quoted-printable, broken into lines of at most 76 characters with soft
// line breaks (never inside an "=XX").
void property(std::string& out, std::string_view name, std::string_view value) {
  if (is_ascii(value)) {
    out.append(name).append(":").append(value).append("\r\n");
    return;
  }
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line(name);
  line += ";CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:";
  for (const char ch : value) {
    const auto byte = static_cast<unsigned char>(ch);
    std::string unit;
    if (byte >= 0x80 || byte == '=' || byte == ' ') {
      unit = {'=', kHex[byte >> 4], kHex[byte & 0xF]};
    } else {
      unit = std::string(1, ch);
    }
    if (line.size() + unit.size() + 1 > kLineLimit) {
      out.append(line).append("=\r\n");
      line.clear();
    }
    line += unit;
  }
  out.append(line).append("\r\n");
}

struct Phone {
  std::string_view type;  // CELL, HOME, WORK
  std::string number;
};

void card(std::string& out, std::string_view given, std::string_view family, const std::vector<Phone>& phones) {
  out += "BEGIN:VCARD\r\nVERSION:2.1\r\n";
  std::string structured(family);
  structured.append(";").append(given).append(";;;");
  property(out, "N", structured);
  std::string full(given);
  if (!family.empty()) full.append(" ").append(family);
  property(out, "FN", full);
  for (const Phone& phone : phones) property(out, "TEL;" + std::string(phone.type), phone.number);
  out += "END:VCARD\r\n";
}

// Customer k's number in the k-th of the five accepted forms.
std::string written_form(std::uint32_t k) {
  const std::string local = customer_number(k);  // 0100000101
  const std::string national = local.substr(1);  // 100000101
  switch (k % 5) {
    case 0: return local;
    case 1: return "+972" + national;
    case 2: return local.substr(0, 4) + "-" + local.substr(4, 3) + "-" + local.substr(7);
    case 3: return "00970" + national;
    default: return national;
  }
}

}  // namespace

std::vector<std::uint8_t> contact_file() {
  std::string out;
  for (std::uint32_t k = 0; k < kGivenNames.size(); ++k) {
    card(out, kGivenNames[k], kFamilyNames[k % kFamilyNames.size()], {{"CELL", written_form(k)}});
  }
  // One number, two holders: a customer and the bakery that uses the same phone.
  const std::string shared = customer_number(kSharedCustomer);
  card(out, "إياد", "المثال", {{"CELL", shared}});
  card(out, "مخبز العينة للمعجنات والحلويات الشرقية", "", {{"WORK", "+972" + shared.substr(1)}});
  card(out, "Example", "Bookshop", {{"WORK", customer_number(kSharedCustomer + 1)}, {"CELL", "0100000199"}});
  // Spaces are not among the accepted characters: this card matches nothing.
  const std::string spaced = customer_number(kSpacedCustomer);
  card(out, "شادي", "النموذج", {{"CELL", spaced.substr(0, 3) + " " + spaced.substr(3, 3) + " " + spaced.substr(6)}});
  card(out, "Sample", "Garage", {{"CELL", customer_number(kSpacedCustomer + 1)}});
  card(out, "جود", "العينة", {{"HOME", "0100000190"}});
  card(out, "نادر", "المثال", {{"CELL", "+970100000191"}});
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace tovren::inspect::samples
