"""Files of the native .xlsx writer open in LibreOffice: it reads a few
random workbooks (and one full of texts XML cannot hold) and saves them
again, and python-calamine reads the same sheets and values from its copies
as from the originals (formula cells aside: LibreOffice computes them).

Needs soffice (tools/install-office.sh); without it this test fails.
"""
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vellox
from vellox import xlsx

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python"))
from test_xlsx_write import calamine_view, random_book  # noqa: E402


def _odd_texts():
    book = vellox.Book()
    sheet = book.add_sheet("Texts")
    for r, text in enumerate(["a\rb", "bell\x07", "_x0041_", "\ufffe", " lead", "tab\there", "<&>\""], 1):
        sheet.cell(r, 1, "t" + text)
    return book


def test_libreoffice_reads_what_was_written(tmp_path):
    soffice = shutil.which("soffice")
    assert soffice, "soffice is not installed; run tools/install-office.sh"
    books = {f"random{seed}": random_book(seed) for seed in (1, 2, 3, 4)}
    books["texts"] = _odd_texts()
    written = [xlsx.write_xlsx(book, tmp_path / f"{name}.xlsx") for name, book in books.items()]
    out = tmp_path / "office"
    subprocess.run([soffice, f"-env:UserInstallation={(tmp_path / 'profile').as_uri()}", "--headless",
                    "--norestore", "--convert-to", "xlsx", "--outdir", str(out), *map(str, written)],
                   capture_output=True, text=True, check=True, timeout=300)
    for name, book in books.items():
        ours = calamine_view(tmp_path / f"{name}.xlsx")
        theirs = calamine_view(out / f"{name}.xlsx")
        formulas = [{(c.row - 1, c.column - 1) for c in sheet.cells if c.is_formula} for sheet in book.sheets]
        assert [s[:2] for s in theirs] == [s[:2] for s in ours], name
        for (_, _, cells), (_, _, copied), skip in zip(ours, theirs, formulas):
            assert {k: v for k, v in copied.items() if k not in skip} == \
                   {k: v for k, v in cells.items() if k not in skip}, name
