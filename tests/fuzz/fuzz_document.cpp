// Fuzzes the document writer: random sheets, cells of every value kind,
// formulas, styles, foreign data-type codes, layout, merged ranges, comments,
// copies and deleted bands are built through the core's own operations while
// a plain model of the workbook follows along; the document must then pass a
// strict JSON reader and read back to exactly the model, member order, value
// encodings and canonical float, date-time and string forms included.
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>

#include "fuzz_util.hpp"
#include "model/structs/document_reader.hpp"
#include "model/structs/sheet_list.hpp"
#include "strict_json.hpp"

using namespace vellox;
using fuzz::Json;

namespace {

// ---- the model -------------------------------------------------------------

struct MValue {
    // Model of one cell value; only the member that `kind` selects is filled, and the others keep
    // their defaults.
    ValueKind kind = ValueKind::Empty;
    std::string text;
    double number = 0;
    int32_t integer = 0;
    bool boolean = false;
    DateTime dt;
};

// Expected document entry of one cell. `code` is the expected data_type, and `rec` is the core
// record this model follows, used to check that a coordinate keeps one record.
struct MCell {
    Row row;
    Column col;
    MValue value;
    // Each optional member appears in the document only when set, so these decide the cell's
    // member list in check_cell.
    std::optional<std::string> formula, style, hidden;
    std::string code = "s";
    CellRef rec;
};
using MCellP = std::shared_ptr<MCell>;

struct MComment {
    Row row;
    Column col;
    std::string author, text;
    CommentRef rec;
};
using MCommentP = std::shared_ptr<MComment>;

// Expected document form of one sheet. Cells are kept by the sheet's own filing key, so iterating
// the map gives the order the document lists them in.
struct MSheet {
    std::string name, state;
    std::vector<MergedRange> merges;
    std::map<uint64_t, MCellP> cells;  // by the key the sheet files them under
    std::map<Row, RowDimension> rows;
    std::map<Column, ColumnDimension> cols;
    std::vector<MCommentP> comments;
    SheetRef rec;
};

// The data_type expected after a value of each kind is stored: both numeric kinds give "n", while
// Text and Empty give "s".
std::string_view kind_code(ValueKind k) {
    switch (k) {
        case ValueKind::Number:
        case ValueKind::Integer: return "n";
        case ValueKind::Bool: return "b";
        case ValueKind::DateTime: return "d";
        default: return "s";
    }
}

CellValue to_core(const MValue& m) {
    switch (m.kind) {
        case ValueKind::Empty: return CellValue();
        case ValueKind::Text: return CellValue::text(m.text);
        case ValueKind::Number: return CellValue::number(m.number);
        case ValueKind::Integer: return CellValue::integer(m.integer);
        case ValueKind::Bool: return CellValue::boolean(m.boolean);
        case ValueKind::DateTime: return CellValue::date_time(m.dt);
    }
    // Reached only for a kind outside the enumerators handled above.
    return CellValue();
}

MValue from_core(const CellValue& v) {
    MValue m;
    m.kind = v.kind();
    switch (v.kind()) {
        case ValueKind::Empty: break;
        case ValueKind::Text: m.text = std::string(v.as_text()); break;
        case ValueKind::Number: m.number = v.as_number(); break;
        case ValueKind::Integer: m.integer = v.as_integer(); break;
        case ValueKind::Bool: m.boolean = v.as_bool(); break;
        case ValueKind::DateTime: m.dt = v.as_date_time(); break;
    }
    return m;
}

// ---- random inputs ---------------------------------------------------------

Row pick_row(FuzzedDataProvider& in) {
    // One time in six any 32-bit row, one in six an edge value, and otherwise 0..9. The small rows
    // make cells collide and deletions hit them.
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return in.ConsumeIntegral<Row>();
        case 1: return in.PickValueInArray<Row>({0u, 1u, 4294967294u, 4294967295u, 1048576u});
        default: return in.ConsumeIntegralInRange<Row>(0, 9);
    }
}

Column pick_col(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 5)) {
        case 0: return in.ConsumeIntegral<Column>();
        case 1: return in.PickValueInArray<Column>({0, 1, 16384, 65534, 65535});
        default: return in.ConsumeIntegralInRange<Column>(0, 9);
    }
}

