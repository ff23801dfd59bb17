// The document JSON writer.
#include "model/structs/document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/utils/put.hpp"

namespace vellox {

std::string StringOutput::take() {
    // Trims the string to the bytes actually written, then clears the window so that no pointer
    // into the moved-out string remains.
    s_.resize(static_cast<std::size_t>(cursor() - s_.data()));
    std::string out = std::move(s_);
    s_.clear();
    set_window(nullptr, nullptr);
    return out;
}

void StringOutput::grow(std::size_t need) {
    // The used count is taken before resize, because resize may reallocate and leave the cursor
    // dangling. An empty string counts as nothing used.
    std::size_t used = s_.empty() ? 0 : static_cast<std::size_t>(cursor() - s_.data());
    // Grows at least to double plus 256, or to what is needed. For example, size 1000, used 900
    // and need 500 give max(1400, 2256) = 2256.
    s_.resize(std::max(used + need, s_.size() * 2 + 256));
    set_window(s_.data() + used, s_.data() + s_.size());
}

void JsonWriter::string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out_.push('"');
    // Unescaped bytes are copied in runs: each run is flushed only when a byte needing an escape,
    // or the end of the text, is reached.
    std::size_t run = 0;  // start of the pending unescaped run
    unsigned char bits = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        // ORing every byte lets high_bits_ show, in bit 7, whether any byte of 0x80 or above was
        // written.
        bits |= c;
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': raw("\\\""); break;
            case '\\': raw("\\\\"); break;
            case '\b': raw("\\b"); break;
            case '\t': raw("\\t"); break;
            case '\n': raw("\\n"); break;
            case '\f': raw("\\f"); break;
            case '\r': raw("\\r"); break;
            default: {
                char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
                out_.append(esc, 6);
            }
        }
    }
    high_bits_ |= bits;
    out_.append(s.data() + run, s.size() - run);
    out_.push('"');
}

void JsonWriter::integer(int64_t v) {
    // Twenty-four bytes hold any int64, which is at most 20 characters.
    char* p = out_.reserve(24);
    out_.advance(std::to_chars(p, p + 24, v).ptr);
}

void JsonWriter::number(double v) {
    if (!std::isfinite(v)) {
        // JSON proper has no token for these, so non-exact output writes null. Exact output writes
        // NaN, Infinity or -Infinity.
        if (!exact()) null();
        else if (std::isnan(v)) raw("NaN");
        else if (v > 0) raw("Infinity");
        else raw("-Infinity");
        return;
    }
    // The buffer is thread-local and reused, so its capacity is kept between calls.
    thread_local std::string buf;
    buf.clear();
    append_json_float(buf, v);
    raw(buf);
}

void JsonWriter::date_time(const DateTime& v) {
    thread_local std::string buf;
    buf.clear();
    buf += '"';
    // The date form contains no quote, backslash or control byte, so it is emitted raw between
    // quotes.
    append_date_time(buf, v, 'T');
    buf += '"';
    raw(buf);
}

void append_json_float(std::string& out, double v) {
    if (v == 0) {
        // Zero keeps its sign and always carries ".0".
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    // below 2^40 the layout rules give the plain decimal, ".0" when whole
    std::size_t start = out.size();
    if (append_short_decimal(out, v)) {
        // The search starts at `start`, so a '.' already in out before this number is not counted.
        // For example, 42 becomes "42.0".
        if (out.find('.', start) == std::string::npos) out += ".0";
        return;
    }
    ShortestDigits d = shortest_digits(v);
    if (d.negative) out += '-';
    const int n = d.count, p = d.point;
    const auto digits = [&](int from, int to) { out.append(d.digits + from, static_cast<std::size_t>(to - from)); };
    // A whole number with up to 16 integer digits is padded with zeros and given ".0". For
    // example, 1e15 (digits "1", p = 16) gives a 1, fifteen zeros and ".0".
    if (n <= p && p <= 16) {
        digits(0, n);
        out.append(static_cast<std::size_t>(p - n), '0');
        out += ".0";
    } else if (0 < p && p <= 16) {
        digits(0, p);
        out += '.';
        digits(p, n);
    } else if (-5 < p && p <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-p), '0');
        digits(0, n);
    } else {
        digits(0, 1);
        if (n > 1) {
            out += '.';
            digits(1, n);
        }
        out += 'e';
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, p - 1);
        out.append(buf, r.ptr);
    }
}

