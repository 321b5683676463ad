#!/usr/bin/python3
# Reads workbooks with other programs' readers and prints what they saw as
# JSON, so that the writer's tests can compare it with what was written.
#
#   peer_read.py openpyxl OUT.json BOOK.xlsx...   what python3-openpyxl reads
#   peer_read.py libreoffice OUT.json WORK BOOK.xlsx...
#                                                  what LibreOffice reads: one
#       headless soffice (profile and converted books in WORK) loads every
#       book through its UNO interface, reports what its sheets and cells
#       hold and what its view shows (the frozen panes exist only in a view),
#       and saves the book as .ods, which is then read back as well
#   peer_read.py zip OUT.json BOOK.xlsx...        what Python's zipfile reads
#   peer_read.py openpyxl-stream OUT.json BOOK.xlsx...
#                                                  what openpyxl's read-only
#       mode streams from each sheet: its row and cell counts, its first and
#       its last row (for books too large to hold)
#
# OUT.json holds one object per book, keyed by the book's file name without
# its extension. Numbers travel as repr() texts so that no JSON conversion
# touches them.
import json
import os
import re
import sys
import zipfile
import xml.etree.ElementTree as ET


def color(c):
    if c is None or c.type != "rgb":
        return None
    return c.rgb


def read_openpyxl(path):
    import openpyxl
    from openpyxl.utils.datetime import to_excel

    wb = openpyxl.load_workbook(path)
    out = {"sheets": [], "properties": {}}
    p = wb.properties
    out["properties"] = {
        "creator": p.creator,
        "last_modified_by": p.lastModifiedBy,
        "title": p.title,
    }
    for ws in wb.worksheets:
        sheet = {
            "name": ws.title,
            "rtl": bool(ws.sheet_view.rightToLeft),
            "freeze": ws.freeze_panes,
            "autofilter": ws.auto_filter.ref,
            "columns": {},
            "rows": {},
            "cells": {},
        }
        for letter, dim in ws.column_dimensions.items():
            if dim.width is not None and dim.customWidth:
                for index in range(dim.min or 0, (dim.max or 0) + 1):
                    sheet["columns"][column_letters(index - 1)] = {"width": repr(float(dim.width))}
        for index, dim in ws.row_dimensions.items():
            if dim.height is not None:
                sheet["rows"][str(index)] = {"height": repr(float(dim.height))}
        for row in ws.iter_rows():
            for cell in row:
                if cell.value is None and not cell.has_style:
                    continue
                v = cell.value
                entry = {"data_type": cell.data_type}
                if v is None:
                    entry["kind"] = "blank"
                elif isinstance(v, str):
                    entry["kind"] = "text"
                    entry["text"] = v
                elif hasattr(v, "isoformat"):
                    entry["kind"] = "date"
                    entry["text"] = v.isoformat()
                    entry["number"] = repr(float(to_excel(v)))
                else:
                    entry["kind"] = "number"
                    entry["number"] = repr(float(v))
                entry["number_format"] = cell.number_format
                entry["quote_prefix"] = bool(cell.quotePrefix)
                f = cell.font
                entry["font"] = {"name": f.name, "size": repr(float(f.sz)) if f.sz is not None else None,
                                 "bold": bool(f.b), "color": color(f.color)}
                fill = cell.fill
                entry["fill"] = {"pattern": fill.patternType, "color": color(fill.fgColor)}
                b = cell.border
                entry["border"] = {side: {"style": getattr(b, side).style, "color": color(getattr(b, side).color)}
                                   for side in ("left", "right", "top", "bottom")}
                a = cell.alignment
                entry["alignment"] = {"horizontal": a.horizontal, "vertical": a.vertical,
                                      "wrap": bool(a.wrap_text), "reading_order": int(a.readingOrder or 0)}
                sheet["cells"][cell.coordinate] = entry
        out["sheets"].append(sheet)
    return out


def streamed_value(v):
    if v is None:
        return None
    if isinstance(v, str):
        return {"text": v}
    if hasattr(v, "isoformat"):
        return {"date": v.isoformat()}
    return {"number": repr(float(v))}


