#!/usr/bin/python3
# Opens a workbook with another program and saves it again as XLSX, so that
# the verifier's tests can show that a re-saved export is refused.
#
#   resave.py openpyxl IN.xlsx OUT.xlsx
#   resave.py libreoffice IN.xlsx OUT_FOLDER WORK   (profile in WORK; the
#       book is saved as OUT_FOLDER/<name of IN>)
import os
import subprocess
import sys


def main():
    mode = sys.argv[1]
    if mode == "openpyxl":
        import openpyxl
        wb = openpyxl.load_workbook(sys.argv[2])
        wb.save(sys.argv[3])
        return 0
    if mode == "libreoffice":
        source, out_folder, work = sys.argv[2], sys.argv[3], sys.argv[4]
        profile = "file://" + os.path.abspath(os.path.join(work, "profile"))
        return subprocess.run(
            ["/usr/bin/soffice", "--headless", "--invisible", "--norestore", "--nologo",
             "-env:UserInstallation=" + profile, "--convert-to", "xlsx:Calc MS Excel 2007 XML",
             "--outdir", out_folder, source],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240).returncode
    return 2


if __name__ == "__main__":
    sys.exit(main())
