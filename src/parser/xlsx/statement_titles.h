// The 37 canonical Arabic column titles of a statement worksheet, in column
// order (A to AK). These constants are the recognition texts of the header
// row and the only titles a header issue ever names.
#pragma once

#include <array>
#include <string_view>

namespace tovren::xlsx {

inline constexpr std::array<std::string_view, 37> kStatementTitles = {
    "رقم الحركة",  // A: transaction number
    "تاريخ الحركة",  // B: transaction date
    "نوع الحركة",  // C: transaction type
    "وكيل/تاجر",  // D: agent or merchant
    "مبلغ الحركة",  // E: transaction amount
    "المبلغ الكلي",  // F: total amount
    "العملة",  // G: currency
    "الرصيد قبل",  // H: balance before
    "الرصيد بعد",  // I: balance after
    "عمولة الوكيل الرئيسي",  // J: main agent commission
    "عمولة الوكيل الرئيسي المباشرة",  // K: direct main agent commission
    "عمولة نقطة البيع",  // L: point-of-sale commission
    "عمولة نقطة البيع المباشرة",  // M: direct point-of-sale commission
    "الوكيل الرئيسي",  // N: main agent
    "بيانات المرسل",  // O: sender data
    "تفاصيل المرسل",  // P: sender details
    "بيانات المستقبل",  // Q: receiver data
    "تفاصيل المستقبل",  // R: receiver details
    "رقم هوية المستفيد",  // S: beneficiary identity number
    "رقم حساب المرسل",  // T: sender account number
    "اسم المرسل",  // U: sender name
    "بنك المرسل",  // V: sender bank
    "رقم حساب المستقبل",  // W: receiver account number
    "اسم المستقبل",  // X: receiver name
    "بنك المستقبل",  // Y: receiver bank
    "رقم جوال نقطة البيع",  // Z: point-of-sale mobile number
    "اسم نقطة البيع",  // AA: point-of-sale name
    "نوع الحساب",  // AB: account type
    "رسوم الحركة",  // AC: transaction fee
    "رقم الفاتورة",  // AD: invoice number
    "رقم الجوال",  // AE: mobile number
    "الرقم المرجعي",  // AF: reference number
    "اسم الجهاز/المستخدم",  // AG: device or user name
    "مدين/دائن",  // AH: debit or credit
    "حركة معكوسة",  // AI: reversed transaction
    "تاريخ عكس الحركة",  // AJ: reversal date
    "ملاحظات",  // AK: notes
};

}  // namespace tovren::xlsx
