"""Reading .xlsx files: the native reader gives the Finder that a conversion of
openpyxl's reading gives, visits only the cells that exist, and refuses
hostile files with a ValueError naming the file and the part."""
import contextlib
import datetime
import os
import re
import resource
import subprocess
import sys
import struct
import warnings
import zipfile

import openpyxl
import pytest
from openpyxl.chart import BarChart, Reference
from openpyxl.styles import Alignment, Font
from openpyxl.utils import get_column_letter
from openpyxl.utils.datetime import CALENDAR_MAC_1904
from openpyxl.worksheet.formula import ArrayFormula

from vellox import _vellox, xlsx


def snapshot(finder):
    """Everything a Finder holds, merged ranges in a fixed order."""
    return [
        (
            s.name,
            s.sheet_state,
            sorted(s.merge_cells),
            sorted(
                (c.row, c.column, c.value, c.data_type, c.formula, c.style,
                 c.is_value_integer, c.is_value_numeric, c.is_value_bool, c.is_value_datetime, c.is_value_empty)
                for c in s.cells
            ),
        )
        for s in finder.sheets
    ]


def openpyxl_oracle(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        wb = openpyxl.load_workbook(path)
    return snapshot(xlsx.create_finder(wb))


# --------------------------------------------------------------------------
# files to read


def mixed_workbook(path, epoch=None):
    """Shared strings, numbers, booleans, dates in several formats, formulas,
    styles, merges, hidden sheets and a chart sheet, written by openpyxl."""
    wb = openpyxl.Workbook()
    if epoch is not None:
        wb.epoch = epoch
    ws = wb.active
    ws.title = "Mixed"
    ws.append(["text", "", "  spaced  ", "Ünïcødé ✓", "line\nbreak", "=not a formula"])
    ws["F1"].data_type = "s"
    ws.append([0, -7, 2**31 - 1, 2**31, -(2**40), 12345678901234567])
    ws.append([0.1, 5.0, -0.0, 1e20, 1.5e-7, 123456.789])
    ws.append([True, False])
    ws.append([datetime.datetime(2024, 2, 29, 23, 59, 58), datetime.datetime(2024, 5, 2, 8, 30, 0, 250000),
               datetime.date(1900, 1, 1), datetime.time(6, 30), datetime.timedelta(days=1, hours=2, minutes=3)])
    ws["F5"] = 45000.5
    ws["F5"].number_format = "yyyy-mm-dd hh:mm"
    ws["G5"] = 0.25
    ws["G5"].number_format = '"Week" h:mm'
    ws["H5"] = 3
    ws["H5"].number_format = '[Red]0.00'
    ws["A6"] = "=SUM(A2:B2)"
    ws["B6"] = ArrayFormula("B6:B7", "=A2:A3*2")
    ws["C6"] = "=IF(A4,\"yes\",\"no\")"
    ws["A7"] = "bold"
    ws["A7"].font = Font(bold=True)
    ws["B8"] = 42
    ws["B8"].alignment = Alignment(horizontal="center")
    ws["C8"] = 1.25
    ws["C8"].number_format = "0.000"
    ws.merge_cells("A10:C11")
    ws["A10"] = "merged title"
    ws.cell(20, 30, "far away")
    hidden = wb.create_sheet("Hidden")
    hidden.sheet_state = "hidden"
    hidden["A1"] = "secret"
    very = wb.create_sheet("Very")
    very.sheet_state = "veryHidden"
    very["B2"] = 3.5
    wb.create_sheet("Empty")
    chart = BarChart()
    chart.add_data(Reference(ws, min_col=1, min_row=2, max_row=3))
    wb.create_chartsheet("Chart").add_chart(chart)
    wb.save(path)


CT = """<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="xml" ContentType="application/xml"/>
<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>
{overrides}
</Types>"""
WS_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"
SST_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml"
STYLES_CT = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"
NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" ' \
     'xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"'
REL = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/"

CRAFTED_SHEET = f"""<?xml version="1.0" encoding="UTF-8"?>
<worksheet {NS}><dimension ref="A1:A1"/><sheetData>
<row r="1"><c r="A1" t="inlineStr"><is><t>plain inline</t></is></c>
<c r="B1" t="inlineStr"><is><r><rPr><b/></rPr><t>rich </t></r><r><t xml:space="preserve">runs </t></r><rPh sb="0" eb="1"><t>phon</t></rPh></is></c>
<c r="C1" t="str"><v>formula result text</v></c><c r="D1" t="e"><v>#N/A</v></c>
<c r="E1" t="s"><v>1</v></c><c r="F1" t="s"><v>2</v></c><c r="G1"><v></v></c><c r="H1" s="1"/></row>
<row r="2"><c r="A2"><f>B2+$C$2+C$3+Sheet2!D4+SUM(E:E)+SUM(3:4)</f><v>1</v></c>
<c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2+ $A$1  +  &quot;A1&quot;</f><v>2</v></c>
<c r="C2" s="2"><v>45292.75</v></c><c r="D2" s="3"><v>1.5</v></c><c r="E2" s="2"><v>0.5</v></c></row>
<row r="3"><c r="B3"><f t="shared" si="0"/><v>4</v></c><c><v>7</v></c><c><v>8</v></c></row>
<row><c r="B4"><f t="shared" si="0"/></c><c r="C4" t="b"><v>1</v></c><c r="D4" t="d"><v>2024-03-01T10:20:30</v></c></row>
<row r="5"><c r="A5" s="2"><v>-1</v></c><c r="B5" s="2"><v>59.5</v></c><c r="C5" s="2"><v>60</v></c>
<c r="D5" s="2"><v>2958466</v></c><c r="E5" s="3"><v>-0.5</v></c><c r="F5" s="3"><v>1.0000001</v></c>
<c r="G5" s="3"><v>123456789.25</v></c><c r="H5" s="2"><v>0.99999999999</v></c><c r="I5" s="2"><v>1e-9</v></c></row>
<row r="9"><c r="A9" t="s"><v>0</v></c><c r="B9"><v>99</v></c><c r="A10"><v>100</v></c><c r="B10" t="s"><v>0</v></c></row>
</sheetData><mergeCells count="2"><mergeCell ref="A9:B10"/><mergeCell ref="A9:B10"/></mergeCells></worksheet>"""

CRAFTED_SST = f"""<?xml version="1.0" encoding="UTF-8"?>
<sst {NS} count="3" uniqueCount="3"><si><t>first</t></si>
<si><r><t>two </t></r><r><rPr><i/></rPr><t>runs</t></r></si><si><t xml:space="preserve"> spaced &amp; escaped &lt;&gt; </t></si></sst>"""

CRAFTED_STYLES = f"""<?xml version="1.0" encoding="UTF-8"?>
<styleSheet {NS}><numFmts count="1"><numFmt numFmtId="164" formatCode="[h]:mm"/></numFmts>
<cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="2"/><xf numFmtId="22"/><xf numFmtId="164"/></cellXfs></styleSheet>"""


def crafted_parts(sheet=CRAFTED_SHEET):
    return {
        "[Content_Types].xml": CT.format(overrides="\n".join([
            f'<Override PartName="/xl/worksheets/sheet1.xml" ContentType="{WS_CT}"/>',
            f'<Override PartName="/xl/sharedStrings.xml" ContentType="{SST_CT}"/>',
            f'<Override PartName="/xl/styles.xml" ContentType="{STYLES_CT}"/>',
        ])),
        "_rels/.rels": f"""<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="{REL}officeDocument" Target="xl/workbook.xml"/></Relationships>""",
        "xl/workbook.xml": f"""<?xml version="1.0" encoding="UTF-8"?>
<workbook {NS}><sheets><sheet name="Crafted" sheetId="1" state="hidden" r:id="rId1"/></sheets></workbook>""",
        "xl/_rels/workbook.xml.rels": f"""<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Id="rId1" Type="{REL}worksheet" Target="/xl/worksheets/sheet1.xml"/>
<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/>
<Relationship Id="rId3" Type="{REL}styles" Target="styles.xml"/></Relationships>""",
        "xl/worksheets/sheet1.xml": sheet,
        "xl/sharedStrings.xml": CRAFTED_SST,
        "xl/styles.xml": CRAFTED_STYLES,
    }


def write_parts(path, parts):
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for name, text in parts.items():
            z.writestr(name, text)


def crafted_workbook(path):
    """Inline and rich strings, str/e/d cells, shared formulas, cells and rows
    without numbers, merged ranges over values, elapsed-time formats."""
    write_parts(path, crafted_parts())


def merged_sheet(cells, refs):
    """A worksheet of numbered cells at `cells` ((row, column), in row order) under merged ranges `refs`."""
    rows = {}
    for n, (r, c) in enumerate(cells):
        rows.setdefault(r, []).append(f'<c r="{get_column_letter(c)}{r}"><v>{n}</v></c>')
    data = "".join(f'<row r="{r}">{"".join(cs)}</row>' for r, cs in rows.items())
    merges = "".join(f'<mergeCell ref="{ref}"/>' for ref in refs)
    return f"""<?xml version="1.0" encoding="UTF-8"?>
<worksheet {NS}><sheetData>{data}</sheetData><mergeCells>{merges}</mergeCells></worksheet>"""


def overlapping_merges(path):
    """Nested and overlapping merged ranges, two starting at one cell, one
    starting under another: a cell is dropped when any range covers it
    other than as its first cell."""
    cells = [(1, 1), (1, 3), (1, 6), (2, 2), (2, 4), (3, 1), (4, 4), (4, 5), (6, 6), (7, 1)]
    write_parts(path, crafted_parts(sheet=merged_sheet(cells, ["A1:C3", "B2:D4", "A1:B2", "D4:E4", "F6:F6", "C1:C1"])))


def example_report(path):
    import runpy
    from pathlib import Path

    report = runpy.run_path(str(Path(__file__).resolve().parents[2] / "examples" / "report.py"))
    report["main"](["report.py", str(path)])


@pytest.mark.parametrize("make", [
    mixed_workbook,
    lambda p: mixed_workbook(p, CALENDAR_MAC_1904),
    crafted_workbook,
    overlapping_merges,
    example_report,
], ids=["mixed", "mixed-1904", "crafted", "overlapping-merges", "example-report"])
def test_native_reader_gives_what_openpyxl_gives(tmp_path, make, capsys):
    path = tmp_path / "book.xlsx"
    make(path)
    native = snapshot(xlsx.load_finder(path))
    assert native == openpyxl_oracle(path)
    assert sum(len(s[3]) for s in native) > 0


def test_crafted_cells_read_as_expected(tmp_path):
    path = tmp_path / "crafted.xlsx"
    crafted_workbook(path)
    sheet = xlsx.load_finder(path).find_sheet_by_name("Crafted")
    assert sheet.sheet_state == "hidden"
    value = {(c.row, c.column): c for c in sheet.cells}
    assert value[1, 2].value == "rich runs "              # phonetic runs are no text
    assert value[1, 5].value == "two runs"
    assert value[3, 2].formula == "=A3*2+ $A$1 + \"A1\""   # shared formula moved down one row
    assert value[4, 2].formula == "=A4*2+ $A$1 + \"A1\""
    assert (value[3, 3].value, value[3, 4].value) == ("7", "8")   # cells without a reference
    assert value[2, 3].value == "2024-01-01 18:00:00" and value[2, 3].is_value_datetime
    assert value[2, 5].value == "12:00:00"
    assert value[2, 4].value == "1 day, 12:00:00"
    assert (9, 2) not in value and (10, 1) not in value and (10, 2) not in value   # under the merged range
    assert sheet.merge_cells == [(9, 10, 1, 2)]


@pytest.mark.parametrize(("cells", "refs", "kept"), [
    # 2,000 ranges the height of the grid: the cells of row 1 are their first cells
    ([(1, c) for c in range(1, 2002)] + [(2, 1), (5, 2001), (1048576, 2000)],
     [f"{get_column_letter(c)}1:{get_column_letter(c)}1048576" for c in range(1, 2001)],
     [(1, c) for c in range(1, 2002)] + [(5, 2001)]),
    # 50,000 ranges, each given twice: kept once each
    ([(r, c) for r in range(1, 101) for c in (1, 2)],
     [f"A{r}:B{r}" for r in range(1, 50001) for _ in range(2)],
     [(r, 1) for r in range(1, 101)]),
], ids=["full-height", "many-and-repeated"])
def test_many_merged_ranges_drop_the_cells_they_cover(tmp_path, cells, refs, kept):
    path = tmp_path / "merged.xlsx"
    write_parts(path, crafted_parts(sheet=merged_sheet(cells, refs)))
    sheet = xlsx.load_finder(path).sheets[0]
    assert sorted((c.row, c.column) for c in sheet.cells) == kept
    assert len(sheet.merge_cells) == len(set(refs))


# --------------------------------------------------------------------------
# create_finder over openpyxl objects visits only the cells that exist


def test_create_finder_ignores_the_far_corner_of_an_empty_grid():
    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"] = "x"
    ws.cell(1048576, 16384)   # an empty cell at the last position of the grid
    finder = xlsx.create_finder(wb)
    assert [(c.letter, c.value) for c in finder.sheets[0].cells] == [("A1", "x")]


def test_read_only_workbook_with_a_wrong_dimension_keeps_every_cell(tmp_path):
    wb = openpyxl.Workbook()
    ws = wb.active
    for r in range(1, 21):
        ws.append([f"r{r}c{c}" for c in range(1, 4)])
    path = tmp_path / "claims-a1.xlsx"
    wb.save(path)
    # the file states A1:A1 as its dimension, as some writers do
    with zipfile.ZipFile(path) as z:
        parts = {n: z.read(n) for n in z.namelist()}
    sheet = parts["xl/worksheets/sheet1.xml"].decode()
    parts["xl/worksheets/sheet1.xml"] = re.sub(r'<dimension ref="[^"]*"', '<dimension ref="A1:A1"', sheet).encode()
    assert parts["xl/worksheets/sheet1.xml"] != sheet.encode()
    write_parts(path, parts)

    read_only = openpyxl.load_workbook(path, read_only=True)
    finder = xlsx.create_finder(read_only)
    assert len(finder.sheets[0].cells) == 60
    assert finder.sheets[0].find_cell_by_str("r20c3").letter == "C20"
    assert len(xlsx.load_finder(path).sheets[0].cells) == 60


# --------------------------------------------------------------------------
# files that are not what they claim


@contextlib.contextmanager
def address_space_limit(extra):
    """Lets the process map at most `extra` bytes more than it has mapped:
    an allocation past it fails (MemoryError) instead of taking the machine."""
    with open("/proc/self/status") as f:
        mapped = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    limit = mapped + extra
    if hard != resource.RLIM_INFINITY:
        limit = min(limit, hard)
    resource.setrlimit(resource.RLIMIT_AS, (limit, hard))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))


