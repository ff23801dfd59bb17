// The .xlsx writer: a workbook's sheets streamed as SpreadsheetML parts
// into a ZIP archive.
//
// Each sheet is written in row-major order in pieces of bounded size; the
// pieces are built and compressed on the worker pool and joined in order,
// so memory beyond the workbook stays constant. Texts are inline strings
// (no shared-string table to hold). Values, formulas, merged ranges, row
// and column layout and comments are kept; styles, hidden values and the
// cells a merged range covers (but its top-left one) are left out.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "model/structs/sheet.hpp"
#include "model/xlsx/zip_writer.hpp"

namespace vellox {

// The limits of the file format.
inline constexpr Row kMaxXlsxRow = 1048576;
inline constexpr Column kMaxXlsxColumn = 16384;
inline constexpr std::size_t kMaxXlsxCellChars = 32767;  // UTF-16 units
inline constexpr std::size_t kMaxXlsxSheetName = 31;     // UTF-16 units

// Writes the sheets to the .xlsx file `path` (replaced if it exists).
// Holds every sheet's read lock, and forks back, for the whole write, and
// each cell's and comment's lock while it is read. Throws FormatLimitError
// for what the format cannot hold (nothing is written then), FileError when
// the file cannot be written (nothing is left behind).
void write_xlsx(const std::vector<SheetRef>& sheets, const std::string& path);

// The names the sheets get in the file: characters a sheet name cannot
// hold become "_", names are cut to 31 UTF-16 units (never inside a
// surrogate pair) and stripped of apostrophes at both ends, and an empty or
// repeated (ignoring case) name gets a number.
std::vector<std::string> xlsx_sheet_titles(const std::vector<std::string>& names);

// Text as SpreadsheetML keeps it: the XML escapes, and characters XML
// cannot hold (controls but tab and line feed, carriage return, U+FFFE,
// U+FFFF) as _xHHHH_, a literal _xHHHH_ protected as _x005F_xHHHH_.
// `attribute` also escapes quotes, tabs and line feeds.
void append_xml_text(std::string& out, std::string_view text, bool attribute = false);

// The Excel serial number (1900 date system) of a date and time.
double excel_serial(const DateTime& v) noexcept;

}  // namespace vellox
