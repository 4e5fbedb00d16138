#!/usr/bin/python3
"""Writes the books of the number-format table (table.tsv beside this script) with every maker:
xlsxwriter.xlsx, openpyxl.xlsx and xlwt.xls directly, libreoffice.xls/.xlsx and
gnumeric.xls/.xlsx by converting xlsxwriter.xlsx. Row N: column A the drawing "nfNN.jww",
column B the table's value in its format; after the table a row whose column A is the number 12
in the format 000".jww" (it names 012.jww). Usage: make_books.py OUTPUT_FOLDER [MAKER...]; the
books in this folder were made so, with the makers of Debian's packages (python3-xlsxwriter,
python3-openpyxl, python3-xlwt, libreoffice-calc-nogui in a Japanese profile, gnumeric)."""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MAKERS = ["xlsxwriter", "openpyxl", "xlwt", "libreoffice", "gnumeric"]
# The built-in formats by number, as the makers that cannot name a number give them.
OPENPYXL_BUILT_IN = {14: "mm-dd-yy"}
XLWT_BUILT_IN = {14: "M/D/YY"}


def rows():
    out = []
    with open(os.path.join(HERE, "table.tsv"), encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("--"):
                continue
            code, kind, value, shown, skip, note = (line.split("\t") + [""] * 6)[:6]
            out.append({"code": code, "kind": kind, "value": value, "shown": shown,
                        "skip": [m for m in skip.split() if "=" not in m], "note": note})
    return out


def value_of(row):
    if row["kind"] == "n":
        return float(row["value"])
    if row["kind"] == "b":
        return row["value"] == "1"
    return row["value"]


def built_in(row):
    code = row["code"]
    return int(code[1:]) if code.startswith("#") and code[1:].isdigit() else None


def name(i):
    return "nf%02d.jww" % (i + 1)


def xlsxwriter_book(path, table):
    import xlsxwriter
    book = xlsxwriter.Workbook(path)
    sheet = book.add_worksheet("formats")
    for i, row in enumerate(table):
        sheet.write_string(i, 0, name(i))
        if "xlsxwriter" in row["skip"]:
            continue
        number = built_in(row)
        style = book.add_format({"num_format": number if number is not None else row["code"]})
        value = value_of(row)
        if isinstance(value, bool):
            sheet.write_boolean(i, 1, value, style)
        elif isinstance(value, float):
            sheet.write_number(i, 1, value, style)
        else:
            sheet.write_string(i, 1, value, style)
    last = len(table)
    sheet.write_number(last, 0, 12, book.add_format({"num_format": '000".jww"'}))
    sheet.write_string(last, 1, "列Aの数値")
    book.close()


def openpyxl_book(path, table):
    import openpyxl
    book = openpyxl.Workbook()
    sheet = book.active
    sheet.title = "formats"
    for i, row in enumerate(table):
        sheet.cell(i + 1, 1, name(i))
        if "openpyxl" in row["skip"]:
            continue
        number = built_in(row)
        cell = sheet.cell(i + 1, 2, value_of(row))
        cell.number_format = OPENPYXL_BUILT_IN[number] if number is not None else row["code"]
    last = len(table) + 1
    sheet.cell(last, 1, 12).number_format = '000".jww"'
    sheet.cell(last, 2, "列Aの数値")
    book.save(path)


def xlwt_book(path, table):
    import xlwt
    book = xlwt.Workbook(encoding="utf-8")
    sheet = book.add_sheet("formats")
    for i, row in enumerate(table):
        sheet.write(i, 0, name(i))
        if "xlwt" in row["skip"]:
            continue
        number = built_in(row)
        style = xlwt.easyxf(num_format_str=XLWT_BUILT_IN[number] if number is not None
                            else row["code"])
        sheet.write(i, 1, value_of(row), style)
    last = len(table)
    sheet.write(last, 0, 12, xlwt.easyxf(num_format_str='000".jww"'))
    sheet.write(last, 1, "列Aの数値")
    book.save(path)


def japanese_profile(folder):
    """A LibreOffice user profile whose locale is Japanese."""
    user = os.path.join(folder, "user")
    os.makedirs(user, exist_ok=True)
    items = "".join(
        '<item oor:path="%s"><prop oor:name="%s" oor:op="fuse"><value>ja-JP</value></prop></item>'
        % (path, prop) for path, prop in [
            ("/org.openoffice.Setup/L10N", "ooSetupSystemLocale"),
            ("/org.openoffice.Setup/L10N", "ooLocale"),
            ("/org.openoffice.Office.Linguistic/General", "DefaultLocale"),
            ("/org.openoffice.Office.Linguistic/General", "DefaultLocale_CJK")])
    with open(os.path.join(user, "registrymodifications.xcu"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<oor:items '
                'xmlns:oor="http://openoffice.org/2001/registry" '
                'xmlns:xs="http://www.w3.org/2001/XMLSchema" '
                'xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' + items + "</oor:items>\n")
    return "file://" + folder


def soffice(profile, filter_, outdir, source):
    subprocess.run(["timeout", "300", "/usr/bin/soffice", "-env:UserInstallation=" + profile,
                    "--headless", "--convert-to", filter_, "--outdir", outdir, source],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def main():
    out = os.path.abspath(sys.argv[1])
    makers = sys.argv[2:] or MAKERS
    os.makedirs(out, exist_ok=True)
    table = rows()
    source = os.path.join(out, "xlsxwriter.xlsx")
    xlsxwriter_book(source, table)
    if "openpyxl" in makers:
        openpyxl_book(os.path.join(out, "openpyxl.xlsx"), table)
    if "xlwt" in makers:
        xlwt_book(os.path.join(out, "xlwt.xls"), table)
    with tempfile.TemporaryDirectory() as work:
        if "libreoffice" in makers:
            profile = japanese_profile(os.path.join(work, "profile"))
            for ext, filter_ in [("xls", "xls:MS Excel 97"),
                                 ("xlsx", "xlsx:Calc MS Excel 2007 XML")]:
                soffice(profile, filter_, work, source)
                shutil.copy(os.path.join(work, "xlsxwriter." + ext),
                            os.path.join(out, "libreoffice." + ext))
        if "gnumeric" in makers:
            for ext in ["xls", "xlsx"]:
                subprocess.run(["/usr/bin/ssconvert", source, os.path.join(out, "gnumeric." + ext)],
                               check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
