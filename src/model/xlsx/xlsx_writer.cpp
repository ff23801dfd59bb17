// The .xlsx writer: one emitter per SpreadsheetML element, the sheet stream
// built in pieces on the worker pool, and the package parts around it.
#include "model/xlsx/xlsx_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/sync/pool.hpp"
#include "model/utils/a1.hpp"
#include "model/utils/put.hpp"
#include "model/utils/text.hpp"

namespace vellox {

namespace {

// ---------------------------------------------------------------------------
// output buffer

// A byte buffer written through a cursor: callers ask for room once and
// write a whole element without further checks.
class Sink {
public:
    char* room(std::size_t n) {
        if (static_cast<std::size_t>(cap_ - len_) < n) grow(n);
        return data_.get() + len_;
    }
    void done(char* p) noexcept { len_ = static_cast<std::size_t>(p - data_.get()); }
    void append(const char* p, std::size_t n) {
        char* at = room(n);
        std::memcpy(at, p, n);
        len_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    const char* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return len_; }
    void clear() noexcept { len_ = 0; }

private:
    void grow(std::size_t n) {
        std::size_t cap = std::max(cap_ * 2, len_ + n + 4096);
        std::unique_ptr<char[]> d(new char[cap]);
        if (len_) std::memcpy(d.get(), data_.get(), len_);
        data_ = std::move(d);
        cap_ = cap;
    }
    std::unique_ptr<char[]> data_;
    std::size_t len_ = 0;
    std::size_t cap_ = 0;
};

// Shortest round-trip digits; xsd:double reads the exponent form too.
char* real(char* p, double v) noexcept { return std::to_chars(p, p + 32, v).ptr; }

// The same, with ".0" on a whole number, so that readers that tell integers
// from decimals by the text read a decimal back.
char* decimal(char* p, double v) {
    char* start = p;
    // most report decimals have a few places: the document's own short form
    // is the shortest text for them and cheaper than the general search
    std::string shortened;
    if (append_short_decimal(shortened, v)) {
        p = std::copy(shortened.begin(), shortened.end(), p);
    } else {
        p = real(p, v);
    }
    if (std::find_if(start, p, [](char ch) { return ch == '.' || ch == 'e'; }) == p) p = put(p, ".0");
    return p;
}

std::string real_text(double v) {
    char b[32];
    return std::string(b, real(b, v));
}

// The letters of every column of the grid, made once.
struct ColumnNames {
    char letters[kMaxXlsxColumn + 1][4];
    uint8_t length[kMaxXlsxColumn + 1];
    ColumnNames() {
        for (uint32_t c = 0; c <= kMaxXlsxColumn; ++c) {
            std::string s = column_letters(static_cast<Column>(c));
            std::memcpy(letters[c], s.data(), s.size());
            length[c] = static_cast<uint8_t>(s.size());
        }
    }
};
const ColumnNames& column_names() {
    static const ColumnNames names;
    return names;
}

char* cell_ref(char* p, Row row, Column col) noexcept {
    const ColumnNames& n = column_names();
    std::memcpy(p, n.letters[col], 4);
    return put_int(p + n.length[col], row);
}

std::string ref_text(Row row, Column col) {
    char b[16];
    return std::string(b, cell_ref(b, row, col));
}

// ---------------------------------------------------------------------------
// text

// Bytes that the text escaper must look at.
struct EscapeTable {
    bool special[256] = {};
    EscapeTable() {
        for (int c = 0; c < 0x20; ++c) special[c] = true;
        for (unsigned char c : std::string_view("&<>\"_\xEF")) special[c] = true;
    }
};
const EscapeTable kEscape;

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "_xHHHH_" at the start of `s`.
bool escape_form_at(const char* s, std::size_t n) noexcept {
    return n >= 7 && s[1] == 'x' && is_hex(s[2]) && is_hex(s[3]) && is_hex(s[4]) && is_hex(s[5]) && s[6] == '_';
}

// Number of UTF-16 units of UTF-8 text.
std::size_t utf16_length(std::string_view s) noexcept {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) ++n;       // a lead byte: one unit
        if ((c & 0xF8) == 0xF0) ++n;       // four-byte sequence: a surrogate pair
    }
    return n;
}

}  // namespace

void append_xml_text(std::string& out, std::string_view text, bool attribute) {
    static constexpr char hex[] = "0123456789ABCDEF";
    const char* p = text.data();
    const std::size_t n = text.size();
    std::size_t run = 0;
    for (std::size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(p[i]);
        if (!kEscape.special[c]) continue;
        std::string_view rep;
        char code[7] = {'_', 'x', '0', '0', hex[c >> 4], hex[c & 0xF], '_'};
        switch (c) {
            case '&': rep = "&amp;"; break;
            case '<': rep = "&lt;"; break;
            case '>': rep = "&gt;"; break;
            case '"':
                if (!attribute) continue;
                rep = "&quot;";
                break;
            case '\t':
                if (!attribute) continue;
                rep = "&#9;";
                break;
            case '\n':
                if (!attribute) continue;
                rep = "&#10;";
                break;
            case '_':
                if (!escape_form_at(p + i, n - i)) continue;
                rep = "_x005F";  // the "_" itself; "_xHHHH_" follows as it is
                break;
            case 0xEF: {
                // U+FFFE and U+FFFF are no XML characters
                if (i + 2 >= n || static_cast<unsigned char>(p[i + 1]) != 0xBF) continue;
                auto last = static_cast<unsigned char>(p[i + 2]);
                if (last != 0xBE && last != 0xBF) continue;
                out.append(p + run, i - run);
                out += last == 0xBE ? "_xFFFE_" : "_xFFFF_";
                i += 2;
                run = i + 1;
                continue;
            }
            default: rep = std::string_view(code, 7);  // a control character
        }
        out.append(p + run, i - run);
        out += rep;
        run = i + 1;
        if (c == '_') run = i;  // keep the underscore itself after "_x005F"
    }
    out.append(p + run, n - run);
}

