// The document reader: a recursive-descent parser specialised for the
// document format. It checks every key, type and range as it goes and keeps
// the path of the value it is reading, for the message of a fault.
#include "model/structs/document_reader.hpp"

#include "model/sync/pool.hpp"
#include "model/utils/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace vellox {
namespace {

// NaN stands for a float member written as null and for the literal NaN. The infinities come
// either from the literals or from a float literal whose size is beyond the double range.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A JSON value of a cell's "value" member, before the data-type code says
// which kind of cell value it is.
struct RawValue {
    // The order of the kinds matches the names in mismatch(), which looks a name up by kind, so a
    // new kind needs its name added there at the same position.
    enum Kind : uint8_t { Null, Bool, Int, Float, String, DateTimeObject, TextObject } kind = Null;
    bool boolean = false;
    bool int_fits = false;  // an Int that fits 32 bits
    int32_t integer = 0;
    double number = 0;
    // May point into the input or into one of the reader's scratch strings. cell() copies it to
    // value_text_ when it points at scratch_[0].
    std::string_view text;  // String and the two objects
    // Where the value begins, so that a fault found later in cell_value or date_time_value names
    // this byte rather than where the reader has since got to.
    const char* at = nullptr;
};

// A JSON number: an integer literal (no fraction, no exponent) or a float.
struct Number {
    // Set only when neither a fraction nor an exponent appears. For NaN and the infinities it
    // stays false, so these never pass as integers.
    bool integral = false;
    bool negative = false;
    // Once this is set, magnitude holds only the digits read before the overflow and must not be
    // used; value then comes from from_chars.
    bool big = false;  // an integer literal beyond 64 bits
    uint64_t magnitude = 0;
    double value = 0;
};

// One Reader reads one text. p_ only moves forward, and each read method leaves it just after what
// it consumed. Every fault throws DocumentError with the current path, so a half-read document is
// never returned.
class Reader {
public:
    // begin_, p_, end_ and the views returned by string() all point into `text`, so the text must
    // outlive the Reader.
    Reader(std::string_view text, ReadOptions options)
        : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()), options_(options) {}

    // The root must be an object whose only known key is "sheets". Each array item becomes one
    // SheetRef, in document order. For example, {"sheets":[]} gives an empty vector, and {} fails
    // with "document: missing key "sheets"".
    std::vector<SheetRef> document() {
        std::vector<SheetRef> sheets;
        bool seen = false;
        object(
            [&](std::string_view key) {
                if (key != "sheets") return false;
                seen = true;
                array([&](std::size_t) { sheets.push_back(sheet()); });
                return true;
            },
            [&] {
                if (!seen) missing("sheets");
            });
        finish();
        return sheets;
    }

    // A "key" member, which exact-form parsing accepts, is read into `key` and then dropped. The
    // returned cell keeps the row and column of its own members.
    CellRef single_cell() {
        Coordinate key;
        bool keyed = false;
        CellRef c = cell(key, keyed);
        finish();
        return c;
    }

    CommentRef single_comment() {
        CommentRef c = comment();
        finish();
        return c;
    }

private:
    // Path of the value being read -------------------------------------------

    struct Segment {
        // fail() tells the two kinds apart by an empty key. It prints [index] for an array
        // position and .key for an object member.
        std::string_view key;  // empty for an array position
        std::size_t index;
    };

    // The grammar nests at most seven levels deep; deeper entries (none)
    // would only be left out of messages.
    static constexpr std::size_t kMaxDepth = 12;

    // Pushes one path segment for its own lifetime and pops it when it is destroyed. depth_ keeps
    // counting past kMaxDepth so that pushes and pops stay balanced; levels past the limit are
    // simply not stored.
    class Enter {
    public:
        Enter(Reader& r, std::string_view key) : r_(r) {
            if (r_.depth_ < kMaxDepth) r_.path_[r_.depth_] = {key, 0};
            ++r_.depth_;
        }
        Enter(Reader& r, std::size_t index) : r_(r) {
            if (r_.depth_ < kMaxDepth) r_.path_[r_.depth_] = {{}, index};
            ++r_.depth_;
        }
        ~Enter() { --r_.depth_; }
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
    private:
        Reader& r_;
    };

