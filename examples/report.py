"""A small sales report built with vellox, printed as its JSON document.

Run it with `make example`.
"""

import vellox


class SalesReport(vellox.Service):
    """A report service: fills its own workbook from rows it is given."""

    def summary_0(self, sheets, /, **kwargs):
        rows = kwargs.get("rows", [])
        sheet = self._add_sheet("Summary")
        sheet.cell(1, 1, "Sales by region")
        sheet.add_merge_cells(1, 1, 1, 3)
        sheet.set_height_row(1, 30.0)
        for col, title in enumerate(["Region", "Units", "Revenue"], start=1):
            sheet.cell(2, col, title)
            sheet.set_width_column(col, 18.0)
        for r, (region, units, revenue) in enumerate(rows, start=3):
            sheet.cell(r, 1, region)
            sheet.cell(r, 2, str(units))
            sheet.cell(r, 3, f"{revenue:.2f}")
        total_row = len(rows) + 3
        sheet.cell(total_row, 1, "Total")
        for col, letter in ((2, "B"), (3, "C")):
            cell = sheet.cell(total_row, col)
            cell.formula = f"=SUM({letter}3:{letter}{total_row - 1})"
        sheet.add_comment(total_row, 1, "Totals are formulas", "vellox example")
        sheets.append(sheet)
        return sheets


def main():
    report = SalesReport(conn_db=None)
    report.summary_0([], rows=[("North", 120, 1500.5), ("South", 80, 990.0), ("West", 42, 512.25)])
    # a copy of the summary shares its cells; hide its helper column
    copy = report._copy_sheet(report._get_sheet_name("Summary"))
    copy.set_hidden_column(3, True)

    summary = report._get_sheet_index(0)
    found = summary.find_cell_by_regex(r"^tot")
    print(repr(report))
    print("found:", found, "=", found.value)
    print(report.to_json())


if __name__ == "__main__":
    main()
