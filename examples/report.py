"""A sales report built with vellox and written to an .xlsx file.

Run it with `make example`, or `python examples/report.py [OUTPUT.xlsx]`; it
prints where it wrote the file. Needs openpyxl (the `xlsx` extra).

The report is a Service subclass: `summary_0` fills the workbook from the rows
it is given, `_fmt_0` lays it out (merged titles, column widths, a hidden
helper column), and `vellox.xlsx.write_xlsx` turns the document into a file.
"""

from __future__ import annotations

import datetime
import sys
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import vellox
from vellox import xlsx

DEFAULT_OUTPUT = Path(__file__).resolve().parent.parent / "build" / "example" / "sales-report.xlsx"


@dataclass(frozen=True)
class Sale:
    region: str
    code: str
    month: datetime.datetime
    units: int
    revenue: float


SALES = [
    Sale("North", "N-01", datetime.datetime(2024, 1, 1), 70, 875.25),
    Sale("North", "N-01", datetime.datetime(2024, 2, 1), 50, 625.25),
    Sale("South", "S-02", datetime.datetime(2024, 1, 1), 30, 371.25),
    Sale("South", "S-02", datetime.datetime(2024, 2, 1), 50, 618.75),
    Sale("West", "W-03", datetime.datetime(2024, 1, 1), 42, 512.25),
]


class SalesReport(vellox.Service):
    """Fills its own workbook with a summary by region, the monthly detail and
    a page of notes."""

    def summary_0(self, sheets: list[vellox.Sheet], /, **kwargs: Any) -> list[vellox.Sheet]:
        sales: list[Sale] = kwargs["sales"]
        sheets.append(self._summary(sales))
        sheets.append(self._monthly(sales))
        sheets.append(self._notes())
        return sheets

    def _fmt_0(self, **kwargs: Any) -> None:
        widths: dict[str, list[float]] = kwargs["widths"]
        for sheet in self._sheets:
            for col, width in enumerate(widths.get(sheet.name, []), start=1):
                sheet.set_width_column(col, width)
            sheet.set_height_row(1, 28.0)
        summary = self._get_sheet_name("Summary")
        assert summary is not None
        # column E holds the region codes the totals were keyed by; kept for
        # whoever audits the file, hidden from the reader
        summary.set_hidden_column(5, True)

    def _summary(self, sales: list[Sale]) -> vellox.Sheet:
        sheet = self._add_sheet("Summary")
        sheet.cell(1, 1, "Sales by region, January to February 2024")
        sheet.add_merge_cells(1, 1, 1, 4)
        sheet.add_comment(1, 1, "Figures from the order book, in euros", "Sales office")
        for col, title in enumerate(["Region", "Units", "Revenue", "Share", "Code"], start=1):
            sheet.cell(2, col, title)
        regions: dict[str, tuple[str, int, float]] = {}
        for s in sales:
            code, units, revenue = regions.get(s.region, (s.code, 0, 0.0))
            regions[s.region] = (code, units + s.units, revenue + s.revenue)
        first = 3
        total = first + len(regions)
        for row, (region, (code, units, revenue)) in enumerate(regions.items(), start=first):
            sheet.cell(row, 1, region)
            sheet.cell(row, 2).set_value_integer(units)
            sheet.cell(row, 3).set_value_number(revenue)
            sheet.cell(row, 4).formula = f"=ROUND(C{row}/C${total},4)"
            sheet.cell(row, 5, f"HELPER {code}")
        sheet.cell(total, 1, "Total")
        for letter, col in (("B", 2), ("C", 3), ("D", 4)):
            sheet.cell(total, col).formula = f"=SUM({letter}{first}:{letter}{total - 1})"
        sheet.add_comment(total, 1, "Totals and shares are formulas", "vellox example")
        return sheet

    def _monthly(self, sales: list[Sale]) -> vellox.Sheet:
        sheet = self._add_sheet("Monthly")
        sheet.cell(1, 1, "Monthly detail")
        sheet.add_merge_cells(1, 1, 1, 4)
        for col, title in enumerate(["Region", "Month", "Units", "Revenue"], start=1):
            sheet.cell(2, col, title)
        row = 3
        for s in sales:
            sheet.cell(row, 1, s.region)
            sheet.cell(row, 2).set_value_datetime(s.month)
            sheet.cell(row, 3).set_value_integer(s.units)
            sheet.cell(row, 4).set_value_number(s.revenue)
            row += 1
        sheet.cell(row, 1, "Total")
        sheet.cell(row, 3).formula = f"=SUM(C3:C{row - 1})"
        sheet.cell(row, 4).formula = f"=SUM(D3:D{row - 1})"
        sheet.add_comment(row, 4, "Must equal the revenue total of the summary", "Controller")
        return sheet

    def _notes(self) -> vellox.Sheet:
        sheet = self._add_sheet("Notes")
        sheet.cell(1, 1, "Notes")
        sheet.cell(2, 1, "Revenue excludes VAT.")
        sheet.cell(3, 1, "Shares are rounded to four places.")
        return sheet


def main(argv: list[str]) -> int:
    output = Path(argv[1]) if len(argv) > 1 else DEFAULT_OUTPUT
    output.parent.mkdir(parents=True, exist_ok=True)

    report = SalesReport(conn_db=None)
    report.summary_0([], sales=SALES)
    report._fmt_0(widths={"Summary": [22, 10, 12, 10, 14], "Monthly": [14, 20, 10, 12], "Notes": [40]})

    summary = report._get_sheet_name("Summary")
    assert summary is not None
    total = summary.find_cell_by_regex(r"^total$")
    assert total is not None
    print(repr(report))
    print("totals row:", total.row)
    print("wrote", xlsx.write_xlsx(report, output))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