namespace {

// The escaper writing into a Sink.
void put_text(Sink& out, std::string_view text) {
    // plain text, the usual case, is copied at once
    bool plain = true;
    for (unsigned char c : text)
        if (kEscape.special[c] && c != '\t' && c != '\n' && c != '"') {
            plain = false;
            break;
        }
    if (plain) {
        out.append(text);
        return;
    }
    thread_local std::string buf;
    buf.clear();
    append_xml_text(buf, text);
    out.append(buf);
}

std::string attr_text(std::string_view text) {
    std::string s;
    append_xml_text(s, text, true);
    return s;
}

// ---------------------------------------------------------------------------
// dates

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

double excel_serial(const DateTime& v) noexcept {
    // the 1900 date system counts a 29 February 1900 that never was
    int64_t days = days_from_civil(v.year, v.month, v.day) - days_from_civil(1899, 12, 30);
    if (days > 0 && days <= 60) days -= 1;
    uint32_t micro = std::min<uint32_t>(v.nanosecond, 999999999) / 1000;
    double seconds = static_cast<double>(v.hour * 3600 + v.minute * 60 + v.second) + static_cast<double>(micro) / 1e6;
    return static_cast<double>(days) + seconds / 86400.0;
}

// ---------------------------------------------------------------------------
// sheet names

namespace {

std::u32string decode(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
        for (int k = 1; k < len && i + static_cast<std::size_t>(k) < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3F);
        out += cp;
        i += static_cast<std::size_t>(len);
    }
    return out;
}

std::string encode(std::u32string_view s) {
    std::string out;
    for (char32_t c : s) append_utf8(out, c);
    return out;
}

// Lower case of the letters of the Latin, Greek and Cyrillic alphabets, for
// telling apart names that spreadsheet programs hold to be the same.
char32_t fold(char32_t c) noexcept {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c | 1;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c + (c & 1);
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
    if (c >= 0x410 && c <= 0x42F) return c + 32;
    if (c >= 0x400 && c <= 0x40F) return c + 80;
    return c;
}

std::u32string folded(std::u32string s) {
    for (char32_t& c : s) c = fold(c);
    return s;
}

struct U32Hash {
    std::size_t operator()(const std::u32string& s) const noexcept {
        std::size_t h = 1469598103934665603ull;
        for (char32_t c : s) h = (h ^ c) * 1099511628211ull;
        return h;
    }
};

// The longest start of `s` that takes at most `units` UTF-16 units; a
// character beyond the basic plane takes two and is never split.
std::u32string utf16_prefix(const std::u32string& s, std::size_t units) {
    std::size_t n = 0, used = 0;
    for (; n < s.size(); ++n) {
        std::size_t w = s[n] >= 0x10000 ? 2 : 1;
        if (used + w > units) break;
        used += w;
    }
    return s.substr(0, n);
}

}  // namespace

std::vector<std::string> xlsx_sheet_titles(const std::vector<std::string>& names) {
    constexpr std::size_t kMax = kMaxXlsxSheetName;
    std::vector<std::string> titles;
    std::unordered_map<std::u32string, bool, U32Hash> used;
    for (const std::string& name : names) {
        std::u32string t = decode(name);
        for (char32_t& c : t)
            if (std::u32string_view(U"\\/*?:[]").find(c) != std::u32string_view::npos) c = U'_';
        t = utf16_prefix(t, kMax);
        std::size_t a = t.find_first_not_of(U'\'');
        t = a == std::u32string::npos ? std::u32string() : t.substr(a, t.find_last_not_of(U'\'') - a + 1);
        if (t.empty()) t = U"Sheet";
        std::u32string base = t;
        for (int n = 2; used.count(folded(t)); ++n) {
            std::string digits = " (" + std::to_string(n) + ")";
            std::u32string suffix(digits.begin(), digits.end());
            t = utf16_prefix(base, kMax - std::min(kMax, suffix.size())) + suffix;
        }
        used.emplace(folded(t), true);
        titles.push_back(encode(t));
    }
    return titles;
}

// ---------------------------------------------------------------------------
// the plan of a sheet: what is checked and gathered before anything is written

