// The document JSON: a compact, streaming writer of the workbook format.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "model/structs/sheet.hpp"

namespace vellox {

// A growable window of bytes over storage that the owner provides, so that
// the text can be written straight into its final home (a Python str).
class OutputBuffer {
public:
    virtual ~OutputBuffer() = default;

    void append(const char* p, std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
        std::memcpy(cur_, p, n);
        cur_ += n;
    }
    void append(std::string_view s) { append(s.data(), s.size()); }
    void push(char c) {
        if (cur_ == end_) grow(1);
        *cur_++ = c;
    }
    // Room for at least n more bytes at cursor().
    char* reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
        return cur_;
    }
    void advance(char* to) noexcept { cur_ = to; }
    char* cursor() const noexcept { return cur_; }

protected:
    // Makes room for at least `need` more bytes and resets the window.
    virtual void grow(std::size_t need) = 0;
    void set_window(char* cur, char* end) noexcept {
        cur_ = cur;
        end_ = end;
    }

private:
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

// An OutputBuffer over a std::string.
class StringOutput final : public OutputBuffer {
public:
    std::string take();

private:
    void grow(std::size_t need) override;
    std::string s_;
};

// The document as to_json() writes it, or the exact form used to pickle
// records, which says what the document leaves open: a number that is not
// finite is written NaN, Infinity or -Infinity (as the interpreter's json
// module writes them) instead of null; a date-time under a code other than
// "d" is written {"date_time":"..."} and a text under the code "d"
// {"text":"..."}; a cell filed under a coordinate other than its own (a
// shared cell renumbered through another sheet) gets a last member
// "key":[row,column].
enum class DocumentForm : uint8_t { Public, Exact };

// Appends JSON tokens. Floats use the shortest round-trip digits with the
// document's layout rules ("20.0", "1e16", "1.5e-7"); no general JSON
// library writes that form, hence a writer of our own.
class JsonWriter {
public:
    explicit JsonWriter(OutputBuffer& out, DocumentForm form = DocumentForm::Public) : out_(out), form_(form) {}
    bool exact() const noexcept { return form_ == DocumentForm::Exact; }
    template <std::size_t N>
    void raw(const char (&lit)[N]) {
        out_.append(lit, N - 1);
    }
    void raw(std::string_view s) { out_.append(s); }
    void string(std::string_view s);
    void integer(int64_t v);
    void number(double v);  // null when not finite (NaN, Infinity, -Infinity in the exact form)
    void boolean(bool b) { b ? raw("true") : raw("false"); }
    void null() { raw("null"); }
    void date_time(const DateTime& v);
    OutputBuffer& out() noexcept { return out_; }
    // True when everything written so far is ASCII.
    bool ascii() const noexcept { return high_bits_ < 0x80; }

private:
    OutputBuffer& out_;
    DocumentForm form_;
    unsigned char high_bits_ = 0;
};

// Appends the float form of a finite double.
void append_json_float(std::string& out, double v);

// Writes {"sheets":[...]} for the given sheets; takes each sheet's read lock
// in turn and each cell's and comment's while it is written.
void write_document(JsonWriter& w, const std::vector<SheetRef>& sheets);

// One cell object or one comment object, under its own read lock.
void write_cell_object(JsonWriter& w, const CellRecord& c);
void write_comment_object(JsonWriter& w, const CommentRecord& c);

}  // namespace vellox
