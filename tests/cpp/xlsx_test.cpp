// The .xlsx writer's text escapes, date serials, sheet titles and the
// sheet XML it streams, compared as exact texts.
#include <gtest/gtest.h>

#include <zlib.h>
#include <ostream>

#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "model/structs/sheet.hpp"
#include "model/xlsx/xlsx_writer.hpp"
#include "param_names.hpp"

using namespace vellox;

// One escape case: the input text, whether it is written as an attribute value rather than element
// text, and the exact stored form expected.
struct EscapeCase {
    const char* text;
    bool attribute;
    const char* stored;
};

// the case as gtest shows it in a failure: its text, not its bytes
void PrintTo(const EscapeCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class Escape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(Escape, StoredForm) {
    const EscapeCase& c = GetParam();
    std::string out;
    // append_xml_text appends to `out`, so starting from an empty string leaves exactly the
    // escaped form of the case's text.
    append_xml_text(out, c.text, c.attribute);
    EXPECT_EQ(out, c.stored) << c.text;
}

// The expected forms show these rules. Element text escapes only <, > and &. Attributes also
// escape quotes, tabs and newlines as entities. A carriage return and other control bytes become
// _xHHHH_. A well-formed _xHHHH_ already in the text, in either hex case, has its underscore
// escaped as _x005F_, while a malformed one stays as is. The sequences that come out as _xFFFE_
// and _xFFFF_ are escaped, but the one kept after them and a lone 0xEF byte pass through
// unchanged.
INSTANTIATE_TEST_SUITE_P(
    Xlsx, Escape,
    ::testing::Values(EscapeCase{"plain", false, "plain"}, EscapeCase{"a<b>&c\"d", false, "a&lt;b&gt;&amp;c\"d"},
                      EscapeCase{"a\"b\tc\nd", true, "a&quot;b&#9;c&#10;d"},
                      EscapeCase{"tab\tand\nline", false, "tab\tand\nline"}, EscapeCase{"cr\r", false, "cr_x000D_"},
                      EscapeCase{"\x01\x1f", false, "_x0001__x001F_"}, EscapeCase{"_x0041_", false, "_x005F_x0041_"},
                      EscapeCase{"_x004g_ _x00", false, "_x004g_ _x00"},
                      EscapeCase{"_xabcd__xABCD_", false, "_x005F_xabcd__x005F_xABCD_"},
                      EscapeCase{"\xEF\xBF\xBE|\xEF\xBF\xBF|\xEF\xBF\xBD", false, "_xFFFE_|_xFFFF_|\xEF\xBF\xBD"},
                      EscapeCase{"\xEF", false, "\xEF"}),
    cases::Names<&EscapeCase::text>());

TEST(Xlsx, ExcelSerials) {
    EXPECT_DOUBLE_EQ(excel_serial(DateTime{1900, 1, 1, 0, 0, 0, 0}), 1.0);
    // 28 February gives 59 and 1 March gives 61, so serial 60 is left to a day that does not
    // exist.
    EXPECT_DOUBLE_EQ(excel_serial(DateTime{1900, 2, 28, 0, 0, 0, 0}), 59.0);
    EXPECT_DOUBLE_EQ(excel_serial(DateTime{1900, 3, 1, 0, 0, 0, 0}), 61.0);  // after the 29 February that never was
    // Noon adds half a day to the date's serial.
    EXPECT_DOUBLE_EQ(excel_serial(DateTime{2024, 2, 29, 12, 0, 0, 0}), 45351.5);
    // 30 December 1899 is serial 0, so only the time of day remains: 6 h and 0.5 s is 21600.5 s,
    // divided by 86400 s per day.
    EXPECT_DOUBLE_EQ(excel_serial(DateTime{1899, 12, 30, 6, 0, 0, 500000000}), (6 * 3600 + 0.5) / 86400);
}

TEST(Xlsx, SheetTitles) {
    // "/" becomes "_". "A_B" then clashes with "a_b" regardless of case and gets " (2)". Empty
    // names become "Sheet" and then "Sheet (2)". The surrounding quotes of "'q'" are dropped.
    EXPECT_EQ(xlsx_sheet_titles({"a/b", "A_B", "", "", "'q'"}),
              (std::vector<std::string>{"a_b", "A_B (2)", "Sheet", "Sheet (2)", "q"}));
    // The case-insensitive clash check covers letters beyond ASCII too, here Ä/ä and Ю/ю.
    EXPECT_EQ(xlsx_sheet_titles({"Ärger", "äRGER", "Юг", "юг"}),
              (std::vector<std::string>{"Ärger", "äRGER (2)", "Юг", "юг (2)"}));
    // A 40-character name is cut to 31 characters. Its duplicate is cut to 27 so that, with " (2)"
    // appended, it is again 31 long.
    std::string long_name(40, 'x');
    EXPECT_EQ(xlsx_sheet_titles({long_name, long_name}),
              (std::vector<std::string>{std::string(31, 'x'), std::string(27, 'x') + " (2)"}));
}

namespace {

// The uncompressed bytes of the entry `name` of a ZIP file written by
// ZipWriter (its local headers carry the sizes).
std::string entry(const std::string& zip, const std::string& name) {
    std::size_t at = 0;
    // ZIP fields are little-endian; u16 and u32 read them at byte offset p.
    auto u16 = [&](std::size_t p) { return unsigned(uint8_t(zip[p])) | unsigned(uint8_t(zip[p + 1])) << 8; };
    auto u32 = [&](std::size_t p) { return u16(p) | u16(p + 2) << 16; };
    // 0x04034b50 is the ZIP local file header signature; the walk ends at the first record
    // carrying any other signature.
    while (u32(at) == 0x04034b50) {
        // Local header fields: CRC-32 at offset 14, compressed size at 18, uncompressed size at
        // 22, name length at 26. The fixed part is 30 bytes, and the data is taken to start right
        // after the name.
        std::size_t packed = u32(at + 18), raw = u32(at + 22), n = u16(at + 26);
        std::string entry_name = zip.substr(at + 30, n);
        std::size_t data = at + 30 + n;
        if (entry_name == name) {
            std::string out(raw, '\0');
            z_stream z{};
            // Negative window bits select raw deflate with no zlib wrapper, which is how ZIP
            // stores deflated data.
            inflateInit2(&z, -15);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = static_cast<uInt>(packed);
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(raw);
            // The output buffer is exactly `raw` bytes, so one Z_FINISH call must consume the
            // whole stream and report Z_STREAM_END.
            int rc = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            EXPECT_EQ(rc, Z_STREAM_END);
            // The inflated bytes must match the CRC-32 the header recorded.
            EXPECT_EQ(crc32(0, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(raw)), u32(at + 14));
            return out;
        }
        // Skips the compressed data to reach the next local header.
        at = data + packed;
    }
    // A text that can never equal expected XML, so a lost entry fails the comparison readably.
    return "(missing)";
}

}  // namespace

TEST(Xlsx, SheetXml) {
    auto sheet = make_ref<SheetRecord>("S", "visible");
    sheet->cell({1, 1}, CellValue::text(" a&b "));
    sheet->cell({1, 2}, CellValue::integer(-7));
    sheet->cell({1, 4}, CellValue::number(2.0));
    sheet->cell({2, 1}, CellValue::boolean(true));
    // The formula is stored with its leading "=" and written without it.
    sheet->cell({2, 2}, CellValue::number(0.1))->set_formula("=SUM(A1)");
    sheet->cell({2, 3}, CellValue::integer(9));  // covered by the merged range
    sheet->cell({3, 1}, std::nullopt);           // no value
    sheet->set_row_height(4, 30);
    sheet->set_column_hidden(2, true);
    // Merges B2:C2; the cell at {2, 3}, C2, lies inside this range.
    sheet->add_merge({2, 2, 2, 3});
    std::string path = testing::TempDir() + "/xlsx_test.xlsx";
    // The workbook is written to a temporary file, read back whole in binary, and the file is
    // removed before any check runs.
    write_xlsx({sheet}, path);
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::remove(path.c_str());
    std::string xml = entry(bytes.str(), "xl/worksheets/sheet1.xml");
    std::string data = xml.substr(xml.find("<sheetData>"));
    // B1 carries no r because it directly follows A1, while D1 does because C1 is absent. The
    // integer cell has no t. The number is written as "2.0". The boolean uses t="b" and the value
    // 1. B2 holds only its formula and not its value. C2, covered by the merge, is not written.
    // Row 3, whose only cell has no value, is left out. Row 4 appears only for its height. The
    // text with outer spaces carries xml:space="preserve".
    EXPECT_EQ(data,
              "<sheetData><row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\"> a&amp;b </t></is></c>"
              "<c><v>-7</v></c><c r=\"D1\"><v>2.0</v></c></row>"
              "<row r=\"2\"><c r=\"A2\" t=\"b\"><v>1</v></c><c><f>SUM(A1)</f></c></row>"
              "<row r=\"4\" ht=\"30\" customHeight=\"1\"/></sheetData>"
              "<mergeCells count=\"1\"><mergeCell ref=\"B2:C2\"/></mergeCells></worksheet>");
    // The dimension reaches row 3, where the valueless cell sits, but not row 4, which holds only
    // a height.
    EXPECT_NE(xml.find("<dimension ref=\"A1:D3\"/>"), std::string::npos);
    // The hidden column is also written with width 22.5 and customWidth.
    EXPECT_NE(xml.find("<cols><col min=\"2\" max=\"2\" width=\"22.5\" customWidth=\"1\" hidden=\"1\"/></cols>"),
              std::string::npos);
}