namespace {

const char* grid_text() { return "(rows 1 to 1048576, columns 1 to 16384)"; }

[[noreturn]] void outside_grid(const char* what, uint64_t row, int64_t column) {
    throw FormatLimitError(std::string(what) + " at row " + std::to_string(row) + ", column " + std::to_string(column) +
                           " lies outside a spreadsheet's grid " + grid_text());
}

void check_position(const char* what, uint64_t row, int64_t column) {
    if (row < 1 || row > kMaxXlsxRow || column < 1 || column > kMaxXlsxColumn) outside_grid(what, row, column);
}

bool in_grid(Row row, Column col) noexcept {
    return row >= 1 && row <= kMaxXlsxRow && col >= 1 && col <= kMaxXlsxColumn;
}

// True when the cell's number has a place in the file (a number that is
// not finite has none: the document form holds it as null).
bool usable_number(const CellValue& v) noexcept {
    return v.kind() != ValueKind::Number || std::isfinite(v.as_number());
}

// A cell is written when it has a formula under the code "f", or a value.
bool written(const CellRecord& c) noexcept {
    if (c.is_formula()) return true;
    return c.value().kind() != ValueKind::Empty && usable_number(c.value());
}

struct CommentGroup {
    Row row;
    Column column;
    std::string text;
    std::vector<std::string> authors;
};

struct SheetPlan {
    const SheetRecord* sheet;
    std::string title;
    std::string state;  // "visible", "hidden" or "veryHidden"
    std::vector<const RowDimension*> rows;     // ascending
    std::vector<const ColumnDimension*> columns;  // ascending
    std::vector<MergedRange> merges;           // bounds ordered, in the given order, none overlapping
    std::vector<MergedRange> merges_by_row;    // the same, by first row
    std::vector<CommentGroup> comments;        // row-major
    std::vector<std::size_t> bounds;           // piece boundaries in the row-major cell order
    Row min_row = 0, max_row = 0;
    Column min_col = 0, max_col = 0;
};

bool covered(const std::vector<MergedRange>& merges, Row r, Column c) noexcept {
    for (const MergedRange& m : merges)
        if (r >= m.start_row && r <= m.end_row && c >= m.start_col && c <= m.end_col &&
            !(r == m.start_row && c == m.start_col))
            return true;
    return false;
}

std::string state_of(const SheetRecord& s) {
    std::string lower;
    for (char c : s.state_locked()) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    for (const char* known : {"visible", "hidden", "veryHidden"}) {
        std::string k(known);
        std::string kl;
        for (char c : k) kl += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (lower == kl) return k;
    }
    std::string quoted_name = "'" + s.name_locked() + "'";
    throw FormatLimitError("sheet " + quoted_name + ": state '" + s.state_locked() +
                           "' is none of 'visible', 'hidden' and 'veryHidden'");
}

// Which of the ranges (bounds in order) are kept: taken in reading order of
// their top-left cells, one that overlaps a range kept before it is not.
// A sweep down the rows: the kept ranges over the current row cannot
// overlap, so their column spans are disjoint and one ordered lookup tells
// whether a new range meets any of them. O(n log n).
std::vector<bool> non_overlapping(const std::vector<MergedRange>& ranges) {
    std::vector<std::size_t> order(ranges.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const MergedRange &x = ranges[a], &y = ranges[b];
        if (x.start_row != y.start_row) return x.start_row < y.start_row;
        if (x.start_col != y.start_col) return x.start_col < y.start_col;
        return a < b;
    });
    std::vector<bool> kept(ranges.size(), false);
    std::map<Column, std::size_t> over_row;  // first column -> kept range over the current row
    // the kept ranges by last row, to leave the sweep when it passes them
    std::priority_queue<std::pair<Row, Column>, std::vector<std::pair<Row, Column>>, std::greater<>> ends;
    for (std::size_t i : order) {
        const MergedRange& r = ranges[i];
        while (!ends.empty() && ends.top().first < r.start_row) {
            over_row.erase(ends.top().second);
            ends.pop();
        }
        auto after = over_row.upper_bound(r.end_col);
        if (after != over_row.begin() && ranges[std::prev(after)->second].end_col >= r.start_col) continue;
        kept[i] = true;
        over_row.emplace(r.start_col, i);
        ends.emplace(r.end_row, r.start_col);
    }
    return kept;
}

// Cells in one piece of a sheet: about this many, cut at a row's end.
constexpr std::size_t kPieceCells = 16384;

SheetPlan plan_sheet(const SheetRecord& s, std::string title) {
    SheetPlan plan;
    plan.sheet = &s;
    plan.state = state_of(s);
    if (utf16_length(title) > kMaxXlsxSheetName)
        throw FormatLimitError("sheet '" + s.name_locked() + "': the name '" + title +
                               "' is longer than the 31 characters a spreadsheet sheet name can have");
    plan.title = std::move(title);

    // cells: positions, the used range and the piece boundaries
    OrderedCells cells = s.ordered_locked();
    bool first = true;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const CellMap::Slot& slot = cells[i];
        if (!in_grid(slot.row, slot.column)) {
            const CellRecord& rec = *slot.record();
            ReadGuard g(rec.lock);
            if (written(rec)) outside_grid("a cell", slot.row, slot.column);
            continue;
        }
        if (first) {
            plan.min_row = plan.max_row = slot.row;
            plan.min_col = plan.max_col = slot.column;
            first = false;
        }
        plan.max_row = slot.row;
        plan.min_col = std::min(plan.min_col, slot.column);
        plan.max_col = std::max(plan.max_col, slot.column);
    }
    plan.bounds.push_back(0);
    for (std::size_t at = kPieceCells; at < cells.size(); at += kPieceCells) {
        std::size_t b = std::max(at, plan.bounds.back());
        while (b < cells.size() && cells[b].row == cells[b - 1].row) ++b;
        if (b >= cells.size()) break;
        if (b > plan.bounds.back()) plan.bounds.push_back(b);
        at = b;
    }
    plan.bounds.push_back(cells.size());

    // merged ranges, bounds in order; a range that overlaps one before it
    // in reading order (by top-left cell, then as given) is left out, as a
    // spreadsheet program would have to when it opens the file
    std::vector<MergedRange> given;
    for (const MergedRange& m : s.merges_locked()) {
        MergedRange r{std::min(m.start_row, m.end_row), std::max(m.start_row, m.end_row),
                      std::min(m.start_col, m.end_col), std::max(m.start_col, m.end_col)};
        check_position("a merged range", r.start_row, r.start_col);
        check_position("a merged range", r.end_row, r.end_col);
        given.push_back(r);
    }
    std::vector<bool> kept = non_overlapping(given);
    for (std::size_t i = 0; i < given.size(); ++i)
        if (kept[i]) plan.merges.push_back(given[i]);
    plan.merges_by_row = plan.merges;
    std::stable_sort(plan.merges_by_row.begin(), plan.merges_by_row.end(),
                     [](const MergedRange& a, const MergedRange& b) { return a.start_row < b.start_row; });

    // comments: one per cell, texts joined, authors joined without repeats;
    // a cell that a merged range covers keeps none
    std::unordered_map<uint64_t, std::size_t> at;
    for (const CommentRef& c : s.comments_locked()) {
        ReadGuard g(c->lock);
        check_position("a comment", c->row, c->column);
        uint64_t key = Coordinate{c->row, c->column}.key();
        auto [it, fresh] = at.emplace(key, plan.comments.size());
        if (fresh) {
            plan.comments.push_back({c->row, c->column, c->text, {c->author}});
            continue;
        }
        CommentGroup& group = plan.comments[it->second];
        group.text += "\n\n";
        group.text += c->text;
        if (std::find(group.authors.begin(), group.authors.end(), c->author) == group.authors.end())
            group.authors.push_back(c->author);
    }
    std::stable_sort(plan.comments.begin(), plan.comments.end(), [](const CommentGroup& a, const CommentGroup& b) {
        return Coordinate{a.row, a.column} < Coordinate{b.row, b.column};
    });
    // a sweep down the rows with the merged ranges over the current one
    std::vector<MergedRange> active;
    std::size_t next = 0;
    Row current = 0;
    std::erase_if(plan.comments, [&](const CommentGroup& g) {
        if (g.row != current) {
            current = g.row;
            std::erase_if(active, [&](const MergedRange& m) { return m.end_row < current; });
            for (; next < plan.merges_by_row.size() && plan.merges_by_row[next].start_row <= current; ++next)
                if (plan.merges_by_row[next].end_row >= current) active.push_back(plan.merges_by_row[next]);
        }
        return covered(active, g.row, g.column);
    });

    for (const auto& [k, d] : s.rows_locked()) {
        check_position("a row height", d.row_num, 1);
        plan.rows.push_back(&d);
    }
    std::sort(plan.rows.begin(), plan.rows.end(), [](auto* a, auto* b) { return a->row_num < b->row_num; });
    for (const auto& [k, d] : s.columns_locked()) {
        check_position("a column width", 1, d.col_num);
        plan.columns.push_back(&d);
    }
    std::sort(plan.columns.begin(), plan.columns.end(), [](auto* a, auto* b) { return a->col_num < b->col_num; });
    return plan;
}

