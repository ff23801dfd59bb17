"""The example report opens in a real spreadsheet program: LibreOffice renders
the .xlsx that examples/report.py writes to PDF, and the text of each page is
what a reader of the report should see (formulas computed, the hidden helper
column absent).

Needs soffice and pdftotext; `make test-ecosystem` installs them first
(tools/install-office.sh). Without them this test fails rather than skips.
"""
import re
import shutil
import subprocess
import sys
from pathlib import Path

import openpyxl
import pytest

ROOT = Path(__file__).resolve().parents[2]


def _tool(name):
    path = shutil.which(name)
    assert path, f"{name} is not installed; run tools/install-office.sh"
    return path


@pytest.fixture(scope="module")
def report(tmp_path_factory):
    out = tmp_path_factory.mktemp("report")
    target = out / "sales report.xlsx"   # a space, as a user's path may have
    run = subprocess.run([sys.executable, str(ROOT / "examples" / "report.py"), str(target)],
                         capture_output=True, text=True, check=True, timeout=120)
    assert f"wrote {target}" in run.stdout.splitlines()
    assert target.is_file()
    return target


@pytest.fixture(scope="module")
def pages(report, tmp_path_factory):
    out = tmp_path_factory.mktemp("pdf")
    # a profile of its own, so a running LibreOffice or a stale lock cannot interfere
    subprocess.run([_tool("soffice"), f"-env:UserInstallation={(out / 'profile').as_uri()}",
                    "--headless", "--norestore", "--convert-to", "pdf", "--outdir", str(out), str(report)],
                   capture_output=True, text=True, check=True, timeout=300)
    pdf = out / (report.stem + ".pdf")
    assert pdf.is_file(), "LibreOffice wrote no PDF"
    text = subprocess.run([_tool("pdftotext"), "-layout", str(pdf), "-"],
                          capture_output=True, text=True, check=True, timeout=60).stdout
    # one page per sheet; pdftotext ends every page with a form feed
    return [[" ".join(line.split()) for line in page.splitlines() if line.strip()]
            for page in text.split("\f")[:-1]]


def test_every_sheet_prints_on_a_page_of_its_own(pages):
    assert [page[0] for page in pages] == [
        "Sales by region, January to February 2024", "Monthly detail", "Notes"]


def test_summary_page_shows_computed_totals_without_the_helper_column(pages):
    assert pages[0][1:] == [
        "Region Units Revenue Share",
        "North 120 1500.5 0.4997",
        "South 80 990 0.3297",
        "West 42 512.25 0.1706",
        "Total 242 3002.75 1",
    ]
    assert not any(re.search(r"HELPER|Code", line) for page in pages for line in page)


def test_monthly_page_shows_dates_and_totals(pages):
    monthly = pages[1]
    assert monthly[1] == "Region Month Units Revenue"
    assert monthly[2].startswith("North 2024-01-01") and monthly[2].endswith("70 875.25")
    assert len(monthly) == 2 + 5 + 1
    assert monthly[-1] == "Total 242 3002.75"
    assert pages[2][1:] == ["Revenue excludes VAT.", "Shares are rounded to four places."]


def test_the_file_carries_the_layout(report):
    wb = openpyxl.load_workbook(report)
    assert wb.sheetnames == ["Summary", "Monthly", "Notes"]
    summary, monthly = wb["Summary"], wb["Monthly"]
    assert [str(r) for r in summary.merged_cells.ranges] == ["A1:D1"]
    assert [str(r) for r in monthly.merged_cells.ranges] == ["A1:D1"]
    assert summary.column_dimensions["E"].hidden and summary["E3"].value == "HELPER N-01"
    assert [summary.column_dimensions[c].width for c in "ABCD"] == [22, 10, 12, 10]
    assert summary.row_dimensions[1].height == 28
    assert [summary.cell(6, c).value for c in range(1, 5)] == ["Total", "=SUM(B3:B5)", "=SUM(C3:C5)", "=SUM(D3:D5)"]
    assert (summary["A6"].comment.text, summary["A6"].comment.author) == ("Totals and shares are formulas", "vellox example")
    assert monthly["D8"].comment.author == "Controller"