// Builds doubles from raw bit patterns (NaN, infinities, subnormals), a list of hard cases for the
// float form, decimal fractions, and the provider's own floats.
double pick_double(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            uint64_t bits = in.ConsumeIntegral<uint64_t>();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return d;
        }
        case 1:
            return in.PickValueInArray<double>({0.0,
                                                -0.0,
                                                1.0,
                                                20.0,
                                                22.5,
                                                0.1,
                                                1e15,
                                                1e16,
                                                9007199254740993.0,
                                                1e-5,
                                                1e-6,
                                                1.5e-7,
                                                1.234e33,
                                                5e-324,
                                                2.2250738585072014e-308,
                                                std::numeric_limits<double>::max(),
                                                -1e300,
                                                std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity(),
                                                std::numeric_limits<double>::quiet_NaN()});
        case 2:
            // A decimal fraction: for example 12345 over 10^3 gives 12.345, which exercises
            // shortest-digit output.
            return static_cast<double>(in.ConsumeIntegral<int64_t>()) /
                   std::pow(10.0, in.ConsumeIntegralInRange<int>(0, 20));
        default: return in.ConsumeFloatingPoint<double>();
    }
}

// Gregorian rule: 1900 is not a leap year, 2000 and 2024 are.
bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

DateTime pick_date_time(FuzzedDataProvider& in) {
    DateTime dt;
    // Half the years are any int32, so negative years and years above 9999 reach the signed year
    // form.
    dt.year = in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(0, 9999) : in.ConsumeIntegral<int32_t>();
    dt.month = in.ConsumeIntegralInRange<uint8_t>(1, 12);
    static constexpr uint8_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The day range follows the month length, for example 1..29 for February 2024 and 1..28 for
    // February 1900.
    dt.day = in.ConsumeIntegralInRange<uint8_t>(
        1, static_cast<uint8_t>(days[dt.month - 1] + (dt.month == 2 && leap(dt.year))));
    dt.hour = in.ConsumeIntegralInRange<uint8_t>(0, 23);
    dt.minute = in.ConsumeIntegralInRange<uint8_t>(0, 59);
    dt.second = in.ConsumeIntegralInRange<uint8_t>(0, 59);
    // Nanoseconds that are whole milliseconds, whole microseconds or arbitrary reach the three
    // fraction widths of date_time_form.
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: dt.nanosecond = 0; break;
        case 1: dt.nanosecond = in.ConsumeIntegralInRange<uint32_t>(0, 999) * 1000000u; break;
        case 2: dt.nanosecond = in.ConsumeIntegralInRange<uint32_t>(0, 999999) * 1000u; break;
        case 3: dt.nanosecond = in.ConsumeIntegralInRange<uint32_t>(0, 999999999); break;
        default:  // a leap second: the last second of a minute, running over
            dt.second = 59;
            // A nanosecond count of 1e9 or more is how a leap second is stored; date_time_form
            // turns it into second 60.
            dt.nanosecond = in.ConsumeIntegralInRange<uint32_t>(1000000000u, 1999999999u);
    }
    return dt;
}

MValue pick_value(FuzzedDataProvider& in) {
    MValue m;
    // A number 0..5 cast to ValueKind picks the kind, and the switch fills only the member that
    // kind uses.
    m.kind = static_cast<ValueKind>(in.ConsumeIntegralInRange<int>(0, 5));
    switch (m.kind) {
        case ValueKind::Empty: break;
        case ValueKind::Text: m.text = fuzz::utf8_text(in, 24); break;
        case ValueKind::Number: m.number = pick_double(in); break;
        case ValueKind::Integer: m.integer = in.ConsumeIntegral<int32_t>(); break;
        case ValueKind::Bool: m.boolean = in.ConsumeBool(); break;
        case ValueKind::DateTime: m.dt = pick_date_time(in); break;
    }
    return m;
}

// Half the time no text, so the optional cell members are both present and absent.
std::optional<std::string> maybe_text(FuzzedDataProvider& in) {
    if (in.ConsumeBool()) return std::nullopt;
    return fuzz::utf8_text(in, 12);
}

// Half the time a listed code, including foreign ones and the empty string; otherwise up to four
// bytes of random text.
std::string pick_code(FuzzedDataProvider& in) {
    if (in.ConsumeBool())
        return in.PickValueInArray<std::string>({"s", "n", "b", "d", "f", "", "str", "inlineStr", "e"});
    return fuzz::utf8_text(in, 4);
}

// Callers must pass a non-empty vector; `v.size() - 1` is the upper bound of the draw.
template <class T>
T& pick(FuzzedDataProvider& in, std::vector<T>& v) {
    return v[in.ConsumeIntegralInRange<std::size_t>(0, v.size() - 1)];
}