def read_openpyxl_streaming(path):
    import openpyxl

    wb = openpyxl.load_workbook(path, read_only=True)
    out = {"sheets": []}
    try:
        for ws in wb.worksheets:
            rows = 0
            cells = 0
            first = None
            last = None
            for row in ws.iter_rows(values_only=True):
                rows += 1
                cells += sum(1 for v in row if v is not None)
                if first is None:
                    first = [streamed_value(v) for v in row]
                last = row
            out["sheets"].append({"name": ws.title, "rows": rows, "cells": cells, "first": first,
                                  "last": [streamed_value(v) for v in last] if last is not None else None})
    finally:
        wb.close()
    return out


NS = {
    "office": "urn:oasis:names:tc:opendocument:xmlns:office:1.0",
    "table": "urn:oasis:names:tc:opendocument:xmlns:table:1.0",
    "text": "urn:oasis:names:tc:opendocument:xmlns:text:1.0",
    "style": "urn:oasis:names:tc:opendocument:xmlns:style:1.0",
    "number": "urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0",
    "config": "urn:oasis:names:tc:opendocument:xmlns:config:1.0",
    "meta": "urn:oasis:names:tc:opendocument:xmlns:meta:1.0",
    "dc": "http://purl.org/dc/elements/1.1/",
}


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def column_letters(index):
    letters = ""
    index += 1
    while index:
        index, r = divmod(index - 1, 26)
        letters = chr(65 + r) + letters
    return letters


def paragraph_text(p):
    parts = [p.text or ""]
    for child in p:
        if child.tag == q("text", "s"):
            parts.append(" " * int(child.get(q("text", "c"), "1")))
        elif child.tag == q("text", "tab"):
            parts.append("\t")
        elif child.tag == q("text", "line-break"):
            parts.append("\n")
        else:
            parts.append(paragraph_text(child))
        parts.append(child.tail or "")
    return "".join(parts)


def data_style_code(style):
    """A number or date style as a format code of the spreadsheet kind."""
    if style.tag == q("number", "number-style"):
        n = style.find(q("number", "number"))
        if n is None:
            return None
        places = int(n.get(q("number", "decimal-places"), "0"))
        grouping = n.get(q("number", "grouping")) == "true"
        code = "#,##0" if grouping else "0"
        if places:
            code += "." + "0" * places
        return code
    if style.tag == q("number", "date-style"):
        parts = {"year": ("yyyy", "yy"), "month": ("mm", "m"), "day": ("dd", "d"), "hours": ("hh", "h"),
                 "minutes": ("mm", "m"), "seconds": ("ss", "s")}
        code = ""
        for child in style:
            name = child.tag.split("}")[1]
            if name == "text":
                code += child.text or ""
            elif name in parts:
                code += parts[name][0 if child.get(q("number", "style")) == "long" else 1]
        return code
    return None


def parse_range_address(address):
    # "'name'.A1:'name'.T3" or "name.A1:name.T3"
    m = re.fullmatch(r"(?:'((?:[^']|'')*)'|([^.]*))\.\$?([A-Z]+)\$?(\d+):(?:'(?:[^']|'')*'|[^.]*)\.\$?([A-Z]+)\$?(\d+)",
                     address)
    if not m:
        return None, address
    name = m.group(1).replace("''", "'") if m.group(1) is not None else m.group(2)
    return name, "%s%s:%s%s" % (m.group(3), m.group(4), m.group(5), m.group(6))