bool is_size(double v) noexcept { return std::isfinite(v) && v >= 0; }

// ---------------------------------------------------------------------------
// worksheet emitters

constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kPkgRelNs = "http://schemas.openxmlformats.org/package/2006/relationships";

// <dimension ref="A1:D4"/>: the range the sheet's cells lie in
void dimension(std::string& s, const SheetPlan& p) {
    s += "<dimension ref=\"";
    if (p.min_row) {
        s += ref_text(p.min_row, p.min_col);
        if (p.max_row != p.min_row || p.max_col != p.min_col) s += ":" + ref_text(p.max_row, p.max_col);
    } else {
        s += "A1";
    }
    s += "\"/>";
}

// <sheetViews><sheetView tabSelected="1" workbookViewId="0"/></sheetViews>
void sheet_views(std::string& s, bool selected) {
    s += selected ? "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
                  : "<sheetViews><sheetView workbookViewId=\"0\"/></sheetViews>";
}

// The sheet's default width, or the module's when it is no size (a NaN,
// an infinity or a negative number has no place in the file).
double default_width_of(const SheetRecord& sheet) noexcept {
    return is_size(sheet.default_width()) ? sheet.default_width() : kDefaultColumnWidth;
}

double default_height_of(const SheetRecord& sheet) noexcept {
    return is_size(sheet.default_height()) ? sheet.default_height() : kDefaultRowHeight;
}

// <sheetFormatPr defaultColWidth="22.5" defaultRowHeight="20" customHeight="1"/>
void sheet_format(std::string& s, const SheetRecord& sheet) {
    s += "<sheetFormatPr defaultColWidth=\"" + real_text(default_width_of(sheet)) + "\" defaultRowHeight=\"" +
         real_text(default_height_of(sheet)) + "\" customHeight=\"1\"/>";
}

// <col min="1" max="1" width="30" customWidth="1" hidden="1"/>; a width
// that is no size gives the sheet's default
void col(std::string& s, const ColumnDimension& c, double default_width) {
    s += "<col min=\"" + std::to_string(c.col_num) + "\" max=\"" + std::to_string(c.col_num) + "\" width=\"" +
         real_text(is_size(c.width) ? c.width : default_width) + "\" customWidth=\"1\"";
    if (c.hidden) s += " hidden=\"1\"";
    s += "/>";
}

// <cols>...</cols>, when any column has a layout
void cols(std::string& s, const SheetPlan& p) {
    if (p.columns.empty()) return;
    s += "<cols>";
    for (const ColumnDimension* c : p.columns) col(s, *c, default_width_of(*p.sheet));
    s += "</cols>";
}

// <mergeCells count="1"><mergeCell ref="A1:D1"/></mergeCells>
void merge_cells(std::string& s, const SheetPlan& p) {
    if (p.merges.empty()) return;
    s += "<mergeCells count=\"" + std::to_string(p.merges.size()) + "\">";
    for (const MergedRange& m : p.merges)
        s += "<mergeCell ref=\"" + ref_text(m.start_row, m.start_col) + ":" + ref_text(m.end_row, m.end_col) + "\"/>";
    s += "</mergeCells>";
}

// <legacyDrawing r:id="rId2"/>: the boxes of the sheet's comments
void legacy_drawing(std::string& s, const SheetPlan& p) {
    if (!p.comments.empty()) s += "<legacyDrawing r:id=\"rId2\"/>";
}

// <worksheet ...> up to and including <sheetData>
std::string worksheet_head(const SheetPlan& p, bool selected) {
    std::string s(kXmlHead);
    s += "<worksheet xmlns=\"";
    s += kMainNs;
    s += "\" xmlns:r=\"";
    s += kRelNs;
    s += "\">";
    dimension(s, p);
    sheet_views(s, selected);
    sheet_format(s, *p.sheet);
    cols(s, p);
    s += "<sheetData>";
    return s;
}

