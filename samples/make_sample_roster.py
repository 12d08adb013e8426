#!/usr/bin/env python3
"""Writes samples/sample_roster.xlsx: a made-up roster of 40 runners for trying the import.

Every name, contact and number is invented. The sheet has two blank rows above the header,
a few bibs starting with "12", several last names starting with "K", ZIP codes stored as
numbers (some with a leading zero once padded) and one typed as text, birth dates as dates.
samples/sample_roster.csv is what the program's import writes from this workbook.

Usage: /usr/bin/python3 samples/make_sample_roster.py   (needs python3-openpyxl)
"""
import datetime
import os

from openpyxl import Workbook

LAST = ["Kestrel", "Abernath", "Kovalenko", "Brisbois", "Quennell", "Kaur-Lind", "Dunmore",
        "Ferreira", "Kimbrough", "Halvorsen", "Iwu", "Jessop", "Kallio", "Lamontagne",
        "Mbeki-Ross", "Nordqvist", "Oyelaran", "Pellegrin", "Rask", "Sorensby"]
FIRST = ["Alba", "Bram", "Cleo", "Dario", "Esme", "Fenn", "Gaia", "Hugo", "Ines", "Jory",
         "Kit", "Luz", "Milo", "Nell", "Otto", "Pia", "Rafe", "Sage", "Tove", "Uma"]
CONTACT = ["Partner", "Sister", "Brother", "Friend", "Mother", "Father", "Coach"]


def main():
    wb = Workbook()
    ws = wb.active
    ws.title = "Entrants"
    # Rows 1 and 2 stay blank; the header is on row 3.
    header = ["Bib #", "Last Name", "First Name", "Age", "Sex", "ZIP", "DOB", "Emergency Contact"]
    for col, name in enumerate(header, start=1):
        ws.cell(row=3, column=col, value=name)

    bibs = [101, 102, 1201, 103, 1207, 104, 105, 1215, 106, 107] + list(range(108, 138))
    for i, bib in enumerate(bibs):
        row = 4 + i
        last = LAST[(i * 7) % len(LAST)]
        first = FIRST[(i * 3 + i // 20) % len(FIRST)]
        born = datetime.date(1960 + (i * 5) % 40, 1 + (i * 5) % 12, 1 + (i * 11) % 28)
        age = 2024 - born.year
        zip_code = [2134, 90210, 501, 12345, 30301, 2840, 60614, 98101][i % 8]
        ws.cell(row=row, column=1, value=bib)
        ws.cell(row=row, column=2, value=last)
        ws.cell(row=row, column=3, value=first)
        ws.cell(row=row, column=4, value=age)
        ws.cell(row=row, column=5, value="F" if i % 2 else "M")
        # One ZIP typed as text keeps its own zeros; the others are numbers.
        ws.cell(row=row, column=6, value="01776" if i == 9 else zip_code)
        ws.cell(row=row, column=7, value=born).number_format = "yyyy-mm-dd"
        contact = "%s %s, 555-%04d" % (CONTACT[i % len(CONTACT)], FIRST[(i * 5 + 2) % len(FIRST)],
                                       1000 + i * 37)
        ws.cell(row=row, column=8, value=contact)

    # A fixed creation time keeps the file's properties the same from run to run.
    wb.properties.created = datetime.datetime(2024, 5, 1, 8, 0, 0)
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample_roster.xlsx")
    wb.save(out)
    print(out)


if __name__ == "__main__":
    main()