// Returns a random existing cell model, or nullptr on a sheet with no cells.
MCellP pick_cell(FuzzedDataProvider& in, MSheet& s) {
    if (s.cells.empty()) return nullptr;
    auto it = s.cells.begin();
    std::advance(it, in.ConsumeIntegralInRange<std::size_t>(0, s.cells.size() - 1));
    return it->second;
}

// ---- building --------------------------------------------------------------

void add_sheet(FuzzedDataProvider& in, SheetList& list, std::vector<MSheet>& sheets) {
    MSheet s;
    s.name = fuzz::utf8_text(in, 12);
    // Sheet states are not limited to "visible"; half of them are arbitrary text that must come
    // back unchanged.
    s.state = in.ConsumeBool() ? "visible" : fuzz::utf8_text(in, 8);
    s.rec = list.add_sheet(s.name, s.state);
    sheets.push_back(std::move(s));
}

void copy_sheet(FuzzedDataProvider& in, SheetList& list, std::vector<MSheet>& sheets) {
    const MSheet& src = pick(in, sheets);
    MSheet copy = src;  // shares the cell and comment models, as the records are shared
    copy.rec = list.copy_sheet(*src.rec);
    // Whatever the source is called, the copy is expected to be named "Sheet n", where n is its
    // 1-based place in the list; for example the third sheet gives "Sheet 3".
    copy.name = "Sheet " + std::to_string(sheets.size() + 1);
    sheets.push_back(std::move(copy));
}

void set_cell(FuzzedDataProvider& in, MSheet& s) {
    Coordinate c{pick_row(in), pick_col(in)};
    // One call in four writes no value, which tests touching a cell without assigning it.
    bool with_value = in.ConsumeIntegralInRange<int>(0, 3) != 0;
    MValue v = with_value ? pick_value(in) : MValue{};
    // cell() returns the record at this coordinate, the one already filed there if any.
    CellRef rec = s.rec->cell(c, with_value ? std::optional<CellValue>(to_core(v)) : std::nullopt);
    MCellP& m = s.cells[c.key()];
    // The first cell at a coordinate starts as an empty value with code "s" and no optional
    // members.
    if (!m) m = std::make_shared<MCell>(MCell{c.row, c.column, {}, {}, {}, {}, "s", rec});
    FUZZ_CHECK(m->rec.get() == rec.get(), "the sheet returned another record than the one filed there");
    // A new value drops any formula and sets the code from the kind. Without a value, the old
    // value stays and the code falls back to "s", unless the cell holds a formula with code "f".
    // For example a cell holding 5 with code "n" then reads 5 with code "s".
    if (with_value) {
        m->value = v;
        m->formula.reset();
        m->code = kind_code(v.kind);
    } else if (!(m->formula && m->code == "f")) {
        m->code = "s";
    }
}

// Builds a record directly, with an arbitrary data-type code, and files it at the coordinate in
// place of whatever the model held there.
void put_foreign_cell(FuzzedDataProvider& in, MSheet& s) {
    Coordinate c{pick_row(in), pick_col(in)};
    std::optional<std::string> value;
    if (in.ConsumeBool()) {
        // texts that parse to each kind, and random ones
        value = in.ConsumeBool() ? in.PickValueInArray<std::string>({"12", "-7", "1.5", "1e400", "nan", "TRUE", "false",
                                                                     "2024-02-29 23:59:59", "x", ""})
                                 : fuzz::utf8_text(in, 10);
    }
    std::optional<std::string> formula = maybe_text(in), style = maybe_text(in);
    std::string code = pick_code(in);
    CellRef rec = make_foreign_cell(c.row, c.column, value, formula, code, style);
    s.rec->put_cell(c, rec.get());
    MCellP m = std::make_shared<MCell>(MCell{c.row, c.column, {}, formula, style, {}, code, rec});
    // Only code "s" keeps the text as a text value. Any other code expects what parse_value makes
    // of the text, read back through from_core.
    if (value)
        m->value = code == "s" ? MValue{ValueKind::Text, *value, 0, 0, false, {}} : from_core(parse_value(*value));
    s.cells[c.key()] = m;
}