def read_ods(path):
    with zipfile.ZipFile(path) as z:
        content = ET.fromstring(z.read("content.xml"))
        styles = ET.fromstring(z.read("styles.xml"))
        settings = ET.fromstring(z.read("settings.xml"))
        meta_text = z.read("meta.xml").decode("utf-8")
    data_styles = {}
    cell_styles = {}
    table_styles = {}
    for root in (styles, content):
        for el in root.iter():
            name = el.get(q("style", "name"))
            if name is None:
                continue
            if el.tag in (q("number", "number-style"), q("number", "date-style")):
                data_styles[name] = data_style_code(el)
            elif el.tag == q("style", "style"):
                family = el.get(q("style", "family"))
                if family == "table-cell":
                    cell_styles[name] = el.get(q("style", "data-style-name"))
                elif family == "table":
                    props = el.find(q("style", "table-properties"))
                    table_styles[name] = props.get(q("style", "writing-mode")) if props is not None else None

    freezes = {}
    for m in settings.iter(q("config", "config-item-map-named")):
        if m.get(q("config", "name")) != "Tables":
            continue
        for entry in m.findall(q("config", "config-item-map-entry")):
            items = {i.get(q("config", "name")): i.text for i in entry.findall(q("config", "config-item"))}
            freezes[entry.get(q("config", "name"))] = items

    filters = {}
    for r in content.iter(q("table", "database-range")):
        if r.get(q("table", "display-filter-buttons")) != "true":
            continue
        sheet, ref = parse_range_address(r.get(q("table", "target-range-address"), ""))
        filters[sheet] = ref

    out = {"sheets": []}
    body = content.find(q("office", "body")).find(q("office", "spreadsheet"))
    for table in body.findall(q("table", "table")):
        name = table.get(q("table", "name"))
        items = freezes.get(name, {})
        frozen_rows = int(items.get("VerticalSplitPosition") or 0) if items.get("VerticalSplitMode") == "2" else 0
        frozen_cols = int(items.get("HorizontalSplitPosition") or 0) if items.get("HorizontalSplitMode") == "2" else 0
        sheet = {
            "name": name,
            "rtl": table_styles.get(table.get(q("table", "style-name"))) == "rl-tb",
            "frozen_rows": frozen_rows,
            "frozen_columns": frozen_cols,
            "autofilter": filters.get(name),
            "cells": {},
        }
        column_styles = []
        for col in table.iter(q("table", "table-column")):
            repeat = int(col.get(q("table", "number-columns-repeated"), "1"))
            column_styles.extend([col.get(q("table", "default-cell-style-name"))] * min(repeat, 200))
        row_index = 0
        for row in table.iter(q("table", "table-row")):
            repeat_rows = int(row.get(q("table", "number-rows-repeated"), "1"))
            col_index = 0
            for cell in row:
                if cell.tag not in (q("table", "table-cell"), q("table", "covered-table-cell")):
                    continue
                repeat = int(cell.get(q("table", "number-columns-repeated"), "1"))
                value_type = cell.get(q("office", "value-type"))
                if value_type is not None:
                    style = cell.get(q("table", "style-name"))
                    if style is None and col_index < len(column_styles):
                        style = column_styles[col_index]
                    entry = {
                        "type": value_type,
                        "text": "\n".join(paragraph_text(p) for p in cell.findall(q("text", "p"))),
                        "number_format": data_styles.get(cell_styles.get(style)),
                    }
                    if value_type == "float":
                        entry["value"] = cell.get(q("office", "value"))
                    elif value_type == "date":
                        value = cell.get(q("office", "date-value"))
                        entry["value"] = value if "T" in value else value + "T00:00:00"
                    for r in range(min(repeat_rows, 2)):
                        for c in range(min(repeat, 2)):
                            sheet["cells"]["%s%d" % (column_letters(col_index + c), row_index + r + 1)] = entry
                col_index += repeat
            row_index += repeat_rows
        out["sheets"].append(sheet)
    meta = ET.fromstring(meta_text)
    creator = meta.find(".//" + q("dc", "creator"))
    initial = meta.find(".//" + q("meta", "initial-creator"))
    out["meta"] = {
        "creator": creator.text if creator is not None else None,
        "initial_creator": initial.text if initial is not None else None,
        "has_path": bool(re.search(r"/home/|/Users/|\\\\|[A-Za-z]:\\\\", meta_text)),
    }
    return out


