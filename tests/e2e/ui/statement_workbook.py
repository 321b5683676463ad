#!/usr/bin/python3
"""Writes a statement workbook with openpyxl, as a spreadsheet program
would: the title row, the Arabic column titles, then one record per row of
one account, a minute apart from 1 March 2024 08:00, each moving the balance
up by 20.00 (a zero-amount record leaves it as it is).

Usage: statement_workbook.py OUT COUNT [--account A] [--first N]
                             [--opening B] [--minute M]
                             [--short-numbers] [--zero-amount] [--collision]
  --first N          the first transaction number (13 digits by default)
  --opening B        the balance before the first record (default 100)
  --minute M         the first record's minute after the start (default 0)
  --short-numbers    7-digit transaction numbers (a warning to acknowledge)
  --zero-amount      the second record moves nothing (a warning to acknowledge)
  --collision        the last record repeats the first one's number with other
                     details (a problem that blocks saving)
  --bad-header       the first column title is not the statement's (the file
                     cannot be read as a statement)
"""
import argparse
from datetime import datetime, timedelta

from openpyxl import Workbook

TITLES = [
    "رقم الحركة", "تاريخ الحركة", "نوع الحركة", "وكيل/تاجر", "مبلغ الحركة", "المبلغ الكلي", "العملة", "الرصيد قبل",
    "الرصيد بعد", "عمولة الوكيل الرئيسي", "عمولة الوكيل الرئيسي المباشرة", "عمولة نقطة البيع", "عمولة نقطة البيع المباشرة",
    "الوكيل الرئيسي", "بيانات المرسل", "تفاصيل المرسل", "بيانات المستقبل", "تفاصيل المستقبل", "رقم هوية المستفيد",
    "رقم حساب المرسل", "اسم المرسل", "بنك المرسل", "رقم حساب المستقبل", "اسم المستقبل", "بنك المستقبل",
    "رقم جوال نقطة البيع", "اسم نقطة البيع", "نوع الحساب", "رسوم الحركة", "رقم الفاتورة", "رقم الجوال", "الرقم المرجعي",
    "اسم الجهاز/المستخدم", "مدين/دائن", "حركة معكوسة", "تاريخ عكس الحركة", "ملاحظات",
]


def record(number, at, account, amount, before):
    row = [None] * len(TITLES)
    cells = {
        1: number, 2: at.strftime("%d/%m/%Y %H:%M"), 3: "Pay to merchant", 4: account, 5: f"{amount}.00", 6: f"{amount}.00",
        7: "ILS", 8: f"{before}.00", 9: f"{before + amount}.00", 15: "0521234567", 16: "0521234567", 17: "q", 18: "r",
        26: "z", 27: "aa", 28: "تاجر", 33: "ag", 34: "دائن",
    }
    for column, value in cells.items():
        row[column - 1] = value
    return row


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("count", type=int)
    parser.add_argument("--account", default="ACC-1")
    parser.add_argument("--first", type=int, default=None)
    parser.add_argument("--opening", type=int, default=100)
    parser.add_argument("--minute", type=int, default=0)
    parser.add_argument("--short-numbers", action="store_true")
    parser.add_argument("--zero-amount", action="store_true")
    parser.add_argument("--collision", action="store_true")
    parser.add_argument("--bad-header", action="store_true")
    options = parser.parse_args()
    first = options.first if options.first is not None else (4100001 if options.short_numbers else 4100000000001)

    book = Workbook(write_only=True)
    sheet = book.create_sheet("Sheet1")
    sheet.append(["كشف حساب المحفظة"])
    sheet.append(["رقم"] + TITLES[1:] if options.bad_header else TITLES)
    start = datetime(2024, 3, 1, 8, 0) + timedelta(minutes=options.minute)
    balance = options.opening
    rows = []
    for k in range(options.count):
        amount = 0 if options.zero_amount and k == 1 else 20
        rows.append(record(str(first + k), start + timedelta(minutes=k), options.account, amount, balance))
        balance += amount
    if options.collision and rows:
        twin = list(rows[0])
        twin[1] = (start + timedelta(minutes=options.count)).strftime("%d/%m/%Y %H:%M")
        twin[4] = twin[5] = "35.00"
        twin[7] = f"{balance}.00"
        twin[8] = f"{balance + 35}.00"
        rows.append(twin)
    for row in rows:
        sheet.append(row)
    book.save(options.out)


if __name__ == "__main__":
    main()