// </sheetData> and what follows it, up to </worksheet>
std::string worksheet_tail(const SheetPlan& p) {
    std::string s = "</sheetData>";
    merge_cells(s, p);
    legacy_drawing(s, p);
    s += "</worksheet>";
    return s;
}

// Writes one piece of <sheetData>: the rows of the cells [begin, end) of
// the row-major order and the rows of layout alone that lie among them.
class PieceWriter {
public:
    PieceWriter(const SheetPlan& plan, OrderedCells cells, Sink& out, std::vector<DeflatePiece>& pieces)
        : plan_(plan), cells_(cells), out_(out), pieces_(pieces) {}

    void run(std::size_t k, const std::string& head, const std::string& tail) {
        std::size_t begin = plan_.bounds[k], end = plan_.bounds[k + 1];
        bool last = k + 2 == plan_.bounds.size();
        Row row_lo = k == 0 ? 0 : cells_[begin].row;
        Row row_hi = last ? kMaxXlsxRow + 1 : cells_[end].row;
        dim_ = std::lower_bound(plan_.rows.begin(), plan_.rows.end(), row_lo,
                                [](const RowDimension* d, Row r) { return d->row_num < r; }) -
               plan_.rows.begin();
        merge_next_ = 0;
        if (k == 0) out_.append(head);
        for (std::size_t i = begin; i < end; ++i) {
            cells_.prefetch(i + OrderedCells::kDistance);
            const CellMap::Slot& slot = cells_[i];
            cell(slot.row, slot.column, *slot.record());
            if (out_.size() >= kFlushBytes) flush(false);
        }
        close_row();
        while (dim_ < plan_.rows.size() && plan_.rows[dim_]->row_num < row_hi) layout_row(*plan_.rows[dim_++]);
        if (last) out_.append(tail);
        flush(last);
    }

private:
    static constexpr std::size_t kFlushBytes = 1 << 20;

    void flush(bool last) {
        pieces_.emplace_back();
        deflate_piece(out_.data(), out_.size(), last, pieces_.back());
        out_.clear();
    }

    // <row r="5" ht="32.5" customHeight="1" hidden="1"/> for a row with
    // layout and no cells
    void layout_row(const RowDimension& d) {
        open_row_tag(d.row_num, &d);
        char* p = out_.room(2);
        p[-1] = '/';
        *p++ = '>';
        out_.done(p);
    }

    // <row r="N" ...> without its closing ">" written yet; leaves the
    // cursor after "...\">" minus one so layout_row can turn it into "/>"
    void open_row_tag(Row r, const RowDimension* d) {
        char* p = out_.room(96);
        p = put(p, "<row r=\"");
        p = put_int(p, r);
        *p++ = '"';
        if (d) {
            if (is_size(d->height)) {
                p = put(p, " ht=\"");
                p = real(p, d->height);
                p = put(p, "\" customHeight=\"1\"");
            }
            if (d->hidden) p = put(p, " hidden=\"1\"");
        }
        *p++ = '>';
        out_.done(p);
    }

    void close_row() {
        if (!row_) return;
        out_.append("</row>", 6);
        row_ = 0;
    }

    // Opens <row> for r, after the rows of layout alone that come before it.
    void enter_row(Row r) {
        if (row_ == r) return;
        close_row();
        while (dim_ < plan_.rows.size() && plan_.rows[dim_]->row_num < r) layout_row(*plan_.rows[dim_++]);
        const RowDimension* d = nullptr;
        if (dim_ < plan_.rows.size() && plan_.rows[dim_]->row_num == r) d = plan_.rows[dim_++];
        open_row_tag(r, d);
        row_ = r;
        prev_col_ = 0;
        row_digits_ = static_cast<std::size_t>(put_int(row_text_, r) - row_text_);
        update_merges(r);
    }

    // The merged ranges over row r, kept as the rows advance.
    void update_merges(Row r) {
        if (plan_.merges_by_row.empty()) return;
        std::erase_if(active_, [r](const MergedRange& m) { return m.end_row < r; });
        while (merge_next_ < plan_.merges_by_row.size() && plan_.merges_by_row[merge_next_].start_row <= r) {
            const MergedRange& m = plan_.merges_by_row[merge_next_++];
            if (m.end_row >= r) active_.push_back(m);
        }
    }

    // <c r="B2" ...>: one cell, by its value's kind and its code
    void cell(Row r, Column c, const CellRecord& rec) {
        ReadGuard g(rec.lock);
        if (!written(rec) || !in_grid(r, c)) return;
        if (r != row_) enter_row(r);
        if (!active_.empty() && covered(active_, r, c)) return;
        if (rec.is_formula()) return formula(c, **rec.formula());
        const CellValue& v = rec.value();
        switch (v.kind()) {
            case ValueKind::Empty: return;
            case ValueKind::Text: return text(r, c, v.as_text());
            case ValueKind::Integer: return number_cell(c, v.as_integer());
            case ValueKind::Number: return real_cell(c, v.as_number(), false);
            case ValueKind::Bool: return bool_cell(c, v.as_bool());
            case ValueKind::DateTime: {
                const DateTime& d = v.as_date_time();
                if (rec.data_type() == DataType::D && d.valid() && d.year >= 1 && d.year <= 9999)
                    return real_cell(c, excel_serial(d), true);
                std::string t;
                append_date_time(t, d, 'T');
                return text(r, c, t);
            }
        }
    }

