// The document JSON writer.
#include "model/structs/document.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vellox {

void JsonWriter::key(std::string_view k) {
    out_ += '"';
    out_ += k;
    out_ += "\":";
}

void JsonWriter::string(std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    out_ += '"';
    std::size_t run = 0;  // start of the pending unescaped run
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out_.append(s.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out_ += "\\\""; break;
            case '\\': out_ += "\\\\"; break;
            case '\b': out_ += "\\b"; break;
            case '\t': out_ += "\\t"; break;
            case '\n': out_ += "\\n"; break;
            case '\f': out_ += "\\f"; break;
            case '\r': out_ += "\\r"; break;
            default:
                out_ += "\\u00";
                out_ += hex[c >> 4];
                out_ += hex[c & 0xF];
        }
    }
    out_.append(s.data() + run, s.size() - run);
    out_ += '"';
}

void JsonWriter::integer(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, r.ptr);
}

void JsonWriter::number(double v) {
    if (!std::isfinite(v)) null();
    else append_json_float(out_, v);
}

void append_json_float(std::string& out, double v) {
    if (v == 0) {
        out += std::signbit(v) ? "-0.0" : "0.0";
        return;
    }
    ShortestDigits d = shortest_digits(v);
    if (d.negative) out += '-';
    const int n = d.count, p = d.point;
    const auto digits = [&](int from, int to) { out.append(d.digits + from, static_cast<std::size_t>(to - from)); };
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

void write_value(JsonWriter& w, std::string& out, const CellValue& v) {
    switch (v.kind()) {
        case ValueKind::Empty: w.null(); break;
        case ValueKind::Text: w.string(v.as_text()); break;
        case ValueKind::Number: w.number(v.as_number()); break;
        case ValueKind::Integer: w.integer(v.as_integer()); break;
        case ValueKind::Bool: w.boolean(v.as_bool()); break;
        case ValueKind::DateTime:
            out += '"';
            append_date_time(out, v.as_date_time(), 'T');
            out += '"';
            break;
    }
}

void write_cell(JsonWriter& w, std::string& out, const CellRecord& c) {
    ReadGuard g(c.lock);
    w.raw("{");
    w.key("row");
    w.integer(c.row());
    w.raw(",");
    w.key("column");
    w.integer(c.column());
    w.raw(",");
    w.key("value");
    write_value(w, out, c.value());
    if (auto f = c.formula(); f && *f) {
        w.raw(",");
        w.key("formula");
        w.string(**f);
    }
    w.raw(",");
    w.key("data_type");
    w.string(c.data_type_code());
    if (auto s = c.style(); s && *s) {
        w.raw(",");
        w.key("style_id");
        w.string(**s);
    }
    if (auto h = c.hidden_value(); h && *h) {
        w.raw(",");
        w.key("hidden_value");
        w.string(**h);
    }
    w.raw("}");
}

// Dimension members in ascending number order, so that the same workbook
// always gives the same text.
template <class Map, class Write>
void write_dimensions(JsonWriter& w, const Map& map, const char* name, Write write_one) {
    if (map.empty()) return;
    std::vector<const typename Map::mapped_type*> dims;
    dims.reserve(map.size());
    for (const auto& [k, d] : map) dims.push_back(&d);
    std::sort(dims.begin(), dims.end(), [&](auto* a, auto* b) { return write_one.number(*a) < write_one.number(*b); });
    w.key(name);
    w.raw("{");
    bool first = true;
    for (auto* d : dims) {
        if (!first) w.raw(",");
        first = false;
        w.key(std::to_string(write_one.number(*d)));
        write_one(*d);
    }
    w.raw("},");
}

struct RowWriter {
    JsonWriter& w;
    static uint64_t number(const RowDimension& d) { return d.row_num; }
    void operator()(const RowDimension& d) const {
        w.raw("{\"row_num\":");
        w.integer(d.row_num);
        w.raw(",\"height\":");
        w.number(d.height);
        w.raw(",\"hidden\":");
        w.boolean(d.hidden);
        w.raw(",\"collapsed\":");
        w.boolean(d.collapsed);
        w.raw(",\"level\":");
        w.integer(d.level);
        w.raw("}");
    }
};

struct ColumnWriter {
    JsonWriter& w;
    static uint64_t number(const ColumnDimension& d) { return d.col_num; }
    void operator()(const ColumnDimension& d) const {
        w.raw("{\"col_num\":");
        w.integer(d.col_num);
        w.raw(",\"width\":");
        w.number(d.width);
        w.raw(",\"hidden\":");
        w.boolean(d.hidden);
        w.raw(",\"collapsed\":");
        w.boolean(d.collapsed);
        w.raw(",\"level\":");
        w.integer(d.level);
        w.raw("}");
    }
};

void write_sheet(JsonWriter& w, std::string& out, const SheetRecord& s) {
    ReadGuard g(s.lock);
    w.raw("{");
    w.key("name");
    w.string(s.name_locked());
    w.raw(",");
    w.key("sheet_state");
    w.string(s.state_locked());
    w.raw(",\"merge_cells\":[");
    bool first = true;
    for (const MergedRange& m : s.merges_locked()) {
        if (!first) w.raw(",");
        first = false;
        w.raw("[");
        w.integer(m.start_row);
        w.raw(",");
        w.integer(m.end_row);
        w.raw(",");
        w.integer(m.start_col);
        w.raw(",");
        w.integer(m.end_col);
        w.raw("]");
    }
    w.raw("],\"cells\":[");
    OrderedCells cells = s.ordered_locked();
    out.reserve(out.size() + cells.size() * 56);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i) w.raw(",");
        write_cell(w, out, *cells[i].record());
    }
    w.raw("],\"row_dimensions\":{");
    write_dimensions(w, s.rows_locked(), "rows", RowWriter{w});
    w.key("default_height");
    w.number(s.default_height());
    w.raw("},\"column_dimensions\":{");
    write_dimensions(w, s.columns_locked(), "columns", ColumnWriter{w});
    w.key("default_width");
    w.number(s.default_width());
    w.raw("},\"comments\":[");
    first = true;
    for (const CommentRef& c : s.comments_locked()) {
        if (!first) w.raw(",");
        first = false;
        ReadGuard cg(c->lock);
        w.raw("{\"row\":");
        w.integer(c->row);
        w.raw(",\"column\":");
        w.integer(c->column);
        w.raw(",\"author\":");
        w.string(c->author);
        w.raw(",\"text\":");
        w.string(c->text);
        w.raw("}");
    }
    w.raw("]}");
}

}  // namespace

std::string write_document(const std::vector<SheetRef>& sheets) {
    std::string out;
    JsonWriter w(out);
    w.raw("{\"sheets\":[");
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        if (i) w.raw(",");
        write_sheet(w, out, *sheets[i]);
    }
    w.raw("]}");
    return out;
}

}  // namespace vellox