void change_cell(FuzzedDataProvider& in, MSheet& s) {
    MCellP m = pick_cell(in, s);
    if (!m) return;
    // Every change below holds the record's write lock and updates the model to match.
    CellRecord& r = *m->rec;
    WriteGuard g(r.lock);
    switch (in.ConsumeIntegralInRange<int>(0, 4)) {
        case 0: {
            std::string f = fuzz::utf8_text(in, 16);
            // A formula sets code "f" but keeps the current value.
            r.set_formula(f);
            m->formula = f;
            m->code = "f";
            break;
        }
        case 1: {
            std::string st = fuzz::utf8_text(in, 8);
            r.set_style(st);
            m->style = st;
            break;
        }
        case 2: {
            std::string h = fuzz::utf8_text(in, 8);
            r.set_hidden_value(h);
            m->hidden = h;
            break;
        }
        case 3: {
            MValue v = pick_value(in);
            r.assign(to_core(v));
            m->value = v;
            m->formula.reset();
            m->code = kind_code(v.kind);
            break;
        }
        default:
            // A touch with no value follows the same code rule as set_cell without a value.
            r.touch();
            if (!(m->formula && m->code == "f")) m->code = "s";
    }
}

void set_layout(FuzzedDataProvider& in, MSheet& s) {
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
        case 0: {
            Row r = pick_row(in);
            double h = pick_double(in);
            s.rec->set_row_height(r, h);
            // A dimension entry is created on first use, and only the changed field is set, so an
            // earlier height survives a later hide.
            s.rows.try_emplace(r, RowDimension{r}).first->second.height = h;
            break;
        }
        case 1: {
            Row r = pick_row(in);
            bool hidden = in.ConsumeBool();
            s.rec->set_row_hidden(r, hidden);
            s.rows.try_emplace(r, RowDimension{r}).first->second.hidden = hidden;
            break;
        }
        case 2: {
            Column c = pick_col(in);
            double w = pick_double(in);
            s.rec->set_column_width(c, w);
            s.cols.try_emplace(c, ColumnDimension{c}).first->second.width = w;
            break;
        }
        default: {
            Column c = pick_col(in);
            bool hidden = in.ConsumeBool();
            s.rec->set_column_hidden(c, hidden);
            s.cols.try_emplace(c, ColumnDimension{c}).first->second.hidden = hidden;
        }
    }
}

void add_merge(FuzzedDataProvider& in, MSheet& s) {
    // The field order is start row, end row, start column, end column, as check_sheet reads it.
    // Ranges are not ordered or bounded, and they are kept in insertion order.
    MergedRange m{pick_row(in), pick_row(in), pick_col(in), pick_col(in)};
    s.rec->add_merge(m);
    s.merges.push_back(m);
}

// Either reuses a comment from any sheet, possibly this one, so one record sits on two sheets, or
// makes a new one.
void add_comment(FuzzedDataProvider& in, MSheet& s, std::vector<MSheet>& sheets) {
    MSheet& from = pick(in, sheets);
    if (!from.comments.empty() && in.ConsumeBool()) {
        MCommentP shared = pick(in, from.comments);  // one record on two sheets
        s.rec->add_comment(shared->rec);
        s.comments.push_back(shared);
        return;
    }
    auto m = std::make_shared<MComment>();
    m->row = pick_row(in);
    m->col = pick_col(in);
    m->text = fuzz::utf8_text(in, 16);
    m->author = fuzz::utf8_text(in, 8);
    m->rec = make_ref<CommentRecord>(m->row, m->col, m->text, m->author);
    s.rec->add_comment(m->rec);
    s.comments.push_back(m);
}

void change_comment(FuzzedDataProvider& in, MSheet& s) {
    if (s.comments.empty()) return;
    MCommentP m = pick(in, s.comments);
    // The record and the model change together. A shared comment shares both, so the change is
    // expected on every sheet listing it.
    WriteGuard g(m->rec->lock);
    if (in.ConsumeBool()) m->rec->author = m->author = fuzz::utf8_text(in, 8);
    else m->rec->text = m->text = fuzz::utf8_text(in, 16);
}

// The band [idx, idx + amount) leaves; entries after it are filed
// `amount` lower and their records renumbered.
template <class N>
void delete_band(MSheet& s, N idx, uint64_t amount, bool rows) {
    // `end` is capped at 2^bits of N. For Row, index 4294967290 with amount 10 gives end 2^32, so
    // everything from the index on leaves and `n - amount` cannot wrap.
    uint64_t end = std::min<uint64_t>(uint64_t{idx} + amount, uint64_t{static_cast<N>(~N{0})} + 1);
    std::map<uint64_t, MCellP> fresh;
    for (auto& [key, m] : s.cells) {
        Coordinate c = Coordinate::from_key(key);
        uint64_t n = rows ? c.row : c.column;
        // With amount 0 every cell stays. Cells in [idx, end) are dropped by not being copied.
        // Later cells move down by `amount`, and their shared MCell is renumbered with them.
        if (amount == 0 || n < idx) {
            fresh.emplace(key, m);
        } else if (n >= end) {
            if (rows) c.row = static_cast<Row>(n - amount), m->row = c.row;
            else c.column = static_cast<Column>(n - amount), m->col = c.column;
            fresh.emplace(c.key(), m);
        }
    }
    s.cells = std::move(fresh);
}