    // "<c" and the reference, which a cell right after the previous one of
    // its row goes without (readers count it as the next column)
    char* open_cell(char* p, Column c) {
        bool next = prev_col_ && c == prev_col_ + 1;
        prev_col_ = c;
        if (next) return put(p, "<c");
        const ColumnNames& n = column_names();
        p = put(p, "<c r=\"");
        std::memcpy(p, n.letters[c], 4);
        p += n.length[c];
        std::memcpy(p, row_text_, 12);
        p += row_digits_;
        *p++ = '"';
        return p;
    }

    // <c r="A1"><v>120</v></c>
    void number_cell(Column c, int32_t v) {
        char* p = open_cell(out_.room(64), c);
        p = put(p, "><v>");
        p = put_int(p, v);
        p = put(p, "</v></c>");
        out_.done(p);
    }

    // <c r="A1"><v>1500.5</v></c>, a date-time with its style: s="1"
    void real_cell(Column c, double v, bool date) {
        char* p = open_cell(out_.room(80), c);
        p = date ? put(p, " s=\"1\"><v>") : put(p, "><v>");
        p = date ? real(p, v) : decimal(p, v);
        p = put(p, "</v></c>");
        out_.done(p);
    }

    // <c r="A1" t="b"><v>1</v></c>
    void bool_cell(Column c, bool v) {
        char* p = open_cell(out_.room(64), c);
        p = v ? put(p, " t=\"b\"><v>1</v></c>") : put(p, " t=\"b\"><v>0</v></c>");
        out_.done(p);
    }

    // <c r="A1" t="inlineStr"><is><t>text</t></is></c>
    void text(Row r, Column c, std::string_view t) {
        if (t.size() > kMaxXlsxCellChars) {
            std::size_t units = utf16_length(t);
            if (units > kMaxXlsxCellChars)
                throw FormatLimitError("cell " + ref_text(r, c) + " of sheet '" + plan_.sheet->name_locked() +
                                       "' holds " + std::to_string(units) + " characters, more than the " +
                                       std::to_string(kMaxXlsxCellChars) + " a spreadsheet cell can hold");
        }
        char* p = open_cell(out_.room(80), c);
        bool edges = !t.empty() && (is_space(t.front()) || is_space(t.back()));
        p = edges ? put(p, " t=\"inlineStr\"><is><t xml:space=\"preserve\">") : put(p, " t=\"inlineStr\"><is><t>");
        out_.done(p);
        put_text(out_, t);
        out_.append("</t></is></c>", 13);
    }

    // <c r="A1"><f>SUM(B2:B3)</f></c>: the formula without its "="
    void formula(Column c, std::string_view f) {
        if (!f.empty() && f.front() == '=') f.remove_prefix(1);
        char* p = open_cell(out_.room(64), c);
        p = put(p, "><f>");
        out_.done(p);
        put_text(out_, f);
        out_.append("</f></c>", 8);
    }

