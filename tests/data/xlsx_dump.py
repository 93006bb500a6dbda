#!/usr/bin/env python3
"""Prints what a workbook's first sheet holds, as JSON, for the export tests; with --rezip
SOURCE TARGET [MEMBER], copies a workbook (cutting MEMBER short) for the completeness check.

Reads the file as a spreadsheet program would: the zip container, the workbook's sheet list, the
sheet XML (inline and shared strings, numbers, styles), its hyperlinks and their targets. Only the
standard library is used.
"""
import json
import sys
import zipfile
import xml.etree.ElementTree as ET

NS = {
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "p": "http://schemas.openxmlformats.org/package/2006/relationships",
}
R_ID = "{%s}id" % NS["r"]


def text_of(element):
    # A string item: plain <t>, or the runs of rich text.
    return "".join(t.text or "" for t in element.iter("{%s}t" % NS["m"]))


def main(path):
    with zipfile.ZipFile(path) as z:
        bad = z.testzip()
        workbook = ET.fromstring(z.read("xl/workbook.xml"))
        sheets = [s.get("name") for s in workbook.find("m:sheets", NS)]
        rels = ET.fromstring(z.read("xl/_rels/workbook.xml.rels"))
        first_id = workbook.find("m:sheets", NS)[0].get(R_ID)
        sheet_path = "xl/" + next(r.get("Target") for r in rels if r.get("Id") == first_id)
        sheet = ET.fromstring(z.read(sheet_path))

        shared = []
        if "xl/sharedStrings.xml" in z.namelist():
            sst = ET.fromstring(z.read("xl/sharedStrings.xml"))
            shared = [text_of(si) for si in sst.findall("m:si", NS)]

        styles = ET.fromstring(z.read("xl/styles.xml"))
        fonts = styles.find("m:fonts", NS)
        bold_fonts = [f.find("m:b", NS) is not None for f in fonts]
        xfs = list(styles.find("m:cellXfs", NS))
        bold_styles = [bold_fonts[int(xf.get("fontId", "0"))] for xf in xfs]
        num_formats = {}
        formats = styles.find("m:numFmts", NS)
        if formats is not None:
            num_formats = {f.get("numFmtId"): f.get("formatCode") for f in formats}
        wrap_styles = [xf.find("m:alignment", NS) is not None and
                       xf.find("m:alignment", NS).get("wrapText") == "1" for xf in xfs]
        format_styles = [num_formats.get(xf.get("numFmtId", "0")) for xf in xfs]

        cells = {}
        for c in sheet.iter("{%s}c" % NS["m"]):
            kind = c.get("t", "n")
            value_element = c.find("m:v", NS)
            if kind == "inlineStr":
                value = text_of(c.find("m:is", NS))
            elif kind == "s":
                value = shared[int(value_element.text)]
            elif value_element is not None:
                value = value_element.text
            else:
                value = None
            if c.find("m:f", NS) is not None:
                kind = "formula"
            style = int(c.get("s", "0"))
            cells[c.get("r")] = {
                "type": kind,
                "value": value,
                "bold": bold_styles[style],
            }
            # Only where set, so cells without them compare as before.
            if wrap_styles[style]:
                cells[c.get("r")]["wrap"] = True
            if format_styles[style] is not None:
                cells[c.get("r")]["num_format"] = format_styles[style]

        links = {}
        link_list = sheet.find("m:hyperlinks", NS)
        if link_list is not None:
            sheet_rels_path = sheet_path.replace("worksheets/", "worksheets/_rels/") + ".rels"
            sheet_rels = ET.fromstring(z.read(sheet_rels_path))
            targets = {r.get("Id"): r.get("Target") for r in sheet_rels}
            for link in link_list:
                links[link.get("ref")] = targets[link.get(R_ID)]

        pane = sheet.find("m:sheetViews/m:sheetView/m:pane", NS)
        autofilter = sheet.find("m:autoFilter", NS)
        ignored = sheet.find("m:ignoredErrors/m:ignoredError", NS)
        widths = {}
        cols = sheet.find("m:cols", NS)
        if cols is not None:
            for col in cols:
                for n in range(int(col.get("min")), int(col.get("max")) + 1):
                    widths[str(n)] = float(col.get("width"))

        print(json.dumps({
            "zip_ok": bad is None,
            "sheets": sheets,
            "cells": cells,
            "links": links,
            "pane": None if pane is None else {
                "ySplit": pane.get("ySplit"), "xSplit": pane.get("xSplit"),
                "state": pane.get("state")},
            "autofilter": None if autofilter is None else autofilter.get("ref"),
            "widths": widths,
            "text_numbers_accepted": None if ignored is None or
            ignored.get("numberStoredAsText") != "1" else ignored.get("sqref"),
        }, ensure_ascii=False))


def rezip(source, target, cut_member):
    """Copies a workbook with another zip writer, cutting one member's data to half if named."""
    with zipfile.ZipFile(source) as zin, \
            zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as zout:
        for item in zin.infolist():
            data = zin.read(item.filename)
            if item.filename == cut_member:
                data = data[: len(data) // 2]
            zout.writestr(item.filename, data)


if __name__ == "__main__":
    if sys.argv[1] == "--rezip":
        rezip(sys.argv[2], sys.argv[3], sys.argv[4] if len(sys.argv) > 4 else None)
    else:
        main(sys.argv[1])