def patched_sizes(path, member, size):
    """Writes `size` as the uncompressed size of `member` in both headers."""
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo(member)
    struct.pack_into("<I", data, info.header_offset + 22, size)
    pos = 0
    while (pos := data.find(b"PK\x01\x02", pos)) != -1:
        name_len = struct.unpack_from("<H", data, pos + 28)[0]
        if data[pos + 46:pos + 46 + name_len].decode() == member:
            struct.pack_into("<I", data, pos + 24, size)
        pos += 4
    path.write_bytes(bytes(data))


def bomb(path):
    # 64 MiB of one byte inflated from some 64 KiB: refused before inflating
    write_parts(path, crafted_parts(sheet=CRAFTED_SHEET.replace("</worksheet>", "<!--" + "x" * (64 << 20) + "--></worksheet>")))


def lying_size(path):
    # 1 MiB declared as 1000 bytes: inflating stops at the declared size
    write_parts(path, crafted_parts(sheet=CRAFTED_SHEET.replace("</worksheet>", "<!--" + "x" * (1 << 20) + "--></worksheet>")))
    patched_sizes(path, "xl/worksheets/sheet1.xml", 1000)


def huge_declared(path):
    write_parts(path, crafted_parts())
    patched_sizes(path, "xl/worksheets/sheet1.xml", 0xFFFFFFF0)