void delete_band(FuzzedDataProvider& in, MSheet& s) {
    if (in.ConsumeBool()) {
        Row idx = pick_row(in);
        // Amounts are either small (0..4) or any width, so deletions both clip the band and run
        // past the largest index.
        uint32_t amount = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint32_t>(0, 4) : in.ConsumeIntegral<uint32_t>();
        s.rec->delete_rows(idx, amount);
        delete_band<Row>(s, idx, amount, true);
    } else {
        Column idx = pick_col(in);
        uint16_t amount = in.ConsumeBool() ? in.ConsumeIntegralInRange<uint16_t>(0, 4) : in.ConsumeIntegral<uint16_t>();
        s.rec->delete_columns(idx, amount);
        delete_band<Column>(s, idx, amount, false);
    }
}

void rename(FuzzedDataProvider& in, MSheet& s) {
    if (in.ConsumeBool()) s.rec->set_name(s.name = fuzz::utf8_text(in, 12));
    else s.rec->set_state(s.state = fuzz::utf8_text(in, 8));
}

// ---- expected text forms -----------------------------------------------------

// The string form: \" \\ \b \t \n \f \r, other controls as \u00xx, the rest as is.
std::string json_string(std::string_view s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string date_time_form(const DateTime& dt) {
    char buf[64];
    int64_t y = dt.year;
    std::string out;
    // Years 0..9999 take four digits. Others are signed and padded to at least four digits: -5
    // gives "-0005" and 12345 gives "+12345".
    if (y >= 0 && y <= 9999) std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(y));
    else std::snprintf(buf, sizeof buf, "%c%04lld", y < 0 ? '-' : '+', static_cast<long long>(y < 0 ? -y : y));
    out += buf;
    uint32_t ns = dt.nanosecond;
    unsigned sec = dt.second;
    // A leap second shows as second 60 with the excess nanoseconds as its fraction.
    if (ns >= 1000000000u) sec = 60, ns -= 1000000000u;
    std::snprintf(buf, sizeof buf, "-%02u-%02uT%02u:%02u:%02u", dt.month, dt.day, dt.hour, dt.minute, sec);
    out += buf;
    // The fraction uses the shortest of 3, 6 or 9 digits that is exact: 150000000 ns gives ".150"
    // and 123000 ns gives ".000123".
    if (ns != 0) {
        if (ns % 1000000 == 0) std::snprintf(buf, sizeof buf, ".%03u", ns / 1000000);
        else if (ns % 1000 == 0) std::snprintf(buf, sizeof buf, ".%06u", ns / 1000);
        else std::snprintf(buf, sizeof buf, ".%09u", ns);
        out += buf;
    }
    return out;
}

// Fewest significant digits whose correctly rounded form reads back as v.
int fewest_digits(double v) {
    char buf[64];
    for (int prec = 1; prec <= 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec - 1, v);
        if (std::strtod(buf, nullptr) == v) return prec;
    }
    return 17;
}