    static bool is_space(char ch) noexcept { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r'; }

    const SheetPlan& plan_;
    OrderedCells cells_;
    Sink& out_;
    std::vector<DeflatePiece>& pieces_;
    std::size_t dim_ = 0;
    Row row_ = 0;
    uint32_t prev_col_ = 0;  // the column of the row's last cell written, 0 for none
    char row_text_[16] = {};
    std::size_t row_digits_ = 0;
    std::vector<MergedRange> active_;
    std::size_t merge_next_ = 0;
};

// One piece of one sheet's XML.
struct PieceTask {
    std::size_t sheet;
    std::size_t piece;
};

// Streams the sheets' XML into the archive: the pieces of all sheets, in
// order, are built and compressed in batches on the pool (so that several
// small sheets are compressed in parallel as well as the pieces of a large
// one) and appended in order, each sheet's entry closed by `finish_sheet`.
template <class FinishSheet>
void write_worksheets(ZipWriter& zip, const std::vector<SheetPlan>& plans, std::size_t active,
                      FinishSheet finish_sheet) {
    std::vector<std::string> heads, tails;
    std::vector<OrderedCells> cells;
    std::vector<PieceTask> tasks;
    for (std::size_t i = 0; i < plans.size(); ++i) {
        heads.push_back(worksheet_head(plans[i], i == active));
        tails.push_back(worksheet_tail(plans[i]));
        cells.push_back(plans[i].sheet->ordered_locked());
        for (std::size_t k = 0; k + 1 < plans[i].bounds.size(); ++k) tasks.push_back({i, k});
    }
    const std::size_t batch = std::max<std::size_t>(1, pool_width() * 2);
    std::vector<std::vector<DeflatePiece>> out(std::min(batch, tasks.size()));
    std::size_t open = plans.size();  // the sheet whose entry is open, none at first
    for (std::size_t first = 0; first < tasks.size(); first += batch) {
        std::size_t count = std::min(batch, tasks.size() - first);
        auto body = [&](std::size_t j) {
            thread_local Sink sink;
            sink.clear();
            out[j].clear();
            const PieceTask& t = tasks[first + j];
            PieceWriter(plans[t.sheet], cells[t.sheet], sink, out[j]).run(t.piece, heads[t.sheet], tails[t.sheet]);
        };
        if (count == 1) body(0);
        else parallel_run(count, body);
        for (std::size_t j = 0; j < count; ++j) {
            std::size_t sheet = tasks[first + j].sheet;
            if (sheet != open) {
                if (open != plans.size()) {
                    zip.end();
                    finish_sheet(open);
                }
                zip.begin("xl/worksheets/sheet" + std::to_string(sheet + 1) + ".xml");
                open = sheet;
            }
            for (const DeflatePiece& piece : out[j]) zip.append(piece);
        }
    }
    zip.end();
    finish_sheet(open);
}

// ---------------------------------------------------------------------------
// comments: xl/commentsN.xml and the VML boxes that show them

// <comments><authors/><commentList><comment ref authorId><text><t/></text></comment>...</comments>
std::string comments_part(const SheetPlan& p) {
    std::vector<std::string> authors;
    std::unordered_map<std::string, std::size_t> author_id;
    std::vector<std::size_t> ids;
    for (const CommentGroup& g : p.comments) {
        std::string joined;
        for (std::size_t i = 0; i < g.authors.size(); ++i) {
            if (i) joined += ", ";
            joined += g.authors[i];
        }
        auto [it, fresh] = author_id.emplace(joined, authors.size());
        if (fresh) authors.push_back(joined);
        ids.push_back(it->second);
    }
    std::string s(kXmlHead);
    s += "<comments xmlns=\"";
    s += kMainNs;
    s += "\"><authors>";
    for (const std::string& a : authors) {
        s += "<author>";
        append_xml_text(s, a);
        s += "</author>";
    }
    s += "</authors><commentList>";
    for (std::size_t i = 0; i < p.comments.size(); ++i) {
        const CommentGroup& g = p.comments[i];
        s += "<comment ref=\"" + ref_text(g.row, g.column) + "\" authorId=\"" + std::to_string(ids[i]) +
             "\"><text><t xml:space=\"preserve\">";
        append_xml_text(s, g.text);
        s += "</t></text></comment>";
    }
    s += "</commentList></comments>";
    return s;
}

// Shape ids come in blocks of 1024, block n holding n * 1024 to
// n * 1024 + 1023, and every drawing lists the blocks its ids use: a
// sheet's comment boxes take ids from first_block * 1024 + 1 on, in as
// many whole blocks as they need, no two sheets sharing one.
constexpr std::size_t kShapeBlock = 1024;

std::size_t shape_blocks(const SheetPlan& p) noexcept { return p.comments.size() / kShapeBlock + 1; }

// <xml><o:shapelayout/><v:shapetype/><v:shape>...</v:shape>...</xml>
std::string vml_part(const SheetPlan& p, std::size_t first_block) {
    std::string blocks;
    for (std::size_t b = 0; b < shape_blocks(p); ++b) {
        if (b) blocks += ',';
        blocks += std::to_string(first_block + b);
    }
    std::string s =
        "<xml xmlns:v=\"urn:schemas-microsoft-com:vml\" xmlns:o=\"urn:schemas-microsoft-com:office:office\" "
        "xmlns:x=\"urn:schemas-microsoft-com:office:excel\">"
        "<o:shapelayout v:ext=\"edit\"><o:idmap v:ext=\"edit\" data=\"" +
        blocks +
        "\"/></o:shapelayout>"
        "<v:shapetype id=\"_x0000_t202\" coordsize=\"21600,21600\" o:spt=\"202\" path=\"m,l,21600r21600,l21600,xe\">"
        "<v:stroke joinstyle=\"miter\"/><v:path gradientshapeok=\"t\" o:connecttype=\"rect\"/></v:shapetype>";
    std::size_t id = first_block * kShapeBlock + 1;
    for (const CommentGroup& g : p.comments) {
        uint32_t r = g.row - 1, c = g.column - 1u;
        s += "<v:shape id=\"_x0000_s" + std::to_string(id++) +
             "\" type=\"#_x0000_t202\" style=\"position:absolute;margin-left:59.25pt;margin-top:1.5pt;"
             "width:108pt;height:59.25pt;z-index:1;visibility:hidden\" fillcolor=\"#ffffe1\" o:insetmode=\"auto\">"
             "<v:fill color2=\"#ffffe1\"/><v:shadow on=\"t\" color=\"black\" obscured=\"t\"/>"
             "<v:path o:connecttype=\"none\"/><v:textbox style=\"mso-direction-alt:auto\">"
             "<div style=\"text-align:left\"></div></v:textbox>"
             "<x:ClientData ObjectType=\"Note\"><x:MoveWithCells/><x:SizeWithCells/><x:Anchor>" +
             std::to_string(c + 1) + ", 15, " + std::to_string(r == 0 ? 0 : r - 1) + ", 10, " + std::to_string(c + 3) +
             ", 15, " + std::to_string(r + 3) + ", 4</x:Anchor><x:AutoFill>False</x:AutoFill><x:Row>" +
             std::to_string(r) + "</x:Row><x:Column>" + std::to_string(c) + "</x:Column></x:ClientData></v:shape>";
    }
    s += "</xml>";
    return s;
}

// A relationship of a part: its type, under the office document's
// relationship types, and its target
struct Relationship {
    std::string_view type;
    std::string target;
};

// <Relationships>: the relationships rId1, rId2, ... in the order given
std::string relationships_part(const std::vector<Relationship>& rels) {
    std::string s(kXmlHead);
    s += "<Relationships xmlns=\"";
    s += kPkgRelNs;
    s += "\">";
    for (std::size_t i = 0; i < rels.size(); ++i) {
        s += "<Relationship Id=\"rId" + std::to_string(i + 1) + "\" Type=\"";
        s += kRelNs;
        s += '/';
        s += rels[i].type;
        s += "\" Target=\"";
        s += rels[i].target;
        s += "\"/>";
    }
    s += "</Relationships>";
    return s;
}

// <Relationships> of a sheet with comments: the comments and their boxes
std::string sheet_rels_part(std::size_t n) {
    return relationships_part({{"comments", "../comments" + std::to_string(n) + ".xml"},
                               {"vmlDrawing", "../drawings/vmlDrawing" + std::to_string(n) + ".vml"}});
}

// ---------------------------------------------------------------------------
// package parts

// <Types>: the content type of every part
std::string content_types_part(const std::vector<SheetPlan>& plans) {
    std::string s(kXmlHead);
    s += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Default Extension=\"vml\" ContentType=\"application/vnd.openxmlformats-officedocument.vmlDrawing\"/>"
         "<Override PartName=\"/xl/workbook.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" "
         "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    for (std::size_t i = 0; i < plans.size(); ++i) {
        std::string n = std::to_string(i + 1);
        s += "<Override PartName=\"/xl/worksheets/sheet" + n +
             ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
        if (!plans[i].comments.empty())
            s += "<Override PartName=\"/xl/comments" + n +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.comments+xml\"/>";
    }
    s += "</Types>";
    return s;
}