def entity_expansion(path):
    laughs = '<?xml version="1.0"?><!DOCTYPE lolz [<!ENTITY lol "lol"><!ENTITY lol2 "&lol;&lol;&lol;&lol;">]>'
    write_parts(path, crafted_parts(sheet=CRAFTED_SHEET.replace('<?xml version="1.0" encoding="UTF-8"?>', laughs)
                                    .replace("plain inline", "&lol2;")))


def missing_part(path):
    parts = crafted_parts()
    del parts["xl/worksheets/sheet1.xml"]
    write_parts(path, parts)


def truncated(path):
    write_parts(path, crafted_parts())
    data = path.read_bytes()
    path.write_bytes(data[: len(data) // 2])


def truncated_member(path):
    # the end of the sheet's deflate stream cut away, the archive's directory intact
    write_parts(path, crafted_parts())
    data = bytearray(path.read_bytes())
    with zipfile.ZipFile(path) as z:
        info = z.getinfo("xl/worksheets/sheet1.xml")
    start = info.header_offset + 30 + len(info.filename) + len(info.extra)
    data[start + info.compress_size // 2:start + info.compress_size] = bytes(info.compress_size - info.compress_size // 2)
    path.write_bytes(bytes(data))


def huge_extent(path):
    # the whole grid as the stated extent, 16,385 cells and a 2 GiB declared
    # size (some 8 MiB of incompressible filler keeps the ratio): the stated
    # extent must not size the cell map beyond a fixed cap
    cells = "".join(f'<row r="{r}"><c r="A{r}"><v>{r}</v></c></row>' for r in range(1, 16386))
    filler = os.urandom(17 << 19).hex()
    sheet = f"""<?xml version="1.0" encoding="UTF-8"?>
<worksheet {NS}><dimension ref="A1:XFD1048576"/><sheetData>{cells}</sheetData><!--{filler}--></worksheet>"""
    write_parts(path, crafted_parts(sheet=sheet))
    patched_sizes(path, "xl/worksheets/sheet1.xml", 2 << 30)


def bad_string_index(path):
    write_parts(path, crafted_parts(sheet=CRAFTED_SHEET.replace('<c r="E1" t="s"><v>1</v></c>', '<c r="E1" t="s"><v>99</v></c>')))


def not_xml(path):
    write_parts(path, crafted_parts(sheet="<worksheet><sheetData><row><c><v>1</v></row>"))


def sheets_on_parts(path, targets, texts):
    """A workbook of one sheet per target (a relationship target), with the
    parts `texts` ({part: text}) added."""
    parts = crafted_parts()
    parts["xl/workbook.xml"] = f"""<?xml version="1.0" encoding="UTF-8"?>
<workbook {NS}><sheets>{"".join(f'<sheet name="S{i}" sheetId="{i + 1}" r:id="rS{i}"/>' for i in range(len(targets)))}</sheets></workbook>"""
    parts["xl/_rels/workbook.xml.rels"] = f"""<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
{"".join(f'<Relationship Id="rS{i}" Type="{REL}worksheet" Target="{t}"/>' for i, t in enumerate(targets))}
<Relationship Id="rId2" Type="{REL}sharedStrings" Target="sharedStrings.xml"/></Relationships>"""
    parts.update(texts)
    write_parts(path, parts)


def one_part_many_sheets(path):
    # every sheet on one part: each would parse it again
    sheets_on_parts(path, ["worksheets/sheet1.xml", "/xl/worksheets/./sheet1.xml"], {})


def split_bomb(path):
    # 5 parts of 15 MiB, each below the size the per-part ratio applies from,
    # from some 75 KiB of file: refused on the total
    payload = CRAFTED_SHEET.replace("</worksheet>", "<!--" + "x" * (15 << 20) + "--></worksheet>")
    names = [f"xl/worksheets/big{i}.xml" for i in range(5)]
    sheets_on_parts(path, ["/" + n for n in names], dict.fromkeys(names, payload))


@pytest.mark.parametrize(("make", "part", "message"), [
    (one_part_many_sheets, "xl/workbook.xml", "point to the same part xl/worksheets/sheet1.xml"),
    (split_bomb, "xl/worksheets/big", "above the limit for a file of"),
    (bomb, "xl/worksheets/sheet1.xml", "ratio above the limit"),
    (lying_size, "xl/worksheets/sheet1.xml", "inflates past its declared size"),
    (huge_declared, "xl/worksheets/sheet1.xml", "above the limit"),
    (entity_expansion, "xl/worksheets/sheet1.xml", "DOCTYPE"),
    (missing_part, "xl/worksheets/sheet1.xml", "missing"),
    (truncated, None, "truncated"),
    (truncated_member, "xl/worksheets/sheet1.xml", ""),
    (not_xml, "xl/worksheets/sheet1.xml", "XML error"),
    (huge_extent, "xl/worksheets/sheet1.xml", "fewer bytes than its declared size"),
    (bad_string_index, "xl/worksheets/sheet1.xml", "shared string index 99 is out of range"),
])
def test_hostile_files_raise_a_clean_value_error(tmp_path, make, part, message):
    path = tmp_path / "hostile.xlsx"
    make(path)
    with pytest.raises(ValueError) as info, address_space_limit(1 << 30):
        xlsx.load_finder(path)
    text = str(info.value)
    assert str(path) in text and message in text
    if part:
        assert f"part {part}" in text


SHRINKING = """
import os, random, sys, threading, time
from vellox import xlsx
path = sys.argv[1]
with open(path, "rb") as f:
    data = f.read()
random.seed(7)
stop = time.monotonic() + 1.0
while time.monotonic() < stop:
    with open(path, "wb") as f:
        f.write(data)
    cut = threading.Timer(random.uniform(0, 0.03), os.truncate, (path, len(data) // 3))
    cut.start()
    try:
        xlsx.load_finder(path)
    except ValueError:
        pass
    cut.join()
"""


def test_a_file_shortened_while_being_read_raises_no_signal(tmp_path):
    # a stored (uncompressed) sheet of some 4 MB, shortened to a third at
    # random moments of its reading, over and over: a read raises
    # ValueError or succeeds, and the interpreter lives
    path = tmp_path / "shrinking.xlsx"
    parts = crafted_parts(sheet=CRAFTED_SHEET.replace("</worksheet>", "<!--" + "x" * (4 << 20) + "--></worksheet>"))
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for name, text in parts.items():
            z.writestr(name, text)
    run = subprocess.run([sys.executable, "-c", SHRINKING, str(path)], capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stderr


@pytest.mark.parametrize(("path", "error"), [
    ("/nonexistent/book.xlsx", FileNotFoundError),
    ("/", IsADirectoryError),
])
def test_a_path_that_cannot_be_opened_raises_os_error(path, error):
    with pytest.raises(error) as info:
        _vellox._load_xlsx(path)
    assert info.value.filename == path