// A float token: reads back as exactly v, has no more digits than needed,
// and is laid out by the rules for its digits d1..dn and point position p.
void check_float(const std::string& tok, double v) {
    // Non-finite values are written as null, so expect_float_or_null never passes them here.
    FUZZ_CHECK(std::isfinite(v), tok);
    double back = std::strtod(tok.c_str(), nullptr);
    // Compares bits, so the token must restore exactly v, down to the sign of zero.
    FUZZ_CHECK(std::memcmp(&back, &v, sizeof v) == 0, tok);
    if (v == 0) {
        // Zero has one spelling per sign.
        FUZZ_CHECK(tok == (std::signbit(v) ? "-0.0" : "0.0"), tok);
        return;
    }
    std::string_view t = tok;
    std::string sign;
    // Breaks the token into significant digits and `point`, the count of digits before the decimal
    // point. "1.234e33" gives digits 1234 and point 34. "0.00015" gives 000015 with point 1, which
    // becomes 15 with point -3 after the leading zeros are stripped.
    if (t[0] == '-') sign = "-", t.remove_prefix(1);
    long exp = 0;
    if (auto e = t.find_first_of("eE"); e != std::string_view::npos) {
        exp = std::stol(std::string(t.substr(e + 1)));
        t = t.substr(0, e);
    }
    std::string digits;
    long point = 0;
    bool seen_dot = false;
    for (char c : t) {
        if (c == '.') {
            seen_dot = true;
            continue;
        }
        digits += c;
        if (!seen_dot) ++point;
    }
    point += exp;
    std::size_t lead = digits.find_first_not_of('0');
    digits.erase(0, lead);
    point -= static_cast<long>(lead);
    digits.erase(digits.find_last_not_of('0') + 1);
    const long n = static_cast<long>(digits.size()), p = point;
    // The token may not carry more significant digits than the shortest exact form needs.
    FUZZ_CHECK(n <= fewest_digits(v), tok);
    std::string want = sign;
    // Layout by point position. 1e15 (n=1, p=16) gives "1000000000000000.0", while 1e16 (p=17)
    // gives "1e16". 22.5 (p=2) gives "22.5". 1e-5 (p=-4) gives "0.00001", while 1e-6 (p=-5) gives
    // "1e-6".
    if (n <= p && p <= 16) want += digits + std::string(static_cast<std::size_t>(p - n), '0') + ".0";
    else if (0 < p && p <= 16)
        want += digits.substr(0, static_cast<std::size_t>(p)) + "." + digits.substr(static_cast<std::size_t>(p));
    else if (-5 < p && p <= 0) want += "0." + std::string(static_cast<std::size_t>(-p), '0') + digits;
    else want += digits.substr(0, 1) + (n > 1 ? "." + digits.substr(1) : "") + "e" + std::to_string(p - 1);
    FUZZ_CHECK(tok == want, tok + " (expected " + want + ")");
}

// ---- reading the document back ---------------------------------------------

void expect_keys(const Json& o, std::initializer_list<std::string_view> keys) {
    // Member names must match exactly, in this order, with no extras.
    FUZZ_CHECK(o.kind == Json::Object, "object expected");
    std::string got;
    for (const auto& k : o.keys) got += k + ",";
    std::string want;
    for (std::string_view k : keys) want += std::string(k) + ",";
    FUZZ_CHECK(got == want, got + " (expected " + want + ")");
}

void expect_int(const Json& j, int64_t v) {
    // Integers must be plain decimal text: -7 is "-7", with no exponent or ".0".
    FUZZ_CHECK(j.kind == Json::Number && j.text == std::to_string(v), j.text + " (expected " + std::to_string(v) + ")");
}

void expect_string(const Json& j, std::string_view v) {
    FUZZ_CHECK(j.kind == Json::String && j.text == v, j.text);
    // `source` is the raw token, quotes included, so it must use exactly json_string's escapes and
    // no others.
    FUZZ_CHECK(j.source == json_string(v), j.source);  // the canonical escapes
}

void expect_bool(const Json& j, bool v) { FUZZ_CHECK(j.kind == Json::Bool && j.boolean == v, "bool"); }

void expect_float_or_null(const Json& j, double v) {
    // NaN and the infinities are written as null.
    if (!std::isfinite(v)) {
        FUZZ_CHECK(j.kind == Json::Null, j.text);
        return;
    }
    FUZZ_CHECK(j.kind == Json::Number, "number expected");
    check_float(j.text, v);
}

// Returns the first member with this name; a missing one fails the run.
const Json& member(const Json& o, std::string_view key) {
    for (std::size_t i = 0; i < o.keys.size(); ++i)
        if (o.keys[i] == key) return o.values[i];
    fuzz::fail("missing member", key);
}

void check_value(const Json& j, const MValue& v) {
    switch (v.kind) {
        case ValueKind::Empty: FUZZ_CHECK(j.kind == Json::Null, "null expected"); break;
        case ValueKind::Text: expect_string(j, v.text); break;
        case ValueKind::Number: expect_float_or_null(j, v.number); break;
        case ValueKind::Integer: expect_int(j, v.integer); break;
        case ValueKind::Bool: expect_bool(j, v.boolean); break;
        // Date-times are written as strings in date_time_form.
        case ValueKind::DateTime: expect_string(j, date_time_form(v.dt)); break;
    }
}