    // A key as a message shows it: control characters (a NUL would end the
    // message where the interpreter reads it) written as \u00XX.
    static std::string printable(std::string_view key) {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (char c : key) {
            auto b = static_cast<unsigned char>(c);
            if (b >= 0x20) {
                out += c;
                continue;
            }
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
        return out;
    }

    // Joins the stored segments into a path. For example, the segments sheets, 0, cells, 3, value
    // give "sheets[0].cells[3].value: " followed by `what`.
    [[noreturn]] void fail(const std::string& what, const char* at) const {
        std::string msg;
        for (std::size_t i = 0; i < depth_ && i < kMaxDepth; ++i) {
            const Segment& s = path_[i];
            if (s.key.empty()) {
                msg += '[';
                msg += std::to_string(s.index);
                msg += ']';
            } else {
                if (!msg.empty()) msg += '.';
                msg += printable(s.key);
            }
        }
        // An empty path means the fault is at the root.
        if (msg.empty()) msg = "document";
        msg += ": ";
        msg += what;
        // The offset counts bytes from begin_ to `at`, or to p_ when `at` is null. A fault at the
        // eleventh byte therefore reads "(at byte 10)".
        if (options_.positions) {
            msg += " (at byte ";
            msg += std::to_string(static_cast<std::size_t>((at ? at : p_) - begin_));
            msg += ')';
        }
        throw DocumentError(msg);
    }
    // Most faults are reported where the reader stands. Faults about a value already passed use
    // the two-argument form.
    [[noreturn]] void fail(const std::string& what) const { fail(what, p_); }
    [[noreturn]] void missing(std::string_view key) const { fail("missing key \"" + std::string(key) + "\""); }

    // Tokens -----------------------------------------------------------------

    void ws() noexcept {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // The next significant character, 0 at the end.
    char peek() noexcept {
        ws();
        return p_ < end_ ? *p_ : '\0';
    }

    // Names the byte it found: printable ASCII is shown in quotes and anything else as a decimal
    // byte, so a tab reads "byte 9". Reaching the end of the text gets its own message.
    [[noreturn]] void unexpected(const char* wanted) {
        if (p_ >= end_) fail(std::string("the document ends where ") + wanted + " was expected");
        std::string found;
        auto c = static_cast<unsigned char>(*p_);
        if (c >= 0x20 && c < 0x7F) found = std::string("'") + static_cast<char>(c) + "'";
        else found = "byte " + std::to_string(c);
        fail(std::string("expected ") + wanted + ", found " + found);
    }

    // peek() skips whitespace first, so `c` may come after any amount of whitespace. Only `c`
    // itself is consumed.
    void expect(char c, const char* wanted) {
        if (peek() != c) unexpected(wanted);
        ++p_;
    }

    // Whitespace may follow the document; anything else is a fault.
    void finish() {
        if (peek() != '\0') fail("unexpected text after the end of the document");
    }

    // Skips no whitespace. The length check keeps memcmp inside the text, and p_ moves only on a
    // match.
    [[gnu::always_inline]] bool literal(const char* word, std::size_t n) noexcept {
        if (static_cast<std::size_t>(end_ - p_) >= n && std::memcmp(p_, word, n) == 0) {
            p_ += n;
            return true;
        }
        return false;
    }

    static int hex_digit(char c) noexcept {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Reads exactly four hexadecimal digits in either case at p_. For example, 00e9 gives 0xE9.
    // Fewer than four digits left, or a non-hexadecimal digit, is a fault.
    unsigned hex4() {
        if (end_ - p_ < 4) fail("a \\u escape needs four hexadecimal digits");
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            int d = hex_digit(p_[i]);
            if (d < 0) fail("a \\u escape needs four hexadecimal digits");
            v = v * 16 + static_cast<unsigned>(d);
        }
        p_ += 4;
        return v;
    }

    // A string: a view of the text itself when it has no escapes, otherwise
    // of `scratch`, which holds the decoded text until its next use.
    std::string_view string(std::string& scratch) {
        // The fast path scans for the closing quote. Text with no backslash is returned as a view
        // into the input and `scratch` is left untouched.
        if (peek() != '"') unexpected("a string");
        const char* start = ++p_;
        const char* q = p_;
        while (q < end_) {
            auto c = static_cast<unsigned char>(*q);
            if (c == '"') {
                p_ = q + 1;
                return {start, static_cast<std::size_t>(q - start)};
            }
            // q stops on the backslash, and the text before it becomes the start of the decoded
            // copy.
            if (c == '\\') break;
            if (c < 0x20) {
                p_ = q;
                fail("control character in a string (write it as an escape)");
            }
            ++q;
        }
        // From here on the result is built in `scratch`. The caller's earlier view of the same
        // scratch string becomes invalid.
        scratch.assign(start, q);
        p_ = q;
        while (true) {
            if (p_ >= end_) fail("the document ends inside a string");
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return scratch;
            }
            if (c < 0x20) fail("control character in a string (write it as an escape)");
            if (c != '\\') {
                // Copies a whole run of plain bytes in one append instead of one byte at a time.
                const char* run = p_;
                while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
                scratch.append(run, p_);
                continue;
            }
            // esc keeps the backslash's position, so faults in the escape point at its start
            // rather than past its digits.
            const char* esc = p_++;
            if (p_ >= end_) fail("the document ends inside a string");
            switch (*p_++) {
                case '"': scratch += '"'; break;
                case '\\': scratch += '\\'; break;
                case '/': scratch += '/'; break;
                case 'b': scratch += '\b'; break;
                case 'f': scratch += '\f'; break;
                case 'n': scratch += '\n'; break;
                case 'r': scratch += '\r'; break;
                case 't': scratch += '\t'; break;
                case 'u': {
                    unsigned cp = hex4();
                    // A low surrogate is valid only directly after a high one, which the branch
                    // below reads itself. Arriving here with one is therefore a fault.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) fail("lone low surrogate in a \\u escape", esc);
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!literal("\\u", 2)) fail("high surrogate without its low surrogate", esc);
                        unsigned lo = hex4();
                        if (lo < 0xDC00 || lo > 0xDFFF) fail("high surrogate without its low surrogate", esc);
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                    }
                    append_utf8(scratch, cp);
                    break;
                }
                default: fail("unknown escape in a string", esc);
            }
        }
    }

    // A number (the JSON grammar, plus NaN, Infinity and -Infinity as the
    // interpreter's json module writes them).
    Number number() {
        // Accepts only the JSON grammar plus the three literals. A leading '+', a leading '.', or
        // hexadecimal digits stop it or make it fail.
        Number n;
        ws();
        const char* start = p_;
        // The literals are tried before the sign is read, so "-Infinity" is matched whole by its
        // own literal.
        if (literal("NaN", 3)) {
            n.value = kNaN;
            return n;
        }
        if (literal("Infinity", 8)) {
            n.value = kInf;
            return n;
        }
        if (literal("-Infinity", 9)) {
            n.value = -kInf;
            return n;
        }
        const char* q = p_;
        if (q < end_ && *q == '-') {
            n.negative = true;
            ++q;
        }
        const char* digits = q;
        // A leading 0 takes no more digits. For "012" the number ends after the 0, and the caller
        // then meets the '1' as unexpected.
        if (q < end_ && *q == '0') {
            ++q;
        } else {
            while (q < end_ && *q >= '0' && *q <= '9') {
                auto d = static_cast<uint64_t>(*q - '0');
                // Marks overflow before it can happen. With magnitude 1844674407370955161 and next
                // digit 6, the limit (UINT64_MAX - 6) / 10 is 1844674407370955160, so big is set.
                // With next digit 5 the magnitude becomes exactly UINT64_MAX.
                if (n.magnitude > (UINT64_MAX - d) / 10) n.big = true;
                else n.magnitude = n.magnitude * 10 + d;
                ++q;
            }
        }
        // No digit after an optional '-', as in "-" alone or "-x".
        if (q == digits) unexpected("a number");
        bool integral = true;
        if (q < end_ && *q == '.') {
            integral = false;
            const char* f = ++q;
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
            // "1." fails here, with p_ placed just past the point.
            if (q == f) {
                p_ = q;
                fail("a number needs digits after its decimal point");
            }
        }
        if (q < end_ && (*q == 'e' || *q == 'E')) {
            integral = false;
            ++q;
            if (q < end_ && (*q == '+' || *q == '-')) ++q;
            const char* e = q;
            while (q < end_ && *q >= '0' && *q <= '9') ++q;
            if (q == e) {
                p_ = q;
                fail("a number needs digits in its exponent");
            }
        }
        p_ = q;
        n.integral = integral;
        // An integer that fits 64 bits is converted straight from magnitude, without calling
        // from_chars.
        if (integral && !n.big) {
            n.value = static_cast<double>(n.magnitude);
            if (n.negative) n.value = -n.value;
            return n;
        }
        // Parses from `start`, so a leading '-' is included. It covers fractions, exponents and
        // integer literals wider than 64 bits.
        auto r = std::from_chars(start, q, n.value);
        if (r.ec == std::errc::result_out_of_range) {
            // beyond the float range: an infinity, or zero for tiny values
            bool tiny = false;
            // Decides the direction of the overflow from the exponent's sign. "1e-400" becomes
            // 0.0, "-1e-400" becomes -0.0, and "1e400" becomes infinity.
            for (const char* e = start; e < q; ++e)
                if (*e == 'e' || *e == 'E') tiny = e + 1 < q && e[1] == '-';
            n.value = tiny ? (n.negative ? -0.0 : 0.0) : (n.negative ? -kInf : kInf);
        } else if (r.ec != std::errc() || r.ptr != q) {
            fail("malformed number", start);
        }
        return n;
    }

    // An integer literal from 0 to `max`.
    uint64_t unsigned_int(uint64_t max, const char* what) {
        // `at` is taken before the literal is read, so range faults point at the start of the
        // number. "-0" is accepted as 0, while "1.0", "1e2" and NaN are refused.
        ws();
        const char* at = p_;
        char c = peek();
        // 'N' and 'I' are let through so that number() consumes NaN or Infinity and the fault then
        // names the wanted range instead of a stray byte.
        if (c != '-' && (c < '0' || c > '9') && c != 'N' && c != 'I') unexpected(what);
        Number n = number();
        if (!n.integral || n.big || (n.negative && n.magnitude != 0) || n.magnitude > max)
            fail(std::string("expected ") + what, at);
        return n.magnitude;
    }
    Row row_number() { return static_cast<Row>(unsigned_int(UINT32_MAX, "a row number from 0 to 4294967295")); }
    Column column_number() { return static_cast<Column>(unsigned_int(UINT16_MAX, "a column number from 0 to 65535")); }

    // A float member: a number, or null for a value that is not finite.
    double float_value() {
        // null gives NaN, matching how the public form writes a number that is not finite.
        char c = peek();
        if (c == 'n') {
            if (!literal("null", 4)) unexpected("a number or null");
            return kNaN;
        }
        if (c != '-' && (c < '0' || c > '9') && c != 'N' && c != 'I') unexpected("a number or null");
        return number().value;
    }

    bool boolean() {
        ws();
        if (literal("true", 4)) return true;
        if (literal("false", 5)) return false;
        unexpected("true or false");
    }

    // Containers -------------------------------------------------------------

    // Reads an object; on_key(key) reads the member's value and returns
    // false for a key it does not know. Keys may come in any order, each
    // at most once; at_end() checks what is required.
    // Reads a container's opening bracket; true when the container is empty,
    // its closing bracket then read too.
    bool opens_empty(char open, char close) {
        // Builds the quoted bracket for the message, such as '{'.
        const char wanted[] = {'\'', open, '\'', '\0'};
        expect(open, wanted);
        if (peek() != close) return false;
        ++p_;
        return true;
    }

    // Reads what follows a member or an item: true at the closing bracket,
    // false at a ','; anything else is a fault.
    bool closes(char close, const char* wanted) {
        // Consumes the ',' or the closing bracket. A trailing comma is therefore caught by the
        // next member's or item's own read.
        char c = peek();
        if (c != close && c != ',') unexpected(wanted);
        ++p_;
        return c == close;
    }

    template <class OnKey, class AtEnd>
    void object(OnKey&& on_key, AtEnd&& at_end) {
        // at_end still runs for {}, so required keys are reported even when the object is empty.
        if (opens_empty('{', '}')) {
            at_end();
            return;
        }
        while (true) {
            // key_at is where the key's opening quote is, so that an unknown key is reported at
            // the key rather than at its value.
            const char* key_at = (ws(), p_);
            std::string_view key = string(key_scratch_);
            // the key outlives the scratch while its value is read
            std::string key_copy;
            // A copy is needed only when the key was decoded into key_scratch_, because keys of a
            // nested object read in the value would overwrite it. A view into the input needs no
            // copy.
            if (key.data() == key_scratch_.data()) {
                key_copy = key;
                key = key_copy;
            }
            expect(':', "':'");
            {
                // The key stays on the path while its value is read, including during an
                // unknown-key fault. For example, an unknown "foo" in a sheet reads
                // "sheets[0].foo: unknown key "foo"".
                Enter e(*this, key);
                if (!on_key(key)) fail("unknown key \"" + printable(key) + "\"", key_at);
            }
            if (closes('}', "',' or '}'")) break;
        }
        at_end();
    }

    template <class OnItem>
    void array(OnItem&& on_item) {
        // For [], on_item is never called.
        if (opens_empty('[', ']')) return;
        for (std::size_t i = 0;; ++i) {
            {
                Enter e(*this, i);
                on_item(i);
            }
            if (closes(']', "',' or ']'")) return;
        }
    }

    // Marks member `bit` as read; a second occurrence is a fault.
    void once(uint32_t& seen, uint32_t bit, const char* key_at) {
        // Each member has its own bit in `seen`. Callers pass the position just after the ':', so
        // a repeated member is reported at its second value.
        if (seen & bit) fail("key given twice", key_at);
        seen |= bit;
    }

    // The document's parts ---------------------------------------------------

    SheetRef sheet() {
        // Name and state start empty and are filled in from their members.
        auto s = make_ref<SheetRecord>(std::string(), std::string());
        uint32_t seen = 0;
        // These defaults stand until a dimensions object returns its own. Both are handed over
        // together once the whole sheet has been read, whatever order the keys came in.
        double default_height = kDefaultRowHeight, default_width = kDefaultColumnWidth;
        object(
            [&](std::string_view key) {
                const char* at = p_;
                if (key == "name") {
                    once(seen, 1, at);
                    std::string_view v = string(scratch_[0]);
                    s->set_name(std::string(v));
                } else if (key == "sheet_state") {
                    once(seen, 2, at);
                    std::string_view v = string(scratch_[0]);
                    s->set_state(std::string(v));
                } else if (key == "merge_cells") {
                    once(seen, 4, at);
                    array([&](std::size_t) { s->put_merge(merged_range()); });
                } else if (key == "cells") {
                    once(seen, 8, at);
                    cells(*s);
                } else if (key == "row_dimensions") {
                    once(seen, 16, at);
                    default_height = dimensions<RowDimension>(*s);
                } else if (key == "column_dimensions") {
                    once(seen, 32, at);
                    default_width = dimensions<ColumnDimension>(*s);
                } else if (key == "comments") {
                    once(seen, 64, at);
                    array([&](std::size_t) { s->put_comment(comment()); });
                } else {
                    return false;
                }
                return true;
            },
            [&] {
                // The name at position i belongs to bit 1 << i, matching the bits given to once()
                // above. All seven members are required.
                static constexpr const char* names[] = {"name",           "sheet_state",       "merge_cells", "cells",
                                                        "row_dimensions", "column_dimensions", "comments"};
                for (uint32_t i = 0; i < 7; ++i)
                    if (!(seen & (1u << i))) missing(names[i]);
            });
        s->put_defaults(default_height, default_width);
        return s;
    }

    // Always exactly four numbers, in the order shown in the message. For example, [0,2,1,3] gives
    // rows 0 to 2 and columns 1 to 3.
    MergedRange merged_range() {
        MergedRange m;
        expect('[', "'[' (a merged range is [start_row, end_row, start_col, end_col])");
        // each number read at its index, the path of a fault's message
        auto item = [&](std::size_t k, auto read) {
            if (k) expect(',', "',' (a merged range has four numbers)");
            Enter e(*this, k);
            return read();
        };
        m.start_row = item(0, [&] { return row_number(); });
        m.end_row = item(1, [&] { return row_number(); });
        m.start_col = item(2, [&] { return column_number(); });
        m.end_col = item(3, [&] { return column_number(); });
        expect(']', "']' (a merged range has four numbers)");
        return m;
    }

    // The writer writes cells in row-major order, each once. A document in
    // another order (hand-made or edited) still loads: the sheet then works
    // out its row-major order when it first needs it. A coordinate given
    // twice is a fault, found where the map files the second one.
    [[noreturn]] void twice(Coordinate key, const char* at) {
        // The message gives the repeated coordinate. `at` is where that cell's object begins.
        fail("a second cell at row " + std::to_string(key.row) + ", column " + std::to_string(key.column), at);
    }

    // The cells are filed in chunks: the chunk's slots are fetched ahead of
    // its insertions (a large sheet's slot array is far bigger than the
    // processor's caches), and the map is sized once: from the number of
    // cells read in parts, or else from the number of '{' in the cells
    // array when the text is laid out as the writer lays it out (an upper
    // bound: every cell has one).
    void cells(SheetRecord& s) {
        // This is the text the writer puts right after the cells array. Finding it gives the
        // array's end without parsing the array; when it is absent, neither the parallel path nor
        // the reservation is used.
        static constexpr std::string_view kEnd = "],\"row_dimensions\":";
        static constexpr std::size_t kChunk = 256;
        const char* array_at = (ws(), p_);
        std::string_view rest(p_, static_cast<std::size_t>(end_ - p_));
        if (std::size_t end = rest.find(kEnd); end != std::string_view::npos) {
            // Requires at least kParallelBytes (1 MiB) of cells text and more than one pool
            // thread. When parallel_cells returns false, p_ is unchanged and the serial read below
            // starts from the same place.
            if (end >= kParallelBytes && pool_width() > 1 && parallel_cells(s, array_at, array_at + end)) return;
            // Counting stops at the end of the array. Braces inside string values only raise the
            // count, which is why it is an upper bound.
            s.reserve_cells(static_cast<std::size_t>(
                std::count(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(end), '{')));
        }
        std::vector<std::pair<Coordinate, CellRef>> chunk;
        std::vector<const char*> starts;  // where each cell of the chunk begins, for the message
        chunk.reserve(kChunk);
        starts.reserve(kChunk);
        std::vector<uint32_t> slots;
        // The first cell is never compared with `last`, because of the i > 0 test below.
        Coordinate last;
        bool ordered = true;
        std::size_t first = 0;  // the position of the chunk's first cell in the array
        // `inside` is true when the function is called from within an array item, where that
        // item's Enter is still active.
        auto file = [&](bool inside) {
            // The code treats a result below the chunk size as the position, within the chunk, of
            // the cell whose coordinate was already filed.
            if (std::size_t k = s.put_new_cells(chunk, slots); k < chunk.size()) {
                // the message names the second cell's position: in place of
                // the array's current one, or added to the path after it
                if (inside) {
                    // Overwrites the current item's index with the repeated cell's index, so the
                    // message names the second cell and not the 256th cell of the chunk.
                    if (depth_ <= kMaxDepth) path_[depth_ - 1] = {{}, first + k};
                    twice(chunk[k].first, starts[k]);
                }
                // After the array has returned, no item is on the path, so the position is pushed
                // as a new segment.
                Enter e(*this, first + k);
                twice(chunk[k].first, starts[k]);
            }
            // first keeps counting across chunks. For example, after two full chunks the next
            // chunk starts at position 512.
            first += chunk.size();
            chunk.clear();
            starts.clear();
        };
        array([&](std::size_t i) {
            const char* at = (ws(), p_);
            Coordinate key;
            bool keyed = false;
            CellRef c = cell(key, keyed);
            if (!keyed) key = c->coordinate();
            // A single cell that is not strictly after the one before turns `ordered` off for the
            // whole array. An equal coordinate also does this, and is then caught as a repeat when
            // the chunk is filed.
            if (i > 0 && !(last < key)) ordered = false;
            last = key;
            chunk.emplace_back(key, std::move(c));
            starts.push_back(at);
            if (chunk.size() == kChunk) file(true);
        });
        // Called with false because the array's per-item Enter has already been popped by now.
        if (!chunk.empty()) file(false);
        // The slots are handed over only when every key rose strictly. Otherwise the sheet works
        // out the order itself, as noted above.
        if (ordered) s.put_cell_order(std::move(slots));
    }

    // A large cells array laid out as the writer lays it out is read in
    // parts, one per pool thread, split where a cell object starts; the
    // parts are filed in order. False (nothing read, nothing filed, the
    // position unchanged) when a part fails or a split was not where a cell
    // starts: the caller then reads the array alone and reports the fault
    // as it always does.
    static constexpr std::size_t kParallelBytes = 1 << 20;

    // One part of the cells array. `cells` and `ok` are written only by the part's own task.
    struct Part {
        const char* from = nullptr;  // the first cell
        const char* to = nullptr;    // the ',' before the next part's first cell, or the array's ']'
        std::vector<std::pair<Coordinate, CellRef>> cells;
        bool ok = false;
    };

    // Runs on a Reader of its own, so p_, the path and the scratch strings are not shared with
    // other parts. Any fault thrown here is caught by the task in parallel_cells.
    void read_part(Part& part) {
        p_ = part.from;
        // Reserves roughly one cell per 40 bytes. A 4000-byte part reserves 101 entries.
        part.cells.reserve(static_cast<std::size_t>(part.to - part.from) / 40 + 1);
        Coordinate last;
        while (true) {
            Coordinate key;
            bool keyed = false;
            CellRef c = cell(key, keyed);
            if (!keyed) key = c->coordinate();
            // a part out of order (or repeating a cell) is read again by
            // the serial pass, which sorts out both
            if (!part.cells.empty() && !(last < key)) return;
            last = key;
            part.cells.emplace_back(key, std::move(c));
            ws();
            // For a middle part, `to` is the ',' before the next part's '{'. For the last part it
            // is the ']'. Reaching it exactly means every cell was consumed.
            if (p_ == part.to) break;
            if (p_ > part.to || *p_ != ',') fail("cell parts out of step");
            ++p_;
        }
        part.ok = true;
    }

    bool parallel_cells(SheetRecord& s, const char* array_at, const char* array_end) {
        // The boundary between two cells exactly as the writer writes it. The split lands two
        // bytes in, on the '{'.
        static constexpr std::string_view kStart = "},{\"row\":";
        if (*array_at != '[') return false;
        const char* first = array_at + 1;
        while (first < array_end && (*first == ' ' || *first == '\n' || *first == '\r' || *first == '\t')) ++first;
        if (first >= array_end || *first != '{') return false;
        const std::size_t width = pool_width();
        std::vector<Part> parts(1);
        parts[0].from = first;
        const auto length = static_cast<std::size_t>(array_end - first);
        // Searches start at evenly spaced offsets. With a width of 4 and 4000 bytes of cells, the
        // searches begin 1000, 2000 and 3000 bytes past the first '{'.
        for (std::size_t k = 1; k < width; ++k) {
            std::string_view tail(first + length * k / width,
                                  static_cast<std::size_t>(array_end - (first + length * k / width)));
            std::size_t at = tail.find(kStart);
            if (at == std::string_view::npos) break;
            const char* split = tail.data() + at + 2;  // the '{' of the next cell
            // Two searches may find the same boundary in a short array; that repeated split is
            // dropped.
            if (split <= parts.back().from) continue;
            parts.back().to = split - 1;
            parts.emplace_back().from = split;
        }
        parts.back().to = array_end;
        // With only one part, the serial read is used instead.
        if (parts.size() < 2) return false;
        // Each part's Reader covers the whole text, so pointers from the split stay valid inside
        // it. Only parts[k] is touched by task k.
        parallel_run(parts.size(), [&](std::size_t k) {
            try {
                Reader part_reader(std::string_view(begin_, static_cast<std::size_t>(end_ - begin_)), options_);
                part_reader.read_part(parts[k]);
            } catch (...) {
                parts[k].ok = false;  // read again alone, for the fault's message
            }
        });
        // Checked only after every task has run, so a single failed part sends the whole array to
        // the serial path.
        for (const Part& part : parts)
            if (!part.ok) return false;
        // the parts meet in order, or the array is read again alone to say where not
        for (std::size_t k = 1; k < parts.size(); ++k)
            if (!(parts[k - 1].cells.back().first < parts[k].cells.front().first)) return false;
        std::size_t count = 0;
        for (const Part& part : parts) count += part.cells.size();
        s.reserve_cells(count);
        std::vector<uint32_t> slots;
        slots.reserve(count);
        for (Part& part : parts)
            if (s.put_new_cells(part.cells, slots) < part.cells.size()) throw std::logic_error("cell filed twice");
        // Same end state as the serial path: p_ just past the ']', with every cell filed and its
        // order handed to the sheet.
        p_ = array_end + 1;  // past the ']'
        s.put_cell_order(std::move(slots));
        return true;
    }

    // v.at is set after peek() has skipped whitespace, so it points at the value's first byte.
    RawValue raw_value() {
        RawValue v;
        char c = peek();
        v.at = p_;
        switch (c) {
            case 'n':
                if (!literal("null", 4)) unexpected("a cell value");
                v.kind = RawValue::Null;
                break;
            case 't':
            case 'f':
                v.kind = RawValue::Bool;
                v.boolean = boolean();
                break;
            case '"':
                v.kind = RawValue::String;
                v.text = string(scratch_[0]);
                break;
            case '{': {
                // Objects such as {"date_time":"..."} are written only in the exact form, so the
                // public form refuses them as values.
                if (options_.form != DocumentForm::Exact) unexpected("a cell value");
                bool seen = false;
                object(
                    [&](std::string_view key) {
                        // A second member in the same object is refused as an unknown key.
                        if (seen) return false;
                        if (key == "date_time") v.kind = RawValue::DateTimeObject;
                        else if (key == "text") v.kind = RawValue::TextObject;
                        else return false;
                        seen = true;
                        v.text = string(scratch_[0]);
                        return true;
                    },
                    [&] {
                        if (!seen) missing("text");
                    });
                break;
            }
            default: {
                if (c != '-' && (c < '0' || c > '9') && c != 'N' && c != 'I') unexpected("a cell value");
                Number n = number();
                // An integer literal stays Int even when it is out of range. cell_value then
                // reports the range fault instead of silently turning it into a float.
                if (n.integral) {
                    v.kind = RawValue::Int;
                    if (!n.big) {
                        // int32 allows one more negative value than positive. "-2147483648" fits,
                        // while "2147483648" leaves int_fits false.
                        if (!n.negative && n.magnitude <= INT32_MAX) {
                            v.int_fits = true;
                            v.integer = static_cast<int32_t>(n.magnitude);
                        } else if (n.negative && n.magnitude <= uint64_t{INT32_MAX} + 1) {
                            v.int_fits = true;
                            v.integer = static_cast<int32_t>(-static_cast<int64_t>(n.magnitude));
                        }
                    }
                } else {
                    v.kind = RawValue::Float;
                    v.number = n.value;
                }
            }
        }
        return v;
    }

    // Date and time in the document's form: YYYY-MM-DDTHH:MM:SS with an
    // optional fraction of up to nine digits, the year signed outside
    // 0 to 9999, second 60 for a leap second.
    static bool parse_document_date_time(std::string_view t, DateTime& out) noexcept {
        std::size_t i = 0;
        // Reads exactly n digits and fails on a short text or a non-digit.
        auto digits = [&](std::size_t n, uint32_t& v) {
            if (t.size() - i < n) return false;
            v = 0;
            for (std::size_t k = 0; k < n; ++k) {
                char c = t[i + k];
                if (c < '0' || c > '9') return false;
                v = v * 10 + static_cast<uint32_t>(c - '0');
            }
            i += n;
            return true;
        };
        auto sep = [&](char c) {
            if (i < t.size() && t[i] == c) {
                ++i;
                return true;
            }
            return false;
        };
        int64_t year = 0;
        // A signed year takes 4 to 10 digits, so "+12345" gives 12345. An unsigned year takes
        // exactly four.
        if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
            bool neg = t[0] == '-';
            i = 1;
            std::size_t start = i;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9' && i - start < 10) year = year * 10 + (t[i++] - '0');
            if (i - start < 4) return false;
            if (neg) year = -year;
            // Ten digits can exceed int32; such years are refused here before they are narrowed.
            if (year < INT32_MIN || year > INT32_MAX) return false;
        } else {
            uint32_t y;
            if (!digits(4, y)) return false;
            year = y;
        }
        uint32_t mo, d, h, mi, s;
        if (!sep('-') || !digits(2, mo) || !sep('-') || !digits(2, d) || !sep('T') || !digits(2, h) || !sep(':') ||
            !digits(2, mi) || !sep(':') || !digits(2, s))
            return false;
        uint32_t ns = 0;
        // Up to nine digits, scaled to nanoseconds. ".5" gives 5, which is then multiplied by ten
        // eight times to give 500000000.
        if (sep('.')) {
            std::size_t start = i, n = 0;
            while (i < t.size() && t[i] >= '0' && t[i] <= '9' && n < 9) {
                ns = ns * 10 + static_cast<uint32_t>(t[i++] - '0');
                ++n;
            }
            // A '.' with no digits after it is refused.
            if (i == start) return false;
            for (; n < 9; ++n) ns *= 10;
        }
        // Rejects trailing text, including a tenth fraction digit, which stops the loop above.
        if (i != t.size()) return false;
        // A leap second is kept as second 59 with one extra second of nanoseconds. So ":60.25"
        // becomes second 59 with 1250000000 nanoseconds; out.valid() then decides whether that is
        // accepted.
        if (s == 60) {
            s = 59;
            ns += 1000000000u;
        }
        out = DateTime{.year = static_cast<int32_t>(year),
                       .month = static_cast<uint8_t>(mo),
                       .day = static_cast<uint8_t>(d),
                       .hour = static_cast<uint8_t>(h),
                       .minute = static_cast<uint8_t>(mi),
                       .second = static_cast<uint8_t>(s),
                       .nanosecond = ns};
        // The field bounds are checked on the unnarrowed values. Calendar checks are left to
        // DateTime::valid().
        return mo <= 12 && d <= 31 && h <= 23 && mi <= 59 && out.valid();
    }

    CellValue date_time_value(const RawValue& v) {
        DateTime dt;
        if (!parse_document_date_time(v.text, dt))
            fail("expected a date and time as YYYY-MM-DDTHH:MM:SS with an optional fraction", v.at);
        return CellValue::date_time(dt);
    }

    // Looks the value's description up by kind. For example, 5 under "b" reads "an integer does
    // not go with data_type "b"".
    [[noreturn]] void mismatch(const RawValue& v, std::string_view code) {
        static constexpr const char* names[] = {"null",     "a boolean",          "an integer",   "a float",
                                                "a string", "a date-time object", "a text object"};
        fail(std::string(names[v.kind]) + " does not go with data_type \"" + std::string(code) + "\"", v.at);
    }

    // The cell value that `v` stands for under the data-type code.
    CellValue cell_value(const RawValue& v, std::string_view code) {
        // Faults here name ".value" even when data_type came after value in the object.
        Enter e(*this, std::string_view("value"));
        const bool exact = options_.form == DocumentForm::Exact;
        // k is '\0' for a code that is not one letter. Such codes reach this point only in the
        // exact form, since the public form refuses them first.
        const char k = code.size() == 1 ? code[0] : '\0';
        switch (v.kind) {
            case RawValue::Null:
                // the document writes a number that is not finite as null
                if (!exact && k == 'n') return CellValue::number(kNaN);
                if (!exact && k != 's' && k != 'f') mismatch(v, code);
                return CellValue();
            case RawValue::Bool:
                if (!exact && k != 's' && k != 'f' && k != 'b') mismatch(v, code);
                return CellValue::boolean(v.boolean);
            case RawValue::Int:
                if (!exact && k != 's' && k != 'f' && k != 'n') mismatch(v, code);
                // Checked after the code, so a code mismatch is reported ahead of a range fault.
                if (!v.int_fits) fail("an Integer value must lie between -2147483648 and 2147483647", v.at);
                return CellValue::integer(v.integer);
            case RawValue::Float:
                if (!exact && k != 's' && k != 'f' && k != 'n') mismatch(v, code);
                return CellValue::number(v.number);
            case RawValue::String:
                // A string under "d" is read as a date in both forms. The exact form's
                // {"text":...} is how text under "d" is written there.
                if (k == 'd') return date_time_value(v);
                if (!exact && k != 's' && k != 'f') mismatch(v, code);
                return CellValue::text(v.text);
            case RawValue::DateTimeObject: return date_time_value(v);
            case RawValue::TextObject: return CellValue::text(v.text);
        }
        fail("unreadable value", v.at);
    }

    template <std::size_t N>
    [[gnu::always_inline]] bool lit(const char (&word)[N]) noexcept {
        return literal(word, N - 1);
    }

    // Plain decimal only: no sign, at most 10 digits, no leading zero except a lone "0", and no
    // more than `max`. On refusal p_ is unchanged.
    bool plain_uint(uint64_t max, uint64_t& v) noexcept {
        const char* q = p_;
        v = 0;
        while (q < end_ && *q >= '0' && *q <= '9' && q - p_ < 11) v = v * 10 + static_cast<uint64_t>(*q++ - '0');
        // The loop stops after 11 digits, so an overlong run is refused without its value
        // wrapping.
        if (q == p_ || q - p_ > 10 || (*p_ == '0' && q - p_ > 1) || v > max) return false;
        p_ = q;
        return true;
    }

    // Fast path for a cell as the writer lays it out: row, column, a value
    // without escapes, a one-letter code and nothing else. Returns null,
    // with the position unchanged, for anything else; the general reader
    // then reads (and judges) the cell.
    CellRef plain_cell() {
        // Matches the writer's key order byte for byte: row, column, value, data_type. Any
        // whitespace or different order goes to the general reader.
        const char* start = p_;
        uint64_t row, column;
        if (!lit("{\"row\":") || !plain_uint(UINT32_MAX, row) || !lit(",\"column\":") ||
            !plain_uint(UINT16_MAX, column) || !lit(",\"value\":")) {
            p_ = start;
            return {};
        }
        CellValue v;
        char kind = 0;  // 's' text, 'n' number, 'b' boolean, 'e' null; 0 for anything else
        if (p_ >= end_) {
            p_ = start;
            return {};
        }
        // Pushed before the value is read, so number() faults such as "1." name ".value". It is
        // popped on every return below.
        Enter in_value(*this, std::string_view("value"));  // a malformed number fails here already
        switch (*p_) {
            // Only a string with no escape and no control byte is taken here. Anything else goes
            // back to the general reader.
            case '"': {
                const char* q = p_ + 1;
                while (q < end_ && *q != '"' && *q != '\\' && static_cast<unsigned char>(*q) >= 0x20) ++q;
                if (q >= end_ || *q != '"') {
                    p_ = start;
                    return {};
                }
                v = CellValue::text(std::string_view(p_ + 1, static_cast<std::size_t>(q - p_ - 1)));
                p_ = q + 1;
                kind = 's';
                break;
            }
            case 't':
            case 'f':
                if (lit("true")) v = CellValue::boolean(true);
                else if (lit("false")) v = CellValue::boolean(false);
                else break;
                kind = 'b';
                break;
            case 'n':
                if (!lit("null")) break;
                kind = 'e';
                break;
            default: {
                // NaN and the infinities start with other letters, so they go to the general
                // reader.
                if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) break;
                Number n = number();
                if (n.integral) {
                    // Integers beyond int32 leave kind at 0. The general reader then reports the
                    // range fault.
                    if (n.big || n.magnitude > uint64_t{INT32_MAX} + (n.negative ? 1 : 0)) break;
                    v = CellValue::integer(static_cast<int32_t>(n.negative ? -static_cast<int64_t>(n.magnitude)
                                                                           : static_cast<int64_t>(n.magnitude)));
                } else {
                    v = CellValue::number(n.value);
                }
                kind = 'n';
            }
        }
        // "data_type" with a one-letter code, then the end of the cell
        if (!kind || static_cast<std::size_t>(end_ - p_) < 19 || !lit(",\"data_type\":\"") || p_[1] != '"' ||
            p_[2] != '}') {
            p_ = start;
            return {};
        }
        const char code = p_[0];
        bool fits = false;
        // Other kinds under "n" or "b" are mismatches, and the general reader reports them with
        // its own message.
        switch (code) {
            case 's':
                fits = true;
                break;  // "s" goes with every kind
            // null under "n" stands for a number that is not finite in the
            // document, for Empty in the exact form
            case 'n': fits = kind == 'n' || (kind == 'e' && options_.form == DocumentForm::Exact); break;
            case 'b': fits = kind == 'b'; break;
            default: break;  // "d" needs its date read, "f" a formula
        }
        if (!fits) {
            p_ = start;
            return {};
        }
        // Steps past the code letter, its closing quote and the cell's '}'.
        p_ += 3;
        auto c = make_ref<CellRecord>(static_cast<Row>(row), static_cast<Column>(column));
        // No formula and no style here, since the fast path requires the cell to end right after
        // data_type.
        c->set_foreign(std::move(v), std::string_view(&code, 1), std::nullopt, std::nullopt);
        return c;
    }

    // A cell object; `key` gets the exact form's "key" member when present.
    CellRef cell(Coordinate& key, bool& keyed) {
        ws();
        // On refusal plain_cell has restored p_, so the general read starts at the same '{'.
        if (CellRef c = plain_cell()) return c;
        uint32_t seen = 0;
        Row row = 0;
        Column column = 0;
        RawValue value;
        // Only present when given. Absence is preserved instead of being turned into empty text.
        std::optional<std::string> formula, style, hidden;
        std::string_view code;
        const char* code_at = nullptr;
        const bool exact = options_.form == DocumentForm::Exact;
        object(
            [&](std::string_view k) {
                const char* at = p_;
            // formula, style_id and hidden_value: a text kept as it is
                auto text_member = [&](std::string_view name, uint32_t bit, std::optional<std::string>& to) {
                    if (k != name) return false;
                    once(seen, bit, at);
                    to.emplace(string(scratch_[1]));
                    return true;
                };
                // Dispatches on key length first, then compares just the one candidate name for
                // that length.
                switch (k.size()) {
                    case 3:
                        if (k == "row") {
                            once(seen, 1, at);
                            row = row_number();
                            return true;
                        }
                        // The public form has no "key" member. There it falls through to an
                        // unknown-key fault.
                        if (k == "key" && exact) {
                            once(seen, 128, at);
                            expect('[', "'['");
                            key.row = row_number();
                            expect(',', "','");
                            key.column = column_number();
                            expect(']', "']'");
                            keyed = true;
                            return true;
                        }
                        return false;
                    case 5:
                        if (k != "value") return false;
                        once(seen, 4, at);
                        value = raw_value();
                        // Only kinds from String on carry text. The copy is needed only when
                        // raw_value decoded escapes into scratch_[0].
                        if (value.kind >= RawValue::String && value.text.data() == scratch_[0].data()) {
                        // decoded text: the next string would reuse its scratch
                            value_text_.assign(value.text);
                            value.text = value_text_;
                        }
                        return true;
                    case 6:
                        if (k != "column") return false;
                        once(seen, 2, at);
                        column = column_number();
                        return true;
                    case 7: return text_member("formula", 8, formula);
                    case 8: return text_member("style_id", 32, style);
                    case 9:
                        if (k != "data_type") return false;
                        once(seen, 16, at);
                        // code_at points at the code's opening quote, so the checks after the
                        // object can report there.
                        code_at = (ws(), p_);
                        code = string(scratch_[2]);
                        return true;
                    case 12: return text_member("hidden_value", 64, hidden);
                    default: return false;
                }
            },
            [&] {
                // row, column, value and data_type are required; formula, style_id, hidden_value
                // and key are optional.
                if (!(seen & 1)) missing("row");
                if (!(seen & 2)) missing("column");
                if (!(seen & 4)) missing("value");
                if (!(seen & 16)) missing("data_type");
            });
        // The exact form takes any code and leaves pairing checks to nobody. The public form
        // allows only the five codes and requires "f" exactly when a formula is present.
        if (!exact) {
            Enter e(*this, std::string_view("data_type"));
            if (code.size() != 1 || !std::strchr("snbdf", code[0]))
                fail("data_type must be one of \"s\", \"n\", \"b\", \"d\", \"f\"", code_at);
            // So a formula under "s" fails, and so does "f" without a formula.
            if ((code[0] == 'f') != formula.has_value())
                fail(formula ? "a cell with a formula has data_type \"f\"" : "data_type \"f\" needs a formula",
                     code_at);
        }
        // The value is interpreted only now, because data_type may come after value in the object.
        CellValue v = cell_value(value, code);
        auto c = make_ref<CellRecord>(row, column);
        c->set_foreign(std::move(v), code, std::move(formula), std::move(style));
        if (hidden) c->set_hidden_value(std::move(*hidden));
        return c;
    }

    // All four members are required, and each may come at most once, in any order.
    CommentRef comment() {
        uint32_t seen = 0;
        Row row = 0;
        Column column = 0;
        std::string author, text;
        object(
            [&](std::string_view k) {
                const char* at = p_;
                if (k == "row") {
                    once(seen, 1, at);
                    row = row_number();
                } else if (k == "column") {
                    once(seen, 2, at);
                    column = column_number();
                } else if (k == "author") {
                    once(seen, 4, at);
                    author = string(scratch_[1]);
                } else if (k == "text") {
                    once(seen, 8, at);
                    text = string(scratch_[1]);
                } else {
                    return false;
                }
                return true;
            },
            [&] {
                static constexpr const char* names[] = {"row", "column", "author", "text"};
                for (uint32_t i = 0; i < 4; ++i)
                    if (!(seen & (1u << i))) missing(names[i]);
            });
        // The record takes the text before the author.
        return make_ref<CommentRecord>(row, column, std::move(text), std::move(author));
    }

    // row_dimensions or column_dimensions; returns the default height or width.
    template <class Dimension>
    double dimensions(SheetRecord& s) {
        // One template serves both maps. The flag picks the member names, the default and the row
        // or column setter.
        constexpr bool rows = std::is_same_v<Dimension, RowDimension>;
        const char* map_key = rows ? "rows" : "columns";
        const char* default_key = rows ? "default_height" : "default_width";
        double fallback = rows ? kDefaultRowHeight : kDefaultColumnWidth;
        uint32_t seen = 0;
        object(
            [&](std::string_view k) {
                const char* at = p_;
                // The map may be left out, but default_height or default_width must be given.
                if (k == map_key) {
                    once(seen, 1, at);
                    object(
                        [&](std::string_view member) {
                            const char* member_at = p_;
                            Dimension d = dimension<Dimension>();
                            uint64_t number;
                            if constexpr (rows) number = d.row_num;
                            else number = d.col_num;
                            // A member's name must be its number in plain decimal. An entry for
                            // row 7 must be filed under "7", so "07" fails.
                            if (member != std::to_string(number))
                                fail(std::string("the member name must be the ") + (rows ? "row_num" : "col_num") +
                                         " in decimal (" + std::to_string(number) + ")",
                                     member_at);
                            bool fresh;
                            if constexpr (rows) fresh = s.put_row_dimension(d);
                            else fresh = s.put_column_dimension(d);
                            // The code treats false from the setter as a number already filed.
                            if (!fresh) fail("a second entry for the same number", member_at);
                            return true;
                        },
                        [] {});
                } else if (k == default_key) {
                    once(seen, 2, at);
                    fallback = float_value();
                } else {
                    return false;
                }
                return true;
            },
            [&] {
                if (!(seen & 2)) missing(default_key);
            });
        // Without a default member this point is never reached, because at_end faults first.
        return fallback;
    }

    // Reads one entry of a dimensions map. All five members are required, in any order.
    template <class Dimension>
    Dimension dimension() {
        constexpr bool rows = std::is_same_v<Dimension, RowDimension>;
        const char* num_key = rows ? "row_num" : "col_num";
        const char* size_key = rows ? "height" : "width";
        // Value-initialised, so fields stay zeroed until their members are read.
        Dimension d{};
        uint32_t seen = 0;
        object(
            [&](std::string_view k) {
                const char* at = p_;
                if (k == num_key) {
                    once(seen, 1, at);
                    if constexpr (rows) d.row_num = row_number();
                    else d.col_num = column_number();
                } else if (k == size_key) {
                    once(seen, 2, at);
                    if constexpr (rows) d.height = float_value();
                    else d.width = float_value();
                } else if (k == "hidden") {
                    once(seen, 4, at);
                    d.hidden = boolean();
                } else if (k == "collapsed") {
                    once(seen, 8, at);
                    d.collapsed = boolean();
                } else if (k == "level") {
                    once(seen, 16, at);
                    d.level = static_cast<uint32_t>(unsigned_int(UINT32_MAX, "a level from 0 to 4294967295"));
                } else {
                    return false;
                }
                return true;
            },
            [&] {
                // The names follow the bits 1, 2, 4, 8 and 16 used with once() above.
                const char* names[] = {num_key, size_key, "hidden", "collapsed", "level"};
                for (uint32_t i = 0; i < 5; ++i)
                    if (!(seen & (1u << i))) missing(names[i]);
            });
        return d;
    }

    // Base for the byte offsets in messages. The parallel readers keep the same base.
    const char* const begin_;
    const char* p_;
    const char* const end_;
    ReadOptions options_;
    // Holds only the first kMaxDepth levels. depth_ may run past that, and those extra levels are
    // left out of messages.
    std::array<Segment, kMaxDepth> path_{};
    std::size_t depth_ = 0;
    // Holds object keys. object() copies a key out of it before reading the key's value.
    std::string key_scratch_;
    // scratch_[0] holds names, states and values; scratch_[1] holds formula, style, hidden value
    // and comment texts; scratch_[2] holds data_type. Separate strings keep a cell's code, value
    // and text members from overwriting each other while the cell is read.
    std::string scratch_[3];
    // Keeps a decoded value's text alive until the cell is built.
    std::string value_text_;
};

}  // namespace

// Reads a whole document in the form given by `options`, which also decides whether messages carry
// byte offsets.
std::vector<SheetRef> read_document(std::string_view text, ReadOptions options) {
    return Reader(text, options).document();
}

// A lone cell is always read in the exact form with positions turned on, so "key" and the object
// values are accepted here.
CellRef read_cell_object(std::string_view text) { return Reader(text, {DocumentForm::Exact, true}).single_cell(); }

CommentRef read_comment_object(std::string_view text) {
    return Reader(text, {DocumentForm::Exact, true}).single_comment();
}

}  // namespace vellox