def read_with_libreoffice(out_folder, paths):
    """Loads the books in one headless LibreOffice; answers the readings by book."""
    import os
    import subprocess
    import time
    import uno
    from com.sun.star.beans import PropertyValue

    def prop(name, value):
        p = PropertyValue()
        p.Name = name
        p.Value = value
        return p

    pipe = "tovren_peer_%d" % os.getpid()
    soffice = subprocess.Popen(
        ["/usr/bin/soffice", "--headless", "--invisible", "--norestore", "--nologo", "--nodefault",
         "-env:UserInstallation=" + uno.systemPathToFileUrl(os.path.join(out_folder, "profile")),
         "--accept=pipe,name=%s;urp;" % pipe],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = {}
    try:
        local = uno.getComponentContext()
        resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
        ctx = None
        deadline = time.time() + 120
        while ctx is None:
            try:
                ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
            except Exception:
                if time.time() > deadline or soffice.poll() is not None:
                    raise RuntimeError("LibreOffice did not start")
                time.sleep(0.1)
        desktop = ctx.ServiceManager.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
        for path in paths:
            key = re.sub(r"\.[^./]*$", "", path.rsplit("/", 1)[-1])
            try:
                results[key] = read_book_with_uno(desktop, path, out_folder, key, prop)
            except Exception as e:  # reported to the test, which fails on it
                results[key] = {"error": "%s: %s" % (type(e).__name__, e)}
        try:
            desktop.terminate()
        except Exception:
            pass  # the bridge goes down with the office
        soffice.wait(timeout=60)
    finally:
        if soffice.poll() is None:
            soffice.kill()
            soffice.wait()
    return results


def read_book_with_uno(desktop, path, out_folder, key, prop):
    import uno
    doc = desktop.loadComponentFromURL(uno.systemPathToFileUrl(path), "_blank", 0,
                                       (prop("Hidden", True), prop("ReadOnly", True)))
    if doc is None:
        raise RuntimeError("LibreOffice did not load the book")
    try:
        controller = doc.getCurrentController()
        formats = doc.NumberFormats
        api = {"sheets": [], "author": doc.DocumentProperties.Author,
               "modified_by": doc.DocumentProperties.ModifiedBy}
        for index in range(doc.Sheets.Count):
            sheet = doc.Sheets.getByIndex(index)
            controller.setActiveSheet(sheet)
            cursor = sheet.createCursor()
            cursor.gotoEndOfUsedArea(False)
            last_row = cursor.RangeAddress.EndRow
            last_column = cursor.RangeAddress.EndColumn
            cells = {}
            data = sheet.getCellRangeByPosition(0, 0, last_column, last_row).getDataArray()
            for r, values in enumerate(data):
                for c, value in enumerate(values):
                    if isinstance(value, str):
                        if value == "":
                            continue
                        entry = {"kind": "text", "text": value}
                    else:
                        entry = {"kind": "number", "number": repr(float(value))}
                    # The number formats of the first rows and of the last.
                    if r < 50 or r == last_row:
                        code = formats.getByKey(sheet.getCellByPosition(c, r).NumberFormat).FormatString
                        entry["number_format"] = code
                    cells["%s%d" % (column_letters(c), r + 1)] = entry
            api["sheets"].append({
                "name": sheet.Name,
                "rtl": sheet.TableLayout == 1,  # com.sun.star.text.WritingMode2.RL_TB
                "frozen_rows": controller.getSplitRow() if controller.hasFrozenPanes() else 0,
                "frozen_columns": controller.getSplitColumn() if controller.hasFrozenPanes() else 0,
                "rows": last_row + 1,
                "cells": cells,
            })
        ods = os.path.join(out_folder, key + ".ods")
        doc.storeToURL(uno.systemPathToFileUrl(ods), (prop("FilterName", "calc8"),))
    finally:
        doc.close(True)
    return {"api": api, "ods": read_ods(ods)}


def read_zip(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        entries = []
        for info in z.infolist():
            zip64 = False
            extra = info.extra
            while len(extra) >= 4:
                header_id = int.from_bytes(extra[0:2], "little")
                size = int.from_bytes(extra[2:4], "little")
                if header_id == 1:
                    zip64 = True
                extra = extra[4 + size:]
            entries.append({"name": info.filename, "size": info.file_size, "compressed": info.compress_size,
                            "offset": info.header_offset, "descriptor": bool(info.flag_bits & 8),
                            "zip64": zip64})
        return {"bad": bad, "entries": entries}


def main():
    mode, out_path, paths = sys.argv[1], sys.argv[2], sys.argv[3:]
    if mode == "libreoffice":
        result = read_with_libreoffice(paths[0], [os.path.abspath(p) for p in paths[1:]])
        with open(out_path, "w", encoding="utf-8") as f:
            json.dump(result, f, ensure_ascii=False)
        return
    reader = {"openpyxl": read_openpyxl, "openpyxl-stream": read_openpyxl_streaming, "zip": read_zip}[mode]
    result = {}
    for path in paths:
        key = re.sub(r"\.[^./]*$", "", path.rsplit("/", 1)[-1])
        try:
            result[key] = reader(path)
        except Exception as e:  # reported to the test, which fails on it
            result[key] = {"error": "%s: %s" % (type(e).__name__, e)}
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(result, f, ensure_ascii=False)


if __name__ == "__main__":
    main()