void check_cell(const Json& j, const MCell& m) {
    // Member order: row, column, value, formula if set, data_type, then style_id and hidden_value
    // if set.
    std::vector<std::string_view> keys = {"row", "column", "value"};
    if (m.formula) keys.push_back("formula");
    keys.push_back("data_type");
    if (m.style) keys.push_back("style_id");
    if (m.hidden) keys.push_back("hidden_value");
    FUZZ_CHECK(j.kind == Json::Object && j.keys.size() == keys.size(), "cell members");
    for (std::size_t k = 0; k < keys.size(); ++k) FUZZ_CHECK(j.keys[k] == keys[k], j.keys[k]);
    expect_int(member(j, "row"), m.row);
    expect_int(member(j, "column"), m.col);
    check_value(member(j, "value"), m.value);
    if (m.formula) expect_string(member(j, "formula"), *m.formula);
    expect_string(member(j, "data_type"), m.code);
    if (m.style) expect_string(member(j, "style_id"), *m.style);
    if (m.hidden) expect_string(member(j, "hidden_value"), *m.hidden);
}

template <class Map, class Check>
void check_dimensions(const Json& j, const Map& model, const char* name, const char* default_key,
                      const char* default_text, Check check_one) {
    // An empty model gives an object holding only the default; otherwise the entries object comes
    // first.
    if (model.empty()) {
        expect_keys(j, {default_key});
    } else {
        expect_keys(j, {name, default_key});
        const Json& dims = j.values[0];
        FUZZ_CHECK(dims.kind == Json::Object && dims.keys.size() == model.size(), name);
        for (std::size_t k = 0; k < dims.keys.size(); ++k) {
            const std::string& key = dims.keys[k];
            const Json& d = dims.values[k];
            // Entry keys must be plain decimal with no leading zeros.
            FUZZ_CHECK(!key.empty() && key.find_first_not_of("0123456789") == std::string::npos &&
                           (key == "0" || key[0] != '0'),
                       key);
            auto it = model.find(static_cast<typename Map::key_type>(std::stoull(key)));
            // Checking the text round trip catches a key too big for the index type. For example
            // "65536" cast to a 16-bit Column would wrap to 0.
            FUZZ_CHECK(it != model.end() && std::to_string(it->first) == key, key);
            check_one(d, it->second);
        }
    }
    const Json& def = member(j, default_key);
    // The default must be exactly this token, for example "20.0" for rows.
    FUZZ_CHECK(def.kind == Json::Number && def.text == default_text, def.text);
}