// <Relationships> of the package: the workbook
std::string package_rels_part() { return relationships_part({{"officeDocument", "xl/workbook.xml"}}); }

// <workbook><bookViews/><sheets><sheet name sheetId state r:id/>...</sheets></workbook>
std::string workbook_part(const std::vector<SheetPlan>& plans, std::size_t active) {
    std::string s(kXmlHead);
    s += "<workbook xmlns=\"";
    s += kMainNs;
    s += "\" xmlns:r=\"";
    s += kRelNs;
    s += "\"><bookViews><workbookView activeTab=\"" + std::to_string(active) + "\"/></bookViews><sheets>";
    for (std::size_t i = 0; i < plans.size(); ++i) {
        std::string n = std::to_string(i + 1);
        s += "<sheet name=\"" + attr_text(plans[i].title) + "\" sheetId=\"" + n + "\"";
        if (plans[i].state != "visible") s += " state=\"" + plans[i].state + "\"";
        s += " r:id=\"rId" + n + "\"/>";
    }
    s += "</sheets></workbook>";
    return s;
}

// <Relationships> of the workbook: its sheets and its styles
std::string workbook_rels_part(std::size_t sheets) {
    std::vector<Relationship> rels;
    for (std::size_t i = 1; i <= sheets; ++i)
        rels.push_back({"worksheet", "worksheets/sheet" + std::to_string(i) + ".xml"});
    rels.push_back({"styles", "styles.xml"});
    return relationships_part(rels);
}

// <styleSheet>: the default format, and the date-time format as style 1
std::string styles_part() {
    std::string s(kXmlHead);
    s += "<styleSheet xmlns=\"";
    s += kMainNs;
    s += "\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd h:mm:ss\"/></numFmts>"
         "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
         "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
         "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/></cellXfs>"
         "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "</styleSheet>";
    return s;
}

// Read locks on every sheet for the length of the write, taken and held
// with forks held back: between the batches of pieces no job runs, and a
// fork let through there would leave the child with sheets read-locked for
// good.
//
// Holding all sheets' read locks at once cannot deadlock: no other
// operation holds two sheets' locks at once (a thread waiting for one holds
// none of the others), and these are read locks, which wait only for a
// writer inside or queued, itself holding no other sheet's lock. The locks
// are only tried inside the fork hold: the holder of a write lock may be
// about to start a job, which waits for a fork being prepared, which waits
// for this hold to end. A lock that is busy is waited for outside the hold,
// with no lock held, and all are tried again.
class SheetLocks {
public:
    explicit SheetLocks(const std::vector<SheetRef>& sheets) {
        for (;;) {
            hold_.emplace();
            RwLock* busy = nullptr;
            for (const SheetRef& s : sheets) {
                if (!s->lock.try_lock_shared()) {
                    busy = &s->lock;
                    break;
                }
                held_.push_back(&s->lock);
            }
            if (!busy) return;
            release();
            busy->lock_shared();
            busy->unlock_shared();
        }
    }
    ~SheetLocks() { release(); }
    SheetLocks(const SheetLocks&) = delete;
    SheetLocks& operator=(const SheetLocks&) = delete;

private:
    void release() noexcept {
        for (RwLock* l : held_) l->unlock_shared();
        held_.clear();
        hold_.reset();
    }
    std::optional<ForkHold> hold_;  // outlives the locks: declared first
    std::vector<RwLock*> held_;
};

}  // namespace

void write_xlsx(const std::vector<SheetRef>& sheets, const std::string& path) {
    if (sheets.empty()) throw FormatLimitError("a spreadsheet file needs at least one sheet; the document has none");
    SheetLocks locks(sheets);
    std::vector<std::string> names;
    for (const SheetRef& s : sheets) names.push_back(s->name_locked());
    std::vector<std::string> titles = xlsx_sheet_titles(names);
    std::vector<SheetPlan> plans;
    plans.reserve(sheets.size());
    for (std::size_t i = 0; i < sheets.size(); ++i) plans.push_back(plan_sheet(*sheets[i], std::move(titles[i])));
    std::size_t active = 0;
    while (active < plans.size() && plans[active].state != "visible") ++active;
    if (active == plans.size()) throw FormatLimitError("a spreadsheet file needs at least one visible sheet");

    ZipWriter zip(path);
    zip.add("[Content_Types].xml", content_types_part(plans));
    zip.add("_rels/.rels", package_rels_part());
    zip.add("xl/workbook.xml", workbook_part(plans, active));
    zip.add("xl/_rels/workbook.xml.rels", workbook_rels_part(plans.size()));
    zip.add("xl/styles.xml", styles_part());
    std::size_t next_block = 1;  // the first block of shape ids not taken yet
    write_worksheets(zip, plans, active, [&](std::size_t i) {
        if (plans[i].comments.empty()) return;
        std::string n = std::to_string(i + 1);
        zip.add("xl/worksheets/_rels/sheet" + n + ".xml.rels", sheet_rels_part(i + 1));
        zip.add("xl/comments" + n + ".xml", comments_part(plans[i]));
        zip.add("xl/drawings/vmlDrawing" + n + ".vml", vml_part(plans[i], next_block));
        next_block += shape_blocks(plans[i]);
    });
    zip.commit();
}

}  // namespace vellox