namespace {

void write_comment(JsonWriter& w, const CommentRecord& c);

void write_value(JsonWriter& w, const CellValue& v) {
    switch (v.kind()) {
        case ValueKind::Empty: w.null(); break;
        case ValueKind::Text: w.string(v.as_text()); break;
        case ValueKind::Number: w.number(v.as_number()); break;
        case ValueKind::Integer: w.integer(v.as_integer()); break;
        case ValueKind::Bool: w.boolean(v.as_bool()); break;
        case ValueKind::DateTime: w.date_time(v.as_date_time()); break;
    }
}

// Cells are the bulk of a document: the fixed parts of each are assembled
// in a small buffer and appended at once.
void write_cell(JsonWriter& w, const CellRecord& c, Coordinate key) {
    // The cell's read lock is held while every field is read and written.
    ReadGuard g(c.lock);
    OutputBuffer& out = w.out();
    // The fixed prefix, the two coordinates and a short value are written straight into this
    // reserved space and committed later by advance.
    char* p = out.reserve(96);
    p = put(p, "{\"row\":");
    p = put_int(p, c.row());
    p = put(p, ",\"column\":");
    p = put_int(p, c.column());
    p = put(p, ",\"value\":");
    const CellValue& v = c.value();
    switch (v.kind()) {
        case ValueKind::Integer: p = put_int(p, v.as_integer()); break;
        case ValueKind::Bool: p = v.as_bool() ? put(p, "true") : put(p, "false"); break;
        case ValueKind::Empty: p = put(p, "null"); break;
        case ValueKind::Number:
            // the common numbers straight into the buffer: the float form of
            // a short decimal, ".0" after a whole one
            if (char* e = write_short_decimal(p, v.as_number())) {
                // Matches append_json_float: a whole number gets ".0", so 7 becomes "7.0" and 2.5
                // stays "2.5".
                p = v.as_number() == std::trunc(v.as_number()) ? put(e, ".0") : e;
                break;
            }
            [[fallthrough]];
        default:
            // The pending bytes are committed before any writer call, since writer methods append
            // at the buffer's cursor.
            out.advance(p);
            // In exact mode, a date-time whose code is not "d", or a text whose code is "d", is
            // wrapped as {"text":...} or {"date_time":...} so that reading back restores the kind.
            if (w.exact() && (v.kind() == ValueKind::DateTime) != (c.data_type() == DataType::D) &&
                (v.kind() == ValueKind::DateTime || v.kind() == ValueKind::Text)) {
                // a string under "d" reads back as a date-time, under any other code as a text
                w.raw(v.kind() == ValueKind::Text ? "{\"text\":" : "{\"date_time\":");
                write_value(w, v);
                w.raw("}");
            } else {
                write_value(w, v);
            }
            // Room for the fixed bytes that follow, such as the one-letter data_type.
            p = out.reserve(32);
    }
    std::string_view code = c.data_type_code();
    // As with the style and hidden value below, the formula is written only when both levels of
    // the returned handle are set. p is committed before the writer appends and reserved again
    // after.
    if (auto f = c.formula(); f && *f) {
        out.advance(p);
        w.raw(",\"formula\":");
        w.string(**f);
        p = out.reserve(32);
    }
    // A single lowercase letter is written straight into the buffer. Any other code, including ""
    // for Other, goes through string escaping.
    if (code.size() == 1 && code[0] >= 'a' && code[0] <= 'z') {
        p = put(p, ",\"data_type\":\"");
        *p++ = code[0];
        *p++ = '"';
        out.advance(p);
    } else {
        out.advance(p);
        w.raw(",\"data_type\":");
        w.string(code);
    }
    if (auto s = c.style(); s && *s) {
        w.raw(",\"style_id\":");
        w.string(**s);
    }
    if (auto h = c.hidden_value(); h && *h) {
        w.raw(",\"hidden_value\":");
        w.string(**h);
    }
    // In exact mode, a map key that differs from the record's own coordinate is written so it can
    // be restored.
    if (w.exact() && key != c.coordinate()) {
        w.raw(",\"key\":[");
        w.integer(key.row);
        w.raw(",");
        w.integer(key.column);
        w.raw("]");
    }
    out.push('}');
}

// Writes each of `items` by `write_one`, with commas between them.
template <class Items, class WriteOne>
void write_separated(JsonWriter& w, const Items& items, WriteOne write_one) {
    bool first = true;
    for (const auto& item : items) {
        // A comma goes before every item but the first, so an empty range writes nothing.
        if (!first) w.raw(",");
        first = false;
        write_one(item);
    }
}

// The names a kind of dimension goes by in the document: its member of the
// sheet, its number's key and its size's key.
struct DimensionNames {
    const char* member;
    const char* number;
    const char* size;
};

// Dimension members in ascending number order, so that the same workbook
// always gives the same text; rows and columns differ only in their names
// and fields.
template <class Map, class Number, class Dim = typename Map::mapped_type>
void write_dimensions(JsonWriter& w, const Map& map, const DimensionNames& names, Number Dim::* number,
                      double Dim::* size) {
    // An empty map writes nothing at all, not even the member name. The caller then goes straight
    // on to its default key.
    if (map.empty()) return;
    std::vector<const Dim*> dims;
    dims.reserve(map.size());
    for (const auto& [k, d] : map) dims.push_back(&d);
    // Sorted by number so the same workbook always gives the same text.
    std::sort(dims.begin(), dims.end(), [&](const Dim* a, const Dim* b) { return a->*number < b->*number; });
    w.raw("\"");
    w.raw(names.member);
    w.raw("\":{");
    write_separated(w, dims, [&](const Dim* d) {
        w.raw("\"");
        // The object key is the number as a string, so row 5 gives "5":{"row_num":5,...}.
        w.integer(static_cast<int64_t>(d->*number));
        w.raw("\":{\"");
        w.raw(names.number);
        w.raw("\":");
        w.integer(d->*number);
        w.raw(",\"");
        w.raw(names.size);
        w.raw("\":");
        w.number(d->*size);
        w.raw(",\"hidden\":");
        w.boolean(d->hidden);
        w.raw(",\"collapsed\":");
        w.boolean(d->collapsed);
        w.raw(",\"level\":");
        w.integer(d->level);
        w.raw("}");
    });
    // The trailing comma separates this member from the default size the caller writes next.
    w.raw("},");
}

void write_sheet(JsonWriter& w, const SheetRecord& s) {
    // The sheet's read lock is held for the whole sheet, cells and comments included.
    ReadGuard g(s.lock);
    w.raw("{");
    w.raw("\"name\":");
    w.string(s.name_locked());
    w.raw(",\"sheet_state\":");
    w.string(s.state_locked());
    w.raw(",\"merge_cells\":[");
    write_separated(w, s.merges_locked(), [&](const MergedRange& m) {
        // Each merge becomes [start_row,end_row,start_col,end_col].
        const int64_t bounds[] = {m.start_row, m.end_row, m.start_col, m.end_col};
        w.raw("[");
        write_separated(w, bounds, [&](int64_t b) { w.integer(b); });
        w.raw("]");
    });
    w.raw("],\"cells\":[");
    OrderedCells cells = s.ordered_locked();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) w.raw(",");
        // Cells are prefetched 16 ahead of the one being written.
        cells.prefetch(i + 16);
        write_cell(w, *cells[i].record(), cells[i].coordinate());
    }
    w.raw("],\"row_dimensions\":{");
    write_dimensions(w, s.rows_locked(), {"rows", "row_num", "height"}, &RowDimension::row_num, &RowDimension::height);
    w.raw("\"default_height\":");
    w.number(s.default_height());
    w.raw("},\"column_dimensions\":{");
    write_dimensions(w, s.columns_locked(), {"columns", "col_num", "width"}, &ColumnDimension::col_num,
                     &ColumnDimension::width);
    w.raw("\"default_width\":");
    w.number(s.default_width());
    w.raw("},\"comments\":[");
    write_separated(w, s.comments_locked(), [&](const CommentRef& c) { write_comment(w, *c); });
    w.raw("]}");
}

void write_comment(JsonWriter& w, const CommentRecord& c) {
    // Each comment is read under its own lock.
    ReadGuard cg(c.lock);
    w.raw("{\"row\":");
    w.integer(c.row);
    w.raw(",\"column\":");
    w.integer(c.column);
    w.raw(",\"author\":");
    w.string(c.author);
    w.raw(",\"text\":");
    w.string(c.text);
    w.raw("}");
}

}  // namespace

void write_cell_object(JsonWriter& w, const CellRecord& c) {
    Coordinate own;
    {
        ReadGuard g(c.lock);
        // Only the coordinate is read under this first lock. Passing it as the key leaves out the
        // "key" member unless the coordinate changes before write_cell takes the lock again.
        own = c.coordinate();
    }
    write_cell(w, c, own);
}

void write_comment_object(JsonWriter& w, const CommentRecord& c) { write_comment(w, c); }

void write_document(JsonWriter& w, const std::vector<SheetRef>& sheets) {
    w.raw("{\"sheets\":[");
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (i) w.raw(",");
        // Sheets are written in the order given, separated by commas.
        write_sheet(w, *sheets[i]);
    }
    w.raw("]}");
}

}  // namespace vellox