void check_sheet(const Json& j, const MSheet& s) {
    // A sheet's members in their fixed order; the values are then read by position.
    expect_keys(j, {"name", "sheet_state", "merge_cells", "cells", "row_dimensions", "column_dimensions", "comments"});
    expect_string(j.values[0], s.name);
    expect_string(j.values[1], s.state);
    const Json& merges = j.values[2];
    FUZZ_CHECK(merges.kind == Json::Array && merges.items.size() == s.merges.size(), "merge_cells");
    for (std::size_t i = 0; i < s.merges.size(); ++i) {
        const Json& m = merges.items[i];
        FUZZ_CHECK(m.kind == Json::Array && m.items.size() == 4, "merged range");
        expect_int(m.items[0], s.merges[i].start_row);
        expect_int(m.items[1], s.merges[i].end_row);
        expect_int(m.items[2], s.merges[i].start_col);
        expect_int(m.items[3], s.merges[i].end_col);
    }
    const Json& cells = j.values[3];
    FUZZ_CHECK(cells.kind == Json::Array && cells.items.size() == s.cells.size(), "cells");
    std::size_t i = 0;
    for (const auto& [key, m] : s.cells) check_cell(cells.items[i++], *m);  // by filing key, ascending
    // collapsed and level are always false and 0, since the builder never sets them.
    check_dimensions(j.values[4], s.rows, "rows", "default_height", "20.0", [](const Json& d, const RowDimension& r) {
        expect_keys(d, {"row_num", "height", "hidden", "collapsed", "level"});
        expect_int(d.values[0], r.row_num);
        expect_float_or_null(d.values[1], r.height);
        expect_bool(d.values[2], r.hidden);
        expect_bool(d.values[3], false);
        expect_int(d.values[4], 0);
    });
    check_dimensions(j.values[5], s.cols, "columns", "default_width", "22.5",
                     [](const Json& d, const ColumnDimension& c) {
                         expect_keys(d, {"col_num", "width", "hidden", "collapsed", "level"});
                         expect_int(d.values[0], c.col_num);
                         expect_float_or_null(d.values[1], c.width);
                         expect_bool(d.values[2], c.hidden);
                         expect_bool(d.values[3], false);
                         expect_int(d.values[4], 0);
                     });
    const Json& comments = j.values[6];
    // Comments are listed in the order they were added, shared ones included.
    FUZZ_CHECK(comments.kind == Json::Array && comments.items.size() == s.comments.size(), "comments");
    for (std::size_t k = 0; k < s.comments.size(); ++k) {
        const Json& c = comments.items[k];
        expect_keys(c, {"row", "column", "author", "text"});
        expect_int(c.values[0], s.comments[k]->row);
        expect_int(c.values[1], s.comments[k]->col);
        expect_string(c.values[2], s.comments[k]->author);
        expect_string(c.values[3], s.comments[k]->text);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The "C" locale keeps snprintf and strtod in check_float and fewest_digits using "." as the
    // decimal point.
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    SheetList list;
    std::vector<MSheet> sheets;
    // At most 48 operations, ending early when the input is used up.
    for (int op = 0; op < 48 && in.remaining_bytes() > 0; ++op) {
        int what = in.ConsumeIntegralInRange<int>(0, 12);
        // The first operation always adds a sheet, and `what` 0 adds another until there are six.
        if (sheets.empty() || (what == 0 && sheets.size() < 6)) {
            add_sheet(in, list, sheets);
            continue;
        }
        // With six sheets, `what` 0 falls through to the default set_cell along with 12, so cell
        // writes are the most common operation.
        MSheet& s = pick(in, sheets);
        switch (what) {
            case 1:
                // Copies are also capped at six sheets.
                if (sheets.size() < 6) copy_sheet(in, list, sheets);
                break;
            case 2:
            case 3: set_cell(in, s); break;
            case 4: put_foreign_cell(in, s); break;
            case 5: change_cell(in, s); break;
            case 6: set_layout(in, s); break;
            case 7: add_merge(in, s); break;
            case 8: add_comment(in, s, sheets); break;
            case 9: change_comment(in, s); break;
            case 10: delete_band(in, s); break;
            case 11: rename(in, s); break;
            default: set_cell(in, s);
        }
    }

    std::string doc = list.to_json();
    // Serialising must not change the list, so a second call gives the same text.
    FUZZ_CHECK(list.to_json() == doc, "a second serialisation differs");
    Json root;
    fuzz::StrictJsonReader reader(doc);
    if (!reader.read(root))
        fuzz::fail(("not strict JSON: " + reader.error() + " at byte " + std::to_string(reader.offset())).c_str(),
                   std::string_view(doc).substr(reader.offset() > 40 ? reader.offset() - 40 : 0, 80));
    expect_keys(root, {"sheets"});
    const Json& arr = root.values[0];
    // One entry per sheet, in creation order.
    FUZZ_CHECK(arr.kind == Json::Array && arr.items.size() == sheets.size(), "sheets");
    for (std::size_t i = 0; i < sheets.size(); ++i) check_sheet(arr.items[i], sheets[i]);

    // The reader gives the workbook back: from the exact form always, with
    // the same document and the same exact form; from the document itself
    // whenever it accepts it (it refuses foreign data-type codes and a sheet
    // listing two cells at one coordinate), with the same cells.
    StringOutput exact_out;
    // Writes the same sheets in the exact document form for the round trips below.
    JsonWriter exact_writer(exact_out, DocumentForm::Exact);
    list.write_json(exact_writer);
    std::string exact = exact_out.take();
    SheetList again;
    try {
        again.append(read_document(exact, {DocumentForm::Exact, true}));
    } catch (const DocumentError& e) {
        fuzz::fail(("the exact form does not read back: " + std::string(e.what())).c_str(), exact);
    }
    // The workbook read from the exact form must serialise to the same plain document.
    FUZZ_CHECK(again.to_json() == doc, doc);
    StringOutput exact_again;
    JsonWriter exact_again_writer(exact_again, DocumentForm::Exact);
    again.write_json(exact_again_writer);
    // Written in exact form again, it must reproduce the first exact text.
    FUZZ_CHECK(exact_again.take() == exact, exact);
    try {
        SheetList loaded;
        loaded.append(read_document(doc));
        std::string written = loaded.to_json();
        // A sheet whose shared cells were renumbered through another sheet
        // lists them out of row-major order; the reader sorts them, so the
        // text may differ, but only by the order of the same cells, and the
        // sorted document reads back as it is.
        if (written != doc) {
            // Only the order of the same cells may differ, so the length must match.
            FUZZ_CHECK(written.size() == doc.size(), doc);
            SheetList sorted;
            sorted.append(read_document(written));
            FUZZ_CHECK(sorted.to_json() == written, written);
        }
    } catch (const DocumentError&) {}
    return 0;
}
